/*
 * Connects route handles to the builders bound to them and pushes routes through the navigator.
 * Each handle enters a process-wide list while it exists, which is how unbound routes are found. A
 * push looks up the handle's builder and lets the navigator run it; with no builder it logs a
 * warning and returns null. Opening a conversation first pops the navigator, then goes to the
 * registered opener if there is one, or else pushes the conversation route.
 */
#include "features/app_services/navigator_utils.h"

#include "features/app_services/app_routes.h"

#include "foundation/log/app_log.h"
#include "ui/navigation/app_menu_provider.h"

#include <algorithm>
#include <vector>

namespace orvo {
namespace {

// Every handle defined in the program, in the order it was made.
std::vector<const RouteHandleBase*>& definedHandles() {
    // Built on first use, so a handle constructed during static initialisation can register
    // whatever the order of source files. The list is complete before that handle's constructor
    // ends, so it is also destroyed after a static handle, whose destructor still needs it.
    static std::vector<const RouteHandleBase*> handles;
    return handles;
}

// The uuid of the conversation route nearest the top, or "null" when none is open.
struct RegisteredOpener {
    ConversationOpener opener;
    const void* owner = nullptr;
};

std::optional<RegisteredOpener>& conversationOpener() {
    static std::optional<RegisteredOpener> opener;
    return opener;
}

QString openConversationUuid(const Navigator& navigator) {
    // A registered opener answers before the route stack is looked at. The result is used for the
    // log line, so an empty uuid becomes the text "null".
    if (const auto& registered = conversationOpener(); registered && registered->opener.openedUuid) {
        const QString uuid = registered->opener.openedUuid();
        return uuid.isEmpty() ? QStringLiteral("null") : uuid;
    }
    const QString name = routes::kConversationScreen.name();
    const auto& routes = navigator.routes();
    // Goes from the top down; a conversation route without arguments or with an empty uuid is
    // passed over for one further below.
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        const Route& route = **it;
        if (route.settings.name == name && route.settings.arguments) {
            const QString uuid = ConversationScreenArgs::fromJson(*route.settings.arguments).conversation;
            if (!uuid.isEmpty()) {
                return uuid;
            }
        }
    }
    return QStringLiteral("null");
}

} // namespace

RouteObserver& NavigatorUtils::navigatorObserver() {
    static RouteObserver* observer = new RouteObserver(); // lives to exit
    return *observer;
}

RouteHandleBase::RouteHandleBase(const char* name)
    : m_name(name) {
    definedHandles().push_back(this);
}

RouteHandleBase::~RouteHandleBase() {
    auto& handles = definedHandles();
    handles.erase(std::remove(handles.begin(), handles.end(), this), handles.end());
}

QStringList RouteHandleBase::unbound() {
    QStringList names;
    for (const RouteHandleBase* handle : definedHandles()) {
        if (!handle->isBound()) {
            names << handle->name();
        }
    }
    return names;
}

void NavigatorUtils::bindSettings(const RouteHandleBase& route, SettingsBuilder builder, const void* owner) {
    // Both fields are mutable, which lets a const handle be bound and rebound.
    route.m_builder = std::move(builder);
    route.m_owner = owner;
}

void NavigatorUtils::unbind(const RouteHandleBase& route, const void* owner) {
    // If A binds a route and B then rebinds it, a late unbind by A finds B as owner and changes
    // nothing. A null owner removes whichever builder is bound.
    if (owner == nullptr || route.m_owner == owner) {
        route.m_builder = nullptr;
        route.m_owner = nullptr;
    }
}

RoutePtr NavigatorUtils::pushSettings(Navigator& navigator, const RouteHandleBase& route,
                                      RouteSettings settings) {
    if (!route.m_builder) {
        AppLog::warn(QStringLiteral("Unknown route \"") + route.name() +
                     QStringLiteral("\": nothing is shown"));
        return nullptr;
    }
    // Built through the navigator: a builder that throws gets the failure page in its place.
    // A copy, so a builder that rebinds its own route does not pull itself away mid-build.
    const RouteHandleBase::Builder builder = route.m_builder;
    // The lambda borrows `builder` and `settings` by reference, so it is valid only while this
    // call runs.
    return navigator.pushBuilt(settings, [&builder, &settings] {
        NamedRoute built = builder(settings);
        return BuiltRoute{built.content, built.kind, std::move(built.configure)};
    });
}

Task<QVariant> NavigatorUtils::pushSettingsAndWait(Navigator& navigator, const RouteHandleBase& route,
                                                   RouteSettings settings) {
    RoutePtr pushed = pushSettings(navigator, route, std::move(settings));
    if (!pushed) {
        co_return QVariant();
    }
    // The local pointer shares ownership of the route, keeping it alive in the coroutine until its
    // result arrives.
    co_return co_await pushed->result;
}

ConversationScreenArgs NavigatorUtils::conversationArguments(const ConversationEntity& conversation,
                                                             const ConversationNavigation& options) {
    ConversationScreenArgs arguments{.conversation = conversation.uuid, .isNew = options.isNew};
    if (options.chatMessage) {
        arguments.chatMessage = options.chatMessage->uuid;
    }
    if (options.mediaFileToPreview && options.mediaFileToPreview->id) {
        arguments.mediaFileToPreview = *options.mediaFileToPreview->id;
    }
    return arguments;
}

Task<> NavigatorUtils::navigateToConversation(Navigator& navigator, const ConversationEntity& conversation,
                                              ConversationNavigation options, AppMenuProvider* menu) {
    AppLog::info(QStringLiteral("Navigate to the conversation ") + conversation.uuid);
    // Read before the pop below, which may close the very route whose uuid is wanted.
    const QString current = openConversationUuid(navigator);
    // A true result ends the call before the menu or the opener is touched, so the conversation is
    // not opened later either.
    if (navigator.popUntilFirstOrProcessingDialog()) {
        AppLog::info(QStringLiteral("Skip navigation since processing dialog is shown"));
        co_return;
    }
    if (menu != nullptr) {
        menu->setViewItem(AppMenuPrimary::chat);
    }
    AppLog::info(QStringLiteral("Switch conversation from ") + current + QStringLiteral(" to ") +
                 conversation.uuid);
    // The opener's two functions are checked separately: one registered without `open` still falls
    // through to the route push.
    if (const auto& registered = conversationOpener(); registered && registered->opener.open) {
        registered->opener.open(conversation, options);
        co_return;
    }
    push(navigator, routes::kConversationScreen, conversationArguments(conversation, options));
    co_return;
}

void NavigatorUtils::setConversationOpener(ConversationOpener opener, const void* owner) {
    conversationOpener() = RegisteredOpener{std::move(opener), owner};
}

void NavigatorUtils::clearConversationOpener(const void* owner) {
    // Unlike unbinding a route, a null owner is no wildcard here; it clears only an opener
    // registered with null.
    if (conversationOpener() && conversationOpener()->owner == owner) {
        conversationOpener().reset();
    }
}

Task<> NavigatorUtils::navigateToUnlockApp(Navigator& navigator) {
    navigator.popUntilIsFirst();
    (void)co_await pushAndWait(navigator, routes::kLockPassword,
                               {.intent = LockPasswordIntent::unlockTimeout});
}

} // namespace orvo
