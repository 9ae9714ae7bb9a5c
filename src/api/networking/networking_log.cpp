#include "api/networking/networking_log.h"

#include "foundation/time/clock.h"

#include <QHash>
#include <QStringList>

#include <QUrl>
#include <cmath>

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
            if (c.isUpper() && previous.isLower() && !word.isEmpty()) {
                words << word.toLower();
                word.clear();
            }
            word += c;
        }
        previous = c;
    }
    if (!word.isEmpty()) {
        words << word.toLower();
    }
    return words;
}

QString scalarText(const Json& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get_ref<const std::string&>());
    }
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString bodyText(const RequestBody& data, const QString& contentType) {
    if (const auto* json = std::get_if<Json>(&data)) {
        return NetworkingLog::maskedText(*json);
    }
    if (const auto* text = std::get_if<QString>(&data)) {
        return NetworkingLog::hideTextSecrets(*text, contentType);
    }
    if (const auto* bytes = std::get_if<QByteArray>(&data)) {
        return QStringLiteral("DATA LENGTH: ") + QString::number(bytes->size());
    }
    const auto& form = std::get<FormData>(data);
    Json fields = Json::object();
    for (const auto& [name, value] : form.fields()) {
        fields[name.toStdString()] = value.toStdString();
    }
    QString text = NetworkingLog::maskedText(fields);
    if (!form.files().isEmpty()) {
        QStringList files;
        for (const auto& file : form.files()) {
            files << QStringLiteral("{%1 %2 Bytes Type: %3}")
                         .arg(file.fileName)
                         .arg(file.content.size())
                         .arg(file.contentType);
        }
        text += QStringLiteral(" Files: [") + files.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return text;
}

QString responseText(const ResponseData& data, const QString& contentType) {
    if (const auto* json = std::get_if<Json>(&data)) {
        return NetworkingLog::maskedText(*json);
    }
    if (const auto* bytes = std::get_if<QByteArray>(&data)) {
        return QStringLiteral("DATA LENGTH: ") + QString::number(bytes->size());
    }
    return NetworkingLog::hideTextSecrets(std::get<QString>(data), contentType);
}

QString replyContentType(const HttpResponse& response) {
    return response.headers.value(QStringLiteral("Content-Type")).value_or(QString());
}

// The URL without any query, whether it came as parameters or inside the path.
QString urlWithoutQuery(const RequestOptions& options) {
    const QString url = options.baseUrl + options.path;
    const qsizetype query = url.indexOf(QLatin1Char('?'));
    return query < 0 ? url : url.left(query);
}

} // namespace

namespace {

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
    const QStringList words = wordsOf(key);
    for (const QString& word : words) {
        if (secretWords.contains(word)) {
            return true;
        }
    }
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
    const auto round3 = [](double v) { return std::round(v * 1000.0) / 1000.0; };
    if (value.is_number()) {
        return Json(round3(value.get<double>()));
    }
    if (value.is_string()) {
        bool ok = false;
        const double v = QString::fromStdString(value.get_ref<const std::string&>()).toDouble(&ok);
        if (ok && std::isfinite(v)) {
            return Json(QString::number(round3(v), 'f', 3).toStdString());
        }
    }
    return value;
}

bool NetworkingLog::isSecretKey(const QString& key) {
    // Every line asks about the same few keys again; the answer depends on the
    // key alone. Bounded, since keys may come from the server.
    static constexpr qsizetype kRemembered = 4096;
    thread_local QHash<QString, bool> answers;
    if (const auto found = answers.constFind(key); found != answers.constEnd()) {
        return *found;
    }
    if (answers.size() >= kRemembered) {
        answers.clear();
    }
    const bool secret = namesSecret(key);
    answers.insert(key, secret);
    return secret;
}

