/*
 * Stores text entries in the user's keyring through libsecret's blocking calls. Each public method
 * queues one of the "OnThread" functions on a single-thread pool and awaits its Outcome, which
 * carries a value or an error text. raiseFailure then turns an error into an exception in the
 * awaiting coroutine. Reading and checking for a key try the keyring as it is and ask for an
 * unlock after a miss, while reading everything asks for it first.
 */
#include "foundation/platform/secret_service_storage.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <libsecret/secret.h>

namespace orvo {

namespace {

// Marks this application's entries among everything in the user's keyring.
constexpr const char* kApplication = "orvo";

// The attribute names passed to the libsecret calls below have to be declared here with the same
// type, since libsecret checks them against the schema.
const SecretSchema* schema() {
    // Built once and kept for the process.
    static const SecretSchema* const built =
        secret_schema_new("app.orvo.SecureStore", SECRET_SCHEMA_NONE, "application",
                          SECRET_SCHEMA_ATTRIBUTE_STRING, "key", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return built;
}

// What a libsecret call hands back to the interface thread, by value.
template <typename T> struct Outcome {
    T value{};
    QString error; // empty on success
    // Set when the keyring stayed locked after an unlock attempt; the error text is filled in as
    // well.
    bool locked = false;
};

// The locked case is tested first because it also has an error text and would otherwise surface as
// the plain SecureStorageError. An outcome with neither passes through.
template <typename T> void raiseFailure(const Outcome<T>& outcome) {
    if (outcome.locked) {
        throw SecureStorageLockedError(outcome.error);
    }
    if (!outcome.error.isEmpty()) {
        throw SecureStorageError(outcome.error);
    }
}

// Takes ownership of the error and frees it after copying its message, so the caller must not
// touch its own pointer afterwards. A null error gives "unknown error".
QString failure(const char* operation, GError* error) {
    QString text =
        QStringLiteral("Secret service ") + QLatin1String(operation) + QStringLiteral(" failed: ") +
        (error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("unknown error"));
    g_clear_error(&error);
    return text;
}

void freeItems(GList* items) {
    g_list_free_full(items, g_object_unref);
}

// A keyring that is locked since the service loaded it hides its items: a search there finds
// nothing, as if the entries were gone. So nothing counts as absent before the collection the
// entries are written to is unlocked; unlocking shows the keyring's own prompt and waits for
// its answer. No error when it is unlocked now (or there is no such collection yet, so nothing
// was ever stored).
Outcome<bool> unlockDefaultCollection(const char* operation) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        return {false, failure(operation, error)};
    }
    // A null collection without an error means that the alias points at no collection yet, so the
    // error is checked before the pointer.
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) {
        g_object_unref(service);
        return {false, failure(operation, error)};
    }
    // A fresh proxy reads the collection's properties as it is made, so this is the state now;
    // asking an unlocked keyring to unlock costs a round trip on every start.
    if (!collection || !secret_collection_get_locked(collection)) {
        if (collection) {
            g_object_unref(collection);
        }
        g_object_unref(service);
        return {true, {}};
    }
    // The list only borrows the collection: g_list_free releases the links, and the collection's
    // own reference is dropped separately.
    GList* objects = g_list_append(nullptr, collection);
    // Returns how many of the objects were unlocked. One was passed, so 1 is success, and 0
    // without an error means that the keyring stayed locked, for example because the prompt was
    // dismissed.
    const gint unlocked = secret_service_unlock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    if (error) {
        return {false, failure(operation, error)};
    }
    if (unlocked < 1) {
        return {false,
                QStringLiteral("Secret service ") + QLatin1String(operation) +
                    QStringLiteral(" failed: the keyring is locked and was not unlocked"),
                true};
    }
    return {true, {}};
}

Outcome<bool> searchOnThread(const QByteArray& key) {
    GError* error = nullptr;
    // Only presence matters, so no flags are given: at most one item comes back, without its
    // secret being loaded and without an unlock prompt.
    GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_NONE, nullptr, &error, "application",
                                               kApplication, "key", key.constData(), nullptr);
    if (error) {
        return {false, failure("search", error)};
    }
    const bool found = items != nullptr;
    freeItems(items);
    return {found, {}};
}

Outcome<bool> containsOnThread(const QByteArray& key) {
    Outcome<bool> outcome = searchOnThread(key);
    // A hit or an error is final and costs one search. A miss may come from a locked keyring, so
    // it leads to the unlock and a second search, whose answer stands.
    if (!outcome.error.isEmpty() || outcome.value) {
        return outcome;
    }
    if (const auto unlocked = unlockDefaultCollection("search"); !unlocked.error.isEmpty()) {
        return {false, unlocked.error, unlocked.locked};
    }
    return searchOnThread(key);
}

Outcome<std::optional<QString>> lookupOnThread(const QByteArray& key) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "application", kApplication, "key",
                                                key.constData(), nullptr);
    if (error) {
        return {std::nullopt, failure("read", error)};
    }
    // Null without an error means that no entry was found. It becomes an empty optional, which
    // keeps it apart from an entry whose text is empty.
    if (!secret) {
        return {std::nullopt, {}};
    }
    QString value = QString::fromUtf8(secret);
    secret_password_free(secret); // wipes the copy
    return {std::move(value), {}};
}

