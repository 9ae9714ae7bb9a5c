// A conversation opened by its route name from anywhere in the signed-in client: the real
// start-up, AuthBloc and composition root over the stand-in; the route carries ids only,
// the page finds the conversation in the user database, and its close button closes it.
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/conversation_route.h"
#include "app/files_tab_scope.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/conversation/chat_room_input_cubit.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/composer_text_bar.h"
#include "features/conversation/widgets/conversation_app_bar.h"
#include "features/conversation/widgets/conversation_banners.h"
#include "features/files/camera_photo.h"
#include "features/files/fake_camera_layer.h"
#include "foundation/async/completion.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/secure_storage.h"
#include "support/app_window_fixture.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/input/orvo_text_field.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/action_sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"

#include "engine/media/media_file_manager.h"
#include "features/audio/audio_test_files.h"
#include "features/conversation/widgets/chat_message_voice_view.h"
#include "features/conversation/widgets/chat_message_voices.h"
#include "features/conversation/widgets/conversation_content.h"
#include "features/conversation/widgets/conversation_list_view.h"
#include "features/conversation/widgets/conversation_message_model.h"
#include "features/startup/user_settings_cubit.h"
#include "foundation/env/app_env.h"
#include "foundation/i18n/translations.h"
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

class ConversationRouteTest : public test::AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        recordLog();
    }

    AppWindow& signIn(const test::LocalService& service) {
        startWindow(service, Holders::real, QSize(1000, 700));
        EXPECT_TRUE(AppWindowTest::signIn(test::alice()));
        return *m_window;
    }

    // The stand-in knows Bob as the stored row has him: opening the conversation refreshes its
    // contact from the service, and a contact the service does not know comes back deleted.
    static ConversationEntity storeConversationWithBob(test::LocalService& service) {
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/individual"),
                        Json{{"orvo_id", test::bob().id}, {"first_name", "Bob"}, {"last_name", "Tester"}});
        IndividualEntity bob;
        bob.orvoId = test::bob().id;
        bob.contactType = OrvoContactType::user;
        bob.firstName = QStringLiteral("Bob");
        bob.lastName = QStringLiteral("Tester");
        bob.origin = QStringLiteral("organization");
        bob.user_status = QStringLiteral("active");
        bob.lastUpdatedAt = QDateTime::currentDateTimeUtc();
        test::await(ContactsRepository::upsertIndividual(bob));
        ConversationEntity conversation = ConversationEntity::initial();
        conversation.uuid = QStringLiteral("5b0e1f3a6c2d4e8f9a7b000000000042");
        conversation.subject = QStringLiteral("Ward round");
        conversation.contactOrvoId = bob.orvoId;
        conversation.contactType = OrvoContactType::user;
        return test::await(ChatRepository::insertConversation(conversation));
    }

    // A delivered own voice message of a 2-second tone, its file in the user's media store
    // (the store the composition root gives the conversation), its source under `sources`.
    static ChatMessageEntity storeVoiceMessage(const ConversationEntity& conversation,
                                               const QTemporaryDir& sources) {
        const QString tone = sources.filePath(QStringLiteral("voice.m4a"));
        EXPECT_TRUE(test::makeTone(tone, 2.0));
        MediaFileManager media(AppEnv::supportDir() + QLatin1Char('/') + QString::number(test::alice().id));
        const MediaFileEntity file = test::await(
            media.create(tone, QStringLiteral("voice.m4a"), std::nullopt, MediaFileType::audio, true));
        ChatMessageEntity voice;
        voice.uuid = QStringLiteral("voice-1");
        voice.conversationUuid = conversation.uuid;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        voice.createdAt = now;
        voice.deviceReceivedAt = now;
        voice.serverReceivedAt = now;
        voice.readAt = voice.createdAt;
        voice.senderOrvoId = test::alice().id;
        voice.type = ChatMessageType::regular;
        voice.status = ChatMessageStatus::delivered;
        voice.payloadType = ChatMessagePayloadType::audio;
        voice.mediaFileId = file.id;
        voice.mediaFileType = MediaFileType::audio;
        test::await(ChatRepository::upsertChatMessagesList({voice}));
        return voice;
    }

    ConversationRoutePage* topPage() const {
        const RoutePtr top = m_window->navigator().topRoute();
        return top ? qobject_cast<ConversationRoutePage*>(top->content()) : nullptr;
    }

    // Pushes the conversation's route and waits for its content: null, after a failure, when
    // the route shows no conversation.
    ConversationProvider* openConversation(const ConversationEntity& conversation,
                                           const ConversationNavigation& options = {}) {
        NavigatorUtils::push(m_window->navigator(), routes::kConversationScreen,
                             NavigatorUtils::conversationArguments(conversation, options));
        ConversationRoutePage* page = topPage();
        if (page == nullptr || !test::waitUntil([&] { return page->conversation() != nullptr; })) {
            ADD_FAILURE() << "the route shows no conversation: "
                          << m_window->navigator().routeNames().join(QLatin1Char(' ')).toStdString();
            return nullptr;
        }
        return qobject_cast<ConversationProvider*>(page->conversation());
    }
};

// A route defined beside its module's binding but never bound (a module that forgot to
// register it) shows up here: once the signed-in client is composed, every route handle
// in the program has its builder.
TEST_F(ConversationRouteTest, EveryDefinedRouteIsBoundOnceTheClientIsComposed) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow& window = signIn(service);
    ASSERT_NE(scopeOf(window)->home(), nullptr);
    EXPECT_EQ(RouteHandleBase::unbound(), QStringList());
}

