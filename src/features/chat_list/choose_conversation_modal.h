#pragma once

#include "features/app_services/app_routes.h"
#include "features/chat_list/choose_conversation_cubit.h"
#include "features/chat_list/create_conversation_mixin.h"
#include "foundation/async/subscription.h"

#include <QWidget>

#include <optional>

class QLabel;
class QListView;
class QPushButton;
class QStandardItemModel;

namespace orvo {

class ChatsCubit;
class SearchToolbar;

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
    class AppLabeledAvatar* avatar() const {
        return m_avatar;
    }
    // An individual's profession under the name; hidden for other kinds and without one.
    QLabel* professionLabel() const { return m_profession; }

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
    QLabel* m_profession;
    QWidget* m_close;
    QPushButton* m_new;
    SearchToolbar* m_search;
    QListView* m_list;
    QStandardItemModel* m_model;
    Subscription m_state;
};

} // namespace orvo
