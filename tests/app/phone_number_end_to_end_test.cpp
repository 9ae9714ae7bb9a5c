// A phone number in a received message, pressed where the bubble draws it in the running
// client (real start-up, composition root and window, signed in against the stand-in over
// TLS), offers the call dialog; its answers follow the organisation's caller-id policy and
// open "tel:" through the platform's handler.
#include "app/app_scope.h"
#include "app/app_window.h"
#include "database/repositories/chat_repository.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/calls/modals/voice_calls_dialogs.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/conversation_content.h"
#include "features/conversation/widgets/conversation_list_view.h"
#include "features/conversation/widgets/conversation_message_model.h"
#include "features/conversation/widgets/message_bubble.h"
#include "foundation/platform/platform_settings.h"
#include "support/app_window_fixture.h"
#include "support/engine_peer_process.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/widgets/interaction.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Each test goes through pressNumberInMessage, which signs in, has a peer process send the text,
// waits for it to reach the conversation, and turns the number's place in the text layout into a
// mouse press on the list. The test then works the dialog by finding buttons by their shown text.
// The tests differ in the caller-id flag and in the platform handler in force, which is either the
// recorder, installed before the window starts, or the default one.
const char* const kConversation = "5b0e1f3a6c2d4e8f9a7b0000000000ad";
// The same text is sent, searched for in the bubble and expected after "tel:", dashes included.
const QString kNumber = QStringLiteral("555-010-0142");

// The desktop's address handler, recorded instead of run.
class RecordingPlatform : public PlatformSettings {
public:
    bool canOpen(const QUrl& url) override { return url.scheme() == QLatin1String("tel"); }
    // Answering true makes the launch count as successful. Every call is kept, repeats included,
    // so comparing the whole list also reveals a second opening.
    bool open(const QUrl& url) override {
        opened << url;
        return true;
    }
    QList<QUrl> opened;
};

class PhoneNumberEndToEndTest : public test::AppWindowTest {
protected:
    void TearDown() override {
        // The instance may point at m_platform, a member of this fixture, so it is cleared before
        // the fixture is destroyed.
        PlatformSettings::setInstance(nullptr);
        test::AppWindowTest::TearDown();
    }

    // Signs Alice in under the given caller-id policy, has Bob send her a text holding the
    // number, opens the conversation and presses the number where it is drawn.
    void pressNumberInMessage(test::LocalService& service, bool blockCallerId) {
        // Trust, contacts and policy are all set before startWindow, so the client meets them from
        // its first connection.
        test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                        Json{{"first_id", 1001}, {"individuals", 3}});
        service.configure(Json{{"security_settings", {{"block_callerid", blockCallerId}}}});
        startWindow(service, Holders::client);
        ASSERT_TRUE(signIn(test::alice()));

        m_bob = std::make_unique<test::EnginePeerProcess>(service, QStringLiteral("bob"));
        ASSERT_TRUE(m_bob->ready());
        // The number stands in mid-sentence, so it has to be picked out from the words around it
        // and from the separate digit 7.
        m_bob->send(QStringLiteral("send-ack %1 %2 Call %3 about bed 7")
                        .arg(test::alice().id)
                        .arg(kConversation)
                        .arg(kNumber));
        const Json queued = m_bob->waitFor("queued", 0, 30s);
        ASSERT_EQ(queued.value("event", ""), "queued") << queued.dump();
        const QString uuid = QString::fromStdString(queued.value("uuid", ""));
        // The uuid from the peer's event is followed twice: here until the message is in the
        // client's database, and below until the opened conversation's model has a row for it.
        ASSERT_TRUE(test::waitUntil(
            [&] { return test::await(ChatRepository::getMessageByUuid(uuid)).has_value(); }, 30s));
        ConversationProvider* provider = openFromTheChatList(QString::fromLatin1(kConversation));
        ASSERT_NE(provider, nullptr);
        ConversationScreen* screen = provider->screen();
        ASSERT_TRUE(test::waitUntil([&] { return screen->content()->model()->rowOf(uuid) >= 0; }, 20s));
        ConversationListView& list = *screen->content()->listView();
        // Forces the layout now, because the bubble and row geometry read below must belong to the
        // rows as they stand.
        list.layoutNow();
        const int row = screen->content()->model()->rowOf(uuid);
        const auto layout = list.bubbleDelegate()->layoutAt(row);
        ASSERT_TRUE(layout);
        // The middle of the number's second character, from the bubble's own text layout.
        const QTextDocument& document = *layout->document();
        // If the document holds just the sent text, the number starts at 5 and this gives 6, its
        // second digit. A missing number gives -1 + 1 = 0, which the next assertion rejects.
        const int at = int(document.toPlainText().indexOf(kNumber)) + 1;
        ASSERT_GT(at, 0);
        // Text layouts count positions from the start of their block, so the document position is
        // reduced by block.position() in the calls below.
        const QTextBlock block = document.findBlock(at);
        const QTextLine line = block.layout()->lineForTextPosition(at - block.position());
        // Averages the x of the character's two edges, so edges at 40 and 48 give 44. Aiming at
        // the middle keeps the later rounding to whole pixels from slipping onto a neighbour.
        const QPointF inText =
            block.layout()->position() +
            QPointF((line.cursorToX(at - block.position()) + line.cursorToX(at + 1 - block.position())) / 2,
                    line.y() + line.height() / 2);
        const QPointF inRow = layout->textRect().topLeft() + inText;
        // Checking the hit before clicking separates a wrong position or an undetected link from a
        // dialog that fails to open.
        const MessageBubbleLayout::HitResult hit = layout->hitTest(inRow);
        ASSERT_EQ(hit.kind, MessageBubbleLayout::Hit::link);
        ASSERT_EQ(hit.link->kind, TextLink::Kind::phone);
        // Moves the point from row to viewport coordinates, since the click is sent to the
        // viewport.
        const QPoint point =
            list.visualRect(screen->content()->model()->index(row)).topLeft() + inRow.toPoint();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, point);
    }

    // The shown button with this text, or null.
    QPushButton* button(const QString& key) const {
        // The key goes through uiText, so the match is on the displayed wording. Hidden buttons
        // are skipped and the first match wins.
        for (QPushButton* candidate : m_window->findChildren<QPushButton*>()) {
            if (candidate->isVisible() && candidate->text() == uiText(key)) {
                return candidate;
            }
        }
        return nullptr;
    }
    // The dialog is recognised by its direct-call button alone.
    bool dialogShown() const { return button(QStringLiteral("cta.direct_call")) != nullptr; }
    // The pointer is dereferenced, so the button must have been found first.
    static void press(QPushButton* pressed) {
        QTest::mouseClick(pressed, Qt::LeftButton, {}, pressed->rect().center());
    }

    RecordingPlatform m_platform;
    std::unique_ptr<test::EnginePeerProcess> m_bob;
};

