/*
 * Builds the log lines for requests, replies and errors, with body content masked and cut to a
 * bounded size. A line starts from the request options, then a body is dispatched on its variant
 * type: JSON and form fields are walked by appendMasked, text goes through hideTextSecrets, raw
 * bytes shrink to a count. The output collects in a BoundedText, which cutPart turns into the
 * final text. hideDataSecrets applies the same masking rules to a JSON copy, so the two walks must
 * stay in step. The only state that changes between calls is a per-thread cache of key verdicts.
 */
#include "api/networking/networking_log.h"

#include "foundation/time/clock.h"

#include <QHash>
#include <QStringList>

#include <QUrl>

#include <cmath>
#include <limits>

namespace orvo {
namespace {

// Words of a key: split at non-alphanumerics and lower-to-upper case changes.
QStringList wordsOf(const QString& key) {
    QStringList words;
    QString word;
    QChar previous;
    for (const QChar c : key) {
        if (!c.isLetterOrNumber()) {
            if (!word.isEmpty()) {
                words << word.toLower();
            }
            word.clear();
        } else {
            // Splits only where a lower-case letter meets an upper-case one, so a run of capitals
            // stays together: "userPINCode" gives "user" and "pincode".
            if (c.isUpper() && previous.isLower() && !word.isEmpty()) {
                words << word.toLower();
                word.clear();
            }
            word += c;
        }
        previous = c;
    }
    // The last word has no separator after it to flush it.
    if (!word.isEmpty()) {
        words << word.toLower();
    }
    return words;
}

QString scalarText(const Json& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get_ref<const std::string&>());
    }
    // The replace handler keeps dump from throwing on invalid UTF-8, so a log call does not fail
    // because of it.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A body's text for the log, kept to `limit` characters and its full length counted, so
// a long reply costs one walk and no text beyond what is kept.
class BoundedText {
public:
    explicit BoundedText(qsizetype limit)
        : m_limit(limit) {}
    void add(QStringView part) {
        // Once the limit is reached nothing more is stored, but m_length below still grows, which
        // is how cutPart knows how much was dropped.
        if (m_text.size() < m_limit) {
            m_text += part.left(m_limit - m_text.size());
        }
        m_length += part.size();
    }
    void add(QChar c) { add(QStringView(&c, 1)); }
    const QString& text() const { return m_text; }
    qsizetype length() const { return m_length; }

private:
    qsizetype m_limit;
    QString m_text;
    qsizetype m_length = 0;
};

QString lengthOnly(qsizetype length) {
    return QLatin1Char('<') + QString::number(length) + QStringLiteral(" chars>");
}

// Decodes before counting, so the number is in UTF-16 units rather than bytes: "Zoë" takes four
// bytes but is logged as "<3 chars>".
QString textOnlyByLength(const std::string& text) {
    return lengthOnly(QString::fromStdString(text).size());
}

// Declared early because the body writers below need it; the definition sits in a later unnamed
// namespace block, which is the same namespace within one source file.
void appendMasked(BoundedText& out, const Json& value);

void appendBody(BoundedText& out, const RequestBody& data, const QString& contentType) {
    if (const auto* json = std::get_if<Json>(&data)) {
        appendMasked(out, *json);
        return;
    }
    if (const auto* text = std::get_if<QString>(&data)) {
        out.add(NetworkingLog::hideTextSecrets(*text, contentType));
        return;
    }
    if (const auto* bytes = std::get_if<QByteArray>(&data)) {
        out.add(QStringLiteral("DATA LENGTH: ") + QString::number(bytes->size()));
        return;
    }
    // std::get throws if the variant holds none of the four handled types, so plainRequestOptions
    // checks hasBody() before it gets here.
    const auto& form = std::get<FormData>(data);
    // Fields are turned into a JSON object so that they pass through the same key rules as a JSON
    // body. With a repeated name, the last value replaces the earlier ones in the log.
    Json fields = Json::object();
    for (const auto& [name, value] : form.fields()) {
        fields[name.toStdString()] = value.toStdString();
    }
    appendMasked(out, fields);
    if (!form.files().isEmpty()) {
        QStringList files;
        for (const auto& file : form.files()) {
            // A file's name may name a patient: only its length is logged.
            files << QStringLiteral("{%1 %2 Bytes Type: %3}")
                         .arg(lengthOnly(file.fileName.size()))
                         .arg(file.content.size())
                         .arg(file.contentType);
        }
        out.add(QStringLiteral(" Files: [") + files.join(QStringLiteral(", ")) + QLatin1Char(']'));
    }
}

// Tests the parsed and binary forms first; whatever remains must be a QString, as std::get throws
// otherwise. The content type matters only for text, where it labels a body that is not JSON.
void appendResponse(BoundedText& out, const ResponseData& data, const QString& contentType) {
    if (const auto* json = std::get_if<Json>(&data)) {
        appendMasked(out, *json);
        return;
    }
    if (const auto* bytes = std::get_if<QByteArray>(&data)) {
        out.add(QStringLiteral("DATA LENGTH: ") + QString::number(bytes->size()));
        return;
    }
    out.add(NetworkingLog::hideTextSecrets(std::get<QString>(data), contentType));
}

// The prefix and the body written by `append`, cut as NetworkingLog::cut cuts.
template <typename Append> QString cutPart(const QString& prefix, Append&& append) {
    // The prefix counts towards the limit. " Data: " takes 7 characters, so 1017 remain for the
    // body; a body of 1100 makes 1107 in total and ends in "...(83 more)".
    BoundedText out(NetworkingLog::kBodyLimit);
    out.add(prefix);
    append(out);
    if (out.length() <= NetworkingLog::kBodyLimit) {
        return out.text();
    }
    return out.text() + QStringLiteral("...(") + QString::number(out.length() - NetworkingLog::kBodyLimit) +
           QStringLiteral(" more)");
}

// A missing header gives an empty string, which hideTextSecrets shows as "TEXT".
QString replyContentType(const HttpResponse& response) {
    return response.headers.value(QStringLiteral("Content-Type")).value_or(QString());
}

// The URL without any query, whether it came as parameters or inside the path.
QString urlWithoutQuery(const RequestOptions& options) {
    // Joined before searching, so a query in either part is dropped: the path "/visits?id=7"
    // leaves "/visits".
    const QString url = options.baseUrl + options.path;
    const qsizetype query = url.indexOf(QLatin1Char('?'));
    return query < 0 ? url : url.left(query);
}

} // namespace

