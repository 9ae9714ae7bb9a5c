// The conversation screen over its real holders in a window: what it shows when the
// conversation cannot be loaded, the same conversation opened again with another message to
// show, files dropped on the composer, and the large-group question turned down.
#include "app/window_input.h"
#include "auth/in_app_lockout_cubit.h"
#include "auth/security_settings_cubit.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "engine/media/media_file_manager.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/chat_list/chats_provider.h"
#include "features/conversation/chat_room_input_cubit.h"
#include "features/conversation/conversation_fixture.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/conversation_stores.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/composer_text_bar.h"
#include "features/conversation/widgets/conversation_app_bar.h"
#include "foundation/i18n/translations.h"
#include "foundation/platform/window_focus_service.h"
#include "ui/input/orvo_text_field.h"
#include "ui/navigation/navigator.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/placeholders.h"

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;
using test::waitUntil;

class ScreenTestFocus : public WindowFocusService {
public:
    ScreenTestFocus()
        : WindowFocusService(Manual{}, true) {}
};

class ConversationScreenTest : public test::ConversationTest {
protected:
    void SetUp() override {
        test::ConversationTest::SetUp();
        lockout.activate();
        startEngine();
        window = std::make_unique<QWidget>();
        pages = new QStackedWidget(window.get());
        window->resize(900, 700);
        pages->resize(900, 700);
        navigator = std::make_unique<Navigator>(window.get(), pages);
        InAppModalProvider::remember(*navigator);
    }

    void TearDown() override {
        InAppModalProvider::forget(*navigator);
        navigator.reset();
        window.reset();
        provider = nullptr;
        await(chats.settle());
        test::ConversationTest::TearDown();
    }

    // The conversation opened as the chat tab opens it: held by the chats provider, its
    // screen built from the held value.
    ConversationScreen& open(const ConversationEntity& conversation) {
        chats.openConversation(conversation);
        ConversationDependencies deps{chats, sounds, userSettings, focus, lockout, *navigator};
        connectConversationStores(deps, media);
        provider = new ConversationProvider(*chats.opened(), user, deps);
        navigator->push(RouteSettings{QStringLiteral("ConversationScreen"), std::nullopt}, provider);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *provider->screen();
    }

    ConversationScreen& openLoaded(const ConversationEntity& conversation) {
        ConversationScreen& screen = open(conversation);
        EXPECT_TRUE(waitUntil([&] { return settled(provider->room()); }));
        test::drainEvents();
        return screen;
    }

    ConversationBottomBar& bar() const { return *provider->screen()->bottomBar(); }

    // Drops the files on the composer at its centre, as a file manager's drag ends.
    void dropOnComposer(const QList<QUrl>& files) {
        QMimeData mime;
        mime.setUrls(files);
        QWidget* target = bar().textBar()->field();
        const QPointF at = QPointF(target->rect().center());
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
    }

    QString fileNamed(const QString& name) {
        const QString path = sources.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\nnotes\n");
        return path;
    }

    ChatsProvider chats;
    SecuritySettingsCubit security;
    InAppLockoutCubit lockout{security};
    ScreenTestFocus focus;
    QTemporaryDir folder;
    QTemporaryDir sources;
    std::shared_ptr<MediaFileManager> media = std::make_shared<MediaFileManager>(folder.path());
    std::unique_ptr<QWidget> window;
    QStackedWidget* pages = nullptr;
    std::unique_ptr<Navigator> navigator;
    ConversationProvider* provider = nullptr;
};