TEST_F(ConversationRouteTest, TheRouteByNameShowsTheStoredConversationAndItsCloseButtonClosesIt) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow& window = signIn(service);
    ASSERT_NE(scopeOf(window)->home(), nullptr);
    const ConversationEntity conversation = storeConversationWithBob(service);
    ASSERT_TRUE(routes::kConversationScreen.isBound());

    NavigatorUtils::push(window.navigator(), routes::kConversationScreen,
                         NavigatorUtils::conversationArguments(conversation, {}));
    ConversationRoutePage* page = topPage();
    ASSERT_NE(page, nullptr);
    const Route& route = *window.navigator().topRoute();
    EXPECT_EQ(route.nameOrEmpty(), QStringLiteral("ConversationScreen"));
    // Ids only: the conversation's uuid, no message, no file.
    EXPECT_EQ(route.settings.arguments->dump(), Json({{"conversation", conversation.uuid.toStdString()},
                                                      {"chatMessage", nullptr},
                                                      {"isNew", false},
                                                      {"mediaFileToPreview", nullptr}})
                                                    .dump());
    ASSERT_TRUE(test::waitUntil([&] { return page->conversation() != nullptr; }));
    auto* provider = qobject_cast<ConversationProvider*>(page->conversation());
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->uuid(), conversation.uuid);
    ASSERT_TRUE(test::waitUntil([&] { return provider->screen()->appBar()->closeButton()->isVisible(); }));
    EXPECT_TRUE(test::waitUntil([&] { return !provider->screen()->title()->text().isEmpty(); }));

    test::clickAt(provider->screen()->appBar()->closeButton());
    EXPECT_TRUE(test::waitUntil([&] { return topPage() == nullptr; }));
    EXPECT_FALSE(window.navigator().routeNames().contains(QStringLiteral("ConversationScreen")));

    // Opening it from anywhere else shows it beside the list on the chat tab, on no route.
    test::await(NavigatorUtils::navigateToConversation(window.navigator(), conversation));
    ASSERT_NE(scopeOf(window)->chatsProvider(), nullptr);
    const auto& opened = scopeOf(window)->chatsProvider()->opened();
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->conversation.uuid, conversation.uuid);
    EXPECT_EQ(topPage(), nullptr);

    // Closed there, the clearing is logged as a warning with the stack that asked for it.
    ConversationScreen* beside = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        beside = scopeOf(window)->home()->findChild<ConversationScreen*>();
        return beside != nullptr && beside->appBar()->closeButton()->isVisible();
    }));
    m_log.clear();
    test::clickAt(beside->appBar()->closeButton());
    ASSERT_TRUE(test::waitUntil([&] { return !scopeOf(window)->chatsProvider()->opened().has_value(); }));
    const QStringList cleared = m_log.filter(QStringLiteral("Clear opened conversation"));
    ASSERT_EQ(cleared.size(), 1) << m_log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(cleared.first().trimmed().startsWith(QStringLiteral("WARN ")))
        << cleared.first().toStdString();
    EXPECT_TRUE(cleared.first().contains(QStringLiteral("\n#1 "))) << cleared.first().toStdString();
}

// Leaving the route is what ends the conversation's holders: the provider hands them to the
// chats provider, which waits for their closes; the composer's close keeps the unsent text,
// so the conversation opened again shows it.
TEST_F(ConversationRouteTest, LeavingTheRouteClosesTheConversationsHoldersAndItsDraftComesBack) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow& window = signIn(service);
    const ConversationEntity conversation = storeConversationWithBob(service);
    const auto openRoute = [&] { return openConversation(conversation); };
    ChatsProvider& chats = *scopeOf(window)->chatsProvider();

    ConversationProvider* provider = openRoute();
    ASSERT_NE(provider, nullptr);
    OrvoTextField* field = provider->screen()->bottomBar()->textBar()->field();
    ASSERT_TRUE(test::waitUntil([&] { return field->isVisible(); }))
        << "the room: " << toName(provider->room().state().conversationStatus()).toStdString();
    test::clickAt(field);
    QTest::keyClicks(field, QStringLiteral("Draft for Bob"));
    ASSERT_TRUE(test::waitUntil([&] { return provider->input().text() == QStringLiteral("Draft for Bob"); }));
    const QPointer<ConversationProvider> gone(provider);
    test::clickAt(provider->screen()->appBar()->closeButton());
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return topPage() == nullptr && gone.isNull();
    }));
    EXPECT_TRUE(test::waitUntil([&] { return chats.closesInFlight() == 0; }));

    provider = openRoute();
    ASSERT_NE(provider, nullptr);
    field = provider->screen()->bottomBar()->textBar()->field();
    EXPECT_TRUE(test::waitUntil([&] { return field->toPlainText() == QStringLiteral("Draft for Bob"); }))
        << field->toPlainText().toStdString() << " (composer: " << provider->input().text().toStdString()
        << ", shown: " << field->isVisible() << ")";
}

