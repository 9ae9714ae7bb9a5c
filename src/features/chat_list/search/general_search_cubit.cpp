/*
 * Runs the text searches behind a search screen and publishes their hits as one state. A public
 * search call puts its term into the state at once, takes a new run number and, after a debounce,
 * starts a coroutine that queries the repositories one after another. The coroutine then
 * subscribes to the views of the conversations it hit and emits hits and status together; the
 * views arrive through that subscription. The run number and the state's term are shared by the
 * runs and decide whether a run goes on querying and whether it may publish.
 */
#include "features/chat_list/search/general_search_cubit.h"

#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"

#include <QSet>

namespace orvo {

namespace {

// Takes the vector by value and moves its elements out: a caller with a temporary pays for no
// copy, one with a const reference pays for one.
template <typename T> QList<T> toList(std::vector<T> items) {
    return QList<T>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
}

// The inner braces fill the message and the term it was found with; the last value is the
// conversation's uuid, by which the result list later looks up the view to show.
QList<MessageHit> messageHits(const std::vector<ChatMessageEntity>& messages, const QString& term) {
    QList<MessageHit> hits;
    for (const ChatMessageEntity& m : messages) {
        hits.append(MessageHit{{m, term}, m.conversationUuid});
    }
    return hits;
}

QList<SubjectHit> subjectHits(const std::vector<ConversationEntity>& conversations, const QString& term) {
    QList<SubjectHit> hits;
    for (const ConversationEntity& c : conversations) {
        hits.append(SubjectHit{{c, term}, c.uuid});
    }
    return hits;
}

QList<ParticipantHit> participantHits(const std::vector<ConversationView>& views, const QString& term) {
    QList<ParticipantHit> hits;
    for (const ConversationView& v : views) {
        hits.append(ParticipantHit{{v, term}, v.uuid});
    }
    return hits;
}

// Contact hits carry no conversation uuid, so they add nothing to the conversations whose views
// are watched.
QList<ContactHit> contactHits(const std::vector<IndividualEntity>& contacts, const QString& term) {
    return ContactHit::listFromItems(toList(contacts), term);
}

// The hits' conversations in first-seen order, each once: a broad term has thousands of
// hits, which a search of the list for each would compare pairwise.
struct HitConversations {
    QStringList uuids;
    QSet<QString> seen;
};

// The set answers the membership test and the list keeps the order: c1, c2, c1 leaves c1, c2.
void addUuids(HitConversations& hits, const QString& uuid) {
    if (!hits.seen.contains(uuid)) {
        hits.seen.insert(uuid);
        hits.uuids.append(uuid);
    }
}

// Fixed texts: neither the search term nor the text of a hit is put into them.
const QString kMessageError = QStringLiteral("Error while general search for ChatMessageEntity");
const QString kSubjectError = QStringLiteral("Error while general search for ConversationEntity");
const QString kContactError = QStringLiteral("Error while general search for Contact");
const QString kParticipantError = QStringLiteral("Error while searching conversations by contact name");

} // namespace

GeneralSearchCubit::GeneralSearchCubit()
    : SensitiveCubit<GeneralSearchState>(GeneralSearchState{}) {}

GeneralSearchCubit::~GeneralSearchCubit() = default;

// Rebuilds the list of sections from nothing, so a section whose flag is false is dropped. An
// absent participant flag leaves the stored one as it was. This starts no search; the next run
// picks the settings up.
void GeneralSearchCubit::updateSearchSettings(bool contacts, bool conversationContacts, bool messages,
                                              bool subjects,
                                              std::optional<bool> searchAmongConversationParticipants) {
    GeneralSearchState next = state();
    next.searchSections.clear();
    if (messages) {
        next.searchSections.append(SearchSection::messages);
    }
    if (subjects) {
        next.searchSections.append(SearchSection::subjects);
    }
    if (contacts) {
        next.searchSections.append(SearchSection::contacts);
    }
    if (conversationContacts) {
        next.searchSections.append(SearchSection::conversationContacts);
    }
    if (searchAmongConversationParticipants) {
        next.searchAmongConversationParticipants = *searchAmongConversationParticipants;
    }
    emit(std::move(next));
}

// The term and the request status go out before the debounce, so the screen shows loading from the
// first keystroke. Raising the number here, too, means that a run still in flight is overtaken at
// once and not only when its successor starts.
GeneralSearchCubit::Run GeneralSearchCubit::startRequest(const QString& term) {
    GeneralSearchState next = state();
    next.status = StateStatus::request;
    next.search = term;
    emit(std::move(next));
    return Run{++m_runNumber, term};
}

void GeneralSearchCubit::searchAll(std::int64_t orvoId, QString search, bool archivedConversationsSearch) {
    const Run request = startRequest(search);
    // The request is captured by value, with the number it got when it was made. The cubit can be
    // closed while the debounce is pending, hence the test before a run is started.
    debounce(DebounceKey::named("searchAll"), [this, request, orvoId, archivedConversationsSearch] {
        if (isClosed()) {
            return;
        }
        // The run compares its trimmed term with the state's term.
        runDetached(
            runSearchAll(Run{request.number, request.term.trimmed()}, orvoId, archivedConversationsSearch),
            QStringLiteral("The conversation search failed"));
    });
}

void GeneralSearchCubit::searchAllForOrvoId(QString search, std::optional<std::vector<std::int64_t>> members,
                                            std::int64_t orvoId) {
    const Run request = startRequest(search);
    // The term is passed on unchanged here, so the run compares the same text that startRequest
    // put into the state.
    debounce(DebounceKey::named("searchAllForOrvoId"), [this, request, orvoId, members] {
        if (isClosed()) {
            return;
        }
        runDetached(runSearchForOrvoId(request, orvoId, members),
                    QStringLiteral("The contact's conversation search failed"));
    });
}

void GeneralSearchCubit::searchAllByConversation(QString search, QString convUuid,
                                                 std::optional<std::vector<std::int64_t>> members) {
    const Run request = startRequest(search);
    debounce(DebounceKey::named("searchAllByConversation"), [this, request, convUuid, members] {
        if (isClosed()) {
            return;
        }
        runDetached(runSearchByConversation(request, convUuid, members),
                    QStringLiteral("The in-conversation search failed"));
    });
}

// Without a hook this finishes without waiting for anything, so the runs can await it
// unconditionally.
Task<> GeneralSearchCubit::holdAfterMessages() {
    if (afterMessagesHookForTesting) {
        co_await afterMessagesHookForTesting();
    }
}

// Queries messages, subjects, participants and contacts in that order, each only if its section is
// switched on. The conversations to watch are collected in the same order, so those with message
// hits come first.
Task<> GeneralSearchCubit::runSearchAll(Run run, std::int64_t orvoId, bool archived) {
    ++m_runsStarted;
    // A copy from the start of the run: sections switched while a query is awaited do not change
    // which ones this run searches.
    const GeneralSearchState settings = state();
    HitConversations uuids;
    std::vector<ChatMessageEntity> messages;
    std::vector<ConversationEntity> subjects;
    std::vector<ConversationView> participants;
    std::vector<IndividualEntity> contacts;
    if (settings.searchMessages()) {
        try {
            messages = co_await ChatRepository::searchChatMessagesByMessage(run.term, std::nullopt, archived);
        } catch (...) {
            // A failed query is logged and leaves its vector empty, so one failing section shows
            // no hits while the others still deliver theirs.
            AppLog::error(kMessageError, std::current_exception());
        }
        // The cubit may have been closed while the query was awaited, so the run stops before it
        // queries or emits again.
        if (isClosed()) {
            co_return;
        }
        for (const ChatMessageEntity& m : messages) {
            addUuids(uuids, m.conversationUuid);
        }
    }
    co_await holdAfterMessages();
    if (isClosed()) {
        co_return;
    }
    // A query under way is not cancelled when the term changes; the run merely skips the ones that
    // are still to come.
    if (settings.searchSubjects() && isCurrent(run)) {
        try {
            subjects =
                co_await ChatRepository::searchConversationsBySubject(run.term, std::nullopt, archived);
        } catch (...) {
            AppLog::error(kSubjectError, std::current_exception());
        }
        if (isClosed()) {
            co_return;
        }
        for (const ConversationEntity& c : subjects) {
            addUuids(uuids, c.uuid);
        }
    }
    if (settings.searchConversationContacts() && isCurrent(run)) {
        try {
            participants = co_await ChatRepository::searchConversationsByContact(
                run.term, archived, state().searchAmongConversationParticipants);
        } catch (...) {
            AppLog::warn(kParticipantError, std::current_exception());
        }
        if (isClosed()) {
            co_return;
        }
        for (const ConversationView& v : participants) {
            addUuids(uuids, v.uuid);
        }
    }
    // Read once before the contacts query and used again for the status. A new request during that
    // query also raises the run number, which the isNewest test below catches.
    const bool current = isCurrent(run);
    if (settings.searchContacts() && current) {
        try {
            if (archived) {
                contacts =
                    co_await ContactsRepository::searchContactsInArchivedConversations(run.term, orvoId);
            } else {
                contacts = co_await ContactsRepository::searchContacts(run.term, orvoId);
            }
        } catch (...) {
            AppLog::error(kContactError, std::current_exception());
        }
        if (isClosed()) {
            co_return;
        }
    }
    // The term alone cannot tell runs apart. With "ab", "abc" and "ab" typed in turn as runs 1, 2
    // and 3, a late run 1 matches the state's term again, but its number is no longer the newest,
    // so it publishes nothing.
    if (!isNewest(run)) {
        co_return;
    }
    subscribeToConversationViews(uuids.uuids);
    // Read after subscribing, so views the subscription may already have put into the state are
    // kept and not overwritten by an older copy.
    GeneralSearchState next = state();
    next.status = current ? StateStatus::success : StateStatus::request;
    next.resultsByMessage = messageHits(messages, run.term);
    next.resultsBySubject = subjectHits(subjects, run.term);
    next.resultsByConversationContacts = participantHits(participants, run.term);
    next.resultsByContacts = contactHits(contacts, run.term);
    emit(std::move(next));
}

// The search for one contact: subjects come first, then messages, which are searched whatever the
// section settings say. Hits by conversation contacts are not part of this search, and their list
// in the state is left as it is.
Task<> GeneralSearchCubit::runSearchForOrvoId(Run run, std::int64_t orvoId,
                                              std::optional<std::vector<std::int64_t>> members) {
    ++m_runsStarted;
    const GeneralSearchState settings = state();
    HitConversations uuids;
    std::vector<ConversationEntity> subjects;
    std::vector<ChatMessageEntity> messages;
    std::vector<IndividualEntity> contacts;
    if (settings.searchSubjects()) {
        try {
            subjects = co_await ChatRepository::searchConversationsBySubject(run.term, orvoId);
        } catch (...) {
            AppLog::error(kSubjectError, std::current_exception());
        }
        if (isClosed()) {
            co_return;
        }
        for (const ConversationEntity& c : subjects) {
            addUuids(uuids, c.uuid);
        }
    }
    if (isCurrent(run)) {
        try {
            messages = co_await ChatRepository::searchChatMessagesByMessage(run.term, orvoId);
        } catch (...) {
            AppLog::error(kMessageError, std::current_exception());
        }
        if (isClosed()) {
            co_return;
        }
        for (const ChatMessageEntity& m : messages) {
            addUuids(uuids, m.conversationUuid);
        }
    }
    co_await holdAfterMessages();
    if (isClosed()) {
        co_return;
    }
    const bool current = isCurrent(run);
    // Contacts are looked for only among the given members; without a member list the section
    // stays empty.
    if (settings.searchContacts() && members && current) {
        try {
            contacts = co_await ContactsRepository::searchContactsFromOrvoIds(run.term, *members);
        } catch (...) {
            AppLog::error(kContactError, std::current_exception());
        }
        if (isClosed()) {
            co_return;
        }
    }
    if (!isNewest(run)) {
        co_return;
    }
    subscribeToConversationViews(uuids.uuids);
    GeneralSearchState next = state();
    next.status = current ? StateStatus::success : StateStatus::request;
    next.resultsBySubject = subjectHits(subjects, run.term);
    next.resultsByMessage = messageHits(messages, run.term);
    next.resultsByContacts = contactHits(contacts, run.term);
    emit(std::move(next));
}

// The search within one conversation. It replaces only the message and contact hits; the other
// lists in the state keep what they held.
Task<> GeneralSearchCubit::runSearchByConversation(Run run, QString convUuid,
                                                   std::optional<std::vector<std::int64_t>> members) {
    ++m_runsStarted;
    const GeneralSearchState settings = state();
    std::vector<ChatMessageEntity> messages;
    std::vector<IndividualEntity> contacts;
    try {
        messages = co_await ChatRepository::searchChatMessagesByConversation(run.term, convUuid);
    } catch (...) {
        AppLog::error(kMessageError, std::current_exception());
    }
    if (isClosed()) {
        co_return;
    }
    co_await holdAfterMessages();
    if (isClosed()) {
        co_return;
    }
    const bool current = isCurrent(run);
    if (settings.searchContacts() && members && current) {
        try {
            contacts = co_await ContactsRepository::searchContactsFromOrvoIds(run.term, *members);
        } catch (...) {
            AppLog::error(kContactError, std::current_exception());
        }
        if (isClosed()) {
            co_return;
        }
    }
    if (!isNewest(run)) {
        co_return;
    }
    // The one view needed is known beforehand, so it is watched even when the search found
    // nothing.
    subscribeToConversationViews(QStringList{convUuid});
    GeneralSearchState next = state();
    next.status = current ? StateStatus::success : StateStatus::request;
    next.resultsByMessage = messageHits(messages, run.term);
    next.resultsByContacts = contactHits(contacts, run.term);
    emit(std::move(next));
}

void GeneralSearchCubit::subscribeToConversationViews(const QStringList& uuids) {
    // The old subscription ends first, so views of the previous hits cannot arrive after the new
    // ones and replace them.
    m_views.cancel();
    try {
        m_views = ChatRepository::streamConversationViews(uuids).listen(
            [this](const std::vector<ConversationView>& views) {
                // The state is read anew for each delivery, so only the views are replaced and
                // hits or settings emitted in between survive.
                GeneralSearchState next = state();
                next.relatedConversationViews = toList(views);
                emit(std::move(next));
            });
    } catch (...) {
        // If the subscription cannot be set up, the run still goes on and emits its hits, without
        // fresh views for them.
        AppLog::error(QStringLiteral("Watching the views of the search hits failed"),
                      std::current_exception());
    }
}

void GeneralSearchCubit::setExpandedSection(std::optional<SearchSection> section) {
    GeneralSearchState next = state();
    next.expandedSection = section;
    emit(std::move(next));
}

// Ends the view subscription and makes every run so far outdated. That includes a run still
// waiting in its debounce: it was numbered when it was requested, so it may still query but can no
// longer publish.
void GeneralSearchCubit::clearState(bool emitClearState) {
    AppLog::info(QStringLiteral("Clearing state"));
    m_views.cancel();
    // A run still in flight must not bring its hits back.
    ++m_runNumber;
    if (emitClearState) {
        emit(state().clearStateWithSettings());
    }
}

void GeneralSearchCubit::onSignOut() {
    clearState();
    SensitiveCubit<GeneralSearchState>::onSignOut();
}

UnscopedTask<> GeneralSearchCubit::close() {
    // Passes false so that the clean-up sends no further state to listeners; the subscription and
    // the runs are still cut off before the base class closes.
    clearState(false);
    co_await SensitiveCubit<GeneralSearchState>::close();
}

} // namespace orvo
