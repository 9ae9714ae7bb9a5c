#pragma once

#include "database/entities/contact_entity.h"
#include "database/entities/conversation_entity.h"
#include "features/chat_list/new_chat_cubit.h"
#include "features/contacts/detail_rows.h"
#include "features/contacts/details/conversation_details_state.h"
#include "features/contacts/details/member_details.h"
#include "features/contacts/details/member_picker_context.h"
#include "foundation/async/task.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QToolButton;

namespace orvo {

class AppLabeledAvatar;
class ChatRoomCubit;
class ChatsProvider;
class DetailsExpandingSubject;
class DetailsSettingsSection;
class PrimaryButton;
struct ChatRoomState;

// What the details of an open conversation are built from.
struct ConversationDetailsContext {
    // The contact holders, the route stack, the conversation list holder and the session
    // user; the member picker opens with it.
    MemberPickerContext picker;
    // Cleared when the conversation was deleted.
    ChatsProvider& chatsProvider;
    MemberRowContext members;
    // A conversation, or a broadcast, with the counterpart; the search within this
    // conversation among the given members (the user left out).
    std::function<void(const ContactEntity&)> startChat;
    std::function<void(const ContactEntity&)> broadcast;
    std::function<void(const ContactEntity&, std::vector<std::int64_t>, const ConversationEntity&)> search;
};

// What both details screens share: the header bar with the star, the avatar, the row of
// header buttons, the details list (subject, members header, members, settings) and the
// start button; everything changes through the conversation's holder.
class ConversationDetails : public QWidget, public ConversationDetailsStateMixin {
    Q_OBJECT
public:
    ~ConversationDetails() override;

    ChatRoomCubit& room() const { return chatRoom(); }
    QLabel* name() const { return m_name; }
    QToolButton* starButton() const { return m_star; }
    HeaderIconButton* searchButton() const { return m_search; }
    PrimaryButton* startButton() const { return m_start; }
    DelegationListView* list() const { return m_list; }
    MembersDetailsSectionHeader* membersHeader() const { return m_header; }
    DetailsSettingsSection* settings() const { return m_settings; }
    // None for a conversation without a subject.
    DetailsExpandingSubject* subject() const { return m_subject; }

    Task<> uploadToEmr();
    Task<> deleteConversation();

protected:
    ConversationDetails(ChatRoomCubit& room, ConversationDetailsContext context, int barHeight,
                        QWidget* parent);
    // Builds the first view; the derived screens call it once their members are set.
    void start();

    struct MembersList {
        std::optional<ContactEntity> contact;
        std::vector<std::int64_t> memberIds;
        std::vector<std::int64_t> listed;
        int collapsedCount = 3;
        bool canModifyMembers = false;
    };
    virtual void renderHeader(const ChatRoomState& state) = 0;
    virtual MembersList membersList(const ChatRoomState& state) const = 0;
    virtual void editMembers(const MembersList& list) = 0;
    virtual void searchPressed() = 0;

    std::optional<std::int64_t> sessionUserOrvoId() const;
    void closeWith(std::optional<ConversationDetailsResult> result);
    HeaderIconButton* addHeaderButton(const QString& key, char16_t icon);

    ConversationDetailsContext m_context;
    QWidget* m_nameBlock;
    QLabel* m_name;
    QLabel* m_secondLine;
    QLabel* m_thirdLine;
    AppLabeledAvatar* m_avatar;
    PrimaryButton* m_start;

private:
    struct ListKey {
        std::optional<ContactEntity> contact;
        std::vector<std::int64_t> memberIds;
        std::optional<QString> subject;
        bool archived = false;
        bool expanded = false;
        bool operator==(const ListKey&) const = default;
    };
    void render();
    void scheduleListRender();
    void renderList();
    void renderStar();
    QToolButton* m_star;
    HeaderIconButton* m_search;
    QWidget* m_buttons;
    DelegationListView* m_list;
    MembersDetailsSectionHeader* m_header = nullptr;
    DetailsSettingsSection* m_settings = nullptr;
    QWidget* m_divider = nullptr;
    DetailsExpandingSubject* m_subject = nullptr;
    ObservableFlag m_settingsExpanded{true};
    ObservableFlag m_subjectExpanded{false};
    std::optional<ListKey> m_shownList;
    bool m_listQueued = false;
    std::vector<Subscription> m_listeners;
    Subscription m_roomSubscription;
};

// The details of a one-to-one conversation: who the other person is, the search within
// the conversation, a new conversation with them, turning it into a group, the members
// and the settings.
class ConversationSpcDetails : public ConversationDetails {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "ConversationSpcDetails";
    ConversationSpcDetails(ChatRoomCubit& room, ConversationDetailsContext context,
                           QWidget* parent = nullptr);

    QLabel* professionLine() const { return m_secondLine; }
    QLabel* emailLine() const { return m_thirdLine; }
    bool canShowCallButtons() const { return m_canShowCallButtons; }

private:
    void renderHeader(const ChatRoomState& state) override;
    MembersList membersList(const ChatRoomState& state) const override;
    void editMembers(const MembersList& list) override;
    void searchPressed() override;
    IndividualEntity counterpart() const;

    bool m_canShowCallButtons = false;
};

// The details of a group conversation (organisation group or role, on-call or messaging
// group): the group, a broadcast, the search within the conversation, a new conversation
// with the group, the members (a messaging group's member may edit them) and the settings.
class ConversationMpcDetails : public ConversationDetails {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "ConversationMpcDetails";
    ConversationMpcDetails(ChatRoomCubit& room, ConversationDetailsContext context,
                           QWidget* parent = nullptr);

    HeaderIconButton* broadcastButton() const { return m_broadcast; }
    QLabel* parentLine() const { return m_secondLine; }
    QLabel* kindLine() const { return m_thirdLine; }

private:
    void renderHeader(const ChatRoomState& state) override;
    MembersList membersList(const ChatRoomState& state) const override;
    void editMembers(const MembersList& list) override;
    void searchPressed() override;

    HeaderIconButton* m_broadcast;
    bool m_editing = false;
};

// Opens the details of the open conversation over the window as a modal page that a tap
// outside closes: the one-to-one details for an individual, the group details otherwise.
// Completes with what was chosen in the settings, or nothing.
Task<std::optional<ConversationDetailsResult>> openConversationDetails(ChatRoomCubit& room,
                                                                       ConversationDetailsContext context);

} // namespace orvo