// The keyring answering slowly: every read of an unsent text waits until `release`.
class HeldDraftReads : public SecureStorage {
public:
    explicit HeldDraftReads(std::shared_ptr<SecureStorage> store)
        : m_store(std::move(store)) {}
    Task<bool> containsKey(QString key) override { return m_store->containsKey(std::move(key)); }
    Task<std::optional<QString>> read(QString key) override {
        if (key.contains(QStringLiteral("unsent_message"))) {
            ++waiting;
            const Completion<> gate = m_gate;
            co_await gate;
        }
        co_return co_await m_store->read(std::move(key));
    }
    Task<> write(QString key, QString value) override {
        return m_store->write(std::move(key), std::move(value));
    }
    Task<> remove(QString key) override { return m_store->remove(std::move(key)); }
    Task<std::map<QString, QString>> readAll() override { return m_store->readAll(); }
    void release() { m_gate.complete(); }

    int waiting = 0;

private:
    std::shared_ptr<SecureStorage> m_store;
    Completion<> m_gate;
};

// A conversation closed while its stored draft is still being read keeps the draft: the close
// saves the field once the draft is in it, not the empty field over the draft.
TEST_F(ConversationRouteTest, ADraftStillBeingReadWhenTheConversationClosesIsKept) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow& window = signIn(service);
    const ConversationEntity conversation = storeConversationWithBob(service);
    test::await(UserStoreManager::setValue(UserStoreManagerKey::unsent_message,
                                           QStringLiteral("Draft for Bob"),
                                           UserStoreEntry{false, conversation.uuid, test::alice().id}));
    const std::shared_ptr<SecureStorage> keyring = UserStoreManager::storage();
    const auto held = std::make_shared<HeldDraftReads>(keyring);
    UserStoreManager::setStorage(held);
    const auto openRoute = [&] { return openConversation(conversation); };

    ConversationProvider* provider = openRoute();
    ASSERT_NE(provider, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return held->waiting >= 1; })) << "the draft is being read";
    QWidget* close = provider->screen()->appBar()->closeButton();
    ASSERT_TRUE(test::waitPressable(close));
    test::clickAt(close);
    ASSERT_TRUE(test::waitUntil([&] { return topPage() == nullptr; }));
    held->release();
    ASSERT_TRUE(test::waitUntil([&] { return scopeOf(window)->chatsProvider()->closesInFlight() == 0; }));
    UserStoreManager::setStorage(keyring);

    provider = openRoute();
    ASSERT_NE(provider, nullptr);
    const OrvoTextField* field = provider->screen()->bottomBar()->textBar()->field();
    EXPECT_TRUE(test::waitUntil([&] { return field->toPlainText() == QStringLiteral("Draft for Bob"); }))
        << "shown: \"" << field->toPlainText().toStdString() << "\"";
}

// In the composed client, opening the conversation of someone away says so once the first-run
// guidance is done.
TEST_F(ConversationRouteTest, OpeningTheConversationOfSomeoneAwayShowsTheAwayNotice) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow& window = signIn(service);
    ASSERT_NE(scopeOf(window)->userSettings(), nullptr);
    test::await(scopeOf(window)->userSettings()->setChatShown());
    const ConversationEntity conversation = storeConversationWithBob(service);
    IndividualEntity bob = *test::await(ContactsRepository::getIndividual(conversation.contactOrvoId));
    bob.presenceStatus = PresenceStatus::away;
    test::await(ContactsRepository::upsertIndividual(bob));

    NavigatorUtils::push(window.navigator(), routes::kConversationScreen,
                         NavigatorUtils::conversationArguments(conversation, {}));
    ASSERT_TRUE(test::waitUntil(
        [&] { return window.navigator().topRoute()->nameOrEmpty() == QStringLiteral("AlertModal"); }));
    const Json& arguments = *window.navigator().topRoute()->settings.arguments;
    EXPECT_EQ(arguments.at("title"), "message.conversation.user_away.title");
    EXPECT_EQ(arguments.at("message"), "message.conversation.user_away.message");
}

TEST_F(ConversationRouteTest, AConversationThatIsNotStoredClosesTheRouteAgain) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow& window = signIn(service);
    ConversationEntity missing = ConversationEntity::initial();
    missing.uuid = QStringLiteral("not-stored");
    NavigatorUtils::push(window.navigator(), routes::kConversationScreen,
                         NavigatorUtils::conversationArguments(missing, {}));
    EXPECT_TRUE(test::waitUntil(
        [&] { return !window.navigator().routeNames().contains(QStringLiteral("ConversationScreen")); }));
    EXPECT_TRUE(std::any_of(m_log.begin(), m_log.end(), [](const QString& record) {
        return record.contains(QStringLiteral("The conversation of the route is not stored"));
    }));
}

// A route page closed while its lookup still runs (the conversation's, the on-call group's):
// the page goes at once, its holder once the lookup has ended (freed earlier, the lookup
// would resume on freed memory), and nothing is shown for the route.
TEST_F(ConversationRouteTest, ARoutePageClosedWhileItsLookupRunsShowsNothingAndItsHolderOutlivesTheLookup) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow& window = signIn(service);
    const ConversationEntity conversation = storeConversationWithBob(service);
    const std::vector<std::pair<QString, std::function<void()>>> routes{
        {QStringLiteral("ConversationScreen"),
         [&] {
             NavigatorUtils::push(window.navigator(), routes::kConversationScreen,
                                  NavigatorUtils::conversationArguments(conversation, {}));
         }},
        {QStringLiteral("OnCallGroupDetails"),
         [&] { NavigatorUtils::push(window.navigator(), routes::kOnCallGroupDetails, {.orvoId = 7}); }},
    };
    for (const auto& [name, push] : routes) {
        SCOPED_TRACE(name.toStdString());
        push();
        const RoutePtr top = window.navigator().topRoute();
        ASSERT_NE(top, nullptr);
        ASSERT_EQ(top->nameOrEmpty(), name);
        QPointer<QWidget> page = top->content();
        window.navigator().removeRoute(top);
        // No turn of the event loop in between: the lookup's answer cannot have arrived.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(page.isNull());
        test::drainEvents();
        EXPECT_FALSE(window.navigator().routeNames().contains(name));
    }
}

