#pragma once

#include "app/app_scope.h"
#include "app/app_window.h"
#include "features/chat_list/chats_provider.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/conversation_content.h"
#include "features/conversation/widgets/conversation_list_view.h"
#include "features/conversation/widgets/conversation_message_model.h"
#include "support/test_support.h"

#include <QTest>
#include <QWindow>

#include <chrono>

namespace orvo::test {

// Opens `conversation` in the window; the provider once its room has loaded and shows `uuid`,
// else none.
inline ConversationProvider*
openConversationShowing(AppWindow& window, const ConversationEntity& conversation, const QString& uuid) {
    using namespace std::chrono_literals;
    scopeOf(window)->chatsProvider()->openConversation(conversation);
    ConversationProvider* provider = nullptr;
    const bool shown = waitUntil(
        [&] {
            provider = window.findChild<ConversationProvider*>();
            return provider != nullptr && provider->room().state().status == StateStatus::success &&
                   provider->screen()->content()->model()->rowOf(uuid) >= 0;
        },
        20s);
    return shown ? provider : nullptr;
}

// A right click inside the bubble of `uuid`, where a person opens its options.
inline void rightClickMessage(AppWindow& window, ConversationProvider& provider, const QString& uuid) {
    ConversationListView& list = *provider.screen()->content()->listView();
    ConversationMessageModel* rows = provider.screen()->content()->model();
    list.layoutNow();
    const QRect bubble = list.visualRect(rows->index(rows->rowOf(uuid)));
    QTest::mouseClick(window.windowHandle(), Qt::RightButton, {},
                      list.viewport()->mapTo(&window, QPoint(bubble.left() + 90, bubble.bottom() - 30)));
}

} // namespace orvo::test
