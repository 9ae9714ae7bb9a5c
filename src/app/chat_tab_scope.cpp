/*
 * Joins the chat tab's screens to the engine, the stores and the navigator through callbacks. The
 * constructor starts the urgent count's feed and registers the routes; later the route builders
 * and the hooks from screenHooks() hand each screen what it needs. User id, name order and similar
 * settings are mostly passed as functions, so an open screen reads the current value. These
 * callbacks hold this scope by pointer, so it must outlive the screens using them. Choosing a
 * conversation or message on those screens ends in openConversationAt.
 */
#include "app/chat_tab_scope.h"

#include "app/starred_message_bubbles.h"
#include "features/conversation/widgets/message_bubble.h"

#include "auth/auth_bloc.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/messages_utils.h"
#include "engine/chat_manager.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/chat_list/archived/chats_archived_list.h"
#include "features/chat_list/chats_cubit.h"
#include "features/chat_list/chats_provider.h"
#include "features/chat_list/modals/chats_selection_modal.h"
#include "features/chat_list/search/general_search_cubit.h"
#include "features/chat_list/starred/chats_starred.h"
#include "features/chat_list/starred/chats_starred_messages.h"
#include "features/chat_list/urgent/chats_urgent_list.h"
#include "features/shell/home.h"
#include "features/startup/user_settings_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "messaging/catchup/catch_up_coordinator.h"
#include "ui/navigation/navigator.h"