// Screens a module built and handed out that are still open when the window and its scope go
// (a conversation on its route, the quick messages list over it) are deleted while the
// holders they read are whole, whoever holds the screens then.
TEST_F(ConversationRouteTest, ScreensStillOpenWhenTheScopeEndsGoBeforeTheHoldersTheyRead) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow& window = signIn(service);
    const ConversationEntity conversation = storeConversationWithBob(service);
    NavigatorUtils::push(window.navigator(), routes::kConversationScreen,
                         NavigatorUtils::conversationArguments(conversation, {}));
    ConversationRoutePage* page = topPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return page->conversation() != nullptr; }));
    NavigatorUtils::push(window.navigator(), routes::kChatsQuickMessagesList);
    const RoutePtr quickMessages = window.navigator().topRoute();
    ASSERT_EQ(quickMessages->nameOrEmpty(), QStringLiteral("ChatsQuickMessagesList"));

    // Each screen, as it goes, finds the holders it reads still there.
    QStringList gone;
    const auto heldBy = [&gone, &window](QWidget* screen, const QString& name, auto holder) {
        QObject::connect(screen, &QObject::destroyed, [&gone, &window, name, holder] {
            const AppScope* scope = scopeOf(window);
            gone << name + (scope != nullptr && holder(*scope) ? QStringLiteral(" with its holder")
                                                               : QStringLiteral(" after its holder"));
        });
    };
    heldBy(page->conversation(), QStringLiteral("conversation"),
           [](const AppScope& scope) { return scope.chatsProvider() != nullptr; });
    heldBy(page, QStringLiteral("conversation page"),
           [](const AppScope& scope) { return scope.chatsProvider() != nullptr; });
    heldBy(quickMessages->content(), QStringLiteral("quick messages"),
           [](const AppScope& scope) { return scope.quickMessages() != nullptr; });

    test::await(scopeOf(window)->close());
    m_window.reset();

    gone.sort();
    EXPECT_EQ(gone, QStringList({QStringLiteral("conversation page with its holder"),
                                 QStringLiteral("conversation with its holder"),
                                 QStringLiteral("quick messages with its holder")}));
}

// A broadcast sent to one person takes no further message: its composer is shown greyed out
// and inert, so a press and typing there write nothing. Once archived, the bar stays usable,
// since its unarchive action must be pressable.
TEST_F(ConversationRouteTest, TheComposerIsInertOnlyWhileAnActiveConversationCannotTakeMessages) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow& window = signIn(service);
    const ConversationEntity withBob = storeConversationWithBob(service);

    struct Case {
        const char* uuid;
        ConversationStatus status;
        bool usable;
    };
    for (const Case& c : {Case{"5b0e1f3a-6c2d-4e8f-9a7b-000000000051", ConversationStatus::active, false},
                          Case{"5b0e1f3a-6c2d-4e8f-9a7b-000000000052", ConversationStatus::archived, true}}) {
        SCOPED_TRACE(c.uuid);
        ConversationEntity conversation = ConversationEntity::initial();
        conversation.uuid = QString::fromLatin1(c.uuid);
        conversation.contactOrvoId = withBob.contactOrvoId;
        conversation.contactType = OrvoContactType::user;
        conversation.type = ConversationType::sentBroadcast;
        conversation.status = c.status;
        conversation = test::await(ChatRepository::insertConversation(conversation));
        ConversationProvider* provider = openConversation(conversation);
        ASSERT_NE(provider, nullptr);
        ConversationScreen* screen = provider->screen();
        ASSERT_TRUE(test::waitUntil([&] { return screen->bottomBar()->isVisible(); }));
        EXPECT_EQ(screen->bottomBar()->isEnabled(), c.usable);
        if (!c.usable) {
            OrvoTextField* field = screen->bottomBar()->textBar()->field();
            test::clickAt(field);
            for (const char key : {'h', 'e', 'y'}) {
                QTest::keyClick(window.windowHandle(), key);
            }
            EXPECT_EQ(field->toPlainText(), QString());
        } else {
            // Unarchiving reaches the server and the stored conversation, and the composer
            // comes back in place of the bar.
            auto* unarchive = screen->bottomBar()->findChild<QWidget*>(QStringLiteral("unarchiveButton"));
            ASSERT_NE(unarchive, nullptr);
            test::clickAt(unarchive);
            ASSERT_TRUE(test::waitUntil(
                [&] { return provider->room().state().conversationStatus() == ChatRoomStatus::normal; }));
            const std::optional<ConversationEntity> stored =
                test::await(ChatRepository::getConversationByUuid(conversation.uuid));
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->status, ConversationStatus::active);
        }
        test::clickAt(screen->appBar()->closeButton());
        ASSERT_TRUE(test::waitUntil([&] { return topPage() == nullptr; }));
    }
}