// A counterpart nobody knows cannot be loaded: only the failure page shows, without the
// conversation's bar and composer, and its button closes the conversation.
TEST_F(ConversationScreenTest, ALoadThatFailsShowsOnlyTheFailurePageWhoseButtonClosesTheConversation) {
    ConversationEntity unknown = ConversationEntity::initial();
    unknown.uuid = QStringLiteral("c-unknown");
    unknown.contactOrvoId = 4242;
    unknown.contactType = OrvoContactType::user;
    unknown = await(ChatRepository::insertConversation(unknown));
    ConversationScreen& screen = open(unknown);
    ASSERT_TRUE(waitUntil([&] { return provider->room().state().status == StateStatus::failure; }));
    test::drainEvents();
    auto* failure = screen.findChild<EmptyPlaceholder*>(QStringLiteral("conversationFailurePlaceholder"));
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->isVisible());
    EXPECT_FALSE(screen.appBar()->isVisible());
    EXPECT_FALSE(bar().isVisible());
    auto* back = qobject_cast<QAbstractButton*>(failure->action());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->text(), uiText(QStringLiteral("cta.back_to_chats")));
    ASSERT_TRUE(chats.opened().has_value());
    test::clickAt(back);
    EXPECT_TRUE(waitUntil([&] { return !chats.opened().has_value(); }));
}

// The same conversation opened again with a message to show loads again from that message
// over the same holders; opened again with the same message it does not load at all.
TEST_F(ConversationScreenTest, OpeningItAgainWithAnotherMessageReloadsInPlaceAndWithTheSameOneDoesNothing) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 6);
    openLoaded(conversation);
    ChatRoomCubit* room = &provider->room();
    // Each load starts with a request state; the states during one load may repeat it.
    int loads = 0;
    StateStatus last = room->state().status;
    const Subscription counting = room->listen([&](const ChatRoomState& state) {
        if (state.status == StateStatus::request && last != StateStatus::request) {
            ++loads;
        }
        last = state.status;
    });
    const std::vector<ChatMessageEntity> stored =
        await(ChatRepository::getAllMessagesByConversationUuid(conversation.uuid));
    ASSERT_GE(stored.size(), 2u);
    const ChatMessageEntity target = stored[1];
    chats.openConversation(conversation, false, std::nullopt, target);
    provider->update(*chats.opened());
    ASSERT_TRUE(waitUntil([&] { return loads == 1 && settled(provider->room()); })) << loads << " loads";
    EXPECT_EQ(&provider->room(), room) << "the same holders";
    ASSERT_TRUE(provider->room().state().scrollToMessage.has_value());
    EXPECT_EQ(provider->room().state().scrollToMessage->uuid, target.uuid);

    provider->update(*chats.opened());
    test::drainEvents();
    EXPECT_EQ(loads, 1) << "the same message loads nothing again";
}

// Several files dropped at once: the first goes to the composer, the others nowhere.
TEST_F(ConversationScreenTest, SeveralFilesDroppedOnTheComposerAttachOnlyTheFirst) {
    openLoaded(bobConversation());
    const QString first = fileNamed(QStringLiteral("first.pdf"));
    const QString second = fileNamed(QStringLiteral("second.pdf"));
    dropOnComposer({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    ASSERT_TRUE(waitUntil([&] { return provider->input().state().shareMediaFile.has_value(); }));
    test::drainEvents();
    EXPECT_EQ(provider->input().state().shareMediaFile->fileName, QStringLiteral("first.pdf"));
}

// Turning down the large-group question sends nothing and leaves the typed text to send later.
TEST_F(ConversationScreenTest, NoToTheLargeGroupQuestionLeavesTheTextInTheComposer) {
    const ConversationEntity night = nightShiftConversation();
    openLoaded(night);
    ASSERT_TRUE(waitUntil([&] { return provider->room().showLargeGroupWarning(); }));
    OrvoTextField* field = bar().textBar()->field();
    test::clickAt(field);
    QTest::keyClicks(field, QStringLiteral("Handover at seven"));
    test::clickAt(bar().textBar()->sendButton());
    QPushButton* no = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (no = test::topAlertButton(*navigator, uiText(QStringLiteral("cta.no")))); }));
    test::clickAt(no);
    ASSERT_TRUE(waitUntil(
        [&] { return test::topAlertButton(*navigator, uiText(QStringLiteral("cta.no"))) == nullptr; }));
    test::drainEvents();
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Handover at seven"));
    EXPECT_TRUE(await(ChatRepository::getAllMessagesByConversationUuid(night.uuid)).empty());
}

} // namespace
} // namespace orvo
