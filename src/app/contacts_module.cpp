/*
 * Connects the contact features to navigation: one module registers the invitation routes and
 * feeds the badge counts, the other registers the contact, group and on-call routes and builds the
 * tabs. Each gets its holders in a build step after construction, and the tab module refuses to
 * make a tab before that. The holders are kept by pointer or reference and have to outlive the
 * callbacks made here.
 */
#include "app/app_modules.h"

#include "app/contact_tabs.h"
#include "auth/auth_bloc.h"
#include "auth/security_settings_cubit.h"
#include "features/calls/calls_cubit.h"
#include "features/chat_list/chats_provider.h"
#include "features/contacts/contacts_cubit.h"
#include "features/contacts/contacts_search_modal.h"
#include "features/contacts/contacts_selection_cubit.h"
#include "features/contacts/details/conversation_group_modify_members.h"
#include "features/contacts/invitations_cubit.h"
#include "features/contacts/invitations_screens.h"
#include "features/startup/app_config_cubit.h"
#include "features/startup/user_settings_cubit.h"
#include "foundation/errors/argument_error.h"
#include "ui/navigation/app_menu_provider.h"

// The contacts module's invitations and the contact tabs' screens and routes.

namespace orvo {

void ContactsModule::build(Navigator& navigator, AuthBloc& auth, SecuritySettingsCubit& policy) {
    // These are set first because invitationsContext() copies the pointers into its lambdas.
    // Registering the routes before this would capture whatever they held earlier.
    m_navigator = &navigator;
    m_auth = &auth;
    m_policy = &policy;
    registerInvitationRoutes(screens, invitationsContext());
    // The app bars' invitations badge follows the pending counts.
    invitationCounts.add(InvitationCounts{});
    // The zero counts added just before give the badge a starting value; each later state replaces
    // them with the received amount first and the sent amount second. The handler uses this
    // module, so the feed must not outlive it.
    invitationCountFeed = invitations->stream().listen([this](const InvitationsState& state) {
        invitationCounts.add(InvitationCounts{state.pendingReceivedAmount(), state.pendingSentAmount()});
    });
}

// Hands out the invitations as a plain pointer: the module stays the owner, and the screens may
// use it only while the module exists.
InvitationsScreenContext ContactsModule::invitationsContext() const {
    InvitationsScreenContext context;
    context.navigator = m_navigator;
    context.invitations = invitations.get();
    context.sessionUser = [auth = m_auth] { return auth->state().sessionUser; };
    context.canInviteNewUser = [policy = m_policy](const std::optional<AppUserEntity>& user) {
        return policy->canInviteNewUser(user);
    };
    return context;
}

ContactTabsModule::ContactTabsModule(Navigator& navigator)
    : screens(navigator) {}
// ContactTabsContext is a complete type here, which destroying the unique_ptr to it requires.
ContactTabsModule::~ContactTabsModule() = default;

void ContactTabsModule::build(const ContactTabsContext& tabs, const MemberPickerContext& groups) {
    // A copy on the heap lets the module exist before there is a context. The struct has reference
    // members and cannot be assigned, so a repeated build replaces the whole object.
    context = std::make_unique<ContactTabsContext>(tabs);
    // The picker's chats holder overrides the one in the passed tabs, so tabs and member picker
    // work on the same list. This has to come before the options and routes below, which copy the
    // pointer.
    context->chats = &groups.chats;
    // An individual's details from a member row or a search hit.
    IndividualDetails::Options details;
    details.userSettings = &context->userSettings;
    details.chats = context->chats;
    details.selection = &context->selection;
    details.sessionUserOrvoId = [bloc = &context->auth]() -> std::optional<std::int64_t> {
        const auto& user = bloc->state().sessionUser;
        return user ? std::optional(user->orvoId) : std::nullopt;
    };
    details.recentCalls = [calls = context->calls](std::int64_t orvoId) {
        return calls->getRecentCalls(orvoId);
    };
    details.search = individualSearch(context->navigator, context->chatsProvider, context->userSettings);
    IndividualDetails::registerRoute(screens, context->navigator, std::move(details));
    registerGroupRoutes(screens, groups);
    GroupDetails::registerRoute(screens, context->navigator,
                                groupDetailsOptions(context->navigator, context->auth, context->contacts,
                                                    context->selection, context->userSettings,
                                                    context->chatsProvider, context->chats));
    // The on-call handlers take their own copy of the context, so this has to run after the chats
    // pointer has been set.
    registerOnCallRoute(screens, *context);
    ContactsSearchModal::registerRoute(
        screens,
        ContactsViewContext{context->appConfig, context->contacts, context->userSettings, context->selection},
        context->navigator);
}

QWidget* ContactTabsModule::buildTab(AppMenuPrimary item) {
    // The context exists only after build(), and both tab paths below dereference it.
    if (!context) {
        throw StateError(QStringLiteral("The %1 tab is built only for a sign-in").arg(fullName(item)));
    }
    if (item == AppMenuPrimary::calls) {
        return screens.track(buildCallsTab(*context));
    }
    // Calls were handled above, so an item other than contacts gets the on-call tab.
    return screens.track(item == AppMenuPrimary::contacts ? buildContactsTab(*context)
                                                          : buildOnCallTab(*context));
}

} // namespace orvo