// The bars at the bottom stand under a line in the theme's divider colour, laid over them with
// its transparency kept, in the light theme and after a switch to dark; so does the archived
// conversation's panel that takes the composer's place.
TEST_F(ConversationRouteTest, TheBottomBarsStandUnderTheDividerLineInEitherTheme) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppTheme::instance().setBrightness(Brightness::light);
    AppWindow& window = signIn(service);
    ConversationEntity conversation = storeConversationWithBob(service);
    ConversationProvider* provider = openConversation(conversation);
    ASSERT_NE(provider, nullptr);
    ConversationScreen* screen = provider->screen();
    ASSERT_TRUE(test::waitUntil([&] { return screen->bottomBar()->isVisible(); }));
    const auto expectLineAbove = [&](QWidget* bar, const QColor& divider) {
        test::drainEvents();
        const QImage shot = window.grab().toImage();
        // Beside the composer's field: the bar's own background is under the line.
        const QPoint at = bar->mapTo(&window, QPoint(4, 0)) - QPoint(0, 1);
        const QColor line = shot.pixelColor(at * shot.devicePixelRatio());
        const QColor under = shot.pixelColor((at + QPoint(0, 3)) * shot.devicePixelRatio());
        const auto blend = [&](int top, int below) {
            return (top * divider.alpha() + below * (255 - divider.alpha()) + 127) / 255;
        };
        EXPECT_NEAR(line.red(), blend(divider.red(), under.red()), 2)
            << line.name().toStdString() << " over " << under.name().toStdString();
        EXPECT_NEAR(line.green(), blend(divider.green(), under.green()), 2);
        EXPECT_NEAR(line.blue(), blend(divider.blue(), under.blue()), 2);
    };
    expectLineAbove(screen->bottomBar(), AppTheme::instance().light().divider);
    AppTheme::instance().setBrightness(Brightness::dark);
    expectLineAbove(screen->bottomBar(), AppTheme::instance().dark().divider);
    test::await(ChatRepository::updateConversation(conversation.uuid, [](const ConversationEntity& c) {
        return c.copyWith({.status = ConversationStatus::archived});
    }));
    auto* unarchive = screen->bottomBar()->findChild<QWidget*>(QStringLiteral("unarchiveButton"));
    ASSERT_NE(unarchive, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return unarchive->isVisible(); }));
    expectLineAbove(screen->bottomBar(), AppTheme::instance().dark().divider);
    AppTheme::instance().setBrightness(Brightness::light);
}

// Over the list of a received broadcast: the broadcast strip under the app bar and, while
// messages of others are unread, the unread pill with their count; a chat shows no strip.
TEST_F(ConversationRouteTest, AReceivedBroadcastShowsItsStripAndTheUnreadPillOverTheList) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow& window = signIn(service);
    const ConversationEntity chat = storeConversationWithBob(service);
    ConversationEntity broadcast = ConversationEntity::initial();
    broadcast.uuid = QStringLiteral("5b0e1f3a6c2d4e8f9a7b000000000061");
    broadcast.contactOrvoId = chat.contactOrvoId;
    broadcast.contactType = OrvoContactType::user;
    broadcast.type = ConversationType::receivedBroadcast;
    broadcast = test::await(ChatRepository::insertConversation(broadcast));
    // More than a window of them, so that the rows not yet in view stay unread.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
    for (int i = 0; i < 120; ++i) {
        ChatMessageEntity m;
        m.uuid = QStringLiteral("5b0e1f3a-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        m.conversationUuid = broadcast.uuid;
        m.createdAt = start.addSecs(i);
        m.deviceReceivedAt = m.createdAt;
        m.serverReceivedAt = m.createdAt;
        m.senderOrvoId = chat.contactOrvoId;
        m.text = QStringLiteral("Notice %1").arg(i);
        m.type = ChatMessageType::regular;
        m.status = ChatMessageStatus::received;
        const ChatMessageEntity stored = test::await(ChatRepository::insertChatMessage(m));
        const std::int64_t id = *stored.id;
        test::await(ChatRepository::updateConversation(broadcast.uuid, [id](const ConversationEntity& c) {
            return c.copyWith({.lastMessageToDisplayId = id});
        }));
    }

    const auto open = [&](const ConversationEntity& conversation) -> ConversationScreen* {
        NavigatorUtils::push(window.navigator(), routes::kConversationScreen,
                             NavigatorUtils::conversationArguments(conversation, {}));
        ConversationRoutePage* page = topPage();
        if (page == nullptr || !test::waitUntil([&] { return page->conversation() != nullptr; })) {
            return nullptr;
        }
        auto* provider = qobject_cast<ConversationProvider*>(page->conversation());
        if (provider == nullptr ||
            !test::waitUntil([&] { return provider->screen()->appBar()->closeButton()->isVisible(); })) {
            return nullptr;
        }
        return provider->screen();
    };
    ConversationScreen* screen = open(broadcast);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return screen->unreadBanner()->count() > 0; }));
    EXPECT_TRUE(screen->broadcastBanner()->isVisible());
    EXPECT_EQ(screen->broadcastBanner()->text(),
              Translations::instance()->tr(QStringLiteral("label.broadcast_received")));
    ConversationUnreadBanner* pill = screen->unreadBanner();
    EXPECT_TRUE(pill->isVisible());
    ASSERT_TRUE(test::waitUntil(
        [&] { return pill->opacity() == 1.0 && pill->y() == ConversationUnreadBanner::kTopMargin; }));
    // Drawn over the top of the list, under the strip.
    const QPoint pillTop = pill->mapTo(pill->window(), QPoint(pill->width() / 2, 0));
    const QPoint listTop = screen->content()->mapTo(pill->window(), QPoint(0, 0));
    EXPECT_GE(pillTop.y(), listTop.y());
    EXPECT_EQ(test::widgetUnder(pill), pill);
    test::clickAt(screen->appBar()->closeButton());
    ASSERT_TRUE(test::waitUntil([&] { return topPage() == nullptr; }));

    screen = open(chat);
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(screen->broadcastBanner()->isVisible());
    EXPECT_EQ(screen->unreadBanner()->count(), 0);
}