Json NetworkingLog::hideDataSecrets(const Json& value) {
    if (value.is_object()) {
        Json copy = Json::object();
        for (const auto& [key, member] : value.items()) {
            const QString name = QString::fromStdString(key);
            copy[key] = isSecretKey(name)     ? Json(kSecret.toStdString())
                        : isPositionKey(name) ? roundedPosition(member)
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
        // JSON carried inside a text is masked as JSON too.
        const std::string& text = value.get_ref<const std::string&>();
        const auto first = text.find_first_not_of(" \t\r\n");
        if (first != std::string::npos && (text[first] == '{' || text[first] == '[')) {
            const Json parsed = json::parseOrDiscarded(std::string_view(text));
            if (!parsed.is_discarded()) {
                return hideDataSecrets(parsed).dump(-1, ' ', false, Json::error_handler_t::replace);
            }
        }
    }
    return value;
}

QString NetworkingLog::hideTextSecrets(const QString& text, const QString& contentType) {
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('{')) || trimmed.startsWith(QLatin1Char('['))) {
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

void appendMaskedText(QString& out, const Json& value) {
    if (value.is_object()) {
        out += QLatin1Char('{');
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) {
                out += QStringLiteral(", ");
            }
            first = false;
            const QString name = QString::fromStdString(key);
            out += name;
            out += QStringLiteral(": ");
            if (NetworkingLog::isSecretKey(name)) {
                out += NetworkingLog::kSecret;
            } else if (NetworkingLog::isPositionKey(name)) {
                appendMaskedText(out, NetworkingLog::roundedPosition(member));
            } else {
                appendMaskedText(out, member);
            }
        }
        out += QLatin1Char('}');
        return;
    }
    if (value.is_array()) {
        out += QLatin1Char('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out += QStringLiteral(", ");
            }
            first = false;
            appendMaskedText(out, element);
        }
        out += QLatin1Char(']');
        return;
    }
    if (value.is_string()) {
        // A text may carry JSON, which hideDataSecrets masks.
        const std::string& text = value.get_ref<const std::string&>();
        const auto first = text.find_first_not_of(" \t\r\n");
        if (first != std::string::npos && (text[first] == '{' || text[first] == '[')) {
            out += scalarText(NetworkingLog::hideDataSecrets(value));
            return;
        }
    }
    out += scalarText(value);
}

} // namespace

QString NetworkingLog::maskedText(const Json& value) {
    QString out;
    appendMaskedText(out, value);
    return out;
}

QString NetworkingLog::formatDuration(qint64 milliseconds) {
    const qint64 ms = std::max<qint64>(milliseconds, 0);
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000)
        .arg((ms / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms % 1000) * 1000, 6, 10, QLatin1Char('0'));
}

QString NetworkingLog::cut(const QString& part) {
    if (part.size() <= kBodyLimit) {
        return part;
    }
    return part.left(kBodyLimit) + QStringLiteral("...(") + QString::number(part.size() - kBodyLimit) +
           QStringLiteral(" more)");
}

std::optional<qint64> NetworkingLog::durationOf(const RequestOptions& options) {
    const auto it = options.extra.find("requestedAt");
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
    if (options.hasBody()) {
        line += cut(QStringLiteral(" Data: ") + bodyText(options.data, options.contentType));
    }
    return line;
}

QString NetworkingLog::plainResponse(const HttpResponse& response) {
    QString text = plainRequestOptions(response.requestOptions, durationOf(response.requestOptions));
    if (response.hasBody()) {
        text +=
            cut(QStringLiteral(" Response Data: ") + responseText(response.data, replyContentType(response)));
    }
    return text;
}

QString NetworkingLog::errorLine(const HttpError& error) {
    QString line = QStringLiteral("ERROR ") +
                   plainRequestOptions(error.requestOptions(), durationOf(error.requestOptions())) +
                   QStringLiteral(" Error message: ") + error.message();
    if (error.response() && error.response()->hasBody()) {
        line += cut(QStringLiteral(" Response data ") +
                    responseText(error.response()->data, replyContentType(*error.response())));
    }
    return line;
}

} // namespace orvo
