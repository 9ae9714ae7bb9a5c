#include "auth/retention_manager.h"

#include "auth/local_security_bloc.h"
#include "database/app/user_media_directory.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/media_files_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "engine/chat_manager.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace orvo {
namespace {

constexpr qint64 kDayMs = 86'400'000LL;
// Rows per retention transaction: a few milliseconds of the database's time each.
constexpr int kRetentionChunk = 2000;
// Log lines of one chunk written in one turn of the event loop.
constexpr int kLogSlice = 200;

// True when `path` names a file inside `folder`, links resolved.
bool isInsideFolder(const QString& folder, const QString& path) {
    const QString base = QFileInfo(folder).canonicalFilePath();
    const QString file = QFileInfo(path).canonicalFilePath();
    return !base.isEmpty() && !file.isEmpty() && file.startsWith(base + QLatin1Char('/'));
}

QString onOff(bool on) {
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

QString describe(const MediaFileEntity& file, int days) {
    return QStringLiteral("%1, time %2, retention %3 days, url %4, checksum %5")
        .arg(file.fileName, file.timestamp.toLocalTime().toString(Qt::ISODateWithMs))
        .arg(days)
        .arg(file.url.value_or(QString()), file.checksum.value_or(QString()));
}

Task<QDateTime> previousCutOff(const QDateTime& fallback) {
    const std::optional<QString> stored =
        co_await UserStoreManager::getValue(UserStoreManagerKey::lastRetentionDate);
    if (stored) {
        const QDateTime parsed = QDateTime::fromString(*stored, Qt::ISODateWithMs);
        if (parsed.isValid()) {
            co_return parsed;
        }
    }
    co_return fallback;
}

// One chunk of expired messages after `afterId`, marked in a transaction of its own;
// none when no expired message is left.
Task<std::optional<ChatMessageDao::RetentionChunk>> markChunk(QDateTime cutOff, QDateTime passTime,
                                                              std::int64_t afterId) {
    std::optional<ChatMessageDao::RetentionChunk> chunk;
    co_await ChatRepository::runInTransaction([&](const ChatTransaction& stores) -> Task<> {
        chunk = co_await stores.messages().markChunkDeletedByRetention(
            cutOff, chatMessageStatusWithoutDeleted(), afterId, kRetentionChunk, passTime);
    });
    co_return chunk;
}

} // namespace

QDateTime RetentionManager::cutOffFor(int days) {
    return QDateTime::currentDateTime().addMSecs(-static_cast<qint64>(days) * kDayMs);
}

std::function<void(int days)> RetentionManager::starterFor(const LocalSecurityBloc& localSecurity) {
    return [&localSecurity](int days) {
        checkDataForRetentionPeriod(localSecurity.state().mediaRetention, days);
    };
}

void RetentionManager::checkDataForRetentionPeriod(bool mediaRetention, int days) {
    runDetached(runRetentionPass(mediaRetention, days), QStringLiteral("Retention pass failed"));
}

Task<> RetentionManager::runRetentionPass(bool mediaRetention, int days) {
    AppLog::info(QStringLiteral("Check messages for retention %1 and media retention %2.")
                     .arg(days)
                     .arg(onOff(mediaRetention)));
    co_await DatabaseService::userDbSafeOperation([mediaRetention, days]() -> Task<> {
        const QDateTime cutOff = cutOffFor(days);
        const QDateTime previous = co_await previousCutOff(cutOff);

        AppLog::info(QStringLiteral("Check old messages for retention %1 days.").arg(days));
        std::exception_ptr failure;
        try {
            co_await checkMessagesForRetentionPeriod(days, previous);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            AppLog::error(QStringLiteral("Error while checking retention period."), failure);
            failure = nullptr;
        }
        if (mediaRetention) {
            AppLog::info(QStringLiteral("Check old files for retention %1 days.").arg(days));
            try {
                co_await checkFilesForRetentionPeriod(days, previous);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                AppLog::error(QStringLiteral("Error while checking retention period."), failure);
            }
        }
        co_await UserStoreManager::setValue(UserStoreManagerKey::lastRetentionDate,
                                            cutOff.toString(Qt::ISODateWithMs));
    });
}

Task<RetentionManager::ExpiredMessages> RetentionManager::markExpiredMessages(QDateTime cutOff,
                                                                              QDateTime passTime) {
    // Set-based, in chunks of their own transaction each: an expired history of any
    // size neither holds the database for long nor grows the process; the chunk's read
    // and writes share its transaction, so a status changed in between is never
    // overwritten.
    ExpiredMessages expired;
    Task<std::optional<ChatMessageDao::RetentionChunk>> next = markChunk(cutOff, passTime, 0);
    for (;;) {
        const std::optional<ChatMessageDao::RetentionChunk> chunk = co_await next;
        if (!chunk) {
            break;
        }
        // The next chunk is marked on the database's worker while this one's lines are
        // written here: the two take about as long, and neither needs the other.
        next = markChunk(cutOff, passTime, chunk->lastId);
        expired.count += chunk->count;
        // A chunk's lines go out in slices, each in a turn of its own, so the log of a large
        // pass never holds the interface thread for long.
        int inSlice = 0;
        for (const auto& [conversationUuid, messageUuid] : chunk->messages) {
            AppLog::info(QStringLiteral("Deleting message by retention message. CUUID: ") + conversationUuid +
                         QStringLiteral(" MUUID ") + messageUuid);
            if (++inSlice == kLogSlice) {
                inSlice = 0;
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            }
        }
        for (const QString& uuid : chunk->conversationUuids) {
            if (!expired.conversationUuids.contains(uuid)) {
                expired.conversationUuids.push_back(uuid);
            }
        }
    }
    co_return expired;
}

Task<> RetentionManager::checkMessagesForRetentionPeriod(int days, QDateTime previousCutOff) {
    const QDateTime cutOff = cutOffFor(days);
    if (previousCutOff > cutOff) {
        AppLog::info(QStringLiteral("Retention period was increased. Previous retention date was ") +
                     previousCutOff.toString(Qt::ISODateWithMs) + QStringLiteral(" and now it is ") +
                     cutOff.toString(Qt::ISODateWithMs) + QStringLiteral(". Starting catch-up"));
        // Throws while no engine exists: the older messages can only come from it.
        ChatManager::instance().updateMessageRetention(days);
        co_return;
    }

    // A shorter period also narrows what the running engine takes from now on.
    if (ChatManager::hasCurrent() && days < ChatManager::instance().messageRetentionDays()) {
        ChatManager::instance().followMessageRetention(days);
    }
    const ExpiredMessages expired = co_await markExpiredMessages(cutOff, QDateTime::currentDateTime());
    const QStringList& conversationUuids = expired.conversationUuids;
    const std::int64_t marked = expired.count;
    if (marked > 0) {
        AppLog::info(QStringLiteral("Processing messages to hide: Conversations: %1; Messages: %2;")
                         .arg(conversationUuids.size())
                         .arg(marked));
    }
    if (conversationUuids.isEmpty()) {
        AppLog::info(QStringLiteral("No messages to delete for retention %1 days.").arg(days));
        co_return;
    }

    for (const QString& uuid : conversationUuids) {
        AppLog::info(QStringLiteral("Processing CUUID: ") + uuid);
        const std::optional<ConversationEntity> conversation =
            co_await ChatRepository::getConversationByUuid(uuid);
        if (!conversation) {
            // One missing conversation must not leave the others with a deleted last message.
            AppLog::warn(QStringLiteral("CUUID: ") + uuid +
                         QStringLiteral(" was not found to update the last message id"));
            continue;
        }
        co_await ChatManager::instance().updateLastConversationMessage(*conversation);
    }
}

Task<> RetentionManager::checkFilesForRetentionPeriod(int days, QDateTime previousCutOff) {
    const QDateTime cutOff = cutOffFor(days);
    const bool unhide = previousCutOff > cutOff;
    co_await MediaFilesRepository::runInTransaction([&](const MediaFileDao& files) -> Task<> {
        std::vector<MediaFileEntity> found;
        if (unhide) {
            found = co_await files.findHiddenNewerThanRetention(cutOff);
        } else {
            found = co_await files.findAllOlderThanRetentionButStatuses(
                cutOff, {MediaFileStatus::deleted, MediaFileStatus::archived});
        }
        if (found.empty()) {
            AppLog::info((unhide ? QStringLiteral("No files to unhide for retention %1 days")
                                 : QStringLiteral("No files to hide for retention %1 days"))
                             .arg(days));
            co_return;
        }
        const std::optional<std::int64_t> user = DatabaseService::userDatabaseOrvoId();
        const QString decryptedFolder =
            user ? UserMediaDirectory::path(*user) + QStringLiteral("/media_files/decrypted") : QString();
        for (MediaFileEntity& file : found) {
            AppLog::info(
                (unhide ? QStringLiteral("Unhide media file ") : QStringLiteral("Hide media file ")) +
                describe(file, days));
            file.isHiddenByRetention = !unhide;
            // A hidden file leaves no decrypted copy behind; opening it again decrypts anew.
            if (!unhide && file.decryptedFilePath && !decryptedFolder.isEmpty() &&
                isInsideFolder(decryptedFolder, *file.decryptedFilePath)) {
                if (!QFile::remove(*file.decryptedFilePath) && QFile::exists(*file.decryptedFilePath)) {
                    AppLog::warn(
                        QStringLiteral("The decrypted copy of a hidden media file could not be deleted"));
                } else {
                    file.decryptedFilePath.reset();
                }
            }
        }
        co_await files.updateList(std::move(found));
    });
}

} // namespace orvo
