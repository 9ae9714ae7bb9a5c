#pragma once

#include "features/settings/non_member_message_cubit.h"
#include "features/settings/settings_page.h"
#include "foundation/async/task.h"

#include <functional>
#include <memory>

class QAbstractButton;
class QStackedWidget;

namespace orvo {

class Navigator;
class RegularTextInput;
// A message by e-mail or text message to someone without an account.
class TextNonOrvoUser : public SettingsPage {
    Q_OBJECT
public:
    TextNonOrvoUser(std::unique_ptr<NonMemberMessageCubit> cubit, Navigator& navigator,
                    std::function<void()> onClose, QWidget* parent = nullptr);
    ~TextNonOrvoUser() override;

    RegularTextInput* recipientInput() const { return m_recipient; }
    RegularTextInput* subjectInput() const { return m_subject; }
    RegularTextInput* messageInput() const { return m_message; }
    QAbstractButton* sendButton() const { return m_sendButton; }
    // While sending, the action shows a progress indicator in place of the button.
    bool showsProgress() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Task<> sendPressed();

    std::unique_ptr<NonMemberMessageCubit> m_cubit;
    Navigator& m_navigator;
    std::function<void()> m_onClose;
    RegularTextInput* m_recipient = nullptr;
    RegularTextInput* m_subject = nullptr;
    RegularTextInput* m_message = nullptr;
    QAbstractButton* m_sendButton = nullptr;
    QStackedWidget* m_action = nullptr;
    QWidget* m_progress = nullptr;
    bool m_busy = false;
};

} // namespace orvo
