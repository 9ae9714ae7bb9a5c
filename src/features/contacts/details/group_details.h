#pragma once

#include "database/entities/contact_entity.h"
#include "features/app_services/app_routes.h"
#include "features/contacts/database_contact_mixin.h"
#include "features/contacts/detail_rows.h"
#include "features/contacts/details/member_details.h"
#include "foundation/async/task.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace orvo {

class AppLabeledAvatar;
class ContactsCubit;
class ContactsSelectionCubit;
class Navigator;
class PrimaryButton;
class ScreenCardContainer;

// The details of a group contact (organisation group, role, on-call or messaging group):
// who it is, its members, and what the user may do with it; it follows the group's stored
// row and tells its host when the row is gone.
class GroupDetails : public QWidget, private DatabaseContactMixin<GroupEntityBase> {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "GroupDetails";

    struct Options {
        MemberRowContext members;
        ContactsCubit* contacts = nullptr;
        ContactsSelectionCubit* selection = nullptr;
        // Start a conversation or a broadcast with the group; search its conversations
        // among the given members (the user left out).
        std::function<void(const ContactEntity&)> startChat;
        std::function<void(const ContactEntity&)> broadcast;
        std::function<void(const ContactEntity&, std::vector<std::int64_t>)> search;
        // The members of a messaging group the user belongs to.
        std::function<void(const MessagingGroupEntity&)> editMembers;
        // Shown as its own route: a deletion goes back to the first route.
        bool ownRoute = false;
        // The group's recent conversations, shown above its members.
        std::function<QWidget*(std::int64_t orvoId)> recentConversations;
    };
    GroupDetails(ContactEntity given, Navigator& navigator, Options options,
                 std::function<void()> onContactNull = {}, QWidget* parent = nullptr);
    ~GroupDetails() override;

    // {"orvoId": id, "kind": contact kind} opens the stored group's details as a page;
    // with "modal": true as a modal page that a press outside closes.
    // Bound to routes::kGroupDetails.
    static void registerRoute(RouteBinder& binder, Navigator& navigator, Options options);

    // The group shown: the live row, else the given one.
    const ContactEntity& group() const;
    std::vector<std::int64_t> memberIds() const;
    bool mayBroadcast() const;
    bool mayWrite() const;

    QLabel* name() const { return m_name; }
    AppLabeledAvatar* avatar() const { return m_avatar; }
    ScreenCardContainer* frame() const { return m_frame; }
    QToolButton* starButton() const { return m_star; }
    QToolButton* deleteButton() const { return m_delete; }
    HeaderIconButton* broadcastButton() const { return m_broadcastButton; }
    HeaderIconButton* searchButton() const { return m_searchButton; }
    HeaderIconButton* chatButton() const { return m_chatButton; }
    PrimaryButton* startButton() const { return m_start; }
    MembersDetailsSectionHeader* membersHeader() const { return m_header; }
    DelegationListView* list() const { return m_list; }
    Task<> deleteGroup();

private:
    void onContactChanged() override;
    void onContactNull() override;
    void render();
    void renderList();
    void toggleStarred();

    ContactEntity m_given;
    Navigator& m_navigator;
    Options m_options;
    std::function<void()> m_onContactNull;
    bool m_expanded = false;
    bool m_processing = false;
    ScreenCardContainer* m_frame;
    AppLabeledAvatar* m_avatar;
    QLabel* m_name;
    QLabel* m_parent;
    QLabel* m_kind;
    QToolButton* m_star;
    QToolButton* m_delete;
    HeaderIconButton* m_broadcastButton;
    HeaderIconButton* m_searchButton;
    HeaderIconButton* m_chatButton;
    PrimaryButton* m_start;
    MembersDetailsSectionHeader* m_header = nullptr;
    DelegationListView* m_list;
};

} // namespace orvo