// The oldest unread message the conversation opens at, and the one the unread pill's tap goes to,
// show whole in the list below the pill that floats over its top.
TEST_F(ConversationRouteTest, AScrolledToMessageShowsWholeBelowTheUnreadPill) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    signIn(service);
    const ConversationEntity chat = storeConversationWithBob(service);
    // 130 read messages, then 20 unread ones: more than a window of each.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
    const auto uuidOf = [](int i) {
        return QStringLiteral("5b0e1f3a-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
    };
    for (int i = 0; i < 150; ++i) {
        ChatMessageEntity m;
        m.uuid = uuidOf(i);
        m.conversationUuid = chat.uuid;
        m.createdAt = start.addSecs(i);
        m.deviceReceivedAt = m.createdAt;
        m.serverReceivedAt = m.createdAt;
        m.senderOrvoId = chat.contactOrvoId;
        m.text = QStringLiteral("Round note %1").arg(i);
        m.type = ChatMessageType::regular;
        m.status = i < 130 ? ChatMessageStatus::read : ChatMessageStatus::received;
        if (i < 130) {
            m.readAt = m.createdAt;
        }
        const ChatMessageEntity stored = test::await(ChatRepository::insertChatMessage(m));
        const std::int64_t id = *stored.id;
        test::await(ChatRepository::updateConversation(chat.uuid, [id](const ConversationEntity& c) {
            return c.copyWith({.lastMessageToDisplayId = id});
        }));
    }

    ConversationProvider* provider = openConversation(chat);
    ASSERT_NE(provider, nullptr);
    ConversationScreen* screen = provider->screen();
    ConversationContent* content = screen->content();
    ConversationListView* list = content->listView();
    ConversationUnreadBanner* pill = screen->unreadBanner();
    ASSERT_TRUE(test::waitUntil([&] { return pill->count() > 0; }));
    // The row of `uuid` in the content's coordinates, where the pill floats.
    const auto rowRect = [&](const QString& uuid) {
        const int row = content->model()->rowOf(uuid);
        if (row < 0) {
            return QRect();
        }
        list->layoutNow();
        const QRect rect = list->visualRect(content->model()->index(row));
        return QRect(list->viewport()->mapTo(content, rect.topLeft()), rect.size());
    };
    const int pillBottom = ConversationUnreadBanner::kTopMargin + pill->height();
    const QRect viewport(list->viewport()->mapTo(content, QPoint(0, 0)), list->viewport()->size());
    const auto showsWholeBelowThePill = [&](const QString& uuid) {
        const QRect rect = rowRect(uuid);
        return rect.isValid() && rect.top() >= pillBottom && rect.bottom() <= viewport.bottom();
    };
    const auto scrollSettled = [&] {
        const int value = list->verticalScrollBar()->value();
        QTest::qWait(50);
        return list->verticalScrollBar()->value() == value;
    };

    // Opened at the oldest unread message.
    const QString oldestUnread = uuidOf(130);
    ASSERT_TRUE(test::waitUntil([&] {
        return m_log.join(QLatin1Char('\n')).contains(QStringLiteral("Scrolling to message ") + oldestUnread);
    }));
    ASSERT_TRUE(test::waitUntil([&] { return rowRect(oldestUnread).isValid() && scrollSettled(); }));
    EXPECT_TRUE(showsWholeBelowThePill(oldestUnread))
        << "row " << rowRect(oldestUnread).top() << ".." << rowRect(oldestUnread).bottom() << ", pill to "
        << pillBottom;

    // Away at the newest, the pill's tap goes back to the oldest message still unread.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    ASSERT_TRUE(
        test::waitUntil([&] { return scrollSettled() && pill->count() > 0 && pill->opacity() == 1.0; }));
    m_log.clear();
    test::clickAt(pill);
    QString target;
    ASSERT_TRUE(test::waitUntil([&] {
        for (const QString& record : std::as_const(m_log)) {
            const qsizetype at = record.indexOf(QStringLiteral("Scrolling to message "));
            if (at >= 0) {
                target = record.mid(at + QStringLiteral("Scrolling to message ").size(), oldestUnread.size());
                return true;
            }
        }
        return false;
    }));
    ASSERT_TRUE(test::waitUntil([&] { return rowRect(target).isValid() && scrollSettled(); }));
    EXPECT_TRUE(showsWholeBelowThePill(target))
        << "row " << rowRect(target).top() << ".." << rowRect(target).bottom() << ", pill to " << pillBottom;
}

