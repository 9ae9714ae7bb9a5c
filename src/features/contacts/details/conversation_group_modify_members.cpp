/*
 * Runs the page on which contacts are ticked or unticked to start a group, change the members of
 * an existing one, or hand a plain selection back to the caller. The static route functions build
 * the page with an intent and put it on the navigator. The selection lives in the cubit: contact
 * presses change it, and its state changes redraw the page through render(). What the commit
 * button does is settled in commitAction(), which compares the current selection with the ids the
 * page was opened with. Dialogs and requests are awaited in coroutines, which check that the
 * widget still exists before touching it again.
 */
#include "features/contacts/details/conversation_group_modify_members.h"

#include "api/screen/network_state_mixin.h"
#include "features/app_services/navigator_utils.h"
#include "features/chat_list/chats_cubit.h"
#include "features/contacts/contacts_search_controller.h"
#include "features/contacts/contacts_search_list.h"
#include "features/contacts/contacts_search_toolbar.h"
#include "features/contacts/details/conversation_group_create.h"
#include "features/contacts/details/conversation_members_edit_cubit.h"
#include "features/contacts/details/selected_members.h"
#include "features/conversation/chat_room_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/errors/error_text.h"
#include "foundation/errors/exception.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/conversation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/color_extension.h"
#include "ui/widgets/interaction.h"

#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <set>

