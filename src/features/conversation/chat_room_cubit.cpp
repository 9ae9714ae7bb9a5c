/*
 * Keeps the state of one open conversation in step with the database. Loading prepares the contact
 * and its members, follows the conversation and contact rows, then asks for the first page of
 * messages. The message window is a newest part plus older pages, each with a live query of its
 * own, joined into one list whenever a part changes. A generation counter lets a slow fetch notice
 * that a newer one has replaced it. Work that resumes after a wait checks for a closed room before
 * it touches the state, and closing cancels the queries and releases the waiters.
 */
#include "features/conversation/chat_room_cubit.h"

#include "api/apis/contacts_api.h"
#include "database/entities/contact_utils.h"
#include "database/repositories/contacts_repository.h"
#include "engine/contacts/contact_resolver.h"
#include "features/conversation/chat_room_support.h"
#include "features/startup/user_settings_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"

#include <set>
#include <unordered_set>
#include <utility>

namespace orvo {

namespace {

// Takes the new rows of one part of the message window; false when nothing changed (or the
// room closed, which ends the part's query).
bool takeWindowPart(ChatMessageList::Page& part, const std::vector<ChatMessageItem>& messages, bool closed,
                    Subscription& source) {
    if (closed) {
        source.cancel();
        return false;
    }
    // A part that was not filled yet counts as empty, so an empty first result changes nothing.
    if (part ? *part == messages : messages.empty()) {
        return false;
    }
    // A new page object replaces the old one, which published lists may still share.
    part = std::make_shared<const ChatMessageList::Items>(messages);
    return true;
}

} // namespace

ChatRoomCubit::ChatRoomCubit(std::function<void()> onConversationDeleted, ConversationEntity conversation,
                             bool isNew, AppUserEntity user, SettingsSoundCubit& sounds,
                             UserSettingsCubit& userSettings)
    : Cubit<ChatRoomState>([&] {
        ChatRoomState initial;
        initial.user = std::move(user);
        initial.conversation = std::move(conversation);
        initial.isNew = isNew;
        initial.displayNameOrder = userSettings.state().contactsDisplayOrder;
        return initial;
    }())
    , m_onConversationDeleted(std::move(onConversationDeleted))
    , m_sounds(sounds) {
    m_userSettings = userSettings.listen([this](const UserSettingsBean& settings) {
        // Other settings arrive through the same listener; only a changed name order is worth a
        // new state.
        if (settings.contactsDisplayOrder != state().displayNameOrder) {
            emitChanges({.displayNameOrder = settings.contactsDisplayOrder});
        }
    });
}

ChatRoomCubit::~ChatRoomCubit() = default;

// Emits the state, and when the message list has grown, looks for senders with no known contact
// and fetches them in the background. The messages appear without waiting for the names.
void ChatRoomCubit::emitState(ChatRoomState next) {
    std::vector<std::int64_t> missing;
    // Compared before the emit, while state() is still the previous state. The scan over the
    // messages is skipped when the list did not get longer.
    if (next.messages.size() > state().messages.size()) {
        std::set<std::int64_t> known;
        for (const IndividualEntity& contact : next.allRelatedContacts) {
            known.insert(contact.orvoId);
        }
        for (const ChatMessageItem& item : next.messages) {
            const std::int64_t sender = messageOf(item).senderOrvoId;
            // The insert both tests and remembers, so a stranger with five messages is asked for
            // once.
            if (known.insert(sender).second) {
                missing.push_back(sender);
            }
        }
    }
    emit(std::move(next));
    if (!missing.empty() && !isClosed()) {
        // The merge that follows the fetch leaves the messages alone, so it does not set off
        // another scan.
        runDetached(fetchMissingContacts(std::move(missing)),
                    QStringLiteral("Error while loading message senders"));
    }
}

Task<> ChatRoomCubit::fetchMissingContacts(std::vector<std::int64_t> ids) {
    const std::vector<IndividualEntity> found =
        co_await ContactResolver::getIndividualsByOrvoId(std::move(ids));
    if (!isClosed()) {
        mergeRelatedContacts(found);
    }
}

Task<> ChatRoomCubit::load(std::optional<ChatMessageEntity> fromChatMessage) {
    // A conversation still being created has nothing to follow or fetch: it reports success and
    // stops here.
    if (state().conversationStatus() == ChatRoomStatus::initial) {
        AppLog::info(QStringLiteral("Prevent loading conversation data, conversation is being created"));
        emitChanges({.status = StateStatus::success});
        co_return;
    }
    // Copied, because the state can be replaced while this coroutine is suspended.
    const QString uuid = state().conversation.uuid;
    AppLog::info(QStringLiteral("Start loading chat room ") + uuid);
    emitChanges({.status = StateStatus::request});
    const bool prepared =
        co_await prepareContact(state().conversation.contactOrvoId, state().conversation.contactType);
    if (isClosed()) {
        co_return;
    }
    // The failure state is already out, emitted by prepareContact(). Members fetched before the
    // failure are still handed over for storing.
    if (!prepared) {
        storeFetchedMembers();
        AppLog::error(QStringLiteral("Aborted opening conversation ") + uuid +
                      QStringLiteral(". Contact load failed"));
        co_return;
    }
    // The counts read every message of the conversation's index: they follow the first
    // page instead of queueing ahead of it on the database's worker.
    m_countsAfterFirstPage = true;
    // Must come after the flag is set, otherwise the counts would be subscribed at once.
    subscribeToStreams();
    // The contact can be shown now, but no messages are there yet. The raised request flag keeps
    // getMessageIndex() waiting until the first page arrives.
    emitChanges({.status = StateStatus::success, .isDataRequested = true});
    std::optional<ChatMessageEntity> anchor = std::move(fromChatMessage);
    // Without a given message the room opens at the first unread one. When there is none, or the
    // search fails, the request below falls back to the newest page.
    if (!anchor) {
        try {
            anchor = co_await ChatRepository::findFirstUnreadMessage(uuid, state().user.orvoId);
        } catch (...) {
            AppLog::warn(QStringLiteral("Error while finding the first unread message"),
                         std::current_exception());
        }
        if (isClosed()) {
            co_return;
        }
    }
    if (anchor) {
        emitChanges({.scrollToMessage = toOptional(*anchor)});
    }
    // The opening's first page is fetched at once; only later requests are debounced.
    requestPage(true, anchor, true);
    runDetached(countOwnMessages(), QStringLiteral("Error finding user messages in the conversation"));
}

// Only raises the flag: a count of zero or a failed query leaves it as it was.
Task<> ChatRoomCubit::countOwnMessages() {
    try {
        const std::int64_t count = co_await ChatRepository::countAllMessagesByUserInConversation(
            state().user.orvoId, state().conversation.uuid);
        if (count > 0) {
            m_userSentMessage = true;
        }
    } catch (...) {
        AppLog::warn(QStringLiteral("Error finding user messages in the conversation"),
                     std::current_exception());
    }
}

// Puts the contact and its members into the state and returns true, or returns false after a
// failure or a close. A failure emits its own state first, so callers need not. A cached contact
// is used at once and refreshed afterwards in the background.
Task<bool> ChatRoomCubit::prepareContact(std::int64_t orvoId, OrvoContactType type) {
    std::optional<ContactEntity> contact;
    bool cached = false;
    try {
        if (const std::optional<ContactRow> row = co_await ContactResolver::getCachedContact(orvoId, type)) {
            contact = toContactEntity(*row);
            cached = true;
        } else {
            ContactLoadOptions options;
            options.loadReason = ContactLoadReason::openConversation;
            options.throwErrorAfterStoringFailedContact = true;
            const ContactRow loaded = co_await ContactResolver::loadContact(orvoId, type, options);
            contact = toContactEntity(loaded);
        }
        // An organization group can come without its members, so they are read separately before
        // the member check below depends on them.
        if (auto* org = std::get_if<OrganizationGroupEntity>(&*contact); org && org->members.empty()) {
            *org = co_await ContactsRepository::getMembersForOrgGroup(*org);
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        AppLog::error(QStringLiteral("Error while loading contact ") + QString::number(orvoId), error);
        if (!isClosed()) {
            emitChanges({.status = StateStatus::failure,
                         .statusDescriptor =
                             toOptional(failureDescriptor(isGroup(type) ? QStringLiteral("load_group_failed")
                                                                        : QStringLiteral("load_failure"),
                                                          error))});
        }
        co_return false;
    }
    if (isClosed()) {
        co_return false;
    }
    std::vector<IndividualEntity> members = co_await loadMembers(*contact);
    if (isClosed()) {
        co_return false;
    }
    if (const std::optional<std::vector<std::int64_t>> ids = groupMemberIds(*contact)) {
        // Compared as distinct ids, since loadMembers() returns one entry per id: a list of 7, 7,
        // 9 needs two members. Because loadMembers() answers a failure with an empty list, that
        // failure is caught here for a group.
        const std::set<std::int64_t> distinct(ids->begin(), ids->end());
        if (distinct.size() != members.size()) {
            AppLog::error(
                QStringLiteral("Conversation could not be opened. Unable to load all group members. QID: (") +
                QString::number(orvoId) + QLatin1Char(')'));
            emitChanges(
                {.status = StateStatus::failure,
                 .statusDescriptor = toOptional(failureDescriptor(
                     isGroup(type) ? QStringLiteral("group_absent_members") : QStringLiteral("load_failure"),
                     nullptr))});
            co_return false;
        }
    }
    // One state for the members and the contacts they add: each state with thousands of
    // members is copied, compared and drawn again.
    std::vector<IndividualEntity> related = withRelatedContacts(members);
    // The related contacts were computed first because this moves the members away.
    emitChanges({.memberContacts = std::move(members),
                 .allRelatedContacts = std::move(related),
                 .contact = *contact});
    if (cached) {
        AppLog::info(
            QStringLiteral("Loaded with cached group entity. Running update request in background to ensure "
                           "data is up to date."));
        ContactLoadOptions options;
        options.loadReason = ContactLoadReason::openConversation;
        options.forceLoad = true;
        options.useLastUpdatedAt = !ContactUtils::isServiceOrHardcodedContact(*contact);
        // The lambda captures nothing and takes its values as parameters: a coroutine keeps its
        // parameters in its own frame, while captures would vanish with the temporary lambda at
        // the end of this statement.
        runDetached(
            [](std::int64_t id, OrvoContactType kind, ContactLoadOptions o) -> Task<> {
                co_await ContactResolver::loadContact(id, kind, std::move(o));
            }(orvoId, type, options),
            QStringLiteral("Error while refreshing the conversation contact"));
    }
    co_return true;
}

// Returns the user and the other person for a single chat, or one entry per distinct member of a
// group. Stored members come from the database and only the rest are fetched. An error is logged
// and gives an empty list.
Task<std::vector<IndividualEntity>> ChatRoomCubit::loadMembers(ContactEntity contact) {
    try {
        if (std::holds_alternative<IndividualEntity>(contact)) {
            co_return co_await ContactResolver::getIndividualsByOrvoId(
                {state().user.orvoId, std::get<IndividualEntity>(contact).orvoId});
        }
        const std::optional<std::vector<std::int64_t>> listed = groupMemberIds(contact);
        if (!listed) {
            co_return std::vector<IndividualEntity>{};
        }
        // Drops repeated ids but keeps the listed order: 5, 3, 5 becomes 5, 3.
        std::vector<std::int64_t> ids;
        std::unordered_set<std::int64_t> distinct;
        for (const std::int64_t id : *listed) {
            if (distinct.insert(id).second) {
                ids.push_back(id);
            }
        }
        std::vector<IndividualEntity> members =
            co_await ContactsRepository::findAllIndividualsWithOrvoId(ids);
        if (members.size() < ids.size()) {
            // Removing the found members leaves the absent ids in the set. For ids 5, 3, 8 with
            // only 3 stored, 5 and 8 remain, and the walk over the ids below puts them in listed
            // order.
            for (const IndividualEntity& member : members) {
                distinct.erase(member.orvoId);
            }
            std::vector<std::int64_t> absent;
            for (const std::int64_t id : ids) {
                if (distinct.contains(id)) {
                    absent.push_back(id);
                }
            }
            ContactResolver::GroupMembers fetched =
                co_await ContactResolver::fetchGroupMembers(contactBaseOf(contact).orvoId, absent);
            members.insert(members.end(), std::make_move_iterator(fetched.members.begin()),
                           std::make_move_iterator(fetched.members.end()));
            // Kept aside until storeFetchedMembers() runs: after a message list arrives, when the
            // preparation ends, or at the close.
            m_unstoredMembers.insert(m_unstoredMembers.end(),
                                     std::make_move_iterator(fetched.unstored.begin()),
                                     std::make_move_iterator(fetched.unstored.end()));
        }
        co_return members;
    } catch (...) {
        AppLog::warn(QStringLiteral("Error during loading members for conversation ") +
                         state().conversation.uuid,
                     std::current_exception());
    }
    co_return std::vector<IndividualEntity>{};
}

void ChatRoomCubit::mergeRelatedContacts(const std::vector<IndividualEntity>& contacts) {
    emitChanges({.allRelatedContacts = withRelatedContacts(contacts)});
}

// Returns the related contacts with the new ones appended, and emits nothing, so that a caller can
// combine the result with other changes. An id already present keeps its old entry and place: 1, 2
// merged with 2, 3 gives 1, 2, 3.
std::vector<IndividualEntity>
ChatRoomCubit::withRelatedContacts(const std::vector<IndividualEntity>& contacts) const {
    std::vector<IndividualEntity> merged = state().allRelatedContacts;
    std::unordered_set<std::int64_t> known;
    known.reserve(merged.size() + contacts.size());
    for (const IndividualEntity& contact : merged) {
        known.insert(contact.orvoId);
    }
    for (const IndividualEntity& contact : contacts) {
        if (known.insert(contact.orvoId).second) {
            merged.push_back(contact);
        }
    }
    return merged;
}

void ChatRoomCubit::storeFetchedMembers() {
    // Taking the list out leaves it empty, so repeated calls do not hand the same members over
    // twice.
    ContactResolver::storeMembers(std::exchange(m_unstoredMembers, {}));
}

// Called on opening and again after a change of counterpart. The old subscriptions are cancelled
// first, so updates of the previous contact stop arriving.
void ChatRoomCubit::subscribeToStreams() {
    m_conversationSubscription.cancel();
    m_contactSubscription.cancel();
    // While the first page is pending, the counts are left to handleMessages().
    if (!m_countsAfterFirstPage) {
        subscribeToCounts();
    }
    const QString uuid = state().conversation.uuid;
    try {
        m_conversationSubscription = ChatRepository::streamConversationByUuid(uuid).listen(
            [this](const std::optional<ConversationEntity>& row) { handleConversationRow(row); });
        if (!state().contact) {
            AppLog::warn(QStringLiteral("Cannot subscribe to contact updates, contact is not set."));
            return;
        }
        m_contactSubscription = ContactsRepository::streamContact(contactBaseOf(*state().contact), true)
                                    .listen([this](const std::optional<ContactEntity>& contact) {
                                        if (contact) {
                                            // Handling an update may need to load members, so it
                                            // runs as a coroutine of its own.
                                            runDetached(handleContactUpdate(*contact),
                                                        QStringLiteral("Error on contact update handling"));
                                        }
                                    });
    } catch (...) {
        AppLog::warn(QStringLiteral("Cannot follow the conversation"), std::current_exception());
    }
}

void ChatRoomCubit::subscribeToCounts() {
    // Cleared first, so that later message deliveries do not subscribe again.
    m_countsAfterFirstPage = false;
    m_unreadSubscription.cancel();
    m_unprocessedSubscription.cancel();
    const QString uuid = state().conversation.uuid;
    try {
        m_unreadSubscription =
            ChatRepository::streamCountUnreadMessagesByConversationUuid(uuid, state().user.orvoId)
                .listen([this](const std::int64_t& count) { emitChanges({.unreadAmount = count}); });
        m_unprocessedSubscription = ChatRepository::streamUnprocessedMessagesCount(uuid).listen(
            [this](const std::int64_t& count) { emitChanges({.unprocessedAmount = count}); });
    } catch (...) {
        AppLog::warn(QStringLiteral("Cannot follow the conversation's counts"), std::current_exception());
    }
}

// Sorts a new conversation row into one of four cases: deleted, arriving during a counterpart
// change, naming another counterpart, or an ordinary update.
void ChatRoomCubit::handleConversationRow(const std::optional<ConversationEntity>& row) {
    if (!row) {
        return;
    }
    // Reported to the owner only; the state keeps the last row from before the deletion.
    if (row->status == ConversationStatus::deleted) {
        if (m_onConversationDeleted) {
            m_onConversationDeleted();
        }
        return;
    }
    if (m_changingCounterpart) {
        // The change under way ends on the newest row: a slower load of an older counterpart
        // would otherwise land last.
        m_nextRow = *row;
        return;
    }
    if (row->contactOrvoId != state().conversation.contactOrvoId) {
        // Set before the coroutine starts, so that rows arriving while it runs are parked in
        // m_nextRow.
        m_changingCounterpart = true;
        runDetached(handleConversationContactChange(*row),
                    QStringLiteral("Conversation contact loading failed"));
        return;
    }
    emitChanges({.conversation = *row});
}

// Loads the new counterpart, then repeats for the newest row parked meanwhile, until none is left
// or the parked row names the counterpart already shown.
Task<> ChatRoomCubit::handleConversationContactChange(ConversationEntity row) {
    struct Done {
        bool& changing;
        // Clears the flag on every way out of the coroutine; if it stayed set, later rows would be
        // parked and not shown.
        ~Done() { changing = false; }
    } done{m_changingCounterpart};
    for (;;) {
        AppLog::info(
            QStringLiteral("Conversation contact changed. Loading contact and re-subscribing to streams"));
        try {
            const bool prepared = co_await prepareContact(row.contactOrvoId, row.contactType);
            storeFetchedMembers();
            if (isClosed()) {
                co_return;
            }
            // Emitted even when the preparation failed: the state then names the new counterpart,
            // so the next row with the same one does not start another load.
            emitChanges({.conversation = row});
            if (prepared) {
                subscribeToStreams();
            }
        } catch (...) {
            AppLog::warn(QStringLiteral("Conversation contact loading failed"), std::current_exception());
            if (!isClosed()) {
                emitChanges({.conversation = row});
            }
        }
        if (isClosed()) {
            co_return;
        }
        // Only the latest parked row is left. If the change was to contact 12, and rows for 15 and
        // then 12 arrived meanwhile, the last one is emitted without another load.
        std::optional<ConversationEntity> next = std::exchange(m_nextRow, std::nullopt);
        if (!next) {
            co_return;
        }
        if (next->contactOrvoId == state().conversation.contactOrvoId) {
            emitChanges({.conversation = *next});
            co_return;
        }
        row = std::move(*next);
    }
}

// Takes a new version of the contact. If the set of group members differs, the members are loaded
// and published together with it; otherwise only the contact changes.
Task<> ChatRoomCubit::handleContactUpdate(ContactEntity contact) {
    // An update that waits for its members can resolve after a newer one: only the newest emits.
    const int update = ++m_contactUpdates;
    try {
        const std::optional<std::vector<std::int64_t>> newIds = groupMemberIds(contact);
        const std::optional<std::vector<std::int64_t>> oldIds =
            state().contact ? groupMemberIds(*state().contact) : std::nullopt;
        if (newIds && oldIds) {
            const std::set<std::int64_t> before(oldIds->begin(), oldIds->end());
            const std::set<std::int64_t> after(newIds->begin(), newIds->end());
            // Compared as sets, so a new order or a repeated id does not count as a change.
            if (before != after) {
                std::vector<IndividualEntity> members;
                // An organization group brings its members along, a messaging group's are resolved
                // by id, and other groups' are requested from the contacts API.
                if (const auto* org = std::get_if<OrganizationGroupEntity>(&contact)) {
                    members = org->members;
                } else if (std::holds_alternative<MessagingGroupEntity>(contact)) {
                    members = co_await ContactResolver::getIndividualsByOrvoId(*newIds);
                } else {
                    for (const Json& map : co_await ContactsAPI::getMembers(contactBaseOf(contact).orvoId)) {
                        members.push_back(IndividualEntity::fromMap(map));
                    }
                }
                // Loading the members may have suspended, so a close or a newer update is checked
                // for before anything is emitted.
                if (isClosed() || update != m_contactUpdates) {
                    co_return;
                }
                // With the row: a group whose equality leaves its members out would
                // otherwise keep its old member list in the state.
                emitChanges({.memberContacts = members, .contact = contact});
                mergeRelatedContacts(members);
            }
        }
    } catch (...) {
        AppLog::warn(QStringLiteral("Error on contact update handling"), std::current_exception());
    }
    // Also reached after a failed member load: the new contact is then shown with the member
    // contacts already in the state.
    if (!isClosed() && update == m_contactUpdates) {
        emitChanges({.contact = contact});
    }
}

void ChatRoomCubit::loadNextPage(bool isReset, std::optional<ChatMessageEntity> fromChatMessage) {
    requestPage(isReset, std::move(fromChatMessage), false);
}

// Serves three requests: a jump to a message's time, a reset to page one, and the next older page.
// The request flag is raised before the debounce delay, so a waiter sees the request as pending
// from the start.
void ChatRoomCubit::requestPage(bool isReset, std::optional<ChatMessageEntity> from, bool immediate) {
    if (isReset && from) {
        emitChanges({.isDataRequested = true});
        // The time the server received the message, or the device's own when the server time is
        // missing.
        const QDateTime time = from->serverReceivedAt.value_or(from->deviceReceivedAt);
        const auto fetch = [this, time] {
            // A debounced fetch that comes due after the close finds nothing to do.
            if (isClosed()) {
                return;
            }
            runDetached(fetchByTimestamp(time), QStringLiteral("Error while loading messages"));
        };
        if (immediate) {
            fetch();
        } else {
            debounce(DebounceKey::named("fetchByTimestamp"), fetch, kFetchDebounce);
        }
        return;
    }
    const ChatRoomState& current = state();
    // Fewer messages than the loaded pages can hold means the last page came back short, so there
    // is nothing older to ask for. With two pages loaded, that is fewer than 2 * kPageSize
    // messages.
    if (!isReset &&
        std::int64_t(current.messages.size()) <
            std::int64_t(current.pagesLoaded) * ChatRoomState::kPageSize &&
        !current.isDataRequested) {
        return;
    }
    emitChanges({.isDataRequested = true});
    const int page = isReset ? 1 : state().pagesLoaded + 1;
    if (immediate) {
        fetchByPage(page);
    } else {
        debounce(
            DebounceKey::named("fetchByPage"), [this, page] { fetchByPage(page); }, kFetchDebounce);
    }
}

// Extends a filled window by an older page. For page one or an empty window it starts over with a
// single query for the whole window.
void ChatRoomCubit::fetchByPage(int page) {
    // A debounced fetch that comes due after the close finds nothing to do.
    if (isClosed()) {
        return;
    }
    if (page > 1 && !state().messages.empty()) {
        runDetached(fetchOlderPage(page, ++m_fetchGeneration),
                    QStringLiteral("Error while loading messages"));
        return;
    }
    // Starting over drops the older pages and raises the generation, so that an older page still
    // being read is discarded when it arrives.
    m_messagesSubscription.cancel();
    m_older.clear();
    ++m_fetchGeneration;
    ChatMessagesQuery query;
    query.byConversationUuid = state().conversation.uuid;
    query.limit = std::int64_t(page) * ChatRoomState::kPageSize;
    try {
        m_messagesSubscription = ChatRepository::streamChatMessages(query).listen(
            [this, page](const std::vector<ChatMessageItem>& messages) { handleMessages(messages, page); });
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while loading messages"), std::current_exception());
    }
}

// Adds one older page below the loaded messages: it reads the rows once, publishes them, then
// follows exactly that range for later changes.
Task<> ChatRoomCubit::fetchOlderPage(int page, int generation) {
    const QString uuid = state().conversation.uuid;
    if (!m_junction && m_newest && !m_newest->empty()) {
        // From now on the newest window is bounded by its oldest row instead of a count,
        // so rows pushed down by arrivals stay in it rather than fall between the pages.
        m_junction = ChatMessageKey::of(messageOf(m_newest->back()));
        ChatMessagesQuery newest;
        newest.byConversationUuid = uuid;
        newest.atOrNewerThan = m_junction;
        m_messagesSubscription.cancel();
        m_messagesSubscription = ChatRepository::streamChatMessages(newest).listen(
            [this](const std::vector<ChatMessageItem>& messages) { handleNewest(messages); });
    }
    // Counted from what is loaded, not a fixed page. With S for the page size, five new arrivals
    // on top of two full pages leave S - 5 rows to fetch for page three.
    const std::int64_t wanted =
        std::int64_t(page) * ChatRoomState::kPageSize - std::int64_t(state().messages.size());
    // Enough messages are loaded already, or there is no newest part to continue from: only the
    // page number moves on.
    if (wanted <= 0 || !m_junction) {
        emitChanges({.isDataRequested = false, .pagesLoaded = page});
        co_return;
    }
    // The pages' ranges meet: each reaches up to the oldest row of the page above it.
    const ChatMessageKey above = m_older.empty() ? *m_junction : m_older.back().oldest;
    ChatMessagesQuery older;
    older.byConversationUuid = uuid;
    older.olderThan = above;
    older.limit = wanted;
    std::vector<ChatMessageItem> rows;
    try {
        rows = co_await ChatRepository::chatMessages(older);
    } catch (...) {
        // After a newer request the flag belongs to that one and must stay raised.
        if (generation == m_fetchGeneration) {
            emitChanges({.isDataRequested = false});
        }
        throw;
    }
    // A reset or a later page started meanwhile: this page is already out of date.
    if (isClosed() || generation != m_fetchGeneration) {
        co_return;
    }
    // The history ends here. The higher page number makes the length check in requestPage() turn
    // down further requests.
    if (rows.empty()) {
        emitChanges({.isDataRequested = false, .pagesLoaded = page});
        co_return;
    }
    // Read before the rows are moved into the page below.
    const ChatMessageKey oldest = ChatMessageKey::of(messageOf(rows.back()));
    // The listener finds its page by this position, which holds because pages are only appended or
    // cleared together.
    const std::size_t index = m_older.size();
    m_older.push_back(OlderPage{std::make_shared<const ChatMessageList::Items>(std::move(rows)), oldest, {}});
    publishMessages({.isDataRequested = false, .pagesLoaded = page});
    // Bounded by keys at both ends instead of a count. With keys as plain numbers, a page below
    // 100 whose oldest row is 50 follows 50 to 99, and the next page starts below 50.
    ChatMessagesQuery range;
    range.byConversationUuid = uuid;
    range.olderThan = above;
    range.atOrNewerThan = oldest;
    try {
        LiveQuery<std::vector<ChatMessageItem>> live = ChatRepository::streamChatMessages(range);
        live.setMinimumInterval(kOlderPageInterval);
        m_older[index].live = live.listen(
            [this, index](const std::vector<ChatMessageItem>& messages) { handleOlder(index, messages); });
    } catch (...) {
        // The page stays on show, only without later updates.
        AppLog::warn(QStringLiteral("Cannot follow an older page of messages"), std::current_exception());
    }
}

// Replaces the window with the messages around a point in time. The old query is cancelled before
// the wait, and the new generation outdates fetches already running.
Task<> ChatRoomCubit::fetchByTimestamp(QDateTime time) {
    m_messagesSubscription.cancel();
    m_older.clear();
    const int generation = ++m_fetchGeneration;
    LiveQuery<std::vector<ChatMessageItem>> query =
        co_await ChatRepository::streamByConversationAndMessageServerReceivedAt(state().conversation.uuid,
                                                                                time);
    // A later fetch started meanwhile: this one's list is already out of date.
    if (generation != m_fetchGeneration || isClosed()) {
        co_return;
    }
    m_messagesSubscription = query.listen(
        [this](const std::vector<ChatMessageItem>& messages) { handleMessages(messages, std::nullopt); });
}

// Takes a complete window from a single query, which replaces the newest part and clears the older
// pages and the junction between them.
void ChatRoomCubit::handleMessages(const std::vector<ChatMessageItem>& messages, std::optional<int> page) {
    if (isClosed()) {
        m_messagesSubscription.cancel();
        return;
    }
    m_older.clear();
    m_junction.reset();
    m_newest = std::make_shared<const ChatMessageList::Items>(messages);
    // A window fetched by time has no page number, so it is derived by whole division: two and a
    // half pages of messages count as 2. Being rounded down, it does not trip the length check in
    // requestPage().
    publishMessages({.isDataRequested = false,
                     .pagesLoaded = page.value_or(int(messages.size()) / ChatRoomState::kPageSize)});
    if (m_countsAfterFirstPage) {
        subscribeToCounts();
    }
    // Members fetched for the opening are handed over only now, behind the first messages.
    storeFetchedMembers();
}

void ChatRoomCubit::handleNewest(const std::vector<ChatMessageItem>& messages) {
    if (takeWindowPart(m_newest, messages, isClosed(), m_messagesSubscription)) {
        publishMessages({});
    }
}

void ChatRoomCubit::handleOlder(std::size_t page, const std::vector<ChatMessageItem>& messages) {
    // A reset may have cleared the pages since this query was set up, so the position is checked
    // first.
    if (page < m_older.size() &&
        takeWindowPart(m_older[page].rows, messages, isClosed(), m_older[page].live)) {
        publishMessages({});
    }
}

// Joins the parts newest first and emits them with the given changes. Unchanged parts are passed
// on as the same page objects, which the list comparison can skip without reading them. A missing
// newest part is dropped by ofPages().
void ChatRoomCubit::publishMessages(ChatRoomState::Changes changes) {
    std::vector<ChatMessageList::Page> pages;
    pages.reserve(1 + m_older.size());
    pages.push_back(m_newest);
    for (const OlderPage& older : m_older) {
        pages.push_back(older.rows);
    }
    changes.messages = ChatMessageList::ofPages(std::move(pages));
    emitChanges(std::move(changes));
}

// Suspends until a state meets the condition, or until the close. Callers must check isClosed()
// afterwards, because being resumed does not prove that the condition holds.
Task<> ChatRoomCubit::waitForState(std::function<bool(const ChatRoomState&)> holds) {
    if (holds(state())) {
        co_return;
    }
    Completion<> reached;
    // Kept here as well, so that close() can complete it when no further state will come.
    m_waiters.push_back(reached);
    Subscription watching = listen([reached, holds](const ChatRoomState& next) mutable {
        if (holds(next)) {
            reached.complete();
        }
    });
    co_await reached;
}

// Returns the position of a message in the loaded list, loading the part of the history around it
// if needed. The result is -1 when the message is not stored, the room closes, or the loaded
// window does not contain it.
Task<int> ChatRoomCubit::getMessageIndex(QString uuid) {
    const int loaded = indexOfMessage(state().messages, uuid);
    if (loaded >= 0) {
        co_return loaded;
    }
    const std::optional<ChatMessageEntity> stored = co_await ChatRepository::getMessageByUuid(uuid);
    if (!stored || isClosed()) {
        co_return -1;
    }
    const auto settled = [](const ChatRoomState& s) {
        return s.status == StateStatus::success && !s.isDataRequested;
    };
    // A request already under way must finish first; otherwise its arrival could be taken for the
    // end of the one made below.
    if (state().isDataRequested) {
        co_await waitForState(settled);
        if (isClosed()) {
            co_return -1;
        }
    }
    loadNextPage(true, *stored);
    // The request above has already raised its flag, so this cannot be satisfied by the state from
    // before the jump.
    co_await waitForState([settled](const ChatRoomState& s) { return settled(s) && !s.messages.empty(); });
    if (isClosed()) {
        co_return -1;
    }
    co_return indexOfMessage(state().messages, uuid);
}

// Shuts the room in a fixed order: hand over fetched members, stop the queries, empty the lists,
// then close the base and wake the waiters.
UnscopedTask<> ChatRoomCubit::close() {
    storeFetchedMembers();
    m_messagesSubscription.cancel();
    m_older.clear();
    m_conversationSubscription.cancel();
    m_contactSubscription.cancel();
    m_unreadSubscription.cancel();
    m_unprocessedSubscription.cancel();
    // Emitted before the base closes, while the state can still change, so the closed holder no
    // longer keeps the messages and contacts.
    emitChanges({.messages = std::vector<ChatMessageItem>{},
                 .memberContacts = std::vector<IndividualEntity>{},
                 .allRelatedContacts = std::vector<IndividualEntity>{}});
    m_userSettings.cancel();
    // Started first, so the holder counts as closed and takes no new work; then whoever
    // waits for a state that can no longer come resumes (and finds the holder closed), and
    // the close's wait for the running coroutines ends.
    Task<> closing = Cubit<ChatRoomState>::close();
    // The list is taken out before the loop, so a resumed waiter cannot alter what is being
    // walked.
    for (Completion<>& waiter : std::exchange(m_waiters, {})) {
        waiter.complete();
    }
    co_await std::move(closing);
}

} // namespace orvo
