/*
 * Turns a pressed notification into an opened conversation. handleNotificationSelected decodes the
 * payload and either reads and opens the conversation at once or leaves listeners on the lock and
 * the inactivity state, which start retryAfterUnlock. m_generation ties the steps together: a new
 * selection or a cancel raises it, and a reading step that resumes with an older number stops.
 * Since the object may be destroyed during a co_await, the guarded pointer to m_context is tested
 * before members are touched again.
 */
#include "features/shell/notification_selection.h"

#include "database/repositories/chat_repository.h"
#include "domain/json/json.h"
#include "features/shell/app_notifications_manager.h"
#include "features/shell/screen_selection.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <QPointer>

namespace orvo {
namespace {

// An object, or a JSON text of an object; anything else fails.
Json objectOf(const Json& value, const char* what) {
    if (value.is_object()) {
        return value;
    }
    if (value.is_string()) {
        // With exceptions turned off, a parse failure yields a discarded value, which is not an
        // object, so bad text and valid text of another type both end in the throw below.
        Json parsed = Json::parse(value.get<std::string>(), nullptr, false);
        if (parsed.is_object()) {
            return parsed;
        }
    }
    throw ArgumentError(QStringLiteral("The notification payload's ") + QString::fromLatin1(what) +
                        QStringLiteral(" is not an object"));
}

// A missing key and a JSON null both give no value. Strings are returned without quotes, which
// dump would add; other types are dumped, so the number 42 becomes "42".
std::optional<QString> textOf(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    if (found->is_string()) {
        return QString::fromStdString(found->get<std::string>());
    }
    return QString::fromStdString(found->dump());
}

} // namespace

NotificationSelection::NotificationSelection(Dependencies dependencies)
    : m_deps(std::move(dependencies)) {}

NotificationSelection::~NotificationSelection() = default;

SelectedNotificationPayload NotificationSelection::decode(const QString& payload) {
    // The limit keeps a hostile payload from costing more than a glance.
    if (payload.size() > 64 * 1024) {
        throw ArgumentError(QStringLiteral("The notification payload is too long"));
    }
    const Json outer = Json::parse(payload.toStdString(), nullptr, false);
    if (!outer.is_object()) {
        throw ArgumentError(QStringLiteral("The notification payload is not an object"));
    }
    // The fields may sit at the top level or under "payload", as an object or as its text:
    // {"payload":"{\"call_id\":\"a\"}"} gives the body {"call_id":"a"}.
    const Json body = outer.contains("payload") ? objectOf(outer["payload"], "payload") : outer;
    SelectedNotificationPayload decoded;
    // Judged on the inner body, so {"payload":{}} counts as empty although the outer object has a
    // member.
    decoded.empty = body.empty();
    decoded.reminderValue = textOf(body, "reminder_value");
    decoded.messageUuid = textOf(body, "call_id");
    // Absent or null xheaders just leave conversationUuid unset; any other value that is not an
    // object, or the text of one, makes decode throw.
    if (body.contains("xheaders") && !body["xheaders"].is_null()) {
        decoded.conversationUuid = textOf(objectOf(body["xheaders"], "xheaders"), "X-conversation-uuid");
    }
    return decoded;
}

QString NotificationSelection::lockName(LockStatus status) {
    // Indexed by the numeric value of the status, so the order and length must follow LockStatus;
    // a value of 8 or more would read past the end.
    static const char* const names[] = {"initial",  "unlocked",           "createPin",     "updatePin",
                                        "firstRun", "lockedWithPassword", "lockedWithPin", "failure"};
    return QStringLiteral("LockStatus.") + QString::fromLatin1(names[static_cast<int>(status)]);
}

bool NotificationSelection::openingAllowed() const {
    // Both sources must agree, which is why a waiting selection listens to each of them.
    return isPushHomeAllowed(m_deps.lock.current()) && !isLockedOrStopped(m_deps.inactivity.state().status);
}

void NotificationSelection::cancelSelectedPushProcessingSubscriptions() {
    m_lockSubscription.cancel();
    m_inactivitySubscription.cancel();
    m_waiting = false;
    // A selection still reading the conversation and the message (at once or after an unlock)
    // ends too: a sign-out may come meanwhile, and nothing of that session opens after it.
    ++m_generation;
}

// The payload is taken by value because the coroutine can outlive the caller's string while it is
// suspended.
Task<> NotificationSelection::handleNotificationSelected(QString payload, bool didNotificationLaunchApp) {
    const QPointer<QObject> alive(&m_context);
    // The payloads this client builds carry ids and numbers only.
    AppLog::info(QStringLiteral("Notification pressed by user: ") + payload);
    cancelSelectedPushProcessingSubscriptions();
    // Cancelling has already raised the number; this gives the selection its own. From 4, the
    // cancel makes 5 and this makes 6, so an earlier selection holding 4 stops at its next check.
    const std::uint64_t generation = ++m_generation;
    // A notification that launched the application skips both the session check and the wait for
    // pushed messages.
    if (!didNotificationLaunchApp) {
        const std::optional<std::int64_t> user = m_deps.sessionUserId();
        if (!user) {
            AppLog::warn(QStringLiteral("Ignore selected notification since session user is null"));
            co_return;
        }
        AppLog::info(QStringLiteral("Waiting for Push Notification processing..."));
        co_await AppNotificationsManager::ensurePushNotificationsProcessed(*user);
        // The pointer is tested first, because m_generation belongs to an object that may be gone.
        if (!alive || generation != m_generation) {
            co_return;
        }
    }
    // Failures in decoding, reading or opening are logged here and do not reach the caller; one
    // thrown by the wait above does.
    try {
        AppLog::info(QStringLiteral("Decoding notification payload"));
        // A blank payload takes the default value, whose empty flag is true, and ends with a
        // warning; decode would throw on it.
        const SelectedNotificationPayload decoded =
            payload.trimmed().isEmpty() ? SelectedNotificationPayload{} : decode(payload);
        if (decoded.empty) {
            AppLog::warn(QStringLiteral("Ignore selected notification since payload is empty"));
            co_return;
        }
        if (decoded.reminderValue) {
            AppLog::info(QStringLiteral("Notification has reminder, showing VisitPath reminder: ") +
                         *decoded.reminderValue);
            co_return;
        }
        if (!decoded.messageUuid || !decoded.conversationUuid) {
            AppLog::warn(QStringLiteral(
                "Ignore selected notification since it has no messageUuid or conversationUuid"));
            co_return;
        }
        const QString conversationUuid = *decoded.conversationUuid;
        const QString messageUuid = *decoded.messageUuid;
        if (openingAllowed()) {
            AppLog::info(QStringLiteral("Getting conversation by UUID: ") + conversationUuid);
            const std::optional<ConversationEntity> conversation =
                co_await ChatRepository::getConversationByUuid(conversationUuid);
            if (!alive || generation != m_generation) {
                co_return;
            }
            if (!conversation) {
                AppLog::info(QStringLiteral("Conversation \"") + conversationUuid +
                             QStringLiteral("\" not found, ignoring notification"));
                co_return;
            }
            AppLog::info(QStringLiteral("Getting message by uuid: ") + messageUuid);
            const std::optional<ChatMessageEntity> message =
                co_await ChatRepository::getMessageByUuid(messageUuid);
            if (!alive || generation != m_generation) {
                co_return;
            }
            if (!message) {
                AppLog::info(QStringLiteral("Message \"") + messageUuid +
                             QStringLiteral("\" not found, ignoring notification"));
                co_return;
            }
            AppLog::info(QStringLiteral("Pushing to conversation ") + conversationUuid +
                         QStringLiteral(" from push for message ") + messageUuid);
            // Dropping the listeners also raises the generation, so this selection's own number is
            // out of date from here on; nothing below checks it.
            cancelSelectedPushProcessingSubscriptions();
            co_await m_deps.open(*conversation, *message);
            co_return;
        }
        AppLog::info(QStringLiteral("Wait for unlocking since status is: Lock: \"") +
                     lockName(m_deps.lock.current()) + QStringLiteral("\", Inactivity: \"") +
                     toName(m_deps.inactivity.state().status) + QStringLiteral("\""));
        // Set before the listeners are added, since retry does nothing while it is false.
        m_waiting = true;
        // The texts are captured by value because the listeners outlast this coroutine. One unlock
        // may notify through both sources; m_retrying keeps the second from starting another read
        // while the first is under way.
        const auto retry = [this, payload, conversationUuid, messageUuid, generation] {
            if (m_retrying || generation != m_generation || !m_waiting) {
                return;
            }
            runDetached(retryAfterUnlock(conversationUuid, messageUuid, generation),
                        QStringLiteral("Error on notification selected payload: ") + payload);
        };
        m_lockSubscription = m_deps.lock.listen([retry](LockStatus) { retry(); });
        m_inactivitySubscription = m_deps.inactivity.listen([retry](const InAppLockoutState&) { retry(); });
    } catch (...) {
        AppLog::error(QStringLiteral("Error on notification selected payload: ") + payload,
                      std::current_exception());
    }
}

Task<> NotificationSelection::retryAfterUnlock(QString conversationUuid, QString messageUuid,
                                               std::uint64_t generation) {
    const QPointer<QObject> alive(&m_context);
    // A change that leaves either lock closed returns with the listeners in place, so the wait
    // goes on until a later change.
    if (!openingAllowed()) {
        AppLog::warn(QStringLiteral("Skip processing selected notification, since Lock status: ") +
                     lockName(m_deps.lock.current()) + QStringLiteral("; Lockout status: ") +
                     toName(m_deps.inactivity.state().status));
        co_return;
    }
    AppLog::info(QStringLiteral("Processing selected notification after unlock"));
    // Set only after the check above, so a skipped attempt does not block the next one.
    m_retrying = true;
    std::optional<ConversationEntity> conversation;
    std::optional<ChatMessageEntity> message;
    try {
        conversation = co_await ChatRepository::getConversationByUuid(conversationUuid);
        if (alive) {
            message = co_await ChatRepository::getMessageByUuid(messageUuid);
        }
    } catch (...) {
        // Clearing the flag lets a later lock change try again, as the listeners are still there.
        // The flag is left alone if the object is gone.
        if (alive) {
            m_retrying = false;
        }
        throw;
    }
    if (!alive) {
        co_return;
    }
    // Cleared before the generation test; otherwise an attempt that was overtaken would leave the
    // flag set and block the retries of newer selections.
    m_retrying = false;
    if (generation != m_generation) {
        co_return;
    }
    // Unlike a closed lock, a missing conversation or message ends the wait for good.
    if (!conversation || !message) {
        AppLog::info(QStringLiteral("Conversation \"") + conversationUuid +
                     QStringLiteral("\" or message \"") + messageUuid +
                     QStringLiteral("\" not found, ignoring notification"));
        cancelSelectedPushProcessingSubscriptions();
        co_return;
    }
    AppLog::info(QStringLiteral("Pushing to conversation ") + conversationUuid +
                 QStringLiteral(" from push for message ") + messageUuid);
    // The listeners go before the opening starts, so a lock change during it cannot open the same
    // message a second time.
    cancelSelectedPushProcessingSubscriptions();
    co_await m_deps.open(*conversation, *message);
}

} // namespace orvo
