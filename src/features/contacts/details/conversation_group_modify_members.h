#pragma once

#include "database/entities/group_entities.h"
#include "features/contacts/details/member_picker_context.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QPushButton;

namespace orvo {

class ChatRoomCubit;
class ContactsSearchController;
class ContactsSearchList;
class ConversationMembersEditCubit;
class ConversationSelectedMembersList;
class SimilarConversationsButton;

// What the member picker's commit does.
enum class ModifyMembersIntent { spcCreate, groupAdd, groupEdit, onlyMembersSelect };
QString toName(ModifyMembersIntent intent);
// The title key of the intent's screen.
QString modifyMembersTitle(ModifyMembersIntent intent);

// The member picker: a search over individuals, the strip of chosen members, the
// conversations that already exist with them, and a commit that the intent decides.
class ConversationGroupModifyMembers : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kCreateGroupRoute = "ConversationGroupCreateGroup";
    static constexpr const char* kCreateGroupFromSpcRoute = "ConversationGroupCreateGroupFromSPC";
    static constexpr const char* kEditRoute = "ConversationGroupModifyMembers";

    ConversationGroupModifyMembers(MemberPickerContext context, ModifyMembersIntent intent,
                                   std::optional<std::vector<std::int64_t>> selectedContactsIds,
                                   std::optional<MessagingGroupEntity> group, ChatRoomCubit* conversation,
                                   QWidget* parent = nullptr);
    ~ConversationGroupModifyMembers() override;

    // A new group (`onlySelectMembers`: the chosen members handed back), as a modal that a
    // tap outside closes; completes with the members when confirmed, else nothing.
    static Task<std::optional<std::vector<IndividualEntity>>>
    routeCreateGroup(MemberPickerContext context, std::vector<std::int64_t> selectedContacts = {},
                     bool onlySelectMembers = false);
    // A group made from a one-to-one conversation, its other member chosen.
    static void routeCreateGroupFromSpc(MemberPickerContext context, ChatRoomCubit& conversation,
                                        std::vector<std::int64_t> selectedContacts);
    // The members of a messaging group; completes when the picker has closed.
    static Task<> routeEdit(MemberPickerContext context, ChatRoomCubit& conversation,
                            MessagingGroupEntity group, std::vector<std::int64_t> memberIds);

    ConversationMembersEditCubit& cubit() const { return *m_cubit; }
    QPushButton* commitButton() const { return m_commit; }
    ContactsSearchList* searchList() const { return m_list; }
    ConversationSelectedMembersList* strip() const { return m_strip; }
    SimilarConversationsButton* similarButton() const { return m_similar; }
    ModifyMembersIntent intent() const { return m_intent; }
    // Set once the picker was confirmed in the choosing intent.
    const std::optional<std::vector<IndividualEntity>>& confirmed() const { return *m_confirmed; }

private:
    void render();
    void onContactPressed(const ContactEntity& contact);
    std::function<void()> commitAction() const;
    void confirmMembers();
    Task<> createGroup();
    Task<> editMembers();
    void closeSelf(const QVariant& result = {});

    MemberPickerContext m_context;
    ModifyMembersIntent m_intent;
    std::optional<std::vector<std::int64_t>> m_selectedContactsIds;
    std::optional<MessagingGroupEntity> m_group;
    ChatRoomCubit* m_conversation;
    std::unique_ptr<ConversationMembersEditCubit> m_cubit;
    std::unique_ptr<ContactsSearchController> m_search;
    ContactsSearchList* m_list;
    ConversationSelectedMembersList* m_strip;
    SimilarConversationsButton* m_similar;
    QPushButton* m_commit;
    std::shared_ptr<std::optional<std::vector<IndividualEntity>>> m_confirmed =
        std::make_shared<std::optional<std::vector<IndividualEntity>>>();
    bool m_requesting = false;
    Subscription m_state;
};

} // namespace orvo
