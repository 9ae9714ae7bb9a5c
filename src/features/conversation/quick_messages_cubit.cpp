/*
 * Keeps the user's quick messages in step between server, local database and emitted state.
 * Loading takes the server's list, stores it and reads it back, while searching reads the local
 * copy alone. Adding, editing and deleting go to the server first and to the local rows second,
 * then search again for the term in the state, which is how a change reaches the listeners. Every
 * search passes through one pending term and one debounce key, so a newer search displaces a
 * waiting one.
 */
#include "features/conversation/quick_messages_cubit.h"

#include "api/apis/messages_api.h"
#include "api/http/http_error.h"
#include "api/resolver/data_resolver.h"
#include "api/screen/network_state_mixin.h"
#include "database/repositories/chat_repository.h"
#include "engine/change_notifications/change_notification_listener.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"

#include <algorithm>
#include <optional>

namespace orvo {

namespace {

// A server that no longer knows the uuid has already lost the quick message (another device
// removed it): the stored copy is stale and goes like one removed here.
Task<> deleteOnServer(QString uuid) {
    try {
        (void)co_await MessagesAPI::deleteQuickMessage(uuid);
    } catch (const HttpError& error) {
        // A 404 answer returns normally and lets the caller drop its local row; a 500 or a failure
        // without a response is thrown on, so the local row stays.
        if (error.kind() != HttpErrorKind::badResponse || error.statusCode() != 404) {
            throw;
        }
    }
}

} // namespace

bool QuickMessagesState::operator==(const QuickMessagesState& other) const {
    const auto same = [](const QuickMessageEntity& a, const QuickMessageEntity& b) {
        return a.id == b.id && a.uuid == b.uuid && a.message == b.message && a.category == b.category;
    };
    // The four-iterator form of std::equal also compares lengths, so lists of two and three rows
    // are unequal and neither is read past its end.
    return status == other.status && searchTerm == other.searchTerm &&
           std::equal(searchResult.begin(), searchResult.end(), other.searchResult.begin(),
                      other.searchResult.end(), same);
}

QuickMessagesCubit::QuickMessagesCubit()
    : SensitiveCubit<QuickMessagesState>(QuickMessagesState{}) {
    m_changeNotifications = std::make_unique<ChangeNotificationListener>(ChangeNotificationHooks{
        .quickMessages = [this]() { onQuickMessages(); },
    });
    m_changeNotifications->subscribe();
}

// Defined here because the header only forward-declares the listener, and the unique_ptr needs the
// complete type to destroy it.
QuickMessagesCubit::~QuickMessagesCubit() = default;

void QuickMessagesCubit::onSignIn(const AuthorizationSignInEvent&) {
    runDetached(load(), QStringLiteral("Loading the quick messages failed"));
}

void QuickMessagesCubit::onQuickMessages() {
    // Repeats the term already in the state, so a change notification refreshes the rows without
    // dropping the filter.
    runDetached(search(state().searchTerm), QStringLiteral("Searching the quick messages failed"));
}

Task<> QuickMessagesCubit::load() {
    // Starts from a copy of the state, so the term and the rows stay visible while the request
    // runs.
    QuickMessagesState requesting = state();
    requesting.status = StateStatus::request;
    emit(requesting);
    using List = std::vector<QuickMessageEntity>;
    const std::optional<List> rows = co_await DataResolver::fetch<List>(
        []() -> Task<std::optional<List>> { co_return co_await ChatRepository::getAllQuickMessages(); },
        [](const List& fetched) -> Task<std::optional<List>> {
            // The server's answer is the whole list: rows it no longer has were removed elsewhere.
            co_await ChatRepository::replaceAllQuickMessages(fetched);
            // Reading back what was just stored gives the rows as the database returns them, the
            // same source a search uses.
            co_return co_await ChatRepository::getAllQuickMessages();
        },
        []() -> Task<std::optional<List>> {
            const QList<Json> items = co_await MessagesAPI::getQuickMessages();
            List fetched;
            fetched.reserve(static_cast<std::size_t>(items.size()));
            for (const Json& item : items) {
                fetched.push_back(QuickMessageEntity::fromApiMap(item));
            }
            co_return fetched;
        },
        DataResolverPriority::network);
    // The state is read again because a search may have emitted while the fetch was suspended.
    QuickMessagesState loaded = state();
    loaded.status = StateStatus::success;
    loaded.searchResult = rows.value_or(List{});
    emit(loaded);
}

Task<> QuickMessagesCubit::search(QString text) {
    // The term is kept in a member because the debounced step captures only `this`: for "a"
    // followed quickly by "ab", the one search that runs reads "ab".
    m_pendingTerm = std::move(text);
    try {
        co_await debounceComplete<bool>(DebounceKey::of(&QuickMessagesCubit::search), [this]() -> Task<bool> {
            co_await runSearch();
            co_return true;
        });
    } catch (const CancelledError&) {
        // A newer search took its place, or the holder closed.
    }
}

Task<> QuickMessagesCubit::runSearch() {
    // A debounced search whose timer fires after the close finds nothing to do.
    if (isClosed()) {
        co_return;
    }
    // A copy, since a newer search may overwrite the member during the query; the emitted term
    // then still belongs to the emitted rows.
    const QString term = m_pendingTerm;
    std::vector<QuickMessageEntity> rows = co_await ChatRepository::getAllQuickMessages(term);
    emit(QuickMessagesState{StateStatus::success, term, std::move(rows)});
}

Task<> QuickMessagesCubit::refreshFilters() {
    co_await search(QString());
}

Task<QuickMessageEntity> QuickMessagesCubit::addOnServer(QString text) {
    const AddQuickMessageResponse added =
        co_await MessagesAPI::addQuickMessage(AddQuickMessageRequest{text, QString::fromLatin1(kCategory)});
    // Stores the values the server answered with, not the text sent; the uuid is what a later
    // deletion on the server needs.
    co_return co_await ChatRepository::upsertQuickMessage(
        QuickMessageEntity{added.id, added.uuid, added.message, added.category});
}

Task<bool> QuickMessagesCubit::addNew(QString text) {
    const QString trimmed = text.trimmed();
    for (const QuickMessageEntity& stored : co_await ChatRepository::getAllQuickMessages(trimmed)) {
        // Only the exact text is a duplicate: with "Hello there" stored, "Hello" is still added.
        if (stored.message == trimmed) {
            co_return false;
        }
    }
    // A handler cannot contain co_await, so the error is held here, the search runs after the
    // handler, and only then is the error thrown on.
    std::exception_ptr failure;
    try {
        (void)co_await addOnServer(trimmed);
    } catch (...) {
        failure = std::current_exception();
        AppLog::error(QStringLiteral("Quick message could not be added."), LogError(failure));
    }
    co_await search(state().searchTerm);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return true;
}

Task<> QuickMessagesCubit::editMessage(QuickMessageEntity message, QString text) {
    std::exception_ptr failure;
    // The new entry while the old one still stands on the server.
    std::optional<QuickMessageEntity> unfinished;
    try {
        const QuickMessageEntity added = co_await addOnServer(text);
        unfinished = added;
        co_await deleteOnServer(message.uuid);
        // From here the old entry is gone from the server, so a failure of the local deletion
        // below must not take the new entry back as well.
        unfinished.reset();
        co_await ChatRepository::deleteQuickMessage(message);
    } catch (...) {
        failure = std::current_exception();
        AppLog::error(QStringLiteral("Quick message could not be updated."), LogError(failure));
    }
    // Set only when the adding succeeded and the server's deletion of the old entry failed; a
    // failed add leaves nothing to take back.
    if (unfinished) {
        // The old entry could not go, so the new one goes again: a change happens whole or not
        // at all, and trying it again does not save the new text twice.
        try {
            co_await deleteOnServer(unfinished->uuid);
            co_await ChatRepository::deleteQuickMessage(*unfinished);
        } catch (...) {
            // A failed removal is only logged, so the caller still receives the error that stopped
            // the change.
            AppLog::error(
                QStringLiteral("The new text of an unfinished quick-message change could not be removed."),
                LogError(std::current_exception()));
        }
    }
    co_await search(state().searchTerm);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

Task<> QuickMessagesCubit::deleteMessage(QuickMessageEntity message) {
    try {
        // The server goes first: if it refuses, the exception skips the local deletion and the
        // message stays listed.
        co_await deleteOnServer(message.uuid);
        co_await ChatRepository::deleteQuickMessage(message);
    } catch (...) {
        AppLog::error(QStringLiteral("Quick message could not be deleted."),
                      LogError(std::current_exception()));
    }
    co_await search(state().searchTerm);
}

QuickMessagesCubit::FailureText QuickMessagesCubit::failureText(const std::exception_ptr& error) {
    const ErrorToastText text = NetworkStateMixin::errorToastText(error);
    return FailureText{text.text, text.translate};
}

UnscopedTask<> QuickMessagesCubit::close() {
    // Unsubscribing before the base class closes keeps a notification from starting another search
    // while the close is awaited.
    m_changeNotifications->unsubscribe();
    co_await SensitiveCubit<QuickMessagesState>::close();
}

} // namespace orvo
