// The real start-up, composition root and window against the stand-in over HTTPS: Alice
// presses the chat tab's new-chat action, picks two colleagues in the member picker,
// names the group and sends the first message; one messaging group is created on the
// server with her in it once, and its conversation shows in the chat list and is open.
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "database/repositories/contacts_repository.h"
#include "database/service/database_service.h"
#include "domain/device/device_info_service.h"
#include "engine/chat_manager.h"
#include "features/chat_list/chats_cubit.h"
#include "features/chat_list/chats_provider.h"
#include "features/chat_list/chats_screen.h"
#include "features/contacts/contacts_list_model.h"
#include "features/contacts/contacts_search_list.h"
#include "features/contacts/details/conversation_group_modify_members.h"
#include "features/contacts/details/conversation_members_edit_cubit.h"
#include "features/contacts/details/new_chat_views.h"
#include "features/contacts/details/selected_members.h"
#include "features/conversation/chat_room_cubit.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/composer_text_bar.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/log/app_log.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "ui/input/orvo_text_field.h"
#include "ui/navigation/navigator.h"

#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

class NewGroupEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        AuthorizationEventsBlocMixin::resetBusForTesting();
        m_secrets = test::useInMemorySecrets();
        AppLog::resetForTesting();
        AppLog::setRecordSinkForTesting([this](AppLogLevel, const QString& record) { m_log << record; });
    }
    void TearDown() override {
        if (m_window && m_window->scope() != nullptr) {
            test::await(m_window->scope()->close());
        }
        m_window.reset();
        test::await(DatabaseService::closeUserDatabase());
        test::await(DatabaseService::closeAppDatabase());
        DatabaseService::resetForTesting();
        DeviceInfoService::resetForTesting();
        AppLog::setRecordSinkForTesting({});
        AppLog::resetForTesting();
        test::forgetInMemorySecrets();
    }

    AppWindow& start(const test::LocalService& service) {
        AppWindow::Options options;
        options.steps = &defaultStartupSteps;
        // The client's own holders: the signed-in user's engine sends the first message.
        options.holders = [&service] { return AppScope::clientHolders(service.host()); };
        options.exit = [](int) {};
        m_window = std::make_unique<AppWindow>(std::move(options));
        m_window->resize(1100, 760);
        m_window->show();
        m_window->start();
        return *m_window;
    }

    void screenshot(const char* file) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        test::drainEvents();
        ASSERT_TRUE(m_window->grab().toImage().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(QString::fromLatin1(file))));
    }

    // Presses the picker's row of a contact, once the search has listed it.
    static void pressContact(ConversationGroupModifyMembers& picker, std::int64_t orvoId) {
        ContactsListModel* model = picker.searchList()->model();
        ASSERT_TRUE(test::waitUntil([&] { return model->rowOf(orvoId) >= 0; }, std::chrono::seconds(20)))
            << "contact " << orvoId << " is listed";
        QListView* list = picker.searchList()->listView();
        const QModelIndex index = model->index(model->rowOf(orvoId), 0);
        list->scrollTo(index);
        test::drainEvents();
        test::clickAt(list->viewport(), list->visualRect(index).center());
    }

    // The log's messages without the lock's countdown, for a failure's explanation.
    std::string logTail() const {
        QStringList kept;
        for (const QString& record : m_log) {
            if (!record.contains(QStringLiteral("Inactivity")) &&
                !record.startsWith(QStringLiteral("DEBUG"))) {
                kept << record.section(QStringLiteral("-> "), 1).left(200);
            }
        }
        return kept.join(QLatin1Char('\n')).right(6000).toStdString();
    }

    test::ScratchSupportDir m_support;
    std::shared_ptr<InMemorySecureStorage> m_secrets;
    QStringList m_log;
    std::unique_ptr<AppWindow> m_window;
};

