#include "features/app_services/navigator_utils.h"

#include "foundation/log/app_log.h"
#include "ui/navigation/app_menu_provider.h"

#include <QHash>

namespace orvo {
namespace {

struct Registered {
    RouteBuilder builder;
    const void* owner = nullptr;
};

QHash<QString, Registered>& builders() {
    static QHash<QString, Registered> table;
    return table;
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
    if (const auto& registered = conversationOpener(); registered && registered->opener.openedUuid) {
        const QString uuid = registered->opener.openedUuid();
        return uuid.isEmpty() ? QStringLiteral("null") : uuid;
    }
    const QString name = QString::fromLatin1(NavigatorUtils::kConversationRoute);
    const auto& routes = navigator.routes();
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        const Route& route = **it;
        if (route.settings.name == name && route.settings.arguments &&
            route.settings.arguments->is_object()) {
            const Json& uuid = route.settings.arguments->value("conversation", Json());
            if (uuid.is_string()) {
                return QString::fromStdString(uuid.get<std::string>());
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

void NavigatorUtils::registerRoute(const QString& name, RouteBuilder builder, const void* owner) {
    builders().insert(name, Registered{std::move(builder), owner});
}

void NavigatorUtils::unregisterRoute(const QString& name, const void* owner) {
    const auto it = builders().find(name);
    if (it != builders().end() && (owner == nullptr || it->owner == owner)) {
        builders().erase(it);
    }
}

bool NavigatorUtils::hasRoute(const QString& name) {
    return builders().contains(name);
}

RoutePtr NavigatorUtils::pushNamed(Navigator& navigator, RouteSettings settings) {
    const QString name = settings.name.value_or(QString());
    const auto it = builders().constFind(name);
    if (it == builders().constEnd()) {
        AppLog::warn(QStringLiteral("Unknown route \"") + name + QStringLiteral("\": nothing is shown"));
        return nullptr;
    }
    // Built through the navigator: a builder that throws gets the failure page in its place.
    const RouteBuilder builder = it->builder;
    return navigator.pushBuilt(settings, [&builder, &settings] {
        NamedRoute route = builder(settings);
        return BuiltRoute{route.content, route.kind, std::move(route.configure)};
    });
}

QCoro::Task<QVariant> NavigatorUtils::pushNamedAndWait(Navigator& navigator, RouteSettings settings) {
    RoutePtr route = pushNamed(navigator, std::move(settings));
    if (!route) {
        co_return QVariant();
    }
    co_return co_await route->result;
}

Json NavigatorUtils::conversationArguments(const ConversationEntity& conversation,
                                           const ConversationNavigation& options) {
    Json arguments = {{"conversation", conversation.uuid.toStdString()},
                      {"chatMessage", nullptr},
                      {"isNew", options.isNew},
                      {"mediaFileToPreview", nullptr}};
    if (options.chatMessage) {
        arguments["chatMessage"] = options.chatMessage->uuid.toStdString();
    }
    if (options.mediaFileToPreview && options.mediaFileToPreview->id) {
        arguments["mediaFileToPreview"] = *options.mediaFileToPreview->id;
    }
    return arguments;
}

QCoro::Task<> NavigatorUtils::navigateToConversation(Navigator& navigator,
                                                     const ConversationEntity& conversation,
                                                     ConversationNavigation options, AppMenuProvider* menu) {
    AppLog::info(QStringLiteral("Navigate to the conversation ") + conversation.uuid);
    const QString current = openConversationUuid(navigator);
    if (navigator.popUntilFirstOrProcessingDialog()) {
        AppLog::info(QStringLiteral("Skip navigation since processing dialog is shown"));
        co_return;
    }
    if (menu != nullptr) {
        menu->setViewItem(AppMenuPrimary::chat);
    }
    AppLog::info(QStringLiteral("Switch conversation from ") + current + QStringLiteral(" to ") +
                 conversation.uuid);
    if (const auto& registered = conversationOpener(); registered && registered->opener.open) {
        registered->opener.open(conversation, options);
        co_return;
    }
    pushNamed(navigator, RouteSettings{QString::fromLatin1(kConversationRoute),
                                       conversationArguments(conversation, options)});
    co_return;
}

void NavigatorUtils::setConversationOpener(ConversationOpener opener, const void* owner) {
    conversationOpener() = RegisteredOpener{std::move(opener), owner};
}

void NavigatorUtils::clearConversationOpener(const void* owner) {
    if (conversationOpener() && conversationOpener()->owner == owner) {
        conversationOpener().reset();
    }
}

QCoro::Task<> NavigatorUtils::navigateToUnlockApp(Navigator& navigator) {
    navigator.popUntilIsFirst();
    (void)co_await pushNamedAndWait(
        navigator, RouteSettings{QString::fromLatin1(kLockPasswordRoute), Json{{"intent", "unlockTimeout"}}});
}

} // namespace orvo