Outcome<std::optional<QString>> readOnThread(const QByteArray& key) {
    Outcome<std::optional<QString>> outcome = lookupOnThread(key);
    // Tests whether the optional holds a value, not whether the text is empty, so a stored empty
    // string is returned without a second lookup.
    if (!outcome.error.isEmpty() || outcome.value) {
        return outcome;
    }
    if (const auto unlocked = unlockDefaultCollection("read"); !unlocked.error.isEmpty()) {
        return {std::nullopt, unlocked.error, unlocked.locked};
    }
    return lookupOnThread(key);
}

Outcome<bool> writeOnThread(const QByteArray& key, QByteArray value) {
    GError* error = nullptr;
    // The label is shown by keyring programs. It contains the key, so keys should hold nothing
    // secret.
    const QByteArray label = QByteArrayLiteral("Orvo secure store: ") + key;
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), value.constData(),
                               nullptr, &error, "application", kApplication, "key", key.constData(), nullptr);
    // Overwritten before the error check, so that it happens after a failed store too.
    value.fill('\0');
    if (error) {
        return {false, failure("write", error)};
    }
    return {true, {}};
}

Outcome<bool> removeOnThread(const QByteArray& key) {
    GError* error = nullptr;
    // The returned flag, which tells whether something was removed, is ignored: a missing key is a
    // success and only a reported error fails.
    secret_password_clear_sync(schema(), nullptr, &error, "application", kApplication, "key", key.constData(),
                               nullptr);
    if (error) {
        return {false, failure("delete", error)};
    }
    return {true, {}};
}

Outcome<std::map<QString, QString>> readAllOnThread() {
    // Unlocked before the search, unlike in readOnThread, because a result that lacks hidden
    // entries would look like a complete one.
    if (const auto unlocked = unlockDefaultCollection("read all"); !unlocked.error.isEmpty()) {
        return {{}, unlocked.error, unlocked.locked};
    }
    GError* error = nullptr;
    // Matches on "application" alone; leaving out "key" is what makes the search return this
    // application's entries under different keys.
    GList* items = secret_password_search_sync(
        schema(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error, "application", kApplication, nullptr);
    if (error) {
        return {{}, failure("read all", error)};
    }
    Outcome<std::map<QString, QString>> out;
    for (GList* at = items; at; at = at->next) {
        auto* item = static_cast<SecretRetrievable*>(at->data);
        GHashTable* attributes = secret_retrievable_get_attributes(item);
        const auto* key = static_cast<const gchar*>(g_hash_table_lookup(attributes, "key"));
        // Copied before the table is released, because the key pointer belongs to the table.
        const QString keyText = key ? QString::fromUtf8(key) : QString();
        g_hash_table_unref(attributes);
        // Without a key attribute there is no name to return the entry under, so it is passed
        // over.
        if (keyText.isEmpty()) {
            continue;
        }
        SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &error);
        // One unreadable entry fails the whole call, so the caller never takes a partial map for
        // the full one.
        if (error) {
            freeItems(items);
            return {{}, failure("read all", error)};
        }
        if (value) {
            const gchar* text = secret_value_get_text(value);
            // The text is null when the secret is not plain text; the key is then still listed,
            // with an empty string.
            out.value[keyText] = text ? QString::fromUtf8(text) : QString();
            secret_value_unref(value);
        }
    }
    freeItems(items);
    return out;
}

} // namespace

SecretServiceStorage::SecretServiceStorage() {
    // A single thread runs the calls in the order they were queued, so a read queued after a write
    // sees its result. The negative expiry keeps that thread alive between calls.
    m_thread.setMaxThreadCount(1);
    m_thread.setExpiryTimeout(-1);
}

SecretServiceStorage::~SecretServiceStorage() {
    // Blocks until queued calls have finished, which can include waiting for the user to answer an
    // unlock prompt.
    m_thread.waitForDone();
}

Task<bool> SecretServiceStorage::containsKey(QString key) {
    const auto outcome = co_await QtConcurrent::run(&m_thread, containsOnThread, key.toUtf8());
    raiseFailure(outcome);
    co_return outcome.value;
}

Task<std::optional<QString>> SecretServiceStorage::read(QString key) {
    auto outcome = co_await QtConcurrent::run(&m_thread, readOnThread, key.toUtf8());
    raiseFailure(outcome);
    co_return std::move(outcome.value);
}

Task<> SecretServiceStorage::write(QString key, QString value) {
    const auto outcome = co_await QtConcurrent::run(&m_thread, writeOnThread, key.toUtf8(), value.toUtf8());
    raiseFailure(outcome);
}

Task<> SecretServiceStorage::remove(QString key) {
    const auto outcome = co_await QtConcurrent::run(&m_thread, removeOnThread, key.toUtf8());
    raiseFailure(outcome);
}

Task<std::map<QString, QString>> SecretServiceStorage::readAll() {
    auto outcome = co_await QtConcurrent::run(&m_thread, readAllOnThread);
    raiseFailure(outcome);
    co_return std::move(outcome.value);
}

} // namespace orvo
