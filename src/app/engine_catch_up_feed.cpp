/*
 * Presents the current chat engine's connection and catch-up progress as one changed() signal plus
 * values read on demand. Connection and instance events run followEngine(), which moves the
 * progress subscription to the engine now current. The values are not cached: status() and
 * progress() ask ChatManager at each call. Without an engine, progress is an empty view and
 * pausing or resuming does nothing.
 */
#include "app/engine_catch_up_feed.h"

#include "engine/chat_manager.h"
#include "foundation/async/detached.h"

#include <algorithm>
#include <climits>

namespace orvo {

namespace {

// Any other engine status, including one added later, counts as disconnected.
KitConnectionStatus kitStatus(SipConnectionStatus status) {
    switch (status) {
    case SipConnectionStatus::connected:
        return KitConnectionStatus::connected;
    case SipConnectionStatus::connecting:
        return KitConnectionStatus::connecting;
    default:
        return KitConnectionStatus::disconnected;
    }
}

// Keeps a 64-bit count within 0 to INT_MAX: -1 becomes 0 and 3,000,000,000 becomes 2,147,483,647,
// where a bare cast would turn it negative.
int clamped(qint64 value) {
    return static_cast<int>(std::clamp<qint64>(value, 0, INT_MAX));
}

CatchUpProgressView viewOf(const OrvoSipCatchUpProgress& p) {
    CatchUpProgressView view;
    view.messagesFetchFinished = p.messagesFetchFinished;
    view.statusesFetchFinished = p.statusesFetchFinished;
    view.messagesProcessingFinished = p.messagesProcessingFinished;
    view.statusesProcessingFinished = p.statusesProcessingFinished;
    view.totalMessages = clamped(p.totalMessages);
    view.downloadedMessages = clamped(p.downloadedMessages);
    view.processedMessages = clamped(p.processedMessagesCount);
    view.totalStatuses = clamped(p.totalStatuses);
    view.downloadedStatuses = clamped(p.downloadedStatuses);
    view.processedStatuses = clamped(p.processedStatusesCount);
    view.failedMessages = clamped(p.failureMessagesCount);
    view.failedStatuses = clamped(p.failureStatusesCount);
    return view;
}

} // namespace

EngineCatchUpFeed::EngineCatchUpFeed(QObject* parent)
    : CatchUpFeed(parent) {
    // Both streams are told on the interface thread, so the views update in place.
    m_connection = ChatManager::connectionStateStream().listen([this](const SipConnectionState&) {
        // Runs before changed(), so the progress subscription already belongs to the new engine
        // when listeners react.
        followEngine();
        Q_EMIT changed();
    });
    m_instance = ChatManager::instanceStream().listen([this](const bool&) {
        followEngine();
        Q_EMIT changed();
    });
    // Picks up an engine that existed before this feed.
    followEngine();
}

EngineCatchUpFeed::~EngineCatchUpFeed() {
    // The callbacks capture this, so they must end with the feed.
    m_connection.cancel();
    m_instance.cancel();
    m_progress.cancel();
}

void EngineCatchUpFeed::followEngine() {
    const ChatManager* engine = ChatManager::hasCurrent() ? &ChatManager::instance() : nullptr;
    // An unchanged engine keeps its running subscription; going from one to none cancels it and
    // leaves m_followed null.
    if (engine == m_followed) {
        return;
    }
    m_progress.cancel();
    m_followed = engine;
    if (engine != nullptr) {
        m_progress = ChatManager::instance().catchUpProgressChanges().listen(
            [this](const OrvoSipCatchUpProgress&) { Q_EMIT changed(); });
    }
}

bool EngineCatchUpFeed::hasEngine() const {
    return ChatManager::hasCurrent();
}

KitConnectionStatus EngineCatchUpFeed::status() const {
    return kitStatus(ChatManager::connectionState().status);
}

CatchUpProgressView EngineCatchUpFeed::progress() const {
    return ChatManager::hasCurrent() ? viewOf(ChatManager::instance().catchUpProgress())
                                     : CatchUpProgressView{};
}

void EngineCatchUpFeed::resumeSip() {
    if (!ChatManager::hasCurrent()) {
        return;
    }
    // The closure dies when this method returns, while the coroutine may still be suspended, so it
    // captures nothing and asks for the engine itself.
    auto resume = []() -> Task<> {
        if (ChatManager::hasCurrent()) {
            co_await ChatManager::instance().resumeSip();
        }
    };
    runDetached(resume(), QStringLiteral("Resuming SIP failed"));
}

void EngineCatchUpFeed::pauseSip() {
    if (!ChatManager::hasCurrent()) {
        return;
    }
    auto pause = []() -> Task<> {
        if (ChatManager::hasCurrent()) {
            co_await ChatManager::instance().pauseSip();
        }
    };
    runDetached(pause(), QStringLiteral("Pausing SIP failed"));
}

} // namespace orvo
