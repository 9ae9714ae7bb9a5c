/*
 * Maps the app's support status to and from its wire text, and decides whether the app may still
 * be used. Names and wire strings share one table, which is indexed by status when writing and
 * searched by text when reading.
 */
#include "domain/device/app_support_status.h"

#include <array>

namespace orvo {
namespace {

struct Entry {
    AppSupportStatus value;
    const char* name;
    const char* wire;
};

constexpr std::array<Entry, 5> kEntries{{
    {AppSupportStatus::ok, "ok", ""},
    {AppSupportStatus::upgrade, "upgrade", "UPGRADE"},
    {AppSupportStatus::forceUpgrade, "forceUpgrade", "FORCE_UPGRADE"},
    {AppSupportStatus::reinstall, "reinstall", "REINSTALL"},
    {AppSupportStatus::unsupported, "unsupported", "UNSUPPORTED"},
}};

const Entry& entry(AppSupportStatus status) {
    // The entries must stand in enum order, as the value is the index; at() throws for a value
    // outside the table.
    return kEntries.at(static_cast<std::size_t>(status));
}

} // namespace

QString toWire(AppSupportStatus status) {
    return QString::fromLatin1(entry(status).wire);
}

QString toName(AppSupportStatus status) {
    return QString::fromLatin1(entry(status).name);
}

AppSupportStatus appSupportStatusFromWire(const QString& text) {
    for (const Entry& e : kEntries) {
        // The match is exact and case-sensitive. The ok entry is skipped because ok is the
        // fallback below, which also takes unknown texts.
        if (e.value != AppSupportStatus::ok && text == QLatin1String(e.wire)) {
            return e.value;
        }
    }
    return AppSupportStatus::ok;
}

bool canUseApp(AppSupportStatus status) {
    // upgrade still allows use; the other three statuses block it.
    return status == AppSupportStatus::ok || status == AppSupportStatus::upgrade;
}

} // namespace orvo