// Opened at a message (a starred one, a search hit), the conversation scrolls to that message,
// not to the oldest unread one: the room names it while it loads, after the body was made.
TEST_F(ConversationRouteTest, OpenedAtAMessageTheListScrollsToItThoughOthersAreUnread) {
    using namespace std::chrono_literals;
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    signIn(service);
    const ConversationEntity chat = storeConversationWithBob(service);
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
    const auto uuidOf = [](int i) {
        return QStringLiteral("5b0e1f3a-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
    };
    // 130 read messages, then 20 unread ones; the one opened at is far above both.
    std::optional<ChatMessageEntity> openedAt;
    for (int i = 0; i < 150; ++i) {
        ChatMessageEntity m;
        m.uuid = uuidOf(i);
        m.conversationUuid = chat.uuid;
        m.createdAt = start.addSecs(i);
        m.deviceReceivedAt = m.createdAt;
        m.serverReceivedAt = m.createdAt;
        m.senderOrvoId = chat.contactOrvoId;
        m.text = QStringLiteral("Round note %1").arg(i);
        m.type = ChatMessageType::regular;
        m.status = i < 130 ? ChatMessageStatus::read : ChatMessageStatus::received;
        if (i < 130) {
            m.readAt = m.createdAt;
        }
        const ChatMessageEntity stored = test::await(ChatRepository::insertChatMessage(m));
        if (i == 40) {
            openedAt = stored;
        }
        const std::int64_t id = *stored.id;
        test::await(ChatRepository::updateConversation(chat.uuid, [id](const ConversationEntity& c) {
            return c.copyWith({.lastMessageToDisplayId = id});
        }));
    }

    ConversationProvider* provider = openConversation(chat, {.chatMessage = openedAt});
    ASSERT_NE(provider, nullptr);
    ConversationContent* content = provider->screen()->content();
    ConversationListView* list = content->listView();
    const auto inView = [&](const QString& uuid) {
        const int row = content->model()->rowOf(uuid);
        if (row < 0) {
            return false;
        }
        list->layoutNow();
        return list->viewport()->rect().intersects(list->visualRect(content->model()->index(row)));
    };
    const auto scrollSettled = [&] {
        const int value = list->verticalScrollBar()->value();
        QTest::qWait(50);
        return list->verticalScrollBar()->value() == value;
    };
    EXPECT_TRUE(test::waitUntil([&] { return inView(uuidOf(40)) && scrollSettled(); }, 10s))
        << "the list did not reach the message it was opened at";
    const QString log = m_log.join(QLatin1Char('\n'));
    EXPECT_TRUE(log.contains(QStringLiteral("Scrolling to message ") + uuidOf(40)));
    EXPECT_FALSE(log.contains(QStringLiteral("Scrolling to message ") + uuidOf(130)));
    EXPECT_FALSE(inView(uuidOf(149)));
}

// Files dropped on the composer's text field are attached, the first of them only; nothing
// is pasted into the text (neither the files' addresses nor the clipboard).
TEST_F(ConversationRouteTest, FilesDroppedOnTheComposerAttachTheFirstAndLeaveTheTextAlone) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    signIn(service);
    const ConversationEntity conversation = storeConversationWithBob(service);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QList<QUrl> urls;
    for (const QString& name : {QStringLiteral("first report.txt"), QStringLiteral("second.txt")}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("ward notes");
        urls << QUrl::fromLocalFile(file.fileName());
    }
    QGuiApplication::clipboard()->setText(QStringLiteral("on the clipboard"));

    ConversationProvider* provider = openConversation(conversation);
    ASSERT_NE(provider, nullptr);
    OrvoTextField* field = provider->screen()->bottomBar()->textBar()->field();
    ASSERT_TRUE(test::waitUntil([&] { return field->isVisible(); }))
        << "the room: " << toName(provider->room().state().conversationStatus()).toStdString();

    // The drag arrives where the field is drawn, at the widget the window finds there.
    QWidget* target = test::widgetUnder(field);
    ASSERT_NE(target, nullptr);
    const QPoint at = target->mapFrom(target->window(), test::windowPoint(field));
    QMimeData mime;
    mime.setUrls(urls);
    mime.setText(urls.first().toString());
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());

    ASSERT_TRUE(test::waitUntil([&] { return provider->input().state().shareMediaFile.has_value(); }));
    EXPECT_EQ(provider->input().state().shareMediaFile->fileName, QStringLiteral("first report.txt"));
    EXPECT_EQ(field->toPlainText(), QString());
}

