/*
 * Holds the one opened conversation, the save callbacks of the open composers and a count of
 * closes still running. Opening and clearing both pass through set(), which stores the value and
 * then tells the listeners. Closes handed to track() raise the count and runTracked() lowers it;
 * settle() first awaits the saves, then waits until the count is back at zero.
 */
#include "features/chat_list/chats_provider.h"

#include "features/chat_list/chats_cubit.h"
#include "foundation/async/completion.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/stack_trace.h"

#include <QPointer>

namespace orvo {

ChatsProvider::~ChatsProvider() = default;

void ChatsProvider::set(std::optional<OpenedConversation> value) {
    if (value == m_opened) {
        return;
    }
    // Stored before the broadcast, so a listener that reads opened() already sees the new value.
    m_opened = value;
    m_changes.add(std::move(value));
}

void ChatsProvider::openConversation(ConversationEntity conversation, bool isNew,
                                     std::optional<MediaFileEntity> mediaFileToPreview,
                                     std::optional<ChatMessageEntity> scrollToChatMessage) {
    AppLog::info(QStringLiteral("Set opened conversation: ") + conversation.uuid);
    set(OpenedConversation{std::move(conversation), std::move(scrollToChatMessage),
                           std::move(mediaFileToPreview), isNew});
}

void ChatsProvider::clearOpenedConversation() {
    AppLog::warn(QStringLiteral("Clear opened conversation"), {}, currentStack());
    set(std::nullopt);
}

void ChatsProvider::closeIfOpened(const QString& uuid) {
    AppLog::info(QStringLiteral("Close conversation - ") + uuid);
    if (m_opened && m_opened->conversation.uuid == uuid) {
        set(std::nullopt);
    }
}

void ChatsProvider::follow(ChatsCubit& chats) {
    m_chats = chats.listen([this](const ChatsState& state) {
        if (state.status == StateStatus::initial && m_opened) {
            clearOpenedConversation();
        }
    });
}

// A second registration under the same key replaces the first.
void ChatsProvider::registerComposer(const void* key, std::function<Task<>()> save) {
    m_composers[key] = std::move(save);
}

void ChatsProvider::unregisterComposer(const void* key) {
    m_composers.erase(key);
}

void ChatsProvider::track(Task<> closing) {
    ++m_inFlight;
    runDetached(runTracked(std::move(closing)), QStringLiteral("Closing a conversation failed"));
}

Task<> ChatsProvider::runTracked(Task<> closing) {
    const QPointer<QObject> alive(&m_context);
    try {
        // A failure is caught here, so the count still drops and settle() is not left waiting.
        co_await std::move(closing);
    } catch (...) {
        AppLog::warn(QStringLiteral("Closing a conversation failed"), std::current_exception());
    }
    if (!alive) {
        co_return;
    }
    // With two closes running the count goes 2, 1, 0, and only the second one releases the
    // waiters. The list is moved out first, so a wait added meanwhile lands in a fresh one.
    if (--m_inFlight == 0) {
        for (Completion<>& waiter : std::exchange(m_settled, {})) {
            waiter.complete();
        }
    }
}

Task<> ChatsProvider::settle() {
    const QPointer<QObject> alive(&m_context);
    // Copied: a save may end its composer.
    std::vector<std::function<Task<>()>> saves;
    for (const auto& [key, save] : m_composers) {
        saves.push_back(save);
    }
    for (const auto& save : saves) {
        try {
            co_await save();
        } catch (...) {
            AppLog::warn(QStringLiteral("Error while saving the unsent text"), std::current_exception());
        }
    }
    // Checked after the saves, so closes tracked while they ran are waited for too.
    if (!alive || m_inFlight == 0) {
        co_return;
    }
    Completion<> done;
    m_settled.push_back(done);
    co_await done;
}

} // namespace orvo
