#pragma once

#include "api/screen/network_state_mixin.h"
#include "api/screen/toaster.h"
#include "database/entities/invitation_entity.h"
#include "features/app_services/route_handle.h"
#include "features/contacts/invitations_cubit.h"
#include "foundation/async/broadcast.h"
#include "foundation/async/task.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/pull_to_reload_area.h"

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvo {

struct AppUserEntity;
class AppLabeledAvatar;
class EmptyPlaceholder;
class Navigator;
class PrimaryButton;
class RegularTextInput;
class ScreenActionProgressIndicator;

// Which invitations a list shows: received ones (not sent by the user) or sent ones.
enum class InvitationsUsersListFilter { received, sent };
QString toName(InvitationsUsersListFilter filter);

// What the invitation screens read from the window: the holder, the signed-in user and
// whether the user may invite new personal contacts.
struct InvitationsScreenContext {
    Navigator* navigator = nullptr;
    InvitationsCubit* invitations = nullptr;
    std::function<std::optional<AppUserEntity>()> sessionUser;
    std::function<bool(const std::optional<AppUserEntity>&)> canInviteNewUser;
};

// Toasts over a navigator's window, for the request wrapper of a screen.
class NavigatorToaster : public Toaster {
public:
    explicit NavigatorToaster(Navigator& navigator);
    void showFlushbarToast(FlushbarType type, const QString& message, const ToastOptions& options) override;

private:
    QPointer<Navigator> m_navigator;
};

// The name of an invitation's other user: "Last, First" without empty parts, else the
// e-mail, the mobile number or the id.
QString invitationDisplayText(const InvitationEntity& invitation);
// The line under the name: the e-mail, else the mobile number, else the id.
QString invitationContactText(const InvitationEntity& invitation);

// One invitation: avatar, name, contact line and date, then the actions of a pending
// invitation or the status text of any other.
class InvitationListItem : public QWidget {
    Q_OBJECT
public:
    InvitationListItem(const InvitationEntity& invitation, QWidget* actions, QWidget* parent = nullptr);
    QLabel* title() const { return m_title; }
    QLabel* subtitle() const { return m_subtitle; }
    // The status text of a non-pending invitation, else null.
    QLabel* status() const { return m_status; }
    QWidget* actions() const { return m_actions; }

private:
    QLabel* m_title;
    QLabel* m_subtitle;
    QLabel* m_status = nullptr;
    QWidget* m_actions = nullptr;
};

// The invitations dialog's content: the received and sent rows with their pending
// counts and the new-invitation action.
class InvitationsList : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "InvitationsList";

    explicit InvitationsList(InvitationsScreenContext context, QWidget* parent = nullptr);
    ~InvitationsList() override;

    // Shows the dialog titled with the pending total; returns when it closes.
    static Task<> show(InvitationsScreenContext context);

    QWidget* receivedRow() const { return m_received; }
    QWidget* sentRow() const { return m_sent; }
    QLabel* receivedCount() const { return m_receivedCount; }
    QLabel* sentCount() const { return m_sentCount; }
    QPushButton* newButton() const { return m_new; }
    PullToReloadArea* scrollArea() const { return m_scroll; }
    // The dialog's title label, once shown in the dialog.
    QLabel* titleLabel() const { return m_titleLabel; }
    static QString titleText(int pendingTotal);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    Task<> handleActionPressed();

    InvitationsScreenContext m_context;
    PullToReloadArea* m_scroll;
    QWidget* m_received;
    QWidget* m_sent;
    QLabel* m_receivedCount;
    QLabel* m_sentCount;
    QPushButton* m_new;
    QPointer<QLabel> m_titleLabel;
    int m_shownTotal = -1;
    Subscription m_state;
};

// The invitations of one direction with their actions, or the empty placeholder.
class InvitationsUsersList : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "InvitationsUsersList";

    InvitationsUsersList(InvitationsScreenContext context, InvitationsUsersListFilter filter,
                         QWidget* parent = nullptr);
    ~InvitationsUsersList() override;

    static void push(const InvitationsScreenContext& context, InvitationsUsersListFilter filter);

    std::vector<InvitationListItem*> items() const;
    EmptyPlaceholder* emptyPlaceholder() const { return m_empty; }
    ScreenActionProgressIndicator* progress() const { return m_progress; }
    QString title() const;

private:
    void render();
    Task<> act(InvitationEntity invitation, ChangeInvitationAction action);

    InvitationsScreenContext m_context;
    InvitationsUsersListFilter m_filter;
    NavigatorToaster m_toaster;
    NetworkStateMixin m_network;
    QVBoxLayout* m_rows;
    EmptyPlaceholder* m_empty = nullptr;
    ScreenActionProgressIndicator* m_progress;
    std::vector<InvitationEntity> m_shown;
    bool m_rendered = false;
    Subscription m_state;
    Subscription m_processing;
};

// The first step of a new invitation: the ways to invite (by e-mail or phone).
class InvitationsNewInvite : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "InvitationsNewInvite";

    explicit InvitationsNewInvite(InvitationsScreenContext context, QWidget* parent = nullptr);
    static void push(const InvitationsScreenContext& context);

    QAbstractButton* byEmailButton() const { return m_byEmail; }

private:
    InvitationsScreenContext m_context;
    IconLabelButton* m_byEmail;
};

// How an e-mail-or-phone text reads: an e-mail address, a phone number or neither.
struct InviteAddress {
    bool isEmail = false;
    bool isPhone = false;
};
InviteAddress classifyInviteAddress(const QString& text);

// The new-invitation form: first and last name and an e-mail or phone; a prefilled
// value cannot be changed. Its route completes with true once an invitation was sent.
class InvitationsInvite : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "InvitationsInviteByEmailPhone";

    InvitationsInvite(InvitationsScreenContext context, std::optional<QString> prefillValue,
                      QWidget* parent = nullptr);
    ~InvitationsInvite() override;

    // Registers the form's route; its argument "prefillValue" fills the e-mail-or-phone field.
    static void registerRoute(RouteBinder& binder, const InvitationsScreenContext& context);

    RegularTextInput* firstName() const { return m_firstName; }
    RegularTextInput* lastName() const { return m_lastName; }
    RegularTextInput* emailOrPhone() const { return m_emailOrPhone; }
    QPushButton* saveButton() const { return m_save; }
    bool isSending() const { return m_network.processing(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    Task<> handleSendInvitePressed();
    void fieldError(const char* key, const QString& field);

    InvitationsScreenContext m_context;
    NavigatorToaster m_toaster;
    NetworkStateMixin m_network;
    RegularTextInput* m_firstName;
    RegularTextInput* m_lastName;
    RegularTextInput* m_emailOrPhone;
    QPushButton* m_save;
    QWidget* m_sending;
    bool m_focused = false;
    Subscription m_processing;
};

// Binds the invitation routes others push: the form and the choice.
void registerInvitationRoutes(RouteBinder& binder, const InvitationsScreenContext& context);

} // namespace orvo