TEST_F(NewGroupEndToEnd, AGroupMadeOnTheNewChatScreenIsCreatedOnceListedAndOpened) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 4}});
    auto& window = start(service);
    ASSERT_TRUE(
        test::waitUntil([&] { return window.cubit().state().kind == AppInitializationState::Kind::success; },
                        std::chrono::seconds(20)));
    AuthBloc* bloc = window.scope()->authBloc();
    ASSERT_NE(bloc, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }));
    const test::EngineAccount alice = test::alice();
    test::await(bloc->authorizeUser(alice.identifier, false, alice.password, alice.id));
    ASSERT_TRUE(test::waitUntil([&] { return window.scope()->home() != nullptr; }, std::chrono::seconds(20)));
    // The first sign-in's sync stores the colleagues the picker lists.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return test::await(ContactsRepository::getIndividual(1003)).has_value() &&
                   test::await(ContactsRepository::getIndividual(1004)).has_value();
        },
        std::chrono::seconds(30)));

    ChatsScreen* chats = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        chats = window.findChild<ChatsScreen*>();
        return chats != nullptr && chats->isVisible();
    }));
    test::clickAt(chats->newChatButton());
    NewChatContent* content = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        content = window.findChild<NewChatContent*>();
        return content != nullptr && content->isVisible() && content->promptRow()->isVisible();
    }));
    EXPECT_FALSE(content->editButton()->isVisible());
    test::clickAt(content->promptRow());

    ConversationGroupModifyMembers* picker = nullptr;
    Navigator* navigator = &window.navigator();
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* top = navigator->top();
        picker = top != nullptr ? qobject_cast<ConversationGroupModifyMembers*>(top->content()) : nullptr;
        return picker != nullptr;
    }));
    EXPECT_EQ(picker->intent(), ModifyMembersIntent::onlyMembersSelect);
    EXPECT_FALSE(picker->commitButton()->isEnabled()) << "nothing chosen yet";
    pressContact(*picker, 1003);
    ASSERT_TRUE(test::waitUntil([&] { return picker->cubit().state().selectedContacts.size() == 1; }));
    pressContact(*picker, 1004);
    ASSERT_TRUE(test::waitUntil([&] { return picker->cubit().state().selectedContacts.size() == 2; }));
    EXPECT_EQ(picker->cubit().state().selectedContacts.front().orvoId, 1004) << "the newest pick goes first";
    ASSERT_TRUE(test::waitUntil([&] { return picker->commitButton()->isEnabled(); }));
    ASSERT_TRUE(test::waitUntil([&] {
        return picker->strip()->targetHeight() > 0 &&
               picker->strip()->maximumHeight() == picker->strip()->targetHeight();
    }));
    EXPECT_EQ(picker->strip()->chips().size(), 2u);
    screenshot("new_group_member_picker.png");
    test::clickAt(picker->commitButton());

    ASSERT_TRUE(
        test::waitUntil([&] { return content->chips().size() == 2 && content->nameBlock()->isVisible(); }));
    EXPECT_TRUE(content->editButton()->isVisible());
    test::clickAt(content->nameInput());
    QTest::keyClicks(content->nameInput(), QStringLiteral("Ward team"));
    test::clickAt(content->subjectInput());
    QTest::keyClicks(content->subjectInput(), QStringLiteral("  Night shift  "));
    screenshot("new_group_new_chat.png");

    auto* provider = window.findChild<ConversationProvider*>();
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->newChat().state().name, std::optional(QStringLiteral("Ward team")));
    EXPECT_EQ(provider->newChat().state().subject, std::optional(QStringLiteral("Night shift")));
    // The first message needs the signed-in session's engine.
    ASSERT_TRUE(test::waitUntil([] { return ChatManager::hasCurrent() && ChatManager::isConnected(); },
                                std::chrono::seconds(30)))
        << logTail();
    ConversationBottomBar* bar = provider->screen()->bottomBar();
    test::clickAt(bar->textBar()->field());
    QTest::keyClicks(bar->textBar()->field(), QStringLiteral("Hello team"));
    ASSERT_TRUE(test::waitUntil([&] { return bar->textBar()->sendButton()->isEnabled(); }));
    test::clickAt(bar->textBar()->sendButton());

    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (const ConversationView& view : window.scope()->chats()->state().conversationViews) {
                if (view.contactType == OrvoContactType::messagingGroup) {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(20)))
        << logTail();
    const Json created = service.requestsTo(QStringLiteral("/contacts/create_multiparty"));
    ASSERT_EQ(created.size(), 1u) << created.dump();
    EXPECT_EQ(created[0]["body"]["name"], "Ward team");
    EXPECT_EQ(created[0]["body"]["participants"],
              (Json::array({{{"orvo_id", 1004}}, {{"orvo_id", 1003}}, {{"orvo_id", 1001}}})))
        << "the user once, after the chosen members";
    ConversationView group;
    for (const ConversationView& view : window.scope()->chats()->state().conversationViews) {
        if (view.contactType == OrvoContactType::messagingGroup) {
            group = view;
        }
    }
    EXPECT_EQ(group.subject, std::optional(QStringLiteral("Night shift")));
    const auto opened = window.scope()->chatsProvider()->opened();
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->conversation.uuid, group.uuid);
    ASSERT_TRUE(test::waitUntil([&] {
        auto* shown = window.findChild<ConversationProvider*>();
        return shown != nullptr && shown->room().state().conversation.contactOrvoId == group.contactOrvoId &&
               !shown->screen()->newChatContent()->isVisible();
    }));
    screenshot("new_group_opened.png");
    for (const QString& record : m_log) {
        EXPECT_FALSE(record.contains(alice.password)) << "a password reached the log";
    }
}

} // namespace
} // namespace orvo
