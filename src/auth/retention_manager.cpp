#include "auth/retention_manager.h"

#include "auth/local_security_bloc.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/media_files_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "engine/chat_manager.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"

#include <QStringList>

namespace orvo {
namespace {

constexpr qint64 kDayMs = 86'400'000LL;

QString onOff(bool on) {
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

QString describe(const MediaFileEntity& file, int days) {
    return QStringLiteral("%1, time %2, retention %3 days, url %4, checksum %5")
        .arg(file.fileName, file.timestamp.toLocalTime().toString(Qt::ISODateWithMs))
        .arg(days)
        .arg(file.url.value_or(QString()), file.checksum.value_or(QString()));
}

QCoro::Task<QDateTime> previousCutOff(const QDateTime& fallback) {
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

QCoro::Task<> RetentionManager::runRetentionPass(bool mediaRetention, int days) {
    AppLog::info(QStringLiteral("Check messages for retention %1 and media retention %2.")
                     .arg(days)
                     .arg(onOff(mediaRetention)));
    co_await DatabaseService::userDbSafeOperation([mediaRetention, days]() -> QCoro::Task<> {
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

QCoro::Task<> RetentionManager::checkMessagesForRetentionPeriod(int days, QDateTime previousCutOff) {
    const QDateTime cutOff = cutOffFor(days);
    if (previousCutOff > cutOff) {
        AppLog::info(QStringLiteral("Retention period was increased. Previous retention date was ") +
                     previousCutOff.toString(Qt::ISODateWithMs) + QStringLiteral(" and now it is ") +
                     cutOff.toString(Qt::ISODateWithMs) + QStringLiteral(". Starting catch-up"));
        // Throws while no engine exists: the older messages can only come from it.
        ChatManager::instance().updateMessageRetention(days);
        co_return;
    }

    // The read and the writes share one transaction, so a status that changes in
    // between is never overwritten by the copy read here.
    QStringList conversationUuids;
    const QDateTime passTime = QDateTime::currentDateTime();
    co_await ChatRepository::runInTransaction([&](const ChatTransaction& stores) -> QCoro::Task<> {
        std::vector<ChatMessageEntity> messages =
            co_await stores.messages().findAllOlderThanRetentionWithStatuses(
                cutOff, chatMessageStatusWithoutDeleted());
        std::vector<ChatMessageStatusLogEntity> logs;
        logs.reserve(messages.size());
        for (ChatMessageEntity& message : messages) {
            AppLog::info(QStringLiteral("Deleting message by retention message. CUUID: ") +
                         message.conversationUuid + QStringLiteral(" MUUID ") + message.uuid);
            ChatMessageStatusLogEntity log;
            log.messageId = message.id.value_or(0);
            log.timestamp = passTime;
            log.messageStatus = MessageStatus::deletedByRetention;
            log.text = toName(message.status);
            log.isSending = false;
            logs.push_back(std::move(log));
            message.status = ChatMessageStatus::deleted;
            if (!conversationUuids.contains(message.conversationUuid)) {
                conversationUuids.push_back(message.conversationUuid);
            }
        }
        if (messages.empty()) {
            co_return;
        }
        AppLog::info(QStringLiteral("Processing messages to hide: Conversations: %1; Messages: %2;")
                         .arg(conversationUuids.size())
                         .arg(messages.size()));
        co_await stores.messages().updateList(std::move(messages));
        co_await stores.statusLog().upsertAll(std::move(logs));
    });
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

QCoro::Task<> RetentionManager::checkFilesForRetentionPeriod(int days, QDateTime previousCutOff) {
    const QDateTime cutOff = cutOffFor(days);
    const bool unhide = previousCutOff > cutOff;
    co_await MediaFilesRepository::runInTransaction([&](const MediaFileDao& files) -> QCoro::Task<> {
        std::vector<MediaFileEntity> found =
            unhide ? co_await files.findHiddenNewerThanRetention(cutOff)
                   : co_await files.findAllOlderThanRetentionButStatuses(
                         cutOff, {MediaFileStatus::deleted, MediaFileStatus::archived});
        if (found.empty()) {
            AppLog::info((unhide ? QStringLiteral("No files to unhide for retention %1 days")
                                 : QStringLiteral("No files to hide for retention %1 days"))
                             .arg(days));
            co_return;
        }
        for (MediaFileEntity& file : found) {
            AppLog::info(
                (unhide ? QStringLiteral("Unhide media file ") : QStringLiteral("Hide media file ")) +
                describe(file, days));
            file.isHiddenByRetention = !unhide;
        }
        co_await files.updateList(std::move(found));
    });
}

} // namespace orvo
