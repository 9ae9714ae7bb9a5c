#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <vector>

namespace orvo {

// A link found in a message text.
struct TextLink {
    enum class Kind { web, email, phone };
    Kind kind = Kind::web;
    int start = 0;
    int length = 0;
    // The address a web or e-mail link opens ("http://…", "mailto:…"); the number of a phone link.
    QString target;
    bool operator==(const TextLink&) const = default;
};

// Web and e-mail addresses found in the text, and every literal occurrence of the given
// phone numbers; where two overlap the one that starts first wins. In text order.
std::vector<TextLink> findTextLinks(const QString& text, const QStringList& phoneNumbers);

// Whether a link may be opened with the system: only http and https addresses with a
// host, and mailto addresses.
bool isOpenableLink(const QUrl& url);

} // namespace orvo
