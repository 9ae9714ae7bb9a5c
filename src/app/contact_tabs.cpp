/*
 * Turns the program's long-lived holders into the contexts, option structs and widgets behind the
 * contact, call, on-call and conversation-detail screens. The lambdas built here keep pointers or
 * references to those holders, so the session user and the name order are read when a callback
 * runs, not when a screen is built, and the holders have to outlive the screens and routes.
 * Conversation starts share one context builder. They run as detached tasks, so the callback that
 * triggers one returns before the start has finished.
 */
#include "app/contact_tabs.h"
#include "app/on_call_route.h"
#include "features/chat_list/choose_conversation_cubit.h"

#include "features/app_services/app_routes.h"
#include "features/calls/voice_calls_list.h"

#include "auth/auth_bloc.h"
#include "auth/security_settings_cubit.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "engine/contacts/contact_resolver.h"
#include "features/app_services/navigator_utils.h"
#include "features/chat_list/create_conversation_mixin.h"
#include "features/chat_list/widgets/choose_conversation_section.h"
#include "features/contacts/contacts_list_screen.h"
#include "features/contacts/contacts_search_modal.h"
#include "features/contacts/detail_rows.h"
#include "features/contacts/details/conversation_group_modify_members.h"
#include "features/contacts/details/new_chat_views.h"
#include "features/contacts/individual_details.h"
#include "features/contacts/my_on_calls_cubit.h"
#include "features/contacts/on_call_screens.h"
#include "features/contacts/on_calls_search_cubit.h"
#include "features/conversation/chat_room_input_cubit.h"
#include "features/conversation/modals/details_search_modal.h"
#include "features/startup/user_settings_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/navigator.h"
#include "ui/widgets/interaction.h"

#include <QVBoxLayout>

