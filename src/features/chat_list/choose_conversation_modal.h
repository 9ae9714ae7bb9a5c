#pragma once

#include "database/entities/contact_entity.h"
#include "database/entities/conversation_entity.h"
#include "features/app_services/app_routes.h"
#include "features/chat_list/create_conversation_mixin.h"
#include "foundation/async/subscription.h"
#include "foundation/state/cubit.h"

#include <QWidget>

#include <map>
#include <optional>
#include <vector>

class QLabel;
class QListView;
class QPushButton;
class QStandardItemModel;

namespace orvo {

class ChatsCubit;
class SearchToolbar;

struct ChooseConversationState {
    std::optional<ContactEntity> contact;
    std::vector<ConversationEntity> conversations;
    // The shown last-message line of each listed conversation, by its uuid.
    std::map<QString, QString> lastMessages;
    // The stored file to send in the chosen conversation, when the chooser is part of sending one.
    std::optional<MediaFileEntity> mediaFile;
    bool loaded = false;

    bool operator==(const ChooseConversationState&) const = default;
};

// The chooser's holder: the contact and its conversations by their ids, then the
// conversations whose subject holds the search text. A failed search keeps the list.
class ChooseConversationCubit : public Cubit<ChooseConversationState> {
public:
    ChooseConversationCubit(ChatsCubit& chats,
                            std::function<std::optional<std::int64_t>()> sessionUserOrvoId);

    QCoro::Task<> load(std::int64_t contactOrvoId, QStringList conversationUuids,
                       std::optional<std::int64_t> mediaFileId = std::nullopt);
    QCoro::Task<> search(QString text);

private:
    QCoro::Task<std::map<QString, QString>> lastMessagesOf(std::vector<ConversationEntity> conversations);

    ChatsCubit& m_chats;
    std::function<std::optional<std::int64_t>()> m_sessionUserOrvoId;
    std::int64_t m_contactOrvoId = 0;
    int m_searches = 0;
};

// For one contact with active conversations: lists them, searchable by subject, and
// offers to start a new one instead ("cta.new").
class ChooseConversationModal : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::int64_t contactOrvoId = 0;
        QStringList conversationUuids;
        bool isFromOnCallDetails = false;
        std::optional<std::int64_t> mediaFileId;
    };
    ChooseConversationModal(ChatsCubit& chats, CreateConversationContext context, Options options,
                            QWidget* parent = nullptr);
    ~ChooseConversationModal() override;

    ChooseConversationCubit& cubit() const { return *m_cubit; }
    QListView* list() const { return m_list; }
    QPushButton* newButton() const { return m_new; }
    SearchToolbar* searchToolbar() const { return m_search; }
    QWidget* closeButton() const { return m_close; }

    // Binds routes::kChooseChatModal: the chooser as a modal page closed by a tap outside.
    static void registerRoute(RouteBinder& binder, ChatsCubit& chats, CreateConversationContext context);

private:
    void render();
    void openRow(int row);

    std::unique_ptr<ChooseConversationCubit> m_cubit;
    CreateConversationContext m_context;
    Options m_options;
    class AppLabeledAvatar* m_avatar;
    QLabel* m_name;
    QWidget* m_close;
    QPushButton* m_new;
    SearchToolbar* m_search;
    QListView* m_list;
    QStandardItemModel* m_model;
    Subscription m_state;
};

} // namespace orvo
