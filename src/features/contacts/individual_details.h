#pragma once

#include "database/entities/individual_entity.h"
#include "features/app_services/app_routes.h"
#include "features/chat_list/create_conversation_mixin.h"
#include "features/contacts/contact_individual_cubit.h"
#include "foundation/async/subscription.h"

#include <QWidget>

#include <functional>
#include <memory>

class QAbstractButton;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace orvo {

class AppLabeledAvatar;
class ChatsCubit;
class ContactsSelectionCubit;
class Navigator;

// The details of one individual: who they are, the conversations and groups the user
// shares with them, and the actions on them (start a conversation, search, star, and
// deleting a personal contact).
class IndividualDetails : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "IndividualDetails";

    struct Options {
        Cubit<UserSettingsBean>* userSettings = nullptr;
        ContactsSelectionCubit* selection = nullptr;
        // The conversation list's holder, which starting a conversation asks.
        ChatsCubit* chats = nullptr;
        std::function<std::optional<std::int64_t>()> sessionUserOrvoId;
        ContactIndividualCubit::RecentCalls recentCalls;
        // Shown as its own route (closed after a deletion) rather than in the contacts pane.
        bool ownRoute = false;
        // Opens the search of the conversations with the contact; without it no search is offered.
        std::function<void(const IndividualEntity&)> search;
    };
    IndividualDetails(IndividualEntity contact, Navigator& navigator, Options options,
                      QWidget* parent = nullptr);
    ~IndividualDetails() override;

    ContactIndividualCubit& cubit() const { return *m_cubit; }
    QToolButton* starButton() const { return m_star; }
    QAbstractButton* startButton() const { return m_start; }
    QPushButton* deleteButton() const { return m_delete; }
    QWidget* loadingPlaceholder() const { return m_loading; }
    QWidget* recentConversations() const { return m_recentChats; }
    // The "label.recent_calls" section; null while the contact has no recent calls.
    QWidget* recentCalls() const { return m_recentCalls; }
    AppLabeledAvatar* avatar() const { return m_avatar; }
    QLabel* name() const { return m_name; }
    // The presence message as shown: four lines at most until pressed, in full after.
    QLabel* presenceMessage() const { return m_presenceMessage; }

    // Binds routes::kIndividualDetails: {"orvoId": id} opens the stored individual's details
    // over the window; with "modal": true (a member row's) as a page of the kit's width.
    static void registerRoute(RouteBinder& binder, Navigator& navigator, Options options);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void rebuildSections();
    void showPresenceMessage();
    Task<> deleteContact();

    std::unique_ptr<ContactIndividualCubit> m_cubit;
    Navigator& m_navigator;
    Options m_options;
    AppLabeledAvatar* m_avatar;
    QLabel* m_name;
    QLabel* m_profession;
    QLabel* m_email;
    QLabel* m_presenceMessage;
    QToolButton* m_star;
    QWidget* m_loading;
    QVBoxLayout* m_numbers;
    QVBoxLayout* m_sections;
    bool m_built = false;
    QWidget* m_recentCalls = nullptr;
    QWidget* m_recentChats = nullptr;
    QPushButton* m_delete = nullptr;
    QAbstractButton* m_start;
    bool m_deleting = false;
    bool m_presenceExpanded = false;
    QWidget* m_presenceDivider = nullptr;
    ContactIndividualState m_shownSections;
    Subscription m_state;
};

} // namespace orvo
