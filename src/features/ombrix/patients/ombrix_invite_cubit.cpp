/*
 * Holds the choices for inviting a patient to a conversation and carries out the requests behind
 * them. Changes go through update, which emits an altered copy of the state. The saved invitation
 * text from the loaded preferences also tells setChatWidget whether the message is still the saved
 * one and may be replaced. Since the cubit can be closed while a request runs, the coroutines test
 * isClosed before they emit again.
 */
#include "features/ombrix/patients/ombrix_invite_cubit.h"

#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/localization_service.h"
#include "vcclient/virtual_conversations_api.h"

namespace orvo {

std::optional<QString> savedSmsSubject(const std::optional<VcAgentPreferences>& preferences) {
    if (!preferences || preferences->saved_sms_subject().empty()) {
        return std::nullopt;
    }
    QList<LocalizedEntity> entries;
    for (const auto& entry : preferences->saved_sms_subject()) {
        entries.append(
            LocalizedEntity{QString::fromStdString(entry.locale()), QString::fromStdString(entry.value())});
    }
    // Without the service there is no current locale to choose by, so the first entry serves; the
    // check above guarantees that one exists.
    if (!LocalizationService::isInitialized()) {
        return entries.first().value;
    }
    return LocalizationService::getString(entries);
}

OmbrixInviteCubit::OmbrixInviteCubit(OmbrixAuthCubit& auth, quint32 initialWidgetId)
    : Cubit<OmbrixInviteState>(OmbrixInviteState{})
    , m_auth(auth)
    , m_initialWidgetId(initialWidgetId) {}

OmbrixInviteCubit::~OmbrixInviteCubit() = default;

// The change runs before update returns, so callers may capture their locals by reference.
void OmbrixInviteCubit::update(const std::function<void(OmbrixInviteState&)>& change) {
    OmbrixInviteState next = state();
    change(next);
    emit(std::move(next));
}

Task<> OmbrixInviteCubit::load() {
    update([](OmbrixInviteState& s) { s.status = StateStatus::request; });
    try {
        const auto reply =
            co_await m_auth.agentChats().virtualConversationsApi().getChatWidgetAgentPreferences(
                m_initialWidgetId);
        if (isClosed()) {
            co_return;
        }
        update([&](OmbrixInviteState& s) {
            // This fills in the preferences but leaves the message alone.
            if (reply && reply->has_data()) {
                s.agentPreferences = reply->data();
            }
            s.status = StateStatus::success;
        });
    } catch (const std::exception& error) {
        if (!isClosed()) {
            update([](OmbrixInviteState& s) { s.status = StateStatus::failure; });
            AppLog::warn(kLoadError, error);
        }
    }
}

Task<> OmbrixInviteCubit::setChatWidget(VcChatWidget chatWidget) {
    update([&](OmbrixInviteState& s) { s.selectedWidget = chatWidget; });
    // The message follows the widget only while it equals the saved text. With "Hello" saved, an
    // untouched "Hello" is replaced by the new widget's text, while an edited "Hello Ann" stays
    // and no request is made.
    const std::optional<QString> saved = savedSmsSubject(state().agentPreferences);
    if (!saved || state().message != *saved) {
        co_return;
    }
    // A failure here is not caught, so it goes to whoever awaits the task; the widget is already
    // selected by then.
    const auto reply =
        co_await m_auth.agentChats().virtualConversationsApi().getChatWidgetAgentPreferences(chatWidget.id());
    if (isClosed() || !reply || !reply->has_data()) {
        co_return;
    }
    update([&](OmbrixInviteState& s) {
        s.agentPreferences = reply->data();
        // A widget without a saved text leaves the current message in place.
        if (const auto subject = savedSmsSubject(s.agentPreferences)) {
            s.message = *subject;
        }
    });
}

void OmbrixInviteCubit::changeEmailMethod(bool value) {
    // Switching e-mail off takes effect only while SMS is on: with SMS off, false || !false keeps
    // it true.
    update([&](OmbrixInviteState& s) { s.isEmailEnabled = value || !s.isSMSEnabled; });
}

void OmbrixInviteCubit::changeSMSMethod(bool value) {
    update([&](OmbrixInviteState& s) {
        s.isSMSEnabled = value;
        // Switching SMS off while e-mail is off turns e-mail back on, so one channel remains.
        if (!value && !s.isEmailEnabled) {
            s.isEmailEnabled = true;
        }
    });
}

void OmbrixInviteCubit::changeMessage(const QString& text) {
    update([&](OmbrixInviteState& s) { s.message = text; });
}

void OmbrixInviteCubit::changeEmail(const QString& text) {
    update([&](OmbrixInviteState& s) { s.email = text; });
}

void OmbrixInviteCubit::changeNumber(const QString& text) {
    update([&](OmbrixInviteState& s) { s.number = text; });
}

void OmbrixInviteCubit::changeIsPrivateConversation(bool value) {
    update([&](OmbrixInviteState& s) { s.isPrivateConversation = value; });
}

Task<> OmbrixInviteCubit::sendInvite(quint32 patientId) {
    update([](OmbrixInviteState& s) { s.status = StateStatus::request; });
    // A snapshot: edits made while the request runs change neither the conversation nor the text
    // saved afterwards.
    const OmbrixInviteState form = state();
    try {
        // Checked before any request, so no conversation is created without a widget.
        if (!form.selectedWidget) {
            throw StateError(QStringLiteral("No chat widget is selected"));
        }
        auto& api = m_auth.agentChats().virtualConversationsApi();
        co_await api.createConversation(form.selectedWidget->id(), form.isEmailEnabled,
                                        form.isPrivateConversation, form.isSMSEnabled, form.message,
                                        patientId);
    } catch (const std::exception& error) {
        if (!isClosed()) {
            update([](OmbrixInviteState& s) { s.status = StateStatus::failure; });
            AppLog::warn(kSendError, error);
        }
        // Without a conversation the text is not saved and inviteSent stays unchanged.
        co_return;
    }
    if (isClosed()) {
        co_return;
    }
    try {
        const quint32 widgetId =
            form.agentPreferences ? form.agentPreferences->chat_widget_id() : m_initialWidgetId;
        ::orvo_protobuf::apps::vc::request::chat_widget::UpdatePreferences::Data data;
        auto* entry = data.add_saved_sms_subject();
        entry->set_locale("en-US");
        entry->set_value(form.message.toStdString());
        co_await m_auth.agentChats().virtualConversationsApi().updateChatWidgetAgentPreferences(
            widgetId, std::move(data));
    } catch (const std::exception& error) {
        AppLog::warn(kPreferencesError, error);
    }
    // The save was a second wait, so the cubit may have been closed since the last check.
    if (!isClosed()) {
        update([](OmbrixInviteState& s) {
            // Both fields change in one emission, so a listener does not see success without
            // inviteSent.
            s.inviteSent = true;
            s.status = StateStatus::success;
        });
    }
}

} // namespace orvo
