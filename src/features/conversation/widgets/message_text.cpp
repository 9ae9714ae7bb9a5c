/*
 * Finds web addresses, e-mail addresses and given phone numbers in a message text, and decides
 * which addresses may be opened. findTextLinks gathers the candidates kind by kind, sorts them by
 * position and drops those that overlap an earlier one. isOpenableLink is a separate check on a
 * finished URL.
 */
#include "features/conversation/widgets/message_text.h"

#include <QRegularExpression>

#include <algorithm>

namespace orvo {

namespace {

// Punctuation that ends a sentence rather than an address.
int trimTrailing(const QString& text, int start, int length) {
    static const QString trailing = QStringLiteral(".,;:!?)]}'\"");
    while (length > 0 && trailing.contains(text.at(start + length - 1))) {
        --length;
    }
    return length;
}

} // namespace

std::vector<TextLink> findTextLinks(const QString& text, const QStringList& phoneNumbers) {
    static const QRegularExpression web(QStringLiteral(R"((?:\b[Hh][Tt][Tt][Pp][Ss]?://|\bwww\.)[^\s<>"]+)"));
    static const QRegularExpression email(QStringLiteral(
        R"((?:\bmailto:)?\b[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})"));
    std::vector<TextLink> found;
    for (auto it = web.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const int length = trimTrailing(text, int(match.capturedStart()), int(match.capturedLength()));
        if (length == 0) {
            continue;
        }
        const QString address = text.mid(match.capturedStart(), length);
        const QString target = address.startsWith(QStringLiteral("www."), Qt::CaseInsensitive)
                                   ? QStringLiteral("http://") + address
                                   : address;
        found.push_back({TextLink::Kind::web, int(match.capturedStart()), length, target});
    }
    // The pattern ends in at least two letters, so a full stop after the address is not captured
    // and no trimming is needed.
    for (auto it = email.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString address = match.captured();
        const QString target = address.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive)
                                   ? address
                                   : QStringLiteral("mailto:") + address;
        found.push_back(
            {TextLink::Kind::email, int(match.capturedStart()), int(match.capturedLength()), target});
    }
    for (const QString& number : phoneNumbers) {
        // An empty number would be found at every position and advance the search by 0, so the
        // loop below would not end.
        if (number.isEmpty()) {
            continue;
        }
        for (qsizetype at = text.indexOf(number); at >= 0; at = text.indexOf(number, at + number.size())) {
            found.push_back({TextLink::Kind::phone, int(at), int(number.size()), number});
        }
    }
    // The sort is stable: candidates starting at the same place stay in the order web, e-mail,
    // phone, and the first of them wins.
    std::stable_sort(found.begin(), found.end(),
                     [](const TextLink& a, const TextLink& b) { return a.start < b.start; });
    std::vector<TextLink> links;
    int end = 0;
    for (const TextLink& link : found) {
        // `end` is the first position after the last accepted link. After a link covering 0 to 19,
        // a candidate at 10 is dropped and one at 20 is kept.
        if (link.start >= end) {
            links.push_back(link);
            end = link.start + link.length;
        }
    }
    return links;
}

bool isOpenableLink(const QUrl& url) {
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) {
        return !url.host().isEmpty();
    }
    // The address of a mailto URL is its path, so a bare "mailto:" is refused.
    return scheme == QStringLiteral("mailto") && !url.path().isEmpty();
}

} // namespace orvo
