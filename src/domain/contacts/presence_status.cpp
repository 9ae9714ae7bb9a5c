#include "domain/contacts/presence_status.h"

#include "domain/values/enum_names.h"
#include "foundation/log/app_log.h"

namespace orvo {
namespace {

constexpr enum_names::Table<4> kPresenceNames{"online", "away", "dnd", "offline"};

} // namespace

QString toWire(PresenceStatus status) {
    return enum_names::name(kPresenceNames, status);
}

QString toName(PresenceStatus status) {
    return enum_names::name(kPresenceNames, status);
}

QString toString(PresenceStatus status) {
    return enum_names::qualified("PresenceStatus", kPresenceNames, status);
}

PresenceStatus presenceStatusFrom(const std::optional<QString>& text, std::source_location caller) {
    if (!text) {
        return PresenceStatus::offline;
    }
    if (const auto status = enum_names::find<PresenceStatus>(kPresenceNames, *text)) {
        return *status;
    }
    // No stack capture is available here: the caller's location stands in for
    // the stack trace, and the record's frame names the caller too.
    const QString stackTrace = QStringLiteral("#0 ") + QString::fromUtf8(caller.file_name()) +
                               QLatin1Char(':') + QString::number(caller.line()) + QStringLiteral(" in ") +
                               QString::fromUtf8(caller.function_name());
    AppLog::error(*text + QStringLiteral(" doesn't match PresenceStatus values"), {}, stackTrace, caller);
    return PresenceStatus::offline;
}

} // namespace orvo