namespace orvo {

namespace {

// Shared by the routes below: a click outside the page closes it, and the window behind is dimmed
// with black at alpha 90 of 255, about 35 percent.
void modalPage(Route& route) {
    route.barrierDismissible = true;
    route.barrierColor = QColor(0, 0, 0, 90);
}

} // namespace

ChatTabScope::ChatTabScope(AuthBloc& auth, ChatsCubit& chats, ChatsProvider& provider,
                           UserSettingsCubit& settings, Navigator& navigator, std::function<Home*()> home,
                           ModuleScreens& screens)
    : m_auth(auth)
    , m_chats(chats)
    , m_provider(provider)
    , m_settings(settings)
    , m_navigator(navigator)
    , m_home(std::move(home))
    , m_screens(screens)
    , m_urgent(std::make_unique<ChatsUrgentListCubit>()) {
    // The zero goes in before the listener is attached, so a count from the list can only replace
    // it and is never overwritten by it.
    m_urgentCount.add(0);
    m_urgentFeed = m_urgent->listen([this](const ChatsUrgentListState& state) {
        m_urgentCount.add(static_cast<int>(state.messages.size()));
    });
    registerRoutes();
}

// The feed's listener writes m_urgentCount through this, so it is stopped before the members are
// destroyed.
ChatTabScope::~ChatTabScope() {
    m_urgentFeed.cancel();
}

// The feed is cancelled first, so states the list emits while closing no longer reach the count,
// which keeps its last value.
Task<> ChatTabScope::close() {
    m_urgentFeed.cancel();
    co_await m_urgent->close();
}

std::optional<std::int64_t> ChatTabScope::userId() const {
    const auto& user = m_auth.state().sessionUser;
    return user ? std::optional<std::int64_t>(user->orvoId) : std::nullopt;
}

ContactsNameOrder ChatTabScope::nameOrder() const {
    return m_settings.state().contactsDisplayOrder;
}

void ChatTabScope::openConversationAt(const ConversationEntity& conversation,
                                      const std::optional<ChatMessageEntity>& message) {
    // When this answers true the whole jump is dropped: neither the selected tab nor the opened
    // conversation changes.
    if (m_navigator.popUntilFirstOrProcessingDialog()) {
        return;
    }
    // The home view is looked up on each call because it may not be there; the conversation is
    // then still opened in the provider, only without a tab switch.
    if (Home* home = m_home ? m_home() : nullptr) {
        home->select(AppMenuPrimary::chat);
    }
    m_provider.openConversation(conversation, false, std::nullopt, message);
}

void ChatTabScope::openUrgent() {
    // The task borrows the navigator and the urgent list and calls back through this, so the scope
    // has to stay alive while the list is shown.
    runDetached(ChatsUrgentList::show(
                    m_navigator, *m_urgent, [this] { return nameOrder(); },
                    [this](const ConversationView& view, const ChatMessageEntity& message) {
                        openConversationAt(view, message);
                    }),
                QStringLiteral("The urgent messages failed"));
}

const RouteHandle<NoArgs> routes::kChatsArchivedList{"ChatsArchivedList"};
const RouteHandle<NoArgs> routes::kChatsStarredConversations{"ChatsStarredConversations"};
const RouteHandle<NoArgs> routes::kChatsStarredMessagesList{"ChatsStarredMessagesList"};
const RouteHandle<NoArgs> routes::kChatsStarredOptions{"ChatsStarredOptions"};

void ChatTabScope::registerRoutes() {
    const auto deleteConversation = [](QString uuid) -> Task<> {
        // Tested when a deletion runs, not when the route is registered, so the routes can be set
        // up before the engine exists. The throw happens inside the coroutine and so reaches
        // whoever awaits the deletion.
        if (!ChatManager::hasCurrent()) {
            throw StateError(
                QStringLiteral("ChatManager not initialized. Call ChatManager.initialize() first."));
        }
        (void)co_await ChatManager::instance().deleteConversation(uuid);
    };
    m_screens.route(routes::kChatsArchivedList, [this, deleteConversation](const NoArgs&) {
        NamedRoute route;
        route.content = new ChatsArchivedList(
            ChatsArchivedList::Dependencies{
                m_navigator, [this] { return userId(); }, [this] { return nameOrder(); },
                [this](const ConversationView& view, const std::optional<ChatMessageEntity>& message) {
                    openConversationAt(view, message);
                },
                eventTextMaker()},
            std::make_unique<ArchivedConversationsCubit>(deleteConversation),
            std::make_unique<GeneralSearchCubit>());
        route.kind = RouteKind::modalPage;
        route.configure = &modalPage;
        return route;
    });
    m_screens.route(routes::kChatsStarredConversations, [this](const NoArgs&) {
        NamedRoute route;
        route.content = new ChatsStarredConversations(
            m_chats, [this] { return nameOrder(); },
            [this](const ConversationView& view) { openConversationAt(view, std::nullopt); },
            eventTextMaker());
        route.kind = RouteKind::modalPage;
        route.configure = &modalPage;
        return route;
    });
    m_screens.route(routes::kChatsStarredMessagesList, [this](const NoArgs&) {
        NamedRoute route;
        const auto user = userId();
        if (!user) {
            // Never opened without a signed-in user.
            return route;
        }
        // The user id is fixed when the page is built, while the name order and the text scale are
        // read through callbacks.
        route.content = new ChatsStarredMessagesList(
            std::make_unique<StarredChatMessagesCubit>(*user), [this] { return nameOrder(); },
            [this](const ConversationEntity& conversation, const ChatMessageEntity& message) {
                openConversationAt(conversation, message);
            },
            conversationStarredBubbles(
                [this] { return textScaleFactor(int(m_settings.state().conversationTextScale)); }));
        route.kind = RouteKind::modalPage;
        route.configure = &modalPage;
        return route;
    });
    m_screens.route(routes::kChatsStarredOptions, [this](const NoArgs&) {
        NamedRoute route;
        route.content = new ChatsStarredOptions(
            std::make_unique<StarredCountsCubit>(),
            [this] { NavigatorUtils::push(m_navigator, routes::kChatsStarredMessagesList); },
            [this] { NavigatorUtils::push(m_navigator, routes::kChatsStarredConversations); });
        route.kind = RouteKind::modalPage;
        route.configure = &modalPage;
        return route;
    });
}

// Returns a function that answers later through its done callback. With no signed-in user or no
// translations loaded it returns without calling done, so a caller must not count on an answer.
std::function<void(const QString&, std::function<void(QString)>)> ChatTabScope::eventTextMaker() {
    return [this](const QString& json, std::function<void(QString)> done) {
        const auto user = userId();
        if (!user || !Translations::hasInstance()) {
            return;
        }
        // Captures nothing and takes all it needs as parameters: those are copied into the
        // coroutine's frame, while captures would vanish with this local lambda at the first
        // suspension. The shared pointer also keeps the translations alive until the text is made.
        const auto make = [](std::shared_ptr<const Translations> translations, QString text,
                             ContactsNameOrder order, std::int64_t id,
                             std::function<void(QString)> finish) -> Task<> {
            const QString sentence =
                co_await MessagesUtils::chatEventToDisplayText(*translations, text, order, id);
            finish(sentence);
        };
        runDetached(make(Translations::instance(), json, nameOrder(), *user, std::move(done)),
                    QStringLiteral("Making an event text failed"));
    };
}

ChatsScreenHooks ChatTabScope::screenHooks() {
    ChatsScreenHooks hooks;
    hooks.userId = [this] { return userId(); };
    hooks.navigator = &m_navigator;
    hooks.openSelection = [this](const QString& uuid) {
        runDetached(ChatsSelectionModal::show(
                        ChatsSelectionModal::Dependencies{m_chats, m_urgent.get(), m_navigator,
                                                          [this] { return userId(); },
                                                          [this] { return nameOrder(); }, eventTextMaker()},
                        QStringList{uuid}),
                    QStringLiteral("The multi-select failed"));
    };
    hooks.deleteConversation = [](QString uuid) -> Task<> {
        if (!ChatManager::hasCurrent()) {
            throw StateError(
                QStringLiteral("ChatManager not initialized. Call ChatManager.initialize() first."));
        }
        (void)co_await ChatManager::instance().deleteConversation(uuid);
    };
    // Gives one of three results: reloadFailed set; success with the conversation to open; or
    // success with open left empty, when the conversation is gone from the store, hidden by
    // retention or deleted.
    hooks.reloadUnknown = [](ConversationView view) -> Task<ChatsScreenHooks::Reload> {
        if (!ChatManager::hasCurrent()) {
            throw StateError(
                QStringLiteral("ChatManager not initialized. Call ChatManager.initialize() first."));
        }
        const ReloadMessagesResult result = co_await ChatManager::instance().reloadUnprocessedMessages(
            view.uuid, view.contactOrvoId, view.contactType);
        ChatsScreenHooks::Reload reload;
        reload.reloadFailed = result.reloadFailed();
        if (!reload.reloadFailed) {
            // Read again from the store, since the view passed in dates from before the reload.
            const auto stored = co_await ChatRepository::getConversationByUuid(view.uuid);
            if (stored && !stored->isHiddenByRetention && stored->status != ConversationStatus::deleted) {
                reload.open = *stored;
            }
        }
        co_return reload;
    };
    hooks.openContact = [this](const IndividualEntity& contact) {
        NavigatorUtils::push(m_navigator, routes::kIndividualDetails, {.orvoId = contact.orvoId});
    };
    hooks.makeEventText = eventTextMaker();
    hooks.splitWidth = [this] { return m_settings.state().splitViewWidth; };
    hooks.followSplitWidth = [this](std::function<void(double)> changed) {
        // The listener hears of every settings change, so the last width is remembered to pass on
        // only real width changes. From 300, a new name order leaves 300 and calls nothing; a drag
        // to 340 calls changed(340) once. The value is shared, so copies of the listener compare
        // against the same width, and it is updated before the call, so a change made from inside
        // the callback compares with the new one.
        auto last = std::make_shared<double>(m_settings.state().splitViewWidth);
        return m_settings.listen([changed = std::move(changed), last](const UserSettingsBean& settings) {
            if (settings.splitViewWidth != *last) {
                *last = settings.splitViewWidth;
                changed(settings.splitViewWidth);
            }
        });
    };
    hooks.splitWidthChanged = [this](double width) {
        runDetached(m_settings.setSplitViewWidth(width),
                    QStringLiteral("Storing the list pane's width failed"));
    };
    hooks.setEagerSearch = [](bool on) {
        if (!ChatManager::hasCurrent()) {
            return;
        }
        ChatManager& engine = ChatManager::instance();
        const auto progress = engine.catchUpProgress();
        // One unfinished backlog, messages or statuses, is enough to pass the request on. With
        // both finished nothing is sent, whether the search turns on or off.
        if (!progress.messagesProcessingFinished || !progress.statusesProcessingFinished) {
            engine.setEagerProcessing(CatchUpEagerProcessingRequestPurpose::search, on);
        }
    };
    return hooks;
}

} // namespace orvo
