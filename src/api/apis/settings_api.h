#pragma once

#include "domain/settings/escalated_call_notify.h"
#include "domain/settings/security_settings_bean.h"

#include <QCoro/QCoroTask>

namespace orvo {

// The organisation's security policy and the user's escalation settings.
class SettingsAPI {
public:
    static QCoro::Task<SecuritySettingsBean> getSecuritySettings();
    static QCoro::Task<EscalatedCallNotify> getEscalationCallNotify();
    static QCoro::Task<> updateEscalationCallNotify(EscalatedCallNotify settings);
};

} // namespace orvo
