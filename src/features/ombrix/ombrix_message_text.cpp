#include "features/ombrix/ombrix_message_text.h"

#include "domain/json/json.h"
#include "foundation/log/app_log.h"

namespace orvo {
namespace {
// Longer texts are not decoded: a message text is short, and a huge one is no display text.
constexpr qsizetype kMaxDecodedText = 64 * 1024;
} // namespace

QString ombrixMessageText(const ::orvo_protobuf::chat::Message& message) {
    const QString text = QString::fromStdString(message.text()).trimmed();
    if (text.isEmpty() || !text.startsWith(QLatin1Char('{'))) {
        return text;
    }
    if (text.size() > kMaxDecodedText) {
        AppLog::debug(
            QStringLiteral("A message text of %1 characters is too long to decode").arg(text.size()));
        return {};
    }
    const std::string bytes = text.toStdString();
    const Json decoded = Json::parse(bytes, nullptr, false);
    if (decoded.is_object() && decoded.contains("text") && decoded["text"].is_string()) {
        return QString::fromStdString(decoded["text"].get<std::string>());
    }
    // The text itself may be patient data: only the length goes to the log.
    AppLog::debug(
        QStringLiteral("A message text of %1 characters is not a JSON object with a text").arg(text.size()));
    return {};
}

} // namespace orvo