namespace orvo {

namespace {

// Gives no id while nobody is signed in. Callers wrap this in a lambda instead of storing the
// result, so a sign-out or a change of user shows at the next call.
std::optional<std::int64_t> sessionUserOrvoId(const AuthBloc& auth) {
    const auto& user = auth.state().sessionUser;
    return user ? std::optional(user->orvoId) : std::nullopt;
}

// A conversation start from these screens: names in the user's order, the signed-in user's
// id, and the view whose end drops the start's later questions.
CreateConversationContext creationContext(ChatsCubit* chats, Navigator* navigator, const AuthBloc* auth,
                                          const Cubit<UserSettingsBean>* settings, QObject* view) {
    // The settings and auth pointers are captured, not their values: a start that asks for the
    // name order or the user after a wait gets the current ones. Both pointers have to stay valid
    // until the start has ended.
    return CreateConversationContext{chats, navigator,
                                     [settings] { return settings->state().contactsDisplayOrder; },
                                     [auth] { return sessionUserOrvoId(*auth); }, view};
}

// A member row's individual details open with the contact's id only, as a modal page.
void openDetails(Navigator& navigator, std::int64_t orvoId) {
    NavigatorUtils::push(navigator, routes::kIndividualDetails, {.orvoId = orvoId, .modal = true});
}

} // namespace

// Bundles references to the holders, so a copy of the result is cheap and still reaches the same
// objects. The inner view context takes user settings before selection, unlike the parameter list
// here.
MemberPickerContext memberPickerContext(Navigator& navigator, AuthBloc& auth, AppConfigCubit& appConfig,
                                        ContactsCubit& contacts, ContactsSelectionCubit& selection,
                                        UserSettingsCubit& userSettings, ChatsCubit& chats) {
    return MemberPickerContext{ContactsViewContext{appConfig, contacts, userSettings, selection}, navigator,
                               chats, [bloc = &auth] { return bloc->state().sessionUser; }};
}

// The name comes from the screen's own constant, so the route bound below and the screen itself
// cannot end up with different names.
const RouteHandle<NoArgs> routes::kConversationGroupCreateGroup{
    ConversationGroupModifyMembers::kCreateGroupRoute};
const RouteHandle<OnCallGroupDetailsArgs> routes::kOnCallGroupDetails{"OnCallGroupDetails"};
const RouteHandle<NoArgs> routes::kOnCallMySchedules{OnCallMySchedules::kRoute.literal()};

void registerGroupRoutes(RouteBinder& binder, const MemberPickerContext& context) {
    // The context is captured by value because the handler runs after this function has returned.
    // The copy still refers to the same holders, and each opening of the route builds a fresh
    // screen.
    binder.route(routes::kConversationGroupCreateGroup, [context](const NoArgs&) {
        NamedRoute route;
        // A new group starts with nothing preset: both optionals are empty and the last pointer is
        // null.
        route.content = new ConversationGroupModifyMembers(context, ModifyMembersIntent::groupAdd,
                                                           std::nullopt, std::nullopt, nullptr);
        route.kind = RouteKind::modalPage;
        // The kit's modal width: a press beside it closes it.
        route.configure = [](Route& r) { dismissibleModalPage(r); };
        return route;
    });
}

// Builds the bar and the body of the recipient choice as a pair. The close callback is moved into
// the bar, while the body receives the drop handler, so the two parts do not need to know each
// other.
NewChatViews buildNewChatViews(const MemberPickerContext& context, NewChatCubit& newChat,
                               ChatRoomInputCubit& input, std::function<void()> close) {
    // A file dropped on the recipient choice is attached as the composer attaches one.
    auto shareFile = [input = &input](const QString& path) {
        // The drop handler returns nothing and cannot wait for the attachment, so the task runs
        // detached with a text for its failure. The input is held by pointer and has to outlive
        // the content widget that keeps this handler.
        runDetached(input->setShareFile(path), QStringLiteral("Attaching the dropped file failed"));
    };
    return NewChatViews{new NewChatAppBar(std::move(close)), new NewChatContent(newChat, context, shareFile)};
}

AssistedCallContext assistedCallContext(Navigator& navigator, CallsCubit* calls, AuthBloc& auth,
                                        UserSettingsCubit& userSettings) {
    // The empty braces are the callbacks, filled in one by one below.
    AssistedCallContext assisted{navigator, calls, {}, {}, {}};
    // An empty string covers two cases, nobody signed in and a user without a mobile number, so
    // the receiver has one value to test for.
    assisted.workNumber = [auth = &auth] {
        const auto& user = auth->state().sessionUser;
        return user ? user->mobileNumber.value_or(QString()) : QString();
    };
    assisted.formatName = [settings = &userSettings](const IndividualEntity& contact) {
        return contact.formatName(settings->state().contactsDisplayOrder);
    };
    // The digits are taken by value so that the coroutine owns them while it is suspended. The
    // captured navigator is read only before the wait, so nothing captured is needed once the page
    // has answered.
    assisted.invite = [navigator = &navigator](QString digits) -> Task<bool> {
        const QVariant sent = co_await NavigatorUtils::pushAndWait(
            *navigator, routes::kInvitationsInviteByEmailPhone, {.prefillValue = digits});
        // The invitation page has to hand back a value that converts to true. An invalid result or
        // a false one counts as not sent.
        co_return sent.isValid() && sent.toBool();
    };
    return assisted;
}

// Every callback set here captures plain pointers taken from the parameters, so the options can be
// moved into a pane or a route that lives longer than this call. Without a chats provider the
// search callback stays empty.
GroupDetails::Options groupDetailsOptions(Navigator& navigator, AuthBloc& auth, ContactsCubit& contacts,
                                          ContactsSelectionCubit& selection, UserSettingsCubit& userSettings,
                                          ChatsProvider* chatsProvider, ChatsCubit* chats) {
    GroupDetails::Options options;
    options.contacts = &contacts;
    options.selection = &selection;
    options.members.sessionUserOrvoId = [bloc = &auth] { return sessionUserOrvoId(*bloc); };
    options.members.displayOrder = [settings = &userSettings] {
        return settings->state().contactsDisplayOrder;
    };
    options.members.openIndividual = [nav = &navigator](std::int64_t orvoId) { openDetails(*nav, orvoId); };
    // Starting from the group's own details: a conversation or, where the group allows
    // only that, a broadcast, as the conversation start decides; the chat tab shows it.
    options.startChat = [chats, nav = &navigator, bloc = &auth,
                         settings = &userSettings](const ContactEntity& group) {
        // The navigator is passed twice, the second time as the view whose end drops later
        // questions. Closing the group's details therefore does not cut off a start that is still
        // asking something.
        CreateConversationContext create = creationContext(chats, nav, bloc, settings, nav);
        runDetached(CreateConversationMixin::onCreateChatWithContact(std::move(create), group),
                    QStringLiteral("Starting a conversation with the group failed"));
    };
    // The broadcast asks for the broadcast's subject at once: no kind to choose, and an
    // on-call group is not sent to its own details.
    options.broadcast = [chats, nav = &navigator, bloc = &auth,
                         settings = &userSettings](const ContactEntity& group) {
        CreateConversationContext create = creationContext(chats, nav, bloc, settings, nav);
        runDetached(CreateConversationMixin::startBroadcast(std::move(create), group),
                    QStringLiteral("Starting a broadcast with the group failed"));
    };
    // Makes the list of recent conversations for one contact. The widget is created without a
    // parent, so whoever calls this has to place it in a layout or otherwise own it.
    options.recentConversations = [nav = &navigator,
                                   settings = &userSettings](std::int64_t orvoId) -> QWidget* {
        auto* recent = new ContactRecentConversations(
            orvoId, [settings] { return settings->state().contactsDisplayOrder; },
            [nav](const ConversationView& conversation) {
                runDetached(NavigatorUtils::navigateToConversation(*nav, conversation),
                            QStringLiteral("Opening the conversation failed"));
            });
        // The rows follow the user's name order.
        auto subscription = std::make_shared<Subscription>(settings->stream().listen(
            [guard = QPointer<ContactRecentConversations>(recent)](const UserSettingsBean&) {
                // The guard becomes null once the widget is destroyed. A list that has not loaded
                // yet is skipped: it holds the name-order callback and can read the current order
                // when it does build its rows.
                if (guard && guard->loaded()) {
                    guard->rebuild();
                }
            }));
        // Ends the settings subscription together with the widget, so the stream does not keep
        // calling a handler for a list that is gone. The shared pointer keeps the subscription
        // alive after this function returns and lets the lambda be copied; the connection goes
        // away with its sender and releases it.
        QObject::connect(recent, &QObject::destroyed, [subscription] { subscription->cancel(); });
        return recent;
    };
    // The search needs the provider to open over, so without one the callback is left unset
    // instead of failing when pressed.
    if (chatsProvider != nullptr) {
        options.search = [nav = &navigator, chatsProvider, settings = &userSettings](
                             const ContactEntity& group, std::vector<std::int64_t> members) {
            // The explicit return type makes the visit yield a reference into the group and not a
            // sliced copy. It is used only before this callback returns, while the group is still
            // alive.
            const auto& base = std::visit([](const auto& g) -> const ContactEntityBase& { return g; }, group);
            DetailsSearchModal::Options search;
            search.contact.kind = base.contactType;
            search.contact.orvoId = base.orvoId;
            search.contact.formattedName = std::visit([](const auto& g) { return g.formattedName(); }, group);
            // The display name is worked out once, in the order valid when the search opens. The
            // name-order callback further down is kept next to it so that later reads follow a
            // changed setting.
            search.contact.displayName = std::visit([order = settings->state().contactsDisplayOrder](
                                                        const auto& g) { return g.formatName(order); },
                                                    group);
            search.includeSubjects = true;
            // The member list was received by value, so it can be moved into the options, which
            // are in turn moved into the detached search.
            search.members = std::move(members);
            search.nameOrder = [settings] { return settings->state().contactsDisplayOrder; };
            runDetached(DetailsSearchModal::show(*nav, *chatsProvider, std::move(search)),
                        QStringLiteral("Opening the group search failed"));
        };
    }
    return options;
}

ConversationDetailsContext conversationDetailsContext(const MemberPickerContext& picker, AuthBloc& auth,
                                                      ChatsProvider& chatsProvider) {
    // Pointers to the holders are taken out of the picker here, and the lambdas capture these.
    // Capturing the picker itself by reference would leave them dangling once the caller's object
    // is gone.
    Navigator* navigator = &picker.navigator;
    Cubit<UserSettingsBean>* settings = &picker.view.userSettings;
    // The empty braces stand for the member callbacks, the two starts and the search, which are
    // assigned below.
    ConversationDetailsContext context{picker, chatsProvider, {}, {}, {}, {}};
    context.members.sessionUserOrvoId = [bloc = &auth] { return sessionUserOrvoId(*bloc); };
    context.members.displayOrder = [settings] { return settings->state().contactsDisplayOrder; };
    context.members.openIndividual = [navigator](std::int64_t orvoId) { openDetails(*navigator, orvoId); };
    // The conversation start decides between a conversation and a broadcast.
    context.startChat = [chats = &picker.chats, navigator, bloc = &auth,
                         settings](const ContactEntity& contact) {
        CreateConversationContext create = creationContext(chats, navigator, bloc, settings, navigator);
        runDetached(CreateConversationMixin::onCreateChatWithContact(std::move(create), contact),
                    QStringLiteral("Starting a conversation from the details failed"));
    };
    // The broadcast row asks for the broadcast's subject at once: no kind to choose, and an
    // on-call group is not sent to its own details.
    context.broadcast = [chats = &picker.chats, navigator, bloc = &auth,
                         settings](const ContactEntity& contact) {
        CreateConversationContext create = creationContext(chats, navigator, bloc, settings, navigator);
        runDetached(CreateConversationMixin::startBroadcast(std::move(create), contact),
                    QStringLiteral("Starting a broadcast from the details failed"));
    };
    context.search = [navigator, provider = &chatsProvider,
                      settings](const ContactEntity& contact, std::vector<std::int64_t> members,
                                const ConversationEntity& conversation) {
        // A view of the shared fields of whichever contact kind the variant holds, valid only
        // while the callback's contact argument is.
        const ContactEntityBase& base =
            std::visit([](const auto& c) -> const ContactEntityBase& { return c; }, contact);
        DetailsSearchModal::Options search;
        search.contact.kind = base.contactType;
        search.contact.orvoId = base.orvoId;
        search.contact.formattedName = std::visit([](const auto& c) { return c.formattedName(); }, contact);
        search.contact.displayName = std::visit(
            [order = settings->state().contactsDisplayOrder](const auto& c) { return c.formatName(order); },
            contact);
        // Off here, unlike in the searches opened from a group's or an individual's details: this
        // search is tied to the one conversation set below.
        search.includeSubjects = false;
        // An empty list leaves the field at its default, so a contact without members does not
        // hand over a list at all.
        if (!members.empty()) {
            search.members = std::move(members);
        }
        search.conversation = conversation;
        // Only an individual with an avatar supplies a picture; group kinds leave the field unset.
        // The thumbnail is preferred: with a thumbnail address T and a full address U the search
        // gets T, and without a thumbnail it gets U.
        if (const auto* individual = std::get_if<IndividualEntity>(&contact);
            individual && individual->avatar) {
            search.avatar = individual->avatar->thumbnailUrl.value_or(individual->avatar->url);
        }
        search.nameOrder = [settings] { return settings->state().contactsDisplayOrder; };
        runDetached(DetailsSearchModal::show(*navigator, *provider, std::move(search)),
                    QStringLiteral("Opening the conversation search failed"));
    };
    return context;
}

std::function<void(const IndividualEntity&)>
individualSearch(Navigator& navigator, ChatsProvider* chatsProvider, UserSettingsCubit& userSettings) {
    // An empty function tells the details that there is no search, which they can test before
    // offering it. It also keeps the lambda below from dereferencing a null provider.
    if (chatsProvider == nullptr) {
        return {};
    }
    // The contact is used only to fill the options before the detached search starts, so the
    // caller's reference need not live any longer than this call.
    return [nav = &navigator, chatsProvider, settings = &userSettings](const IndividualEntity& contact) {
        DetailsSearchModal::Options search;
        search.contact.kind = contact.contactType;
        search.contact.orvoId = contact.orvoId;
        search.contact.formattedName = contact.formattedName();
        search.contact.displayName = contact.formatName(settings->state().contactsDisplayOrder);
        search.includeSubjects = true;
        if (contact.avatar) {
            search.avatar = contact.avatar->thumbnailUrl.value_or(contact.avatar->url);
        }
        search.nameOrder = [settings] { return settings->state().contactsDisplayOrder; };
        runDetached(DetailsSearchModal::show(*nav, *chatsProvider, std::move(search)),
                    QStringLiteral("Opening the contact's search failed"));
    };
}

// Gathers the callbacks for one details screen. The lambdas take the address of the holders the
// context refers to, not of the context, so a short-lived context may be passed in.
IndividualDetails::Options individualDetailsOptions(const ContactTabsContext& context) {
    IndividualDetails::Options options;
    options.search = individualSearch(context.navigator, context.chatsProvider, context.userSettings);
    options.userSettings = &context.userSettings;
    options.selection = &context.selection;
    options.chats = context.chats;
    options.sessionUserOrvoId = [auth = &context.auth] { return sessionUserOrvoId(*auth); };
    // Without a call history the callback stays empty. The pointer is copied into the lambda,
    // which must not hold on to the context parameter.
    if (context.calls != nullptr) {
        options.recentCalls = [calls = context.calls](std::int64_t orvoId) {
            return calls->getRecentCalls(orvoId);
        };
    }
    return options;
}

// Returns null when there is no call history, so a caller has to expect that no widget was made.
// Past that check the history can be dereferenced.
QWidget* buildCallsTab(const ContactTabsContext& context) {
    if (context.calls == nullptr) {
        return nullptr;
    }
    VoiceCallsList::Options options;
    // The context is copied into the factory because details are built later, each time a call's
    // contact is picked. The copy refers to the same holders, and each pane gets newly built
    // options.
    options.detailsFactory = [context](const IndividualEntity& contact) -> QWidget* {
        return new IndividualDetails(contact, context.navigator, individualDetailsOptions(context));
    };
    // Assisted calls follow the policy's blockCallerid flag, read at each question so that a
    // changed policy takes effect without rebuilding the tab.
    options.assistedCallsAllowed = [policy = &context.securitySettings] {
        return policy->state().securitySettings.blockCallerid;
    };
    options.assistedCallContext = [context]() {
        return assistedCallContext(context.navigator, context.calls, context.auth, context.userSettings);
    };
    return new VoiceCallsList(*context.calls, context.navigator, std::move(options));
}

// Builds the directory with a factory for its details pane. The factory receives only the fields
// that contact kinds have in common and has to choose the concrete entity from the contact type.
QWidget* buildContactsTab(const ContactTabsContext& context) {
    ContactsList::Options options;
    options.sessionUser = [auth = &context.auth] { return auth->state().sessionUser; };
    options.canInviteNewUser = [policy =
                                    &context.securitySettings](const std::optional<AppUserEntity>& user) {
        return policy->canInviteNewUser(user);
    };
    options.invitationsCount = context.invitationsCount;
    options.openInvitations = context.openInvitations;
    options.detailsFactory = [context](const ContactEntityBase& contact,
                                       std::function<void()> onContactNull) -> QWidget* {
        if (contact.contactType != OrvoContactType::user) {
            // Shown at once with the stored fields the selection keeps; the live row fills the rest.
            ContactEntity group;
            // The variant must hold the right kind before the shared fields are copied in, since
            // the details work on the concrete type. A type that is neither an on-call nor a
            // messaging group ends up as an organization group.
            if (contact.contactType == OrvoContactType::onCallGroup) {
                group = OnCallGroupEntity{};
            } else if (contact.contactType == OrvoContactType::messagingGroup) {
                group = MessagingGroupEntity{};
            } else {
                group = OrganizationGroupEntity{};
            }
            // Assigns only the base part of the entity. Fields that belong to the concrete group
            // keep their defaults, for example an on-call group's own data stays empty at this
            // point.
            std::visit([&](auto& g) { static_cast<ContactEntityBase&>(g) = contact; }, group);
            return new GroupDetails(group, context.navigator,
                                    groupDetailsOptions(context.navigator, context.auth, context.contacts,
                                                        context.selection, context.userSettings,
                                                        context.chatsProvider, context.chats),
                                    std::move(onContactNull));
        }
        // The same base-only copy as for groups: the name and id are there at once, while fields
        // particular to an individual start at their defaults.
        IndividualEntity individual;
        static_cast<ContactEntityBase&>(individual) = contact;
        return new IndividualDetails(individual, context.navigator, individualDetailsOptions(context));
    };
    return new ContactsList(
        ContactsViewContext{context.appConfig, context.contacts, context.userSettings, context.selection},
        context.navigator, std::move(options));
}

// Reduces each outcome to an individual or nothing, so a member row needs no error handling of its
// own. A row of another kind and a failed load both give nothing.
Task<std::optional<IndividualEntity>> lookUpOnCallMember(std::int64_t orvoId) {
    try {
        ContactRow row = co_await ContactResolver::loadContact(orvoId, OrvoContactType::user);
        // The pointer refers into the local row, so the individual is returned as a copy before
        // the row ends with the coroutine.
        if (auto* individual = std::get_if<IndividualEntity>(&row)) {
            co_return *individual;
        }
    } catch (...) {
        // A member that cannot be looked up shows no name.
    }
    co_return std::nullopt;
}

// The caller passes a cell instead of the widget because the options must exist before the widget
// that is constructed from them. The caller puts the widget into the cell afterwards; until then
// it reads as null.
OnCallDetails::Options onCallDetailsOptions(const ContactTabsContext& context,
                                            std::shared_ptr<QPointer<QObject>> shown) {
    OnCallDetails::Options options;
    options.members.lookUpMember = lookUpOnCallMember;
    options.members.sessionUserOrvoId = [auth = &context.auth] { return sessionUserOrvoId(*auth); };
    options.members.openMemberDetails = [navigator = &context.navigator](std::int64_t orvoId) {
        openDetails(*navigator, orvoId);
    };
    options.openGroupDetails = [navigator = &context.navigator](const OnCallGroupEntity& group) {
        // The kind goes along with the id so that the group route knows it is to show an on-call
        // group.
        NavigatorUtils::push(*navigator, routes::kGroupDetails,
                             {.orvoId = group.orvoId, .kind = OrvoContactType::onCallGroup, .modal = true});
    };
    // Starting from the group's own details: its conversations first, never back to them.
    options.startConversation = [shown, chats = context.chats, navigator = &context.navigator,
                                 auth = &context.auth,
                                 settings = &context.userSettings](const OnCallGroupEntity& group) {
        // The cell is read when the button is pressed, not when the options are made. It holds the
        // screen by then, and reads as null again once that screen is destroyed.
        CreateConversationContext create = creationContext(chats, navigator, auth, settings, *shown);
        runDetached(CreateConversationMixin::onCreateChatWithContact(
                        std::move(create), group,
                        CreateChatOptions{.checkExistingConversations = true, .isFromOnCallDetails = true}),
                    QStringLiteral("Starting a conversation with the on-call group failed"));
    };
    return options;
}

QWidget* buildOnCallTab(const ContactTabsContext& context) {
    // Starts empty and is shared with the details options; it is filled right after the tab is
    // constructed, because the tab's constructor already consumes those options.
    auto shown = std::make_shared<QPointer<QObject>>();
    OnCallGroups::Options options;
    options.sessionUserOrvoId = [auth = &context.auth] { return sessionUserOrvoId(*auth); };
    options.details = onCallDetailsOptions(context, shown);
    auto* tab =
        new OnCallGroups(context.navigator, std::move(options), std::make_unique<OnCallsSearchCubit>());
    *shown = tab;
    return tab;
}

void registerOnCallRoute(RouteBinder& binder, const ContactTabsContext& context) {
    // The handler copies the context, as it is called long after the registration. Each opening
    // makes its own page, cubit and view cell.
    binder.route(routes::kOnCallGroupDetails, [context](const OnCallGroupDetailsArgs& arguments) {
        const std::int64_t id = arguments.orvoId;
        // A cell per opening: with two of these pages on the stack, closing one must not clear the
        // view that the other one's conversation start depends on.
        auto shown = std::make_shared<QPointer<QObject>>();
        auto* page = new OnCallRoutePage(std::make_unique<OnCallRouteCubit>(id),
                                         onCallDetailsOptions(context, shown), context.navigator);
        *shown = page;
        NamedRoute route;
        route.content = page;
        route.kind = RouteKind::page;
        return route;
    });
    binder.route(routes::kOnCallMySchedules, [context](const NoArgs&) {
        NamedRoute route;
        // The user's id is fixed when the page opens, with 0 standing in when nobody is signed in.
        // Only the member callbacks are taken from the on-call options; they do not read the view
        // cell, so an empty temporary one is enough.
        route.content = new OnCallMySchedules(
            std::make_unique<MyOnCallsCubit>(sessionUserOrvoId(context.auth).value_or(0)),
            onCallDetailsOptions(context, std::make_shared<QPointer<QObject>>()).members, context.navigator);
        route.kind = RouteKind::modalPage;
        route.configure = [](Route& r) { dismissibleModalPage(r); };
        return route;
    });
}

namespace {

// The cast gives each alternative the same return type, which std::visit requires, and matches the
// id type the dialog's hooks use.
qint64 contactOrvoId(const ContactEntity& contact) {
    return std::visit([](const auto& entity) { return qint64(entity.orvoId); }, contact);
}

} // namespace

// Supplies the dialog's steps: the section lists conversations, and a chosen one leads to
// openConversation; a new one goes through pickContact and then createChatWithContact. The file is
// copied into both final steps, so either can run after this function has returned.
SendMediaFileConversationHooks sendMediaFileHooks(const MemberPickerContext& picker, AuthBloc& auth,
                                                  MediaFileEntity file) {
    SendMediaFileConversationHooks hooks;
    Cubit<UserSettingsBean>* settings = &picker.view.userSettings;
    // Capturing auth by reference is valid here after the return, because it refers to the holder
    // itself and not to the parameter.
    hooks.buildSection = [chats = &picker.chats, settings,
                          &auth](const QString& title, std::function<void(const QString&)> onConversation,
                                 std::function<void()> onNew) -> QWidget* {
        ChooseConversationSection::Options options;
        options.title = title;
        options.nameOrder = [settings] { return settings->state().contactsDisplayOrder; };
        options.onConversation = std::move(onConversation);
        options.onNew = std::move(onNew);
        // The conversations are taken by value so that the coroutine owns them while it waits.
        options.lastMessageLines =
            [bloc = &auth,
             settings](std::vector<ConversationView> listed) -> Task<std::map<QString, TileLastMessage>> {
            // Pairs each conversation's uuid with the id of the message its tile shows; the id may
            // be absent.
            std::vector<std::pair<QString, std::optional<std::int64_t>>> ids;
            for (const ConversationView& view : listed) {
                ids.emplace_back(view.uuid, view.lastMessageToDisplayId);
            }
            co_return co_await conversationTileLastMessages(std::move(ids), sessionUserOrvoId(*bloc),
                                                            settings->state().contactsDisplayOrder);
        };
        return new ChooseConversationSection(*chats, std::move(options));
    };
    // The dialog hands on the picked contact's id only; the contact itself, of any kind, is
    // kept here for the conversation it starts.
    auto picked = std::make_shared<std::optional<ContactEntity>>();
    // The shared slot links this hook with createChatWithContact: the dialog passes a bare id
    // between them, which would not tell a group from an individual.
    hooks.pickContact = [picked](Navigator& navigator) -> Task<std::optional<qint64>> {
        *picked = co_await ContactsSearchModal::show(navigator);
        // A search closed without a choice has also emptied the slot by now, so an earlier pick
        // cannot slip into a later start.
        if (!*picked) {
            co_return std::nullopt;
        }
        co_return contactOrvoId(**picked);
    };
    hooks.openConversation = [file](Navigator& navigator, const QString& uuid) {
        // The coroutine lambda captures nothing and gets its values as parameters, which are
        // copied into its frame. Captures would live in the temporary lambda object and be gone
        // after the first suspension.
        runDetached(
            [](QPointer<Navigator> nav, QString id, MediaFileEntity toSend) -> Task<> {
                const std::optional<ConversationEntity> conversation =
                    co_await ChatRepository::getConversationByUuid(id);
                // The navigator may have been destroyed during the look-up, which the QPointer
                // reveals. In that case, or when no conversation has this uuid, nothing is opened.
                if (!conversation || !nav) {
                    co_return;
                }
                co_await NavigatorUtils::navigateToConversation(
                    *nav, *conversation, ConversationNavigation{.mediaFileToPreview = std::move(toSend)});
            }(&navigator, uuid, file),
            QStringLiteral("Opening the conversation to send the file failed"));
    };
    hooks.createChatWithContact = [file, settings, bloc = &auth, picked,
                                   chats = &picker.chats](Navigator& navigator, qint64 contactId) {
        // A copy is taken because the slot can be overwritten by another pick while the detached
        // start is still running.
        std::optional<ContactEntity> chosen = *picked;
        // The kept contact counts only if it is the one asked for. With contact 7 in the slot and
        // a call for 9, the pick is dropped and 9 is looked up below; with 7 asked for, the pick
        // is used whatever its kind.
        if (chosen && contactOrvoId(*chosen) != contactId) {
            chosen.reset();
        }
        // Here too the values are parameters and not captures, so they survive each suspension in
        // the coroutine's own frame.
        runDetached(
            [](QPointer<Navigator> nav, qint64 id, std::optional<ContactEntity> contact,
               MediaFileEntity toSend, Cubit<UserSettingsBean>* order, AuthBloc* session,
               ChatsCubit* chats) -> Task<> {
                // The fallback knows individuals only. A group therefore has to come from the
                // picked slot, and an id that matches no individual ends the start without a
                // message.
                if (!contact) {
                    std::optional<IndividualEntity> individual =
                        co_await ContactsRepository::getIndividual(id);
                    if (individual) {
                        contact = std::move(*individual);
                    }
                }
                // Checked after the look-up, since the navigator can vanish during it. There is no
                // suspension between this check and the use of its raw pointer below.
                if (!contact || !nav) {
                    co_return;
                }
                CreateConversationContext create =
                    creationContext(chats, nav.data(), session, order, nav.data());
                // Existing conversations with the contact are considered first, so the file need
                // not open a second one. The file is moved, as this is its last use in the frame.
                co_await CreateConversationMixin::onCreateChatWithContact(
                    std::move(create), *contact,
                    CreateChatOptions{.checkExistingConversations = true,
                                      .mediaFileToSend = std::move(toSend)});
            }(&navigator, contactId, std::move(chosen), file, settings, bloc, chats),
            QStringLiteral("Starting a conversation to send the file failed"));
    };
    return hooks;
}

} // namespace orvo
