#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/media_file_entity.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/route_handle.h"
#include "features/app_services/route_observer.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <functional>
#include <optional>
#include <type_traits>

namespace orvo {

class AppMenuProvider;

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

// Navigation shared by the screens: routes pushed through their handles with typed
// arguments (ids, never secrets) to the builders their modules bind, opening a
// conversation from anywhere and going back to the unlock screen.
class NavigatorUtils {
public:
    // Binds the builder of a route; a second binding replaces it. `owner` tells bindings
    // apart: unbinding with an owner removes only that owner's builder (a later owner's
    // stays).
    template <typename Args>
    static void bind(const RouteHandle<Args>& route, typename RouteHandle<Args>::Builder builder,
                     const void* owner) {
        bindSettings(
            route,
            [builder = std::move(builder)](const RouteSettings& settings) {
                return builder(RouteArguments<Args>::fromJson(settings.arguments));
            },
            owner);
    }
    // The same for a builder that reads the route's settings (a binder wrapping a typed one).
    using SettingsBuilder = std::function<NamedRoute(const RouteSettings& settings)>;
    static void bindSettings(const RouteHandleBase& route, SettingsBuilder builder, const void* owner);
    static void unbind(const RouteHandleBase& route, const void* owner);

    // Pushes the route to its bound builder. A route bound to none (its module is gone
    // or not composed) is logged and nothing is pushed (null).
    template <typename Args>
    static RoutePtr push(Navigator& navigator, const RouteHandle<Args>& route,
                         const std::type_identity_t<Args>& arguments = {}) {
        return pushSettings(navigator, route, route.settings(arguments));
    }
    // The same, waiting until the route closes; a route bound to none answers at once
    // (invalid).
    template <typename Args>
    static Task<QVariant> pushAndWait(Navigator& navigator, const RouteHandle<Args>& route,
                                      const std::type_identity_t<Args>& arguments = {}) {
        return pushSettingsAndWait(navigator, route, route.settings(arguments));
    }

    // The main window's conversation opener; `owner` tells registrations apart as for
    // routes. Without one, conversations open as the "ConversationScreen" route.
    static void setConversationOpener(ConversationOpener opener, const void* owner);
    static void clearConversationOpener(const void* owner);

    // Pops to the first page or to a shown "ProcessingDialog" (which is never closed
    // by this: the skip is logged), selects the chat tab and opens the conversation.
    static Task<> navigateToConversation(Navigator& navigator, const ConversationEntity& conversation,
                                         ConversationNavigation options = {},
                                         AppMenuProvider* menu = nullptr);
    // Pops to the first page and shows the password lock (unlock after time-out)
    // until it closes.
    static Task<> navigateToUnlockApp(Navigator& navigator);

    // The process-wide observer of covering routes, made on first use; the composition
    // root has it watch the main window's navigator.
    static RouteObserver& navigatorObserver();

    // The route arguments of a conversation route.
    static ConversationScreenArgs conversationArguments(const ConversationEntity& conversation,
                                                        const ConversationNavigation& options);

private:
    static RoutePtr pushSettings(Navigator& navigator, const RouteHandleBase& route, RouteSettings settings);
    static Task<QVariant> pushSettingsAndWait(Navigator& navigator, const RouteHandleBase& route,
                                              RouteSettings settings);
};

} // namespace orvo
