/*
 * Reads the security policy and reads or writes the escalation settings, each in one request
 * through the shared client, with the domain types doing the conversion to and from JSON.
 */
#include "api/apis/settings_api.h"

#include "api/networking/networking.h"

namespace orvo {

Task<SecuritySettingsBean> SettingsAPI::getSecuritySettings() {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->get<SecuritySettingsBean>(
        QStringLiteral("/security_settings"), [](const Json& reply) {
            // The fields sit two levels down, as {"data": {"attributes": {...}}}, and both maps
            // are required.
            return SecuritySettingsBean::fromMap(
                json::requireObject(json::requireObject(reply, "data"), "attributes"));
        });
}

Task<EscalatedCallNotify> SettingsAPI::getEscalationCallNotify() {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->get<EscalatedCallNotify>(QStringLiteral("/escalation_call_notify"),
                                                            &EscalatedCallNotify::fromMap);
}

Task<> SettingsAPI::updateEscalationCallNotify(EscalatedCallNotify settings) {
    const auto networking = Networking::requireInstance();
    // The reply is dropped; only a failure reaches the caller.
    co_await networking->putRaw(QStringLiteral("/escalation_call_notify"), settings.toMap());
}

} // namespace orvo
