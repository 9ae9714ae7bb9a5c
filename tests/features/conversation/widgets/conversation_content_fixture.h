#pragma once

// The conversation body in a real window over alice's encrypted user database, the
// chat engine and the stand-in. The window's focus is the platform edge: a manual
// focus service stands in for it.
#include "auth/in_app_lockout_cubit.h"
#include "auth/security_settings_cubit.h"
#include "features/conversation/conversation_fixture.h"
#include "features/conversation/widgets/conversation_content.h"
#include "features/conversation/widgets/conversation_list_view.h"
#include "features/conversation/widgets/conversation_message_model.h"
#include "foundation/i18n/translations.h"
#include "foundation/platform/window_focus_service.h"
#include "ui/theme/app_theme.h"

#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace orvo::test {

class ManualWindowFocus : public WindowFocusService {
public:
    explicit ManualWindowFocus(bool active)
        : WindowFocusService(Manual{}, active) {}
    using WindowFocusService::setActive;
};

class ConversationContentTest : public ConversationTest {
protected:
    void SetUp() override {
        ConversationTest::SetUp();
        static const bool fontsLoaded = [] {
            AppTheme::loadFonts();
            return true;
        }();
        (void)fontsLoaded;
        lockout.activate();
        if (needsEngine()) {
            startEngine();
        }
    }

    void TearDown() override {
        // Read receipts finish with the engine that sends them.
        if (content) {
            EXPECT_TRUE(waitUntil([&] { return content->readsInFlight() == 0; }));
        }
        window.reset();
        content = nullptr;
        ConversationTest::TearDown();
    }

    // Read receipts go through the engine; views that send nothing do without it.
    virtual bool needsEngine() const { return true; }

    // The body of the room in a shown window, once its first page of rows is in.
    ConversationContent& open(ChatRoomCubit& room, ConversationContentOptions options = {},
                              QSize size = QSize(480, 640)) {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        content = new ConversationContent(room, userSettings, focus, lockout, std::move(options));
        layout->addWidget(content);
        window->resize(size);
        window->show();
        await(room.load());
        // The content gets the room's states in a later turn: a settled room and an idle
        // model may still be before the loaded state reaches the model (a row per message).
        EXPECT_TRUE(waitUntil([&] {
            return settled(room) && !content->model()->isUpdating() &&
                   content->model()->rowCount() == int(room.state().messages.size());
        }));
        return *content;
    }

    ConversationListView& list() const { return *content->listView(); }
    int rowOf(const QString& uuid) const { return content->model()->rowOf(uuid); }
    QRect rectOf(const QString& uuid) const {
        list().layoutNow();
        return list().visualRect(content->model()->index(rowOf(uuid)));
    }

    std::optional<ChatMessageEntity> stateMessage(const ChatRoomCubit& room, const QString& uuid) const {
        for (const ChatMessageItem& item : room.state().messages) {
            if (messageOf(item).uuid == uuid) {
                return messageOf(item);
            }
        }
        return std::nullopt;
    }

    // Scrolls so that the bottom `fraction` of the row stays visible at the top edge.
    void showFractionAtTop(const QString& uuid, double fraction) {
        list().layoutNow();
        const QRect rect = rectOf(uuid);
        const int value =
            list().verticalScrollBar()->value() + rect.top() + int(rect.height() * (1.0 - fraction));
        list().verticalScrollBar()->setValue(value);
        ASSERT_EQ(list().verticalScrollBar()->value(), value) << "the list is too short to place the row";
    }

    ManualWindowFocus focus{true};
    SecuritySettingsCubit securitySettings;
    InAppLockoutCubit lockout{securitySettings};
    std::unique_ptr<QWidget> window;
    ConversationContent* content = nullptr;
};

} // namespace orvo::test
