// The change-notification queue: intake into the user database's queue, and the
// runs that drain it one row at a time.
#include "engine/change_notifications/change_notification_processor.h"

#include "database/repositories/sip_repository.h"
#include "domain/device/device_info_service.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "messaging/session/sip_sender.h"

namespace orvo {
namespace {

// Only "bulk-cn" is unpacked into several items by rowsOf(); the other two commands are each read
// as a single notification.
bool isChangeNotificationCommand(const QString& command) {
    return command == QLatin1String("change-notification") || command == QLatin1String("bulk-cn") ||
           command == QLatin1String("event");
}

// A value that is not a text, null included, gives an empty string, so callers can pass fields
// they have not checked.
QString textOf(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

QString orvoIdText(const std::optional<std::int64_t>& id) {
    return id ? QString::number(*id) : QStringLiteral("null");
}

// What the log may show of a bulk item: its subject and time, never its Data.
QString itemSummary(const Json& item) {
    // Each level is checked before it is read, because value() needs an object. A malformed item
    // still gives a summary, for example {subject: , inc_time: null}.
    QString subject;
    if (item.is_object() && item.contains("Message") && item["Message"].is_object()) {
        subject = textOf(item["Message"].value("Subject", Json()));
    }
    const Json time = item.is_object() ? item.value("inc_time", Json()) : Json();
    return QStringLiteral("{subject: ") + subject + QStringLiteral(", inc_time: ") +
           (time.is_number() ? QString::fromStdString(time.dump()) : QStringLiteral("null")) +
           QLatin1Char('}');
}

} // namespace

// For these subjects rowsOf() compares a bulk item's time with the user's last login. The list is
// built once, and the returned reference stays valid for the rest of the program.
const QStringList& ChangeNotificationProcessor::breakingSubjects() {
    static const QStringList subjects{QStringLiteral("logout"), QStringLiteral("login_credentials"),
                                      QStringLiteral("email_changed")};
    return subjects;
}

ChangeNotificationProcessor::ChangeNotificationProcessor(AppUserEntity user, EmitEvent emitEvent,
                                                         std::shared_ptr<ChatEngineContacts> contacts,
                                                         std::function<QString()> deviceUuid)
    : m_user(std::move(user))
    , m_emitEvent(std::move(emitEvent))
    , m_contacts(std::move(contacts))
    , m_deviceUuid(std::move(deviceUuid)) {
    // This runs inside the constructor, where shared_from_this() cannot be used yet; handlers may
    // call it only once they run.
    installHandlers();
}

QString ChangeNotificationProcessor::deviceUuid() const {
    if (m_deviceUuid) {
        return m_deviceUuid();
    }
    // Without a supplied function and before the device service is initialised, the result is an
    // empty string.
    return DeviceInfoService::isInitialised() ? DeviceInfoService::deviceInfo().deviceId : QString();
}

void ChangeNotificationProcessor::setHandlerForTesting(const QString& subject, Handler handler) {
    m_handlers.insert(subject, std::move(handler));
}

// ---- parsing ----

ChangeNotificationEntity ChangeNotificationProcessor::parseChangeNotification(QString callId, Json data,
                                                                              QString subject) {
    ChangeNotificationEntity row;
    const Json id = data.is_object() ? data.value("orvo_id", Json()) : Json();
    // An orvo_id of 42 or "42" gives 42. A missing or null id, or a text such as "abc", leaves
    // orvoId unset; a fraction, boolean, array or object throws.
    if (id.is_number_integer()) {
        row.orvoId = id.get<std::int64_t>();
    } else if (id.is_string() || id.is_null()) {
        bool ok = false;
        const qint64 parsed = textOf(id).toLongLong(&ok);
        if (ok) {
            row.orvoId = parsed;
        }
    } else {
        // rowsOf() lets this pass to its caller, which parses before it stores. One such id
        // therefore ends the intake of the whole envelope, or of the whole list in
        // onMessagesList(), with no row written.
        throw JsonReadError(QStringLiteral("orvo_id"), QStringLiteral("an integer or a text is required"));
    }
    row.hasPayload = data.is_object() && data.contains("payload") && !data["payload"].is_null();
    // Must come before the moves below, which empty `subject` and `data`.
    row.uniquenessId = parseUniquenessId(subject, data);
    row.preferentialProcessing = true;
    row.callId = std::move(callId);
    row.subject = std::move(subject);
    row.data = std::move(data);
    return row;
}

QString ChangeNotificationProcessor::parseUniquenessId(const QString& subject, const Json& data) {
    static const QString notUnique = QStringLiteral("not-unique");
    // Only this subject gets an id of its own, taken from payload.upload_uuid. Rows of other
    // subjects all carry the same "not-unique" marker, as do uploads without a usable id.
    if (subject != QLatin1String("pellary-upload-status")) {
        return notUnique;
    }
    if (!data.is_object() || !data.contains("payload") || !data["payload"].is_object()) {
        return notUnique;
    }
    const Json& uuid = data["payload"].value("upload_uuid", Json());
    if (uuid.is_null()) {
        return notUnique;
    }
    // A missing id passes silently above; one of the wrong type is logged before it falls back to
    // the same marker.
    if (!uuid.is_string()) {
        AppLog::warn(QStringLiteral("Not able to parse uniquenessId for ") + subject,
                     LogError::fromText(QStringLiteral("upload_uuid is not a text")));
        return notUnique;
    }
    return textOf(uuid);
}

// ---- intake ----

bool ChangeNotificationProcessor::acceptedFrom(const SipJsonMessage& message, const QString& subject) const {
    if (isServerSender(message.sender)) {
        return true;
    }
    AppLog::warn(QStringLiteral("Dropping change notification ") + subject + QStringLiteral(" (") +
                 message.callId + QStringLiteral(") from ") +
                 (message.sender ? message.sender->id : QStringLiteral("unknown")) +
                 QStringLiteral(": only the server sends change notifications"));
    return false;
}

std::vector<QList<ChangeNotificationEntity>>
ChangeNotificationProcessor::rowsOf(const SipJsonMessage& message) const {
    std::vector<QList<ChangeNotificationEntity>> batches;
    if (message.command != QLatin1String("bulk-cn")) {
        AppLog::info(QStringLiteral("Received single CN: ") + message.subject);
        // Null data yields no batch, which onMessage() takes as nothing to store and no run to
        // start.
        if (message.data.is_null()) {
            AppLog::warn(QStringLiteral("CN ") + message.subject + QStringLiteral("-") + message.callId +
                         QStringLiteral(" data is null. Cannot parse and process."));
            return batches;
        }
        if (acceptedFrom(message, message.subject)) {
            batches.push_back({parseChangeNotification(message.callId, message.data, message.subject)});
        }
        return batches;
    }
    // Data that is not an array counts as an empty list, so the envelope yields no batches.
    const Json items = message.data.is_array() ? message.data : Json::array();
    AppLog::info(QStringLiteral("Received bulk CN of size: ") + QString::number(items.size()));
    // The sender is checked once for the whole envelope. The distinct subjects are collected only
    // for the warning: items a, b, a are logged as "a, b".
    if (!isServerSender(message.sender)) {
        QStringList subjects;
        for (const Json& item : items) {
            const Json inner = item.is_object() ? item.value("Message", Json()) : Json();
            const QString subject = inner.is_object() ? textOf(inner.value("Subject", Json())) : QString();
            if (!subjects.contains(subject)) {
                subjects.append(subject);
            }
        }
        (void)acceptedFrom(message, subjects.join(QStringLiteral(", ")));
        return batches;
    }
    // QHash keeps no insertion order, so `order` records when each subject first appeared. Items
    // user, group, user become the batches [1st, 3rd] and [2nd].
    std::vector<QString> order;
    QHash<QString, QList<ChangeNotificationEntity>> groups;
    for (const Json& item : items) {
        const Json inner = item.is_object() ? item.value("Message", Json()) : Json();
        const QString subject = inner.is_object() ? textOf(inner.value("Subject", Json())) : QString();
        const Json data = inner.is_object() ? inner.value("Data", Json()) : Json();
        const Json time = item.is_object() ? item.value("inc_time", Json()) : Json();
        const double incTime = time.is_number() ? time.get<double>() : 0;
        // With a lastLoginTime of 1000, a "logout" item from 900 or from exactly 1000 is dropped
        // and one from 1001 is kept, so an old logout cannot end a newer session. A missing time
        // counts as 0. Other subjects are dropped only for null data.
        const bool keep = !data.is_null() && (!breakingSubjects().contains(subject) ||
                                              incTime > static_cast<double>(m_user.lastLoginTime));
        if (!keep) {
            AppLog::info(QStringLiteral("Skipping CN: ") + itemSummary(item));
            continue;
        }
        if (!groups.contains(subject)) {
            order.push_back(subject);
        }
        groups[subject].append(parseChangeNotification(message.callId, data, subject));
    }
    for (const QString& subject : order) {
        batches.push_back(groups.value(subject));
    }
    return batches;
}

Task<> ChangeNotificationProcessor::onMessage(SipJsonMessage message) {
    // Held until the coroutine ends, so close() waits for rows that are still being stored.
    const TaskScope::Guard guard = m_tasks.enter();
    if (!isChangeNotificationCommand(message.command)) {
        AppLog::warn(QStringLiteral("Ignore ") + message.callId + QStringLiteral(" (") + message.command +
                     QStringLiteral(") since it is not a Change Notification"));
        co_return;
    }
    const std::vector<QList<ChangeNotificationEntity>> batches = rowsOf(message);
    if (batches.empty()) {
        co_return;
    }
    // Keeps the processor alive while the inserts are suspended. It requires that the object is
    // owned by a shared_ptr.
    auto self = shared_from_this();
    if (message.command == QLatin1String("bulk-cn")) {
        for (const QList<ChangeNotificationEntity>& batch : batches) {
            co_await SipRepository::insertNotifications(batch);
        }
    } else {
        // A single envelope that gets this far has exactly one batch with one row, so both front()
        // calls are valid.
        co_await SipRepository::insertNotification(batches.front().front());
    }
    processCNQueue();
}

Task<> ChangeNotificationProcessor::onMessagesList(std::vector<SipJsonMessage> messages) {
    const TaskScope::Guard guard = m_tasks.enter();
    AppLog::info(QStringLiteral("Handling list of ") + QString::number(messages.size()) +
                 QStringLiteral(" CNs..."));
    // Neighbouring single notifications share one batch, and a bulk envelope closes it. Singles A
    // and B, a bulk with subjects C and D, then single E give [A, B], [C], [D], [E], which keeps
    // the order of the envelopes.
    std::vector<QList<ChangeNotificationEntity>> batches;
    QList<ChangeNotificationEntity> singles;
    for (const SipJsonMessage& message : messages) {
        if (!isChangeNotificationCommand(message.command)) {
            continue;
        }
        std::vector<QList<ChangeNotificationEntity>> rows = rowsOf(message);
        if (message.command == QLatin1String("bulk-cn")) {
            // A bulk envelope's groups keep their own batches, in place.
            if (!singles.isEmpty()) {
                batches.push_back(std::move(singles));
                // A moved-from list has no promised content, so it is emptied before further
                // singles are added.
                singles.clear();
            }
            for (QList<ChangeNotificationEntity>& batch : rows) {
                batches.push_back(std::move(batch));
            }
        } else {
            for (const QList<ChangeNotificationEntity>& batch : rows) {
                singles.append(batch);
            }
        }
    }
    if (!singles.isEmpty()) {
        batches.push_back(std::move(singles));
    }
    if (batches.empty()) {
        co_return;
    }
    auto self = shared_from_this();
    for (const QList<ChangeNotificationEntity>& batch : batches) {
        co_await SipRepository::insertNotifications(batch);
    }
    processCNQueue();
}

// ---- runs ----

void ChangeNotificationProcessor::processCNQueue() {
    // Checked first because a finishing run calls this method too; after close() that call must
    // not start a successor.
    if (m_tasks.isClosed()) {
        AppLog::info(QStringLiteral("CN queue is closed, not processing"));
        return;
    }
    if (isRunning()) {
        m_needsUpdate = true;
        // A trigger after a stop supersedes it: a stop and a resume that both land while the
        // run loads its rows must leave the queue draining, as they would with the run idle.
        m_stopRequested = false;
        AppLog::info(QStringLiteral(
            "CN queue marked for update. Queue will restart when current processing is finished"));
        return;
    }
    AppLog::info(QStringLiteral("CN Queue processing triggered. Getting CNs from the database"));
    m_needsUpdate = false;
    m_stopRequested = false;
    // Set before run() starts: from here isRunning() is true, so a further trigger only marks the
    // queue, and run() finds the signal it has to complete.
    m_runCompleter.emplace();
    runDetached(run(), QStringLiteral("CN queue run failed"));
}

void ChangeNotificationProcessor::stopProcessingCNQueue() {
    AppLog::info(QStringLiteral("Requesting to stop CN queue processing"));
    // Only sets a flag. run() reads it before each row, so a handler already at work is not
    // interrupted, and the next trigger clears it.
    m_stopRequested = true;
}

Task<> ChangeNotificationProcessor::close() {
    // Requested before the wait, so that the run can end between two rows instead of working
    // through all it has loaded.
    stopProcessingCNQueue();
    co_await m_tasks.close();
}

Task<> ChangeNotificationProcessor::waitUntilIdle() {
    const TaskScope::Guard guard = m_tasks.enter();
    auto self = shared_from_this();
    // A run completes its signal and may start a successor at once, so the state is checked again
    // after each wait.
    while (isRunning()) {
        // A copy, because the next run replaces the member while this coroutine may still be
        // suspended on the old signal.
        const Completion<> current = *m_runCompleter;
        co_await current;
    }
}

Task<> ChangeNotificationProcessor::run() {
    const TaskScope::Guard guard = m_tasks.enter();
    auto self = shared_from_this();
    // This run's own copy: once processCNQueue() has installed a signal for the next run, finish()
    // still completes this one and not the successor's.
    Completion<> completer = *m_runCompleter;
    // A database failure ends the run with its signal completed, so the next
    // trigger starts a new run instead of only marking this one.
    auto finish = [completer]() mutable { completer.complete(); };
    try {
        m_queue = co_await SipRepository::getChangeNotifications();
        if (m_queue.isEmpty()) {
            AppLog::info(QStringLiteral("No CNs left in the database to process. Completing queue"));
            // Must precede processCNQueue(), which would otherwise see a run in progress and only
            // set the mark. The mark matters even for an empty load, since a row may have been
            // stored while the query was under way.
            finish();
            if (m_needsUpdate) {
                AppLog::info(QStringLiteral(
                    "Queue completed but marked as needs update. Triggering new queue processing..."));
                processCNQueue();
            }
            co_return;
        }
        const qsizetype count = m_queue.size();
        AppLog::info(QStringLiteral("Processing ") + QString::number(count) +
                     QStringLiteral(" queued CNs..."));
        // The loop walks its own copy, so an assignment to m_queue during a suspension cannot
        // disturb it.
        const QList<ChangeNotificationEntity> rows = m_queue;
        for (const ChangeNotificationEntity& row : rows) {
            // Checked before the row is touched, so the remaining rows stay in the database for a
            // later run.
            if (m_stopRequested) {
                AppLog::info(QStringLiteral("CN queue stop requested. Stopping queue processing..."));
                finish();
                co_return;
            }
            try {
                // The inner try keeps one failing handler from ending the run. The delete stands
                // after the catch block, because co_await is not allowed inside one.
                co_await process(row);
            } catch (...) {
                AppLog::warn(QStringLiteral("Error processing queued CN( callId: ") + row.callId +
                                 QStringLiteral(", orvoId: ") + orvoIdText(row.orvoId) +
                                 QStringLiteral(", subject: ") + row.subject + QStringLiteral(" )"),
                             std::current_exception());
            }
            // Deleting last means that a crash during the handler leaves the row to be processed
            // again, so handlers must tolerate a repeat. A failure of the delete itself goes to
            // the outer catch and ends the run.
            co_await SipRepository::deleteNotification(row);
            // New rows cut the pass short. If a trigger arrives during row 3 of 50, rows 4 to 50
            // are still stored and are loaded again together with the new ones.
            if (m_needsUpdate) {
                AppLog::info(
                    QStringLiteral("CN processing queue needs update. Triggering new queue processing..."));
                finish();
                processCNQueue();
                co_return;
            }
        }
        AppLog::info(QStringLiteral("Processed ") + QString::number(count) +
                     QStringLiteral(" queued CNs. Triggering new queue processing..."));
        // A load is limited in size, so a full pass does not prove the queue empty. With 120 rows,
        // runs of 50, 50 and 20 follow each other, and a fourth one finds nothing and ends the
        // chain.
        finish();
        processCNQueue();
    } catch (...) {
        finish();
        throw;
    }
}

Task<> ChangeNotificationProcessor::process(ChangeNotificationEntity row) {
    // Ids and subjects only: a notification's Data can carry personal details.
    AppLog::info(QStringLiteral("Processing CN: ") + row.subject + QStringLiteral(" orvo id: ") +
                 orvoIdText(row.orvoId) + QStringLiteral(" call id: ") + row.callId);
    const auto handler = m_handlers.constFind(row.subject);
    // An unknown subject returns normally, so run() deletes its row like a handled one and it does
    // not come back.
    if (handler == m_handlers.constEnd()) {
        AppLog::error(QStringLiteral("Unsupported CN subject \"") + row.subject + QLatin1Char('"'));
        co_return;
    }
    // Copied so that the callable outlives the await: a lambda coroutine reads its captures from
    // the closure object, and a change to m_handlers could move or destroy the stored one.
    const Handler run = handler.value();
    co_await run(row);
}

} // namespace orvo
