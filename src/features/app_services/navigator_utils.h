#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/media_file_entity.h"
#include "features/app_services/route_observer.h"
#include "ui/navigation/navigator.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace orvo {

class AppMenuProvider;

// What a registered route shows for its settings.
struct NamedRoute {
    QWidget* content = nullptr;
    RouteKind kind = RouteKind::page;
    std::function<void(Route&)> configure;
};
using RouteBuilder = std::function<NamedRoute(const RouteSettings& settings)>;

// The optional parts of opening a conversation; only their ids go into the route.
struct ConversationNavigation {
    std::optional<ChatMessageEntity> chatMessage; // the message to scroll to
    bool isNew = false;
    std::optional<MediaFileEntity> mediaFileToPreview;
};

// Where the main window opens conversations: the uuid of the one open now (empty when
// none) and opening one beside the chat list, with the chat tab selected.
struct ConversationOpener {
    std::function<QString()> openedUuid;
    std::function<void(const ConversationEntity&, const ConversationNavigation&)> open;
};

// Navigation shared by the screens: routes opened by name with JSON arguments
// (ids, never secrets) through builders the screens' owners register, opening a
// conversation from anywhere and going back to the unlock screen.
class NavigatorUtils {
public:
    static constexpr const char* kConversationRoute = "ConversationScreen";
    static constexpr const char* kLockPasswordRoute = "LockPassword";

    // Registers the builder of a route name; a second registration replaces it.
    // `owner` tells registrations apart: unregistering with an owner removes only
    // that owner's builder (a later owner's stays).
    static void registerRoute(const QString& name, RouteBuilder builder, const void* owner = nullptr);
    static void unregisterRoute(const QString& name, const void* owner = nullptr);
    static bool hasRoute(const QString& name);

    // Pushes the route registered under the settings' name. An unknown name is
    // logged and nothing is pushed (null).
    static RoutePtr pushNamed(Navigator& navigator, RouteSettings settings);
    // The same, waiting until the route closes; an unknown name answers at once (invalid).
    static QCoro::Task<QVariant> pushNamedAndWait(Navigator& navigator, RouteSettings settings);

    // The main window's conversation opener; `owner` tells registrations apart as for
    // routes. Without one, conversations open as the "ConversationScreen" route.
    static void setConversationOpener(ConversationOpener opener, const void* owner);
    static void clearConversationOpener(const void* owner);

    // Pops to the first page or to a shown "ProcessingDialog" (which is never closed
    // by this: the skip is logged), selects the chat tab and opens the conversation.
    static QCoro::Task<> navigateToConversation(Navigator& navigator, const ConversationEntity& conversation,
                                                ConversationNavigation options = {},
                                                AppMenuProvider* menu = nullptr);
    // Pops to the first page and shows the password lock (unlock after time-out)
    // until it closes.
    static QCoro::Task<> navigateToUnlockApp(Navigator& navigator);

    // The process-wide observer of covering routes, made on first use; the composition
    // root has it watch the main window's navigator.
    static RouteObserver& navigatorObserver();

    // The route arguments of a conversation route.
    static Json conversationArguments(const ConversationEntity& conversation,
                                      const ConversationNavigation& options);
};

} // namespace orvo
