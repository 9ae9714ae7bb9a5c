#include "app/contact_tabs.h"

#include "auth/auth_bloc.h"
#include "auth/security_settings_cubit.h"
#include "features/app_services/navigator_utils.h"
#include "features/chat_list/create_conversation_mixin.h"
#include "features/contacts/contacts_list_screen.h"
#include "features/contacts/details/conversation_group_modify_members.h"
#include "features/contacts/details/new_chat_views.h"
#include "features/contacts/individual_details.h"
#include "features/contacts/on_call_screens.h"
#include "features/conversation/user_settings_cubit.h"
#include "foundation/async/detached.h"

namespace orvo {

namespace {

std::optional<std::int64_t> sessionUserOrvoId(const AuthBloc& auth) {
    const auto& user = auth.state().sessionUser;
    return user ? std::optional(user->orvoId) : std::nullopt;
}

// Details open by route name with the contact's id only; the details screens register
// those routes, and until they do nothing opens.
void openDetails(Navigator& navigator, const char* route, std::int64_t orvoId) {
    NavigatorUtils::pushNamed(navigator, RouteSettings{QString::fromLatin1(route), Json{{"orvoId", orvoId}}});
}

} // namespace

MemberPickerContext memberPickerContext(Navigator& navigator, AuthBloc& auth, AppConfigCubit& appConfig,
                                        ContactsCubit& contacts, ContactsSelectionCubit& selection,
                                        UserSettingsCubit& userSettings, ChatsCubit& chats) {
    return MemberPickerContext{ContactsViewContext{appConfig, contacts, userSettings, selection}, navigator,
                               chats, [bloc = &auth] { return bloc->state().sessionUser; }};
}

void registerGroupRoutes(const MemberPickerContext& context, const void* owner) {
    NavigatorUtils::registerRoute(
        QString::fromLatin1(ConversationGroupModifyMembers::kCreateGroupRoute),
        [context](const RouteSettings&) {
            NamedRoute route;
            route.content = new ConversationGroupModifyMembers(context, ModifyMembersIntent::groupAdd,
                                                               std::nullopt, std::nullopt, nullptr);
            route.kind = RouteKind::modalPage;
            route.configure = [](Route& r) { r.barrierDismissible = true; };
            return route;
        },
        owner);
}

NewChatViews buildNewChatViews(const MemberPickerContext& context, NewChatCubit& newChat, ChatRoomInputCubit&,
                               std::function<void()> close) {
    // Dropped files wait for the composer's file attach: until it is wired the content
    // takes no drops rather than dropping them unseen.
    return NewChatViews{new NewChatAppBar(std::move(close)), new NewChatContent(newChat, context, {})};
}

IndividualDetails::Options individualDetailsOptions(const ContactTabsContext& context) {
    IndividualDetails::Options options;
    options.userSettings = &context.userSettings;
    options.selection = &context.selection;
    options.sessionUserOrvoId = [auth = &context.auth] { return sessionUserOrvoId(*auth); };
    return options;
}

QWidget* buildContactsTab(const ContactTabsContext& context) {
    ContactsList::Options options;
    options.sessionUser = [auth = &context.auth] { return auth->state().sessionUser; };
    options.canInviteNewUser = [policy =
                                    &context.securitySettings](const std::optional<AppUserEntity>& user) {
        return policy->canInviteNewUser(user);
    };
    options.detailsFactory = [context](const ContactEntityBase& contact, std::function<void()>) -> QWidget* {
        if (contact.contactType != OrvoContactType::user) {
            return nullptr; // the group kinds have no details view yet
        }
        IndividualEntity individual;
        static_cast<ContactEntityBase&>(individual) = contact;
        return new IndividualDetails(individual, context.navigator, individualDetailsOptions(context));
    };
    return new ContactsList(
        ContactsViewContext{context.appConfig, context.contacts, context.userSettings, context.selection},
        context.navigator, std::move(options));
}

QWidget* buildOnCallTab(const ContactTabsContext& context) {
    OnCallGroups::Options options;
    options.sessionUserOrvoId = [auth = &context.auth] { return sessionUserOrvoId(*auth); };
    options.details.members.sessionUserOrvoId = options.sessionUserOrvoId;
    options.details.members.openMemberDetails = [navigator = &context.navigator](std::int64_t orvoId) {
        openDetails(*navigator, "IndividualDetails", orvoId);
    };
    options.details.openGroupDetails = [navigator = &context.navigator](const OnCallGroupEntity& group) {
        openDetails(*navigator, "GroupDetails", group.orvoId);
    };
    // Starting from the group's own details: its conversations first, never back to them.
    auto shown = std::make_shared<QPointer<QObject>>();
    options.details.startConversation = [shown, navigator = &context.navigator, auth = &context.auth,
                                         settings = &context.userSettings](const OnCallGroupEntity& group) {
        CreateConversationContext create{navigator,
                                         [settings] { return settings->state().contactsDisplayOrder; },
                                         [auth] { return sessionUserOrvoId(*auth); }, *shown};
        runDetached(CreateConversationMixin::onCreateChatWithContact(
                        std::move(create), group,
                        CreateChatOptions{.checkExistingConversations = true, .isFromOnCallDetails = true}),
                    QStringLiteral("Starting a conversation with the on-call group failed"));
    };
    auto* tab = new OnCallGroups(context.navigator, std::move(options));
    *shown = tab;
    return tab;
}

} // namespace orvo
