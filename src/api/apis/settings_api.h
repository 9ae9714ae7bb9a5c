#pragma once

#include "domain/settings/escalated_call_notify.h"
#include "domain/settings/security_settings_bean.h"
#include "foundation/async/task.h"

namespace orvo {

// The organisation's security policy and the user's escalation settings.
class SettingsAPI {
public:
    static Task<SecuritySettingsBean> getSecuritySettings();
    static Task<EscalatedCallNotify> getEscalationCallNotify();
    static Task<> updateEscalationCallNotify(EscalatedCallNotify settings);
};

} // namespace orvo