namespace {

// Tries three tests from broad to narrow: a part anywhere in the key, a whole word, then a
// compound in the joined words. The first accepts false hits, so "shipping" is hidden because it
// contains "pin".
bool namesSecret(const QString& key) {
    static const QStringList secretWords = {
        QStringLiteral("password"), QStringLiteral("passwd"),       QStringLiteral("pwd"),
        QStringLiteral("passcode"), QStringLiteral("secret"),       QStringLiteral("secrets"),
        QStringLiteral("token"),    QStringLiteral("tokens"),       QStringLiteral("pin"),
        QStringLiteral("pins"),     QStringLiteral("pincode"),      QStringLiteral("privkey"),
        QStringLiteral("otp"),      QStringLiteral("authorization")};
    // Compounds that may be written as one word ("privatekey") or several.
    static const QStringList secretParts = {QStringLiteral("password"),
                                            QStringLiteral("passwd"),
                                            QStringLiteral("passphrase"),
                                            QStringLiteral("secret"),
                                            QStringLiteral("token"),
                                            QStringLiteral("privkey"),
                                            QStringLiteral("privatekey"),
                                            QStringLiteral("encryptionkey"),
                                            QStringLiteral("aeskey"),
                                            QStringLiteral("verificationkey"),
                                            QStringLiteral("verificationcode"),
                                            QStringLiteral("confirmationcode"),
                                            QStringLiteral("pincode")};
    // Fails closed: any key that merely contains one of these parts is hidden.
    static const QStringList containedParts = {
        QStringLiteral("key"),        QStringLiteral("token"),  QStringLiteral("secret"),
        QStringLiteral("password"),   QStringLiteral("pin"),    QStringLiteral("code"),
        QStringLiteral("auth"),       QStringLiteral("cookie"), QStringLiteral("session"),
        QStringLiteral("credential"), QStringLiteral("jwt"),    QStringLiteral("bearer")};
    const QString lower = key.toLower();
    for (const QString& part : containedParts) {
        if (lower.contains(part)) {
            return true;
        }
    }
    // Short entries such as "otp" are matched as whole words only: "userOtp" is secret, while
    // "hotpot" is not, although it contains the same letters.
    const QStringList words = wordsOf(key);
    for (const QString& word : words) {
        if (secretWords.contains(word)) {
            return true;
        }
    }
    // Joining the words removes separators, so "pass_phrase" becomes "passphrase" and matches a
    // compound that neither word matches alone.
    const QString joined = words.join(QString());
    if (joined == QLatin1String("key")) { // the AES key of a file
        return true;
    }
    for (const QString& part : secretParts) {
        if (joined.contains(part)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool NetworkingLog::isPositionKey(const QString& key) {
    static const QStringList positionKeys = {QStringLiteral("lat"),  QStringLiteral("latitude"),
                                             QStringLiteral("long"), QStringLiteral("lng"),
                                             QStringLiteral("lon"),  QStringLiteral("longitude")};
    return positionKeys.contains(key, Qt::CaseInsensitive);
}

Json NetworkingLog::roundedPosition(const Json& value) {
    // Scales, rounds to a whole number and scales back: 52.123456 becomes 52123.456, then 52123,
    // then 52.123.
    const auto round3 = [](double v) { return std::round(v * 1000.0) / 1000.0; };
    if (value.is_number()) {
        return Json(round3(value.get<double>()));
    }
    if (value.is_string()) {
        bool ok = false;
        const double v = QString::fromStdString(value.get_ref<const std::string&>()).toDouble(&ok);
        if (ok && std::isfinite(v)) {
            // A text stays a text and keeps three decimals, so "52.1" becomes "52.100".
            return Json(QString::number(round3(v), 'f', 3).toStdString());
        }
    }
    return value;
}

bool NetworkingLog::isSecretKey(const QString& key) {
    // Every line asks about the same few keys again; the answer depends on the
    // key alone. Bounded, since keys may come from the server.
    static constexpr qsizetype kRemembered = 4096;
    // One cache per thread means lookups need no lock.
    thread_local QHash<QString, bool> answers;
    if (const auto found = answers.constFind(key); found != answers.constEnd()) {
        return *found;
    }
    // Dropping the whole cache costs only recomputation, since namesSecret gives the same answer
    // for the same key.
    if (answers.size() >= kRemembered) {
        answers.clear();
    }
    const bool secret = namesSecret(key);
    answers.insert(key, secret);
    return secret;
}

namespace {

// A position's number, rounded; a text that holds none is logged by its length.
Json maskedPosition(const Json& value) {
    if (value.is_number()) {
        return NetworkingLog::roundedPosition(value);
    }
    if (value.is_string()) {
        bool number = false;
        const double v = QString::fromStdString(value.get_ref<const std::string&>()).toDouble(&number);
        if (number && std::isfinite(v)) {
            return NetworkingLog::roundedPosition(value);
        }
    }
    return NetworkingLog::hideDataSecrets(value);
}

} // namespace

Json NetworkingLog::hideDataSecrets(const Json& value) {
    if (value.is_object()) {
        Json copy = Json::object();
        for (const auto& [key, member] : value.items()) {
            const QString name = QString::fromStdString(key);
            // The secret test comes first and replaces the whole member, whatever its type, so
            // nothing nested under a secret key is visited. appendMasked must keep this order to
            // give the same text.
            copy[key] = isSecretKey(name)     ? Json(kSecret.toStdString())
                        : isPositionKey(name) ? maskedPosition(member)
                                              : hideDataSecrets(member);
        }
        return copy;
    }
    if (value.is_array()) {
        Json copy = Json::array();
        for (const auto& element : value) {
            copy.push_back(hideDataSecrets(element));
        }
        return copy;
    }
    if (value.is_string()) {
        // Texts carry names, addresses, messages and notes: only their length is logged.
        return Json(textOnlyByLength(value.get_ref<const std::string&>()).toStdString());
    }
    // Numbers, booleans and null pass through as they are.
    return value;
}

QString NetworkingLog::hideTextSecrets(const QString& text, const QString& contentType) {
    const QString trimmed = text.trimmed();
    // Only objects and lists are tried as JSON; a bare number or quoted string is reported by
    // length like other text.
    if (trimmed.startsWith(QLatin1Char('{')) || trimmed.startsWith(QLatin1Char('['))) {
        // Must outlive the parse call, because the string_view only points into it.
        const std::string utf8 = trimmed.toStdString();
        const Json parsed = json::parseOrDiscarded(std::string_view(utf8));
        if (!parsed.is_discarded()) {
            return maskedText(parsed);
        }
    }
    // Text that is not JSON may hold anything (a form, a truncated JSON reply, a page):
    // only its kind and size are logged.
    return (contentType.isEmpty() ? QStringLiteral("TEXT") : contentType) + QStringLiteral(" LENGTH: ") +
           QString::number(text.size());
}

QString NetworkingLog::textForm(const Json& value) {
    if (value.is_object()) {
        QStringList members;
        for (const auto& [key, member] : value.items()) {
            members << QString::fromStdString(key) + QStringLiteral(": ") + textForm(member);
        }
        return QLatin1Char('{') + members.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    if (value.is_array()) {
        QStringList elements;
        for (const auto& element : value) {
            elements << textForm(element);
        }
        return QLatin1Char('[') + elements.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return scalarText(value);
}

namespace {

// Masks while writing, so no masked copy of the body is built. The walk continues past the limit
// of `out`, because the count of dropped characters needs the full length.
void appendMasked(BoundedText& out, const Json& value) {
    if (value.is_object()) {
        out.add(QLatin1Char('{'));
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) {
                out.add(QStringLiteral(", "));
            }
            first = false;
            const QString name = QString::fromStdString(key);
            out.add(name);
            out.add(QStringLiteral(": "));
            if (NetworkingLog::isSecretKey(name)) {
                out.add(NetworkingLog::kSecret);
            } else if (NetworkingLog::isPositionKey(name)) {
                // maskedPosition can return a number, a text or a masked container, and textForm
                // renders each the way hideDataSecrets followed by textForm would.
                out.add(NetworkingLog::textForm(maskedPosition(member)));
            } else {
                appendMasked(out, member);
            }
        }
        out.add(QLatin1Char('}'));
        return;
    }
    if (value.is_array()) {
        out.add(QLatin1Char('['));
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out.add(QStringLiteral(", "));
            }
            first = false;
            appendMasked(out, element);
        }
        out.add(QLatin1Char(']'));
        return;
    }
    if (value.is_string()) {
        out.add(textOnlyByLength(value.get_ref<const std::string&>()));
        return;
    }
    out.add(scalarText(value));
}

} // namespace

QString NetworkingLog::maskedText(const Json& value) {
    // A limit this large means nothing is cut here; shortening is left to the caller.
    BoundedText out(std::numeric_limits<qsizetype>::max());
    appendMasked(out, value);
    return out.text();
}

QString NetworkingLog::formatDuration(qint64 milliseconds) {
    // A negative span, as when requestedAt lies ahead of the current time, is shown as zero.
    const qint64 ms = std::max<qint64>(milliseconds, 0);
    // Hours are not wrapped at 24, and the fraction is milliseconds padded to six digits: 3725042
    // ms gives "1:02:05.042000".
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000)
        .arg((ms / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms % 1000) * 1000, 6, 10, QLatin1Char('0'));
}

QString NetworkingLog::cut(const QString& part) {
    // A part of exactly 1024 characters stays whole; one of 1030 keeps 1024 and gains "...(6
    // more)".
    if (part.size() <= kBodyLimit) {
        return part;
    }
    return part.left(kBodyLimit) + QStringLiteral("...(") + QString::number(part.size() - kBodyLimit) +
           QStringLiteral(" more)");
}

std::optional<qint64> NetworkingLog::durationOf(const RequestOptions& options) {
    const auto it = options.extra.find("requestedAt");
    // Anything but an integer counts as absent, since get would throw on a text; the line then has
    // no "Time" section.
    if (it == options.extra.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    return Clock::nowMs() - it->get<qint64>();
}

QString NetworkingLog::plainRequestOptions(const RequestOptions& options, std::optional<qint64> durationMs) {
    // Never the query: it may carry a token or a password, wherever it was put.
    QString line = options.method + QLatin1Char(' ') + urlWithoutQuery(options);
    const auto uuid = options.extra.find("requestUuid");
    line += QStringLiteral(" UUID: ") +
            (uuid != options.extra.end() ? scalarText(*uuid) : QStringLiteral("null"));
    if (durationMs) {
        line += QStringLiteral(" Time: [") + formatDuration(*durationMs) + QLatin1Char(']');
    }
    // The check also guards appendBody, which expects one of its four body types.
    if (options.hasBody()) {
        line += cutPart(QStringLiteral(" Data: "),
                        [&](BoundedText& out) { appendBody(out, options.data, options.contentType); });
    }
    return line;
}

QString NetworkingLog::plainResponse(const HttpResponse& response) {
    // Repeats the full request line, including the request's own masked body, so a reply can be
    // read without finding its request.
    QString text = plainRequestOptions(response.requestOptions, durationOf(response.requestOptions));
    if (response.hasBody()) {
        text += cutPart(QStringLiteral(" Response Data: "), [&](BoundedText& out) {
            appendResponse(out, response.data, replyContentType(response));
        });
    }
    return text;
}

QString NetworkingLog::errorLine(const HttpError& error) {
    QString line = QStringLiteral("ERROR ") +
                   plainRequestOptions(error.requestOptions(), durationOf(error.requestOptions())) +
                   QStringLiteral(" Error message: ") + error.message();
    // An error may come without a reply, so its presence is tested before its body; the line then
    // ends with the message.
    if (error.response() && error.response()->hasBody()) {
        line += cutPart(QStringLiteral(" Response data "), [&](BoundedText& out) {
            appendResponse(out, error.response()->data, replyContentType(*error.response()));
        });
    }
    return line;
}

} // namespace orvo