TEST_F(PhoneNumberEndToEndTest, WithCallerIdUnblockedTheAssistedCallIsRefusedAndTheDirectCallOpensTel) {
    PlatformSettings::setInstance(&m_platform);
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    pressNumberInMessage(service, false);
    // A fatal assertion in the helper returns only from the helper, so the test has to stop itself
    // here.
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(test::waitUntil([&] { return dialogShown(); }, 5s)) << "the pressed number offers the call";
    const QDir shots(QStringLiteral(ORVO_SCREENSHOT_DIR));
    QDir().mkpath(shots.path());
    m_window->grab().save(shots.filePath(QStringLiteral("phone_number_call_dialog.png")));

    // The policy leaves the caller id shown: the assisted call is refused and the dialog stays.
    press(button(QStringLiteral("cta.orvo_assisted_call")));
    ASSERT_TRUE(test::waitUntil([&] { return button(QStringLiteral("cta.ok")) != nullptr; }, 5s))
        << "the caller-id alert";
    EXPECT_TRUE(m_window->findChildren<VoiceCallsAssistedCall*>().isEmpty());
    press(button(QStringLiteral("cta.ok")));
    // Waits for the alert to go first, so that the next check sees the call dialog without it.
    ASSERT_TRUE(test::waitUntil([&] { return button(QStringLiteral("cta.ok")) == nullptr; }, 5s));
    ASSERT_TRUE(dialogShown());

    press(button(QStringLiteral("cta.direct_call")));
    EXPECT_TRUE(test::waitUntil([&] { return !dialogShown(); }, 5s));
    // Exactly one address, tel:555-010-0142, also shows that the refused assisted call opened
    // nothing.
    EXPECT_EQ(m_platform.opened, QList<QUrl>{QUrl(QStringLiteral("tel:") + kNumber)});
}

// The desktop's own handler, on a desktop where no application takes "tel:" addresses: the
// direct call is refused where it is pressed, the dialog stays, and the refusal is logged.
TEST_F(PhoneNumberEndToEndTest, WithoutATelHandlerOnTheDesktopTheDirectCallStaysAndLogs) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    pressNumberInMessage(service, false);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(test::waitUntil([&] { return dialogShown(); }, 5s)) << "the pressed number offers the call";
    // The associations are read from empty folders only while the press is handled.
    QTemporaryDir empty;
    const QList<QByteArray> names = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"};
    // An empty optional marks a variable that was unset, which qgetenv alone cannot tell from one
    // set to an empty value.
    QList<std::optional<QByteArray>> saved;
    for (const QByteArray& name : names) {
        saved << (qEnvironmentVariableIsSet(name.constData()) ? std::optional(qgetenv(name.constData()))
                                                              : std::nullopt);
        qputenv(name.constData(), empty.path().toUtf8());
    }
    test::LogCapture log;
    press(button(QStringLiteral("cta.direct_call")));
    // Events queued by the press run while the folders are still empty. No fatal assertion may
    // stand between the change and the restore, as its early return would leave the environment
    // altered for later tests.
    test::drainEvents();
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (saved[i]) {
            qputenv(names[i].constData(), *saved[i]);
        } else {
            qunsetenv(names[i].constData());
        }
    }
    EXPECT_TRUE(dialogShown()) << "nothing could take the call: the dialog stays";
    EXPECT_EQ(log.count(QStringLiteral("Could not launch tel:") + kNumber, AppLogLevel::info), 1)
        << log.records().join(u'\n').toStdString();
}

TEST_F(PhoneNumberEndToEndTest, WithCallerIdBlockedTheAssistedCallOpensForTheNumber) {
    PlatformSettings::setInstance(&m_platform);
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    pressNumberInMessage(service, true);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(test::waitUntil([&] { return dialogShown(); }, 5s)) << "the pressed number offers the call";
    press(button(QStringLiteral("cta.orvo_assisted_call")));
    VoiceCallsAssistedCall* assisted = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto shown = m_window->findChildren<VoiceCallsAssistedCall*>();
            assisted = shown.isEmpty() ? nullptr : shown.front();
            // Both conditions must hold in the same poll: the assisted call exists and the dialog
            // that offered it has gone.
            return assisted != nullptr && !dialogShown();
        },
        5s));
    // The assisted call must not also hand the number to the platform's handler.
    EXPECT_TRUE(m_platform.opened.isEmpty());
    EXPECT_NE(m_window->findChild<ConversationScreen*>(), nullptr) << "the conversation stays beneath";
}

} // namespace
} // namespace orvo
