#pragma once

#include "domain/values/state_status.h"
#include "features/ombrix/ombrix_auth_cubit.h"
#include "features/ombrix/virtual_conversations_state.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QString>

#include <memory>
#include <optional>

namespace orvo {

using VcAgentPreferences = ::orvo_protobuf::apps::vc::AgentPreferences;

struct OmbrixInviteState {
    StateStatus status = StateStatus::initial;
    QString message;
    QString email;
    QString number;
    bool isEmailEnabled = true;
    bool isSMSEnabled = false;
    bool isPrivateConversation = false;
    bool inviteSent = false;
    std::optional<VcChatWidget> selectedWidget;
    std::optional<VcAgentPreferences> agentPreferences;

    bool operator==(const OmbrixInviteState& other) const {
        return status == other.status && email == other.email && message == other.message &&
               number == other.number && isEmailEnabled == other.isEmailEnabled &&
               isSMSEnabled == other.isSMSEnabled && isPrivateConversation == other.isPrivateConversation &&
               inviteSent == other.inviteSent && sameRecord(selectedWidget, other.selectedWidget) &&
               sameRecord(agentPreferences, other.agentPreferences);
    }
};

// The saved invitation text of the preferences (the entry for the current locale), or none
// when the preferences carry none.
std::optional<QString> savedSmsSubject(const std::optional<VcAgentPreferences>& preferences);

// The start of a conversation with a patient: the invitation channels (never both off), the
// message, the chat widget, and the send, which creates the conversation and then saves the
// message as the agent's invitation text.
class OmbrixInviteCubit : public Cubit<OmbrixInviteState> {
public:
    static inline const QString kLoadError = QStringLiteral("Error loading OmbrixInviteCubit.");
    static inline const QString kSendError = QStringLiteral("Error during invite sending.");
    static inline const QString kPreferencesError =
        QStringLiteral("The invitation was sent; saving the invitation text failed.");

    OmbrixInviteCubit(OmbrixAuthCubit& auth, quint32 initialWidgetId);
    ~OmbrixInviteCubit() override;

    quint32 initialWidgetId() const { return m_initialWidgetId; }
    // Loads the preferences of the initial widget. An empty reply counts as loaded without
    // preferences (success), so the form does not wait for ever.
    Task<> load();
    Task<> setChatWidget(VcChatWidget chatWidget);
    void changeEmailMethod(bool value);
    void changeSMSMethod(bool value);
    void changeMessage(const QString& text);
    void changeEmail(const QString& text);
    void changeNumber(const QString& text);
    void changeIsPrivateConversation(bool value);
    // Creates the conversation, then saves the preferences. Once the conversation exists the
    // invitation counts as sent: a failed save is only logged, so a retry cannot create a
    // second conversation.
    Task<> sendInvite(quint32 patientId);

private:
    void update(const std::function<void(OmbrixInviteState&)>& change);

    OmbrixAuthCubit& m_auth;
    quint32 m_initialWidgetId;
};

} // namespace orvo
