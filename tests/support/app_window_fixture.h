#pragma once

// The running client in a window, as a person starts it: the real start-up steps, the
// composition root and a sign-in against the stand-in. Tests that go through the whole
// client derive from it.
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "auth/auth_bloc.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "features/chat_list/chats_screen.h"
#include "features/chat_list/widgets/chats_list_view.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/conversation_app_bar.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/log/app_log.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "support/window_sign_in.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"

#include <QListView>
#include <QSize>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace orvo::test {

class AppWindowTest : public testing::Test {
protected:
    // Which holders the window's scope runs: the production sign-in holders, or those with the
    // signed-in user's chat engine running too.
    enum class Holders { real, client };

    void SetUp() override {
        // As the client's start does: its screenshots show the faces a person sees.
        static const bool fontsLoaded = [] {
            AppTheme::loadFonts();
            return true;
        }();
        (void)fontsLoaded;
        AuthorizationEventsBlocMixin::resetBusForTesting();
        m_secrets = useInMemorySecrets();
        AppLog::resetForTesting();
    }
    void TearDown() override {
        // As the window's quit does: the holders close, their running work ended, before the
        // window and its scope go.
        if (m_window && scopeOf(*m_window) != nullptr) {
            await(scopeOf(*m_window)->close());
        }
        m_window.reset();
        closeDatabases();
        DatabaseService::resetForTesting();
        DeviceInfoService::resetForTesting();
        CryptoUtil::reset();
        UserStoreManager::setSignedInUserId(std::nullopt);
        AppLog::setRecordSinkForTesting({});
        AppLog::resetForTesting();
        forgetInMemorySecrets();
    }

    // Keeps every log record in m_log from now on.
    void recordLog() {
        AppLog::setRecordSinkForTesting([this](AppLogLevel, const QString& record) { m_log << record; });
    }

    // Shows the window and runs the start-up with the holders the factory makes.
    AppWindow& startWindow(std::function<AppScope::Holders()> holders, QSize size = QSize(1200, 760)) {
        AppWindow::Options options;
        options.steps = &defaultStartupSteps;
        options.root = appScopeRoot(std::move(holders));
        options.exit = [](int) {};
        m_window = std::make_unique<AppWindow>(std::move(options));
        m_window->resize(size);
        m_window->show();
        m_window->start();
        return *m_window;
    }
    // Shows the window and runs the start-up against the stand-in.
    AppWindow& startWindow(const LocalService& service, Holders holders = Holders::real,
                           QSize size = QSize(1200, 760)) {
        if (holders == Holders::client) {
            return startWindow([&service] { return AppScope::clientHolders(service.host()); }, size);
        }
        return startWindow(
            [&service] {
                AuthBlocOptions auth;
                auth.device = DeviceInfoService::deviceInfo();
                auth.defaultAppHost = service.host();
                return AppScope::realHolders(std::move(auth));
            },
            size);
    }

    // Signs the account in through the sign-in screens, typed as a person types, and waits
    // for the home. False (with the failure recorded) when a step never comes.
    bool signIn(const EngineAccount& account) {
        using namespace std::chrono_literals;
        if (!typeSignIn(*m_window, account)) {
            return false;
        }
        if (!waitUntil([&] { return scopeOf(*m_window)->home() != nullptr; }, 20s)) {
            ADD_FAILURE() << "the home never showed after the sign-in";
            return false;
        }
        return true;
    }

    // Stores a one-to-one conversation with the contact and one message from them shown as its
    // last, so the chat list lists it (the list shows only conversations with a message).
    ConversationEntity storeListedConversation(const QString& uuid, std::int64_t contactOrvoId) {
        ConversationEntity stored = ConversationEntity::initial();
        stored.uuid = uuid;
        stored.contactOrvoId = contactOrvoId;
        stored.contactType = OrvoContactType::user;
        stored = await(ChatRepository::insertConversation(stored));
        ChatMessageEntity message;
        message.uuid = uuid + QStringLiteral("-first");
        message.conversationUuid = uuid;
        message.createdAt = QDateTime::currentDateTimeUtc().addSecs(-60);
        message.deviceReceivedAt = message.createdAt;
        message.serverReceivedAt = message.createdAt;
        message.readAt = message.createdAt;
        message.senderOrvoId = contactOrvoId;
        message.text = QStringLiteral("Ward round at nine");
        message.type = ChatMessageType::regular;
        message.status = ChatMessageStatus::read;
        const std::int64_t last = *await(ChatRepository::insertChatMessage(message)).id;
        return await(ChatRepository::updateConversation(uuid, [last](const ConversationEntity& c) {
            return c.copyWith({.lastMessageToDisplayId = last});
        }));
    }

    // Once the contact has come with the contacts' sync, stores a listed conversation with
    // them (as above) and opens it from the chat list. Null (with the failure recorded) when
    // a step never comes.
    ConversationProvider* openListedConversation(const QString& uuid, std::int64_t contactOrvoId) {
        using namespace std::chrono_literals;
        if (!waitUntil([&] { return await(ContactsRepository::getIndividual(contactOrvoId)).has_value(); },
                       30s)) {
            ADD_FAILURE() << "the contact " << contactOrvoId << " never came with the contacts' sync";
            return nullptr;
        }
        storeListedConversation(uuid, contactOrvoId);
        return openFromTheChatList(uuid);
    }

    // Opens a conversation as a person does: waits for its row in the chat list, presses it
    // where it is drawn, and waits for the conversation's screen with its contact read.
    // Null (with the failure recorded) when a step never comes.
    ConversationProvider* openFromTheChatList(const QString& uuid) {
        using namespace std::chrono_literals;
        ChatsListView* rows = nullptr;
        if (!waitUntil(
                [&] {
                    auto* chats = m_window->findChild<ChatsScreen*>();
                    rows = chats != nullptr ? chats->listView() : nullptr;
                    return rows != nullptr && rows->isVisible() && rows->model()->rowOf(uuid) >= 0;
                },
                30s)) {
            ADD_FAILURE() << "the conversation " << uuid.toStdString() << " never showed in the chat list";
            return nullptr;
        }
        const QModelIndex index = rows->model()->index(rows->model()->rowOf(uuid));
        rows->list()->scrollTo(index);
        drainEvents();
        clickAt(rows->list()->viewport(), rows->list()->visualRect(index).center());
        ConversationProvider* provider = nullptr;
        if (!waitUntil(
                [&] {
                    provider = m_window->findChild<ConversationProvider*>();
                    return provider != nullptr && provider->room().state().status == StateStatus::success &&
                           provider->room().state().conversation.uuid == uuid &&
                           provider->room().state().contact.has_value() && provider->screen()->isVisible() &&
                           provider->screen()->appBar()->isVisible();
                },
                20s)) {
            ADD_FAILURE() << "the conversation " << uuid.toStdString() << " never opened from its row";
            return nullptr;
        }
        return provider;
    }

    // The top route's content, or a child of it, of the type asked for.
    template <typename T> T* topContent() const {
        const Route* top = m_window->navigator().top();
        if (top == nullptr || top->content() == nullptr) {
            return nullptr;
        }
        if (auto* direct = qobject_cast<T*>(top->content())) {
            return direct;
        }
        return top->content()->findChild<T*>();
    }

    ScratchSupportDir m_support;
    std::shared_ptr<InMemorySecureStorage> m_secrets;
    std::unique_ptr<AppWindow> m_window;
    QStringList m_log;
};

} // namespace orvo::test
