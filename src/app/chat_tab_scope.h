#pragma once

#include "app/module_screens.h"
#include "features/chat_list/chats_screen.h"
#include "features/chat_list/urgent/chats_urgent_list_cubit.h"
#include "ui/widgets/count_sources.h"

#include <functional>
#include <memory>

namespace orvo {

class AuthBloc;
class ChatsCubit;
class ChatsProvider;
class Home;
class Navigator;
class UserSettingsCubit;

// The chat tab's long-lived parts beside the list holder: the urgent messages list and
// its count for the app bars, the routes of the archived and starred screens and of
// the multi-select, and what the chat tab's screens ask of the engine and the stores.
class ChatTabScope {
public:
    // Its routes and the screens they build go with `screens`, the module's.
    ChatTabScope(AuthBloc& auth, ChatsCubit& chats, ChatsProvider& provider, UserSettingsCubit& settings,
                 Navigator& navigator, std::function<Home*()> home, ModuleScreens& screens);
    ~ChatTabScope();
    ChatTabScope(const ChatTabScope&) = delete;
    ChatTabScope& operator=(const ChatTabScope&) = delete;

    ChatsScreenHooks screenHooks();
    // Makes the sentence of a conversation row whose last message is an event.
    std::function<void(const QString&, std::function<void(QString)>)> eventTextMaker();
    ChatsUrgentListCubit& urgent() { return *m_urgent; }
    UrgentMessagesCountSource& urgentCount() { return m_urgentCount; }
    void openUrgent();
    // Pops to the window, selects the chat tab and opens the conversation (at the message).
    void openConversationAt(const ConversationEntity& conversation,
                            const std::optional<ChatMessageEntity>& message);

    Task<> close();

private:
    std::optional<std::int64_t> userId() const;
    ContactsNameOrder nameOrder() const;
    void registerRoutes();

    AuthBloc& m_auth;
    ChatsCubit& m_chats;
    ChatsProvider& m_provider;
    UserSettingsCubit& m_settings;
    Navigator& m_navigator;
    std::function<Home*()> m_home;
    ModuleScreens& m_screens;
    std::unique_ptr<ChatsUrgentListCubit> m_urgent;
    UrgentMessagesCountSource m_urgentCount;
    Subscription m_urgentFeed;
};

} // namespace orvo
