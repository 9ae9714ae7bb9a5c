/*
 * Declares a widget that owns one invite cubit and mirrors its state in child controls. The
 * accessors hand out those controls themselves; they belong to Qt's parent tree, so the pointers
 * must not be deleted and are valid only while the screen lives. The cubit has the same limit, as
 * the destructor gives it away.
 */
#pragma once

#include "features/ombrix/patients/ombrix_invite_cubit.h"
#include "features/ombrix/patients/ombrix_start_context.h"
#include "ui/navigation/navigator.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace orvo {

class DropdownLikeButton;
class OrvoTextField;

// The start screen for a patient: the invitation channels with the address and number, the
// message, the chat widget, the private switch and the send button. Once the invitation is
// sent the navigation goes back to its first route.
class OmbrixStartConversationScreen : public QWidget {
public:
    static constexpr RouteName kSelectLanguageRoute{"SelectLanguageSheet"};
    static constexpr RouteName kChatWidgetSelectionRoute{"ChatWidgetSelectionModal"};
    static inline const QString kRouteName = QStringLiteral("OmbrixStartConversationScreen");
    // Counted in QString's UTF-16 units, so a character outside the basic plane, such as most
    // emoji, uses two of the 250.
    static constexpr int kMessageLimit = 250;

    OmbrixStartConversationScreen(OmbrixStartContext context, VcPatient patient, quint32 chatWidgetId,
                                  QWidget* parent = nullptr);
    ~OmbrixStartConversationScreen() override;

    OmbrixInviteCubit& cubit() { return *m_cubit; }
    QCheckBox* emailChannel() const { return m_emailChannel; }
    QCheckBox* smsChannel() const { return m_smsChannel; }
    OrvoTextField* emailField() const { return m_email; }
    OrvoTextField* numberField() const { return m_number; }
    QPlainTextEdit* messageField() const { return m_message; }
    QLabel* messageCounter() const { return m_counter; }
    DropdownLikeButton* widgetButton() const { return m_widget; }
    QLabel* widgetLabel() const { return m_widgetLabel; }
    QPushButton* sendButton() const { return m_send; }
    QCheckBox* privateToggle() const { return m_private; }
    DropdownLikeButton* translateButton() const { return m_translate; }
    QLabel* translateLabel() const { return m_translateLabel; }

private:
    void render(const OmbrixInviteState& state);
    void setDefaultValues();
    void handleSendInvite();
    void chooseWidget();
    void handleTranslationPressed();
    void toast(const QString& key);
    // The error state of a required field, without an error text.
    static void markRequired(OrvoTextField* field, bool missing);

    // The pointers inside are borrowed and have to outlive the screen.
    OmbrixStartContext m_context;
    VcPatient m_patient;
    // Must stay declared after m_context, whose auth pointer its construction reads.
    std::unique_ptr<OmbrixInviteCubit> m_cubit;
    QStackedWidget* m_pages = nullptr;
    QCheckBox* m_emailChannel = nullptr;
    QCheckBox* m_smsChannel = nullptr;
    OrvoTextField* m_email = nullptr;
    OrvoTextField* m_number = nullptr;
    DropdownLikeButton* m_translate = nullptr;
    QLabel* m_translateLabel = nullptr;
    QPlainTextEdit* m_message = nullptr;
    QLabel* m_counter = nullptr;
    DropdownLikeButton* m_widget = nullptr;
    QLabel* m_widgetLabel = nullptr;
    QPushButton* m_send = nullptr;
    QCheckBox* m_private = nullptr;
    // The state of the last emission, which lets the listener react to a change, such as
    // inviteSent turning true, and not to a value that merely persists.
    OmbrixInviteState m_previous;
    // Its callback captures this, so the destructor cancels it before anything is torn down.
    Subscription m_subscription;
};

} // namespace orvo
