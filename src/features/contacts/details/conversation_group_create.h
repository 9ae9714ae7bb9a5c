#pragma once

#include "database/entities/conversation_entity.h"
#include "database/entities/group_entities.h"
#include "features/contacts/details/member_picker_context.h"
#include "foundation/async/task.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QToolButton;

namespace orvo {

class ChatRoomCubit;
class OrvoTextField;

// The group name as typed, kept to what the allowed-characters pattern matches.
QString filterGroupName(const QString& text);
// The length errors of the two fields (UTF-16 code units, as the fields count them).
std::optional<QString> validateGroupName(const QString& text);
std::optional<QString> validateSubjectGroup(const QString& text);

// The group-info screen, the last step of making a group conversation: the name, the
// subject and the chosen members; its commit creates the messaging group and opens its
// conversation (create), or makes the open one-to-one conversation the group's (convert).
class ConversationGroupCreate : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "ConversationGroupCreate";
    static constexpr int kNameLimit = 120;
    static constexpr int kSubjectLimit = 150;

    ConversationGroupCreate(MemberPickerContext context, std::vector<IndividualEntity> members,
                            bool createNewConversation, ChatRoomCubit* conversation,
                            QWidget* parent = nullptr);
    ~ConversationGroupCreate() override;

    static void routeCreate(MemberPickerContext context, std::vector<IndividualEntity> members);
    static void routeEdit(MemberPickerContext context, ChatRoomCubit& conversation,
                          std::vector<IndividualEntity> members);

    OrvoTextField* nameField() const { return m_name; }
    OrvoTextField* subjectField() const { return m_subject; }
    QLabel* nameError() const { return m_nameError; }
    QLabel* subjectError() const { return m_subjectError; }
    // Shown at a field's end while it has the focus: empties it and drops its error.
    QToolButton* nameClearButton() const { return m_nameClear; }
    QToolButton* subjectClearButton() const { return m_subjectClear; }
    QPushButton* commitButton() const { return m_commit; }
    // Stands in place of the commit's label while the group is being made.
    QWidget* commitProgress() const { return m_progress; }
    std::vector<QWidget*> memberChips() const { return m_chips; }
    bool inputValid() const;
    Task<> createMessagingGroupChat();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void renderCommit();
    Task<std::optional<ConversationEntity>> convertConversation(MessagingGroupEntity group,
                                                                std::vector<std::int64_t> memberIds);

    MemberPickerContext m_context;
    std::vector<IndividualEntity> m_members;
    bool m_createNewConversation;
    ChatRoomCubit* m_conversation;
    OrvoTextField* m_name;
    OrvoTextField* m_subject;
    QLabel* m_nameError;
    QLabel* m_subjectError;
    QToolButton* m_nameClear;
    QToolButton* m_subjectClear;
    QWidget* m_body;
    QPushButton* m_commit;
    QWidget* m_progress = nullptr;
    std::vector<QWidget*> m_chips;
    bool m_subjectEnabled = true;
    bool m_processing = false;
    // What has been done of a commit that failed later: a second press goes on from there.
    std::optional<MessagingGroupEntity> m_created;
    std::optional<ConversationEntity> m_converted;
    // The one-to-one counterpart of the conversation being converted.
    std::optional<std::int64_t> m_counterpart;
    bool m_membersUpdated = false;
};

} // namespace orvo
