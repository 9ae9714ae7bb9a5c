#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/contact_entity.h"
#include "database/entities/conversation_view.h"
#include "database/entities/individual_entity.h"
#include "domain/chat/subject_model.h"
#include "domain/settings/contacts_name_order.h"
#include "domain/settings/user_settings_bean.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QListWidget;
class QPushButton;
class QScrollArea;

namespace orvo {

struct AppThemeData;
class ChatRoomSelectionCubit;
class MessageBubbleView;
class Navigator;
class SearchToolbar;

// Where the forward screen finds the conversations that can take forwarded messages and
// a contact for a new one; the chat list's chooser and the contact search fill it.
struct ForwardTargets {
    // The conversations offered as targets, in the chat list's order.
    std::function<std::vector<ConversationView>()> conversations;
    // The conversations that can receive forwarded messages whose name or subject holds the
    // lower-cased term (all of them for an empty one). Given, it replaces `conversations`.
    std::function<Task<std::vector<ConversationView>>(QString term)> search;
    // The contact search (messaging contacts of every kind, people and groups); none when
    // dismissed. Absent: no "cta.new".
    std::function<Task<std::optional<ContactEntity>>(Navigator&)> searchContact;
    // The contact that takes the messages in place of the chosen one (an away contact's
    // forward target, after a confirmation); asked only while the screen is still open.
    std::function<Task<ContactEntity>(Navigator&, ContactEntity)> checkAway;
    // The subject of the new conversation, and its kind where the contact offers a choice;
    // none when cancelled.
    std::function<Task<std::optional<SubjectModel>>(Navigator&, const ContactEntity&)> askSubject;
};

// The screen on which the selected messages are forwarded: their preview, the target
// conversations (a row toggles a target) and the forward button, enabled only while a
// target is chosen. Forwarding closes the screen at once; a failure after that is
// shown as an error toast.
class ForwardMessagesModal : public QWidget {
    Q_OBJECT
public:
    static constexpr RouteName kRoute{"ForwardMessagesModal"};

    // Opens the screen over the selection and completes when it has closed. The route's
    // arguments are ids only: "contacts" and "messages".
    static Task<> show(Navigator& navigator, ChatRoomSelectionCubit& selection, std::int64_t userId,
                       std::vector<IndividualEntity> contacts, std::vector<ChatMessageEntity> messages,
                       ForwardTargets targets);

    // The screen's `forwardScreen` dependency over these targets (the signed-in user's id
    // tells own messages from received ones).
    static std::function<Task<>(Navigator&, ChatRoomSelectionCubit&, std::vector<IndividualEntity>,
                                std::vector<ChatMessageEntity>)>
    opener(std::int64_t userId, ForwardTargets targets);

    // The preview's colour for received bubbles: the theme's inverse primary colour, else its
    // on-primary colour.
    static QColor previewBubbleColor(const AppThemeData& theme);

    ForwardMessagesModal(Navigator& navigator, ChatRoomSelectionCubit& selection, std::int64_t userId,
                         std::vector<IndividualEntity> contacts, std::vector<ChatMessageEntity> messages,
                         ForwardTargets targets, QWidget* parent = nullptr);

    QPushButton* forwardButton() const { return m_forward; }
    QPushButton* newButton() const { return m_new; }
    QListWidget* conversations() const { return m_conversations; }
    QScrollArea* preview() const { return m_preview; }
    SearchToolbar* searchToolbar() const { return m_search; }
    // The preview's bubbles, in the order of the messages.
    const std::vector<MessageBubbleView*>& previewBubbles() const { return m_bubbles; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void capPreview();
    // The preview's bubbles again, the senders named in the current display order.
    void buildPreview();
    // Senders of received messages that `contacts` lacks, resolved through the selection.
    Task<> resolveAbsentSenders();
    // The files the messages carry, read through the selection: a file message shows its file.
    Task<> loadAttachments();
    void fill(std::vector<ConversationView> views);
    Task<> searchFor(QString term);
    void closeScreen();
    void forward();
    Task<> newConversation();

    Navigator& m_navigator;
    ChatRoomSelectionCubit& m_selection;
    ForwardTargets m_targets;
    std::int64_t m_userId;
    std::vector<IndividualEntity> m_contacts;
    std::vector<ChatMessageEntity> m_messages;
    std::map<std::int64_t, MediaFileEntity> m_attachments;
    QWidget* m_previewBody = nullptr;
    std::vector<MessageBubbleView*> m_bubbles;
    ContactsNameOrder m_previewOrder = ContactsNameOrder::lastNameFirstName;
    ConversationTextScale m_previewScale = ConversationTextScale::regular;
    std::vector<ConversationView> m_views;
    QPushButton* m_forward;
    QPushButton* m_new = nullptr;
    QListWidget* m_conversations;
    QScrollArea* m_preview = nullptr;
    SearchToolbar* m_search = nullptr;
    int m_searches = 0;
    Subscription m_subscription;
};

} // namespace orvo
