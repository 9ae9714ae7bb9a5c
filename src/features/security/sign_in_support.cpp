/*
 * Holds the helpers the sign-in screens share: text lookup that works before translations are
 * installed, extraction of a server's error message, and the check of a typed identifier.
 */
#include "features/security/sign_in_support.h"

#include "foundation/i18n/translations.h"
#include "foundation/utils/regexp_utils.h"

namespace orvo {
namespace {

const Translations& texts() {
    if (Translations::hasInstance()) {
        // Keeps the installed instance alive for the returned reference, which stays valid until
        // this thread's next call even if another instance is installed meanwhile.
        static thread_local std::shared_ptr<const Translations> held;
        held = Translations::instance();
        return *held;
    }
    static const Translations bundled = Translations::bundled();
    return bundled;
}

} // namespace

QString signInText(const QString& key, const QMap<QString, QString>& params) {
    return params.isEmpty() ? texts().tr(key) : texts().tr(key, params);
}

QString signInPlural(const QString& key, qint64 count) {
    return texts().plural(key, count);
}

std::optional<QString> serverErrorMessage(const HttpError& error) {
    if (!error.response()) {
        return std::nullopt;
    }
    const Json* body = error.response()->json();
    // The order matters: each type and key test guards the lookup that follows it.
    if (!body || !body->is_object() || !body->contains("error") || !(*body)["error"].is_object()) {
        return std::nullopt;
    }
    const Json& inner = (*body)["error"];
    if (!inner.contains("message") || !inner["message"].is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(inner["message"].get<std::string>());
}

bool isValidIdentifier(const QString& text) {
    if (emailAddressRegex().hasMatch(text)) {
        return true;
    }
    if (!phoneRegExp().hasMatch(text)) {
        return false;
    }
    // "+09" is the country prefix: the 10 to 12 digits must follow it, so "+09"
    // and nine digits is not a number (the pattern alone would read "+" and 11 digits).
    if (text.startsWith(QStringLiteral("+09"))) {
        // "+091234567890" has 13 characters, which leaves 10 and passes; one digit fewer leaves 9
        // and is refused.
        const qsizetype rest = text.size() - 3;
        return rest >= 10 && rest <= 12;
    }
    return true;
}

} // namespace orvo