// Beside the chat list, where the conversation's pane is narrower than the window, a voice
// message's row is still a third of the window wide, and follows the window as it grows.
TEST_F(ConversationRouteTest, AVoiceMessageBesideTheChatListIsAThirdOfTheWindowWide) {
    using namespace std::chrono_literals;
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow& window = signIn(service);
    const ConversationEntity conversation = storeConversationWithBob(service);
    QTemporaryDir sources;
    const ChatMessageEntity voice = storeVoiceMessage(conversation, sources);

    // Opened as a notice or a search opens it: beside the chat list, on the chat tab.
    test::await(NavigatorUtils::navigateToConversation(window.navigator(), conversation));
    ConversationScreen* screen = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            screen = scopeOf(window)->home()->findChild<ConversationScreen*>();
            return screen != nullptr && screen->isVisible();
        },
        10s));
    ConversationListView* list = screen->content()->listView();
    ASSERT_TRUE(test::waitUntil([&] { return list->messageModel()->rowOf(voice.uuid) >= 0; }, 10s));
    const auto voiceWidth = [&] {
        list->layoutNow();
        return list->bubbleDelegate()->layoutAt(list->messageModel()->rowOf(voice.uuid))->voiceRect().width();
    };
    ASSERT_LT(list->viewport()->width(), window.width() - 200) << "the pane beside the list";
    EXPECT_NEAR(voiceWidth(), window.width() / 3.0, 1);
    window.resize(1300, window.height());
    EXPECT_TRUE(test::waitUntil([&] { return std::abs(voiceWidth() - 1300 / 3.0) < 1; })) << voiceWidth();
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(b);
        test::drainEvents();
        window.grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                                         .filePath(QStringLiteral("conversation_voice_width_%1.png")
                                                       .arg(b == Brightness::light ? "light" : "dark")));
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// A voice message in the opened conversation loads its file from the user's media store and
// plays on the process-wide player when its control is pressed through the window.
TEST_F(ConversationRouteTest, AStoredVoiceMessageLoadsAndPlaysInTheOpenedConversation) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow& window = signIn(service);
    ASSERT_NE(scopeOf(window)->home(), nullptr);
    const ConversationEntity conversation = storeConversationWithBob(service);
    QTemporaryDir sources;
    const ChatMessageEntity voice = storeVoiceMessage(conversation, sources);

    ConversationProvider* provider = openConversation(conversation);
    ASSERT_NE(provider, nullptr);
    ConversationListView* list = provider->screen()->content()->listView();
    ASSERT_TRUE(test::waitUntil([&] { return list->messageModel()->rowOf(voice.uuid) >= 0; },
                                std::chrono::seconds(10)));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            ChatMessageVoice* shown = list->voices() ? list->voices()->find(voice.uuid) : nullptr;
            return shown && shown->player().state().status == AudioPlayerStatus::stopped;
        },
        std::chrono::seconds(15)));
    ChatMessageVoice& shown = *list->voices()->find(voice.uuid);
    EXPECT_NEAR(double(shown.player().state().estimated.count()), 2e6, 0.1e6);

    list->layoutNow();
    const int row = list->messageModel()->rowOf(voice.uuid);
    const auto layout = list->bubbleDelegate()->layoutAt(row);
    const QPoint at = list->visualRect(list->messageModel()->index(row)).topLeft() +
                      ChatMessageVoiceGeometry::of(layout->voiceRect(), true).leading.center().toPoint();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, list->viewport()->mapTo(&window, at));
    EXPECT_EQ(shown.player().state().status, AudioPlayerStatus::playing);
    EXPECT_EQ(VoicePlayer::shared().currentFile(), shown.player().state().file);
    // Closing the conversation closes its voice rows, which stops the player.
    test::clickAt(provider->screen()->appBar()->closeButton());
    EXPECT_TRUE(test::waitUntil([&] { return topPage() == nullptr; }));
    EXPECT_TRUE(test::waitUntil([] { return !VoicePlayer::shared().isPlaying(); }));
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

// The attachment menu's camera on a machine without a camera: the client's own camera route
// says so in its alert, closes with no photo once the alert is pressed away, and the composer's
// field has the keyboard focus again, as after the other sources.
TEST_F(ConversationRouteTest, TheCameraWithNoCameraDeviceClosesAndGivesTheFieldTheFocusBack) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    // Bob as the service knows him, so that the client's look-up of him keeps him a contact
    // however long the flow takes.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/individual"),
                    Json{{"orvo_id", test::bob().id}, {"first_name", "Bob"}, {"last_name", "Tester"}});
    AppWindow& window = signIn(service);
    test::FakeCameraScript script;
    scopeOf(window)->filesTab().setCameraLayer(
        std::make_unique<test::FakeCameraLayer>(std::vector<CameraDescription>{}, script));
    const ConversationEntity conversation = storeConversationWithBob(service);
    ConversationProvider* provider = openConversation(conversation);
    ASSERT_NE(provider, nullptr);
    ConversationTextMessageBar* bar = provider->screen()->bottomBar()->textBar();
    ASSERT_TRUE(test::waitUntil([&] { return bar->field()->isVisible(); }));
    test::clickAt(bar->field());
    ASSERT_TRUE(test::waitUntil([&] { return bar->field()->hasFocus(); }));

    test::clickAt(bar->attachButton());
    ActionSheet* sheet = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        const RoutePtr top = window.navigator().topRoute();
        sheet = top ? qobject_cast<ActionSheet*>(top->content()) : nullptr;
        return sheet != nullptr;
    }));
    test::drainEvents();
    QPushButton* cameraRow = nullptr;
    for (QPushButton* row : sheet->rows()) {
        if (row->accessibleName() == uiText(QStringLiteral("cta.camera"))) {
            cameraRow = row;
        }
    }
    ASSERT_NE(cameraRow, nullptr);
    test::clickAt(cameraRow);

    AlertDialog* alert = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        const RoutePtr top = window.navigator().topRoute();
        alert = top ? qobject_cast<AlertDialog*>(top->content()) : nullptr;
        return alert != nullptr && !alert->buttons().isEmpty() && alert->buttons().front()->isVisible();
    }));
    CameraPhoto* camera = window.findChild<CameraPhoto*>();
    ASSERT_NE(camera, nullptr) << "the client's own camera screen";
    EXPECT_TRUE(camera->findChild<QWidget*>(QStringLiteral("noCamera"))->isVisible());
    test::drainEvents();
    test::clickAt(alert->buttons().front());

    ASSERT_TRUE(test::waitUntil([&] { return window.findChild<CameraPhoto*>() == nullptr; }));
    EXPECT_TRUE(test::waitUntil([&] { return bar->field()->hasFocus(); }))
        << toName(provider->room().state().conversationStatus()).toStdString() << " focus on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    EXPECT_FALSE(provider->input().state().shareMediaFile.has_value());
    // Keys go to the field again.
    QTest::keyClick(window.windowHandle(), 'k');
    EXPECT_TRUE(test::waitUntil([&] { return bar->field()->toPlainText() == QStringLiteral("k"); }));
}

} // namespace
} // namespace orvo