namespace orvo {

namespace {

// Being a set, the result drops order and duplicates, so two selections can be compared by
// membership alone.
std::set<std::int64_t> idsOf(const std::vector<IndividualEntity>& contacts) {
    std::set<std::int64_t> ids;
    for (const IndividualEntity& contact : contacts) {
        ids.insert(contact.orvoId);
    }
    return ids;
}

// Throws StateError both when the context has no sessionUser callback and when the callback yields
// no user, so the page's constructor fails before it has built any of its content.
AppUserEntity requireUser(const MemberPickerContext& context) {
    const std::optional<AppUserEntity> user = context.sessionUser ? context.sessionUser() : std::nullopt;
    if (!user) {
        throw StateError(QStringLiteral("The member picker opens only for a signed-in user"));
    }
    return *user;
}

// Starting from Json::array() makes an empty input come out as an empty list; a default Json would
// stay null.
Json idsJson(const std::vector<std::int64_t>& ids) {
    Json list = Json::array();
    for (std::int64_t id : ids) {
        list.push_back(id);
    }
    return list;
}

// The request wrapper's toast: the server's own text, or its network, server or unexpected key.
void showFailureToast(Navigator& navigator, const std::exception_ptr& error) {
    const ErrorToastText message = NetworkStateMixin::errorToastText(error);
    FlushbarOptions toast;
    // The flag tells the toast whether the text is a translation key or wording to be shown as it
    // is.
    toast.useTranslate = message.translate;
    runDetached(showFlushbarToast(navigator, FlushbarType::error, message.text, toast),
                QStringLiteral("Showing the error toast failed"));
}

} // namespace

QString toName(ModifyMembersIntent intent) {
    switch (intent) {
    case ModifyMembersIntent::spcCreate:
        return QStringLiteral("spcCreate");
    case ModifyMembersIntent::groupAdd:
        return QStringLiteral("groupAdd");
    case ModifyMembersIntent::groupEdit:
        return QStringLiteral("groupEdit");
    case ModifyMembersIntent::onlyMembersSelect:
        return QStringLiteral("onlyMembersSelect");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that checks switches can point out an enumerator added later.
    return {};
}

// Returns a translation key, not display text; the constructor passes it through uiText().
QString modifyMembersTitle(ModifyMembersIntent intent) {
    return intent == ModifyMembersIntent::spcCreate || intent == ModifyMembersIntent::groupAdd
               ? QStringLiteral("cta.add_members")
               : QStringLiteral("cta.edit_members");
}

ConversationGroupModifyMembers::ConversationGroupModifyMembers(
    MemberPickerContext context, ModifyMembersIntent intent,
    std::optional<std::vector<std::int64_t>> selectedContactsIds, std::optional<MessagingGroupEntity> group,
    ChatRoomCubit* conversation, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_intent(intent)
    , m_selectedContactsIds(std::move(selectedContactsIds))
    , m_group(std::move(group))
    , m_conversation(conversation) {
    setObjectName(QStringLiteral("ConversationGroupModifyMembers"));
    // Reads the user from m_context, since the context parameter has already been moved from. The
    // second argument is false for groupEdit alone; render() asks the cubit's lookupSimilar()
    // before it shows similar conversations.
    m_cubit = std::make_unique<ConversationMembersEditCubit>(requireUser(m_context),
                                                             intent != ModifyMembersIntent::groupEdit);
    runDetached(m_cubit->load(), QStringLiteral("Error while loading conversation members edit cubit"));
    // A second load, given the initial ids, runs only when the caller passed a list. Both loads
    // are detached, so the constructor finishes without waiting for them.
    if (m_selectedContactsIds) {
        runDetached(m_cubit->load(*m_selectedContactsIds),
                    QStringLiteral("Error while loading conversation members edit cubit"));
    }
    m_search = std::make_unique<ContactsSearchController>(
        ContactsSearchValue{.searchTerm = {},
                            .filter = ContactsSearchFilter::individuals,
                            .onlyStarred = false,
                            .hideNonOrvoContacts = true,
                            .hideMessagingContacts = true});

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new ContactsSearchToolbar(*m_search, {ContactsSearchFilter::individuals}, true,
                                                m_context.view.contacts, m_context.navigator, body));
    // Points at the member m_context, not at the constructor's parameter, because the strip and
    // the similar-conversations button call it after the constructor has returned.
    const auto order = [context = &m_context] { return context->displayOrder(); };
    m_strip = new ConversationSelectedMembersList(
        *m_cubit, order, [this](const IndividualEntity& contact) { m_cubit->removeContact(contact); }, body);
    column->addWidget(m_strip);
    m_similar = new SimilarConversationsButton(
        m_context.navigator,
        [navigator = &m_context.navigator](const ConversationView& view) {
            runDetached(NavigatorUtils::navigateToConversation(*navigator, view),
                        QStringLiteral("Opening the similar conversation failed"));
        },
        order, body);
    column->addWidget(m_similar);
    auto* divider = new QFrame(body);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(currentTheme().divider.name(QColor::HexArgb)));
    column->addWidget(divider);
    // The list only reports presses. Its check marks are set from the cubit's state in render(),
    // so the cubit stays the one source of the selection.
    ContactsSearchList::Options listOptions;
    listOptions.showCheckboxes = true;
    listOptions.offersMembership = false;
    listOptions.onContactPressed = [this](const ContactEntity& contact) { onContactPressed(contact); };
    m_list = new ContactsSearchList(m_context.view, *m_search, std::move(listOptions), body);
    column->addWidget(m_list, 1);

    m_commit = new QPushButton;
    m_commit->setObjectName(QStringLiteral("membersCommit"));
    m_commit->setFlat(true);
    // The action is worked out again at the click, not kept from the last render(), so it follows
    // the selection as it is at that moment. An empty function means there is nothing to commit.
    connect(m_commit, &QPushButton::clicked, this, [this] {
        if (const auto action = commitAction()) {
            action();
        }
    });
    ScreenScaffold::Options options;
    options.body = body;
    options.title = uiText(modifyMembersTitle(intent));
    options.actions = {m_commit};
    options.navigator = &m_context.navigator;
    auto* frame = new ScreenScaffold(std::move(options), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);

    // Subscribing comes last because render() uses the list, the similar-conversations button and
    // the commit button, which must all exist by then. The direct call below draws the first state
    // without waiting for a change.
    m_state = m_cubit->listen([this](const ConversationMembersEditState&) { render(); });
    render();
}

// The subscription is cancelled before the cubit is given up, so no late state change can call
// render() on a widget being destroyed.
ConversationGroupModifyMembers::~ConversationGroupModifyMembers() {
    m_state.cancel();
    retire(std::move(m_cubit));
}

// Brings the list's check marks, the similar-conversations button and the commit button in line
// with the cubit's state. It is also called by hand when m_requesting changes, since that flag is
// not part of the cubit's state.
void ConversationGroupModifyMembers::render() {
    const ConversationMembersEditState& state = m_cubit->state();
    m_list->setCheckedContactIds(idsOf(state.selectedContacts));
    m_similar->setVisible(m_cubit->lookupSimilar() && !state.selectedContacts.empty() &&
                          !state.similarConversations.empty());
    // The conversations are passed on only when they differ, so ticking a contact that leaves them
    // unchanged does not rebuild the button's content.
    if (m_similar->conversations() != state.similarConversations) {
        m_similar->setConversations(state.similarConversations);
    }
    // The page is busy while the cubit reports a request or process, or while the member update
    // runs. The action is then empty, which disables the button and blocks a second commit.
    const bool busy = isRequestOrProcess(state.status) || m_requesting;
    const auto action = busy ? std::function<void()>{} : commitAction();
    m_commit->setText(
        uiText(busy ? QStringLiteral("cta.updating")
                    : (m_intent == ModifyMembersIntent::spcCreate ? QStringLiteral("cta.next")
                                                                  : QStringLiteral("cta.done"))));
    m_commit->setEnabled(static_cast<bool>(action));
    m_commit->setStyleSheet(
        QStringLiteral("color: %1; font-weight: bold; padding: 0 16px;")
            .arg(styleSheetColor(action ? currentTheme().primaryColor : currentTheme().hintColor)));
}

// Toggles a contact, matching by orvoId rather than by the whole entity, so a copy with other
// details still counts as chosen. Contacts that are not individuals are ignored.
void ConversationGroupModifyMembers::onContactPressed(const ContactEntity& contact) {
    const auto* individual = std::get_if<IndividualEntity>(&contact);
    if (individual == nullptr) {
        return;
    }
    const auto& selected = m_cubit->state().selectedContacts;
    const bool chosen = std::any_of(selected.begin(), selected.end(), [&](const IndividualEntity& c) {
        return c.orvoId == individual->orvoId;
    });
    if (chosen) {
        m_cubit->removeContact(*individual);
    } else {
        m_cubit->addContact(*individual);
    }
}

// Returns what a press should do, or an empty function when the button must be disabled. It
// chooses by intent, after ruling out an unchanged selection.
std::function<void()> ConversationGroupModifyMembers::commitAction() const {
    const ConversationMembersEditState& state = m_cubit->state();
    const std::set<std::int64_t> selected = idsOf(state.selectedContacts);
    const std::vector<std::int64_t> first = m_selectedContactsIds.value_or(std::vector<std::int64_t>{});
    // Only membership counts here: opened with 3 and 5, a selection of 5 and 3 gives no action,
    // while 3, 5 and 8 does. A page opened without ids is compared with the empty set.
    if (selected == std::set<std::int64_t>(first.begin(), first.end())) {
        return {};
    }
    auto* self = const_cast<ConversationGroupModifyMembers*>(this);
    // Creating needs at least one member. The other two intents accept an empty selection if the
    // page was opened with members, so clearing the list can be confirmed there.
    if ((m_intent == ModifyMembersIntent::groupAdd || m_intent == ModifyMembersIntent::spcCreate) &&
        !selected.empty()) {
        return [self] { runDetached(self->createGroup(), QStringLiteral("Creating the group failed")); };
    }
    if (m_intent == ModifyMembersIntent::onlyMembersSelect) {
        return [self] { self->confirmMembers(); };
    }
    if (m_intent == ModifyMembersIntent::groupEdit && m_group) {
        return
            [self] { runDetached(self->editMembers(), QStringLiteral("Editing the group members failed")); };
    }
    return {};
}

// The selection is written to the shared m_confirmed before the route closes, because
// routeCreateGroup() reads it once the route has ended and the widget may be gone.
void ConversationGroupModifyMembers::confirmMembers() {
    *m_confirmed = m_cubit->state().selectedContacts;
    closeSelf(true);
}

Task<> ConversationGroupModifyMembers::createGroup() {
    // The QPointer turns null when the widget is destroyed, for example if the page closes while a
    // dialog is awaited. After that no member may be used.
    const QPointer alive(this);
    m_cubit->setProcessing(true);
    const std::vector<IndividualEntity> members = m_cubit->state().selectedContacts;
    if (m_conversation == nullptr) {
        ConversationGroupCreate::routeCreate(m_context, members);
    } else {
        // The answer has three outcomes: true converts the open conversation into the group, false
        // creates a separate one, and no value means the dialog was dismissed. In the last case
        // the page stays and only the processing state is reset.
        const std::optional<bool> modify = co_await showMpcEditOptionsDialog(m_context.navigator, true);
        if (!alive) {
            co_return;
        }
        if (modify == true) {
            ConversationGroupCreate::routeEdit(m_context, *m_conversation, members);
        } else if (modify == false) {
            ConversationGroupCreate::routeCreate(m_context, members);
        }
    }
    m_cubit->setProcessing(false);
}

// Works out who was added and removed, then asks whether to change this group or make a new one.
// Opened with 1, 2 and 3 and now holding 2, 3 and 4, it gives added 4 and removed 1.
Task<> ConversationGroupModifyMembers::editMembers() {
    const QPointer alive(this);
    const std::vector<IndividualEntity> selection = m_cubit->state().selectedContacts;
    const std::vector<std::int64_t> first = m_selectedContactsIds.value_or(std::vector<std::int64_t>{});
    std::vector<std::int64_t> added;
    for (const IndividualEntity& contact : selection) {
        if (std::find(first.begin(), first.end(), contact.orvoId) == first.end()) {
            added.push_back(contact.orvoId);
        }
    }
    std::vector<std::int64_t> removed;
    const std::set<std::int64_t> selected = idsOf(selection);
    for (std::int64_t id : first) {
        if (!selected.contains(id)) {
            removed.push_back(id);
        }
    }
    if (added.empty() && removed.empty()) {
        co_return;
    }
    const std::optional<bool> modify = co_await showMpcEditOptionsDialog(m_context.navigator, false);
    // Processing has not been set yet, so leaving here after a dismissed dialog needs no reset.
    if (!alive || !modify) {
        co_return;
    }
    m_cubit->setProcessing(true);
    if (*modify) {
        ConfirmationOptions options;
        options.positiveActionText = uiText(QStringLiteral("cta.update"));
        options.negativeActionText = uiText(QStringLiteral("cta.cancel"));
        // Changing the existing group needs a second consent. If it is declined, nothing is sent
        // and the selection stays for another try.
        const bool confirmed = co_await showConfirmationDialog(
            m_context.navigator, uiText(QStringLiteral("message.modify_mpc_warning")), options);
        if (!alive) {
            co_return;
        }
        if (confirmed) {
            // The coroutine lambda takes all it needs as parameters, because those are copied into
            // its frame. Captures would live in the temporary closure, which is gone once this
            // statement ends. The group is passed as a copy, so m_group is still there for another
            // attempt after a failure.
            runDetached(
                [](ConversationGroupModifyMembers* self, auto alive, MessagingGroupEntity group,
                   std::vector<std::int64_t> added, std::vector<std::int64_t> removed) -> Task<> {
                    Navigator& navigator = self->m_context.navigator;
                    ChatsCubit& chats = self->m_context.chats;
                    ChatRoomCubit* room = self->m_conversation;
                    // This flag keeps the button busy for the length of the request, since the
                    // enclosing editMembers() does not wait for it and resets the cubit's
                    // processing state on its own.
                    self->m_requesting = true;
                    self->render();
                    try {
                        co_await chats.updateMessagingGroupMembers(std::move(group), std::move(added),
                                                                   std::move(removed));
                        // The open conversation is reloaded before the page closes, and only if
                        // the page still exists.
                        if (room != nullptr && alive) {
                            co_await room->load();
                        }
                    } catch (...) {
                        // The failure is logged even if the page is gone; the button and the toast
                        // are restored or shown only while it exists. The page stays open with the
                        // selection intact. The toast is started detached, as a catch block cannot
                        // contain co_await.
                        AppLog::error(QStringLiteral("Changing the group's members failed"),
                                      LogError(std::current_exception()));
                        if (alive) {
                            self->m_requesting = false;
                            self->render();
                            showFailureToast(navigator, std::current_exception());
                        }
                        co_return;
                    }
                    if (alive) {
                        self->m_requesting = false;
                        self->closeSelf(true);
                    }
                }(this, alive, *m_group, std::move(added), std::move(removed)),
                QStringLiteral("Changing the group's members failed"));
        }
    } else {
        // The new group gets the whole selection, not just the added members, and the existing
        // group is left as it is.
        ConversationGroupCreate::routeCreate(m_context, selection);
    }
    m_cubit->setProcessing(false);
}

// Finds the route that shows this widget and removes that one, so it does not depend on being the
// topmost route. It returns straight after the removal, since the route list may have changed
// under the loop. If no route matches, nothing happens.
void ConversationGroupModifyMembers::closeSelf(const QVariant& result) {
    for (const RoutePtr& route : m_context.navigator.routes()) {
        if (route->content() == this) {
            m_context.navigator.removeRoute(route, result);
            return;
        }
    }
}

Task<std::optional<std::vector<IndividualEntity>>> ConversationGroupModifyMembers::routeCreateGroup(
    MemberPickerContext context, std::vector<std::int64_t> selectedContacts, bool onlySelectMembers) {
    const ModifyMembersIntent intent =
        onlySelectMembers ? ModifyMembersIntent::onlyMembersSelect : ModifyMembersIntent::groupAdd;
    Navigator& navigator = context.navigator;
    // The picker may be gone once its route closed: its answer outlives it. None when the
    // picker could not be built.
    auto chosen = std::make_shared<std::optional<std::vector<IndividualEntity>>>();
    // Captures by reference are fine here because the locals live in this coroutine's frame until
    // pushAndWait() has finished. An empty id list becomes no list, so the page skips the second
    // load.
    const auto picker = [&]() -> QWidget* {
        auto* built = new ConversationGroupModifyMembers(
            context, intent,
            selectedContacts.empty() ? std::nullopt : std::optional(std::move(selectedContacts)),
            std::nullopt, nullptr);
        // Shares the picker's result slot. Only confirmMembers() fills it, so a dismissed page or
        // one opened to create a group yields no value.
        chosen = built->m_confirmed;
        return built;
    };
    (void)co_await navigator.pushAndWait(
        RouteSettings{QString::fromLatin1(kCreateGroupRoute), Json{{"intent", "groupAdd"}}}, picker,
        RouteKind::modalPage, [](Route& route) {
            // The kit's modal width with a barrier around it, so a press beside it closes it: a page
            // filling the window left nothing beside it to press.
            dismissibleModalPage(route);
        });
    co_return *chosen;
}

// Opens the page for an existing conversation without waiting for a result. The ids are passed on
// even when empty, and commitAction() offers nothing until the selection differs from them and is
// not empty.
void ConversationGroupModifyMembers::routeCreateGroupFromSpc(MemberPickerContext context,
                                                             ChatRoomCubit& conversation,
                                                             std::vector<std::int64_t> selectedContacts) {
    Navigator& navigator = context.navigator;
    auto* picker = new ConversationGroupModifyMembers(
        context, ModifyMembersIntent::spcCreate, std::move(selectedContacts), std::nullopt, &conversation);
    navigator.push(
        RouteSettings{QString::fromLatin1(kCreateGroupFromSpcRoute), Json{{"intent", "spcCreate"}}}, picker,
        RouteKind::page);
}

Task<> ConversationGroupModifyMembers::routeEdit(MemberPickerContext context, ChatRoomCubit& conversation,
                                                 MessagingGroupEntity group,
                                                 std::vector<std::int64_t> memberIds) {
    Navigator& navigator = context.navigator;
    const std::int64_t groupId = group.orvoId;
    // The group id and the id list are taken before the picker runs, because building it moves
    // both memberIds and group away, while the route settings still need them.
    const Json ids = idsJson(memberIds);
    const auto picker = [&]() -> QWidget* {
        return new ConversationGroupModifyMembers(context, ModifyMembersIntent::groupEdit,
                                                  std::move(memberIds), std::move(group), &conversation);
    };
    (void)co_await navigator.pushAndWait(
        RouteSettings{QString::fromLatin1(kEditRoute),
                      Json{{"intent", "groupEdit"}, {"selectedContactsIds", ids}, {"group", groupId}}},
        picker, RouteKind::modalPage);
}

} // namespace orvo
