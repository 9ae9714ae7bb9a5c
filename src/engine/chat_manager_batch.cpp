// The catch-up's chunks: decrypted messages and status notifications handed
// over in batches of 30 to 100, each chunk under one hold of the receive permit.

#include "engine/chat_manager.h"

#include "database/repositories/chat_repository.h"
#include "foundation/log/app_log.h"

#include <QElapsedTimer>

namespace orvo {
namespace {

bool isCatchUpChangeNotification(const SipJsonMessage& message) {
    return message.command == QStringLiteral("change-notification") ||
           message.command == QStringLiteral("bulk-cn") || message.command == QStringLiteral("event");
}

} // namespace

QCoro::Task<> ChatManager::handleMessagesBatch(std::vector<OrvoSipPacketProcessingSuccess> batch) {
    auto alive = m_alive;
    co_await m_receivePermit.acquire();
    if (!*alive) {
        co_return;
    }
    PermitHold hold(&m_receivePermit);
    QElapsedTimer timer;
    timer.start();
    std::vector<SipJsonMessage> changeNotifications;
    // A failure is passed on, so the catch-up keeps the chunk's rows for its next run;
    // what was stored before stays and is recognised as a duplicate then.
    try {
        for (const OrvoSipPacketProcessingSuccess& item : batch) {
            const std::optional<ChatMessageEntity> stored =
                co_await ChatRepository::getMessageByUuid(item.message.callId);
            if (!*alive) {
                co_return;
            }
            if (item.message.isChatMessage()) {
                co_await handleChatMessage(item.message, stored, true, item.recipientContact);
            } else if (isCatchUpChangeNotification(item.message)) {
                changeNotifications.push_back(item.message);
            }
            if (!*alive) {
                co_return;
            }
        }
        AppLog::info(QStringLiteral("Saved handled messages chunk data in ") +
                     QString::number(timer.elapsed()) + QStringLiteral(" ms"));
        timer.restart();
        if (!changeNotifications.empty()) {
            co_await m_dependencies.changeNotifications->onMessagesList(std::move(changeNotifications));
        }
        AppLog::info(QStringLiteral("Handled all CNs in chunk in ") + QString::number(timer.elapsed()) +
                     QStringLiteral(" ms"));
    } catch (...) {
        AppLog::error(QStringLiteral("Error while handling message bunch request"), std::current_exception());
        throw;
    }
}

QCoro::Task<> ChatManager::handleNotificationsBatch(std::vector<SipNotification> batch) {
    auto alive = m_alive;
    co_await m_receivePermit.acquire();
    if (!*alive) {
        co_return;
    }
    PermitHold hold(&m_receivePermit);
    try {
        for (SipNotification& notification : batch) {
            co_await handleNotification(std::move(notification), true);
            if (!*alive) {
                co_return;
            }
        }
        AppLog::info(QStringLiteral("Handled ") + QString::number(batch.size()) +
                     QStringLiteral(" catch-up notifications"));
    } catch (...) {
        AppLog::error(QStringLiteral("Error while handling statuses bunch request"),
                      std::current_exception());
        throw;
    }
}

} // namespace orvo
