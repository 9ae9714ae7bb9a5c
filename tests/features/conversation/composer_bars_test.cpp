// The conversation screen's composer in a real window over alice's encrypted user
// database, the chat engine and the stand-in: keys and presses go through the window at
// the controls' positions, and what reaches the database is checked there.
#include "app/window_input.h"
#include "auth/in_app_lockout_cubit.h"
#include "auth/security_settings_cubit.h"
#include "database/repositories/chat_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "engine/media/media_file_manager.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/audio/audio_test_files.h"
#include "features/chat_list/chats_provider.h"
#include "features/conversation/chat_room_input_cubit.h"
#include "features/conversation/conversation_fixture.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/conversation_stores.h"
#include "features/conversation/widgets/chat_message_voice_view.h"
#include "features/conversation/widgets/chat_quote_message_attachment.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/composer_priority_bar.h"
#include "features/conversation/widgets/composer_text_bar.h"
#include "features/conversation/widgets/conversation_bar_button.h"
#include "features/conversation/widgets/conversation_content.h"
#include "features/conversation/widgets/conversation_share_media_file.h"
#include "foundation/i18n/translations.h"
#include "foundation/platform/window_focus_service.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/input/orvo_text_field.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEasingCurve>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;
using test::waitUntil;

class ComposerBarsStillFocus : public WindowFocusService {
public:
    ComposerBarsStillFocus()
        : WindowFocusService(Manual{}, true) {}
};

class ComposerBarsTest : public test::ConversationTest {
protected:
    void SetUp() override {
        test::ConversationTest::SetUp();
        static const bool fontsLoaded = [] {
            AppTheme::loadFonts();
            return true;
        }();
        (void)fontsLoaded;
        lockout.activate();
        startEngine();
        conversation = bobConversation();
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

    // Bob's message and his reply quoting it.
    std::pair<ChatMessageEntity, ChatMessageEntity> quotedQuote() const {
        ChatMessageEntity first =
            test::chatMessage(QStringLiteral("m-first"), conversation.uuid, 1002, test::recent(0));
        first.text = QStringLiteral("The plan for bed 7");
        first.senderName = QStringLiteral("Bob");
        ChatMessageEntity quoting =
            test::chatMessage(QStringLiteral("m-quote"), conversation.uuid, 1002, test::recent(1));
        quoting.text = QStringLiteral("Agreed");
        quoting.payloadType = ChatMessagePayloadType::quotedMessage;
        quoting.payload = first.quoteToJson(std::nullopt);
        return {first, quoting};
    }

    // The conversation's screen, shown once its room has settled, whatever its bottom bar.
    ConversationScreen& show() {
        ConversationDependencies deps{chats, sounds, userSettings, focus, lockout, *navigator};
        connectConversationStores(deps, media);
        provider = new ConversationProvider(OpenedConversation{conversation, {}, {}, false}, user, deps);
        navigator->push(RouteSettings{QStringLiteral("ConversationScreen"), std::nullopt}, provider);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        EXPECT_TRUE(waitUntil([&] { return settled(provider->room()); }));
        test::drainEvents();
        return *provider->screen();
    }

    ConversationScreen& open() {
        ConversationScreen& screen = show();
        EXPECT_TRUE(composing());
        return screen;
    }

    // The composer shows only while the conversation takes messages.
    ::testing::AssertionResult composing() const {
        const ChatRoomStatus status = provider->room().state().conversationStatus();
        if (status == ChatRoomStatus::normal) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "status " << toName(status).toStdString();
    }

    ConversationBottomBar& bar() const { return *provider->screen()->bottomBar(); }
    OrvoTextField& field() const { return *bar().textBar()->field(); }
    QWindow* handle() const { return window->windowHandle(); }

    void typeText(const QString& text) {
        test::clickAt(&field());
        EXPECT_TRUE(field().hasFocus());
        for (const QChar c : text) {
            QTest::keyClick(handle(), c.toLatin1());
        }
        test::drainEvents();
    }
    void pressSubmit() {
        QTest::keyClick(handle(), Qt::Key_Return,
                        userSettings.state().desktopConversationSubmitAction ==
                                ConversationSubmitAction::enter
                            ? Qt::NoModifier
                            : Qt::ShiftModifier);
    }

    std::vector<ChatMessageEntity> stored() {
        return await(ChatRepository::getAllMessagesByConversationUuid(conversation.uuid));
    }

    ConversationEntity conversation;
    ChatsProvider chats;
    SecuritySettingsCubit security;
    InAppLockoutCubit lockout{security};
    ComposerBarsStillFocus focus;
    QTemporaryDir folder;
    std::shared_ptr<MediaFileManager> media = std::make_shared<MediaFileManager>(folder.path());
    std::unique_ptr<QWidget> window;
    QStackedWidget* pages = nullptr;
    std::unique_ptr<Navigator> navigator;
    ConversationProvider* provider = nullptr;
};

TEST_F(ComposerBarsTest, TypedTextGoesAsOneTrimmedMessageAndTheFieldEmpties) {
    open();
    EXPECT_TRUE(bar().textBar()->recordButton()->isVisible()) << "nothing to send: the record button";
    typeText(QStringLiteral("  hi  "));
    EXPECT_TRUE(bar().textBar()->sendButton()->isVisible());
    pressSubmit();
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 1; }));
    EXPECT_EQ(stored().front().text, QStringLiteral("hi"));
    EXPECT_EQ(stored().front().senderOrvoId, user.orvoId);
    EXPECT_TRUE(waitUntil([&] { return field().toPlainText().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return bar().textBar()->recordButton()->isVisible(); }));
}

struct SubmitCase {
    const char* name;
    ConversationSubmitAction setting;
    Qt::KeyboardModifiers modifiers;
    bool sends;
    // What the field holds after "Hi" and the key.
    const char* text;
};

class ComposerSubmitKeyTest : public ComposerBarsTest, public testing::WithParamInterface<SubmitCase> {};

TEST_P(ComposerSubmitKeyTest, TheSubmitKeyFollowsTheSettingAndNeverWithCtrlOrAlt) {
    UserSettingsBean settings = userSettings.state();
    settings.desktopConversationSubmitAction = GetParam().setting;
    userSettings.setSettings(settings);
    open();
    test::drainEvents();
    typeText(QStringLiteral("Hi"));
    QTest::keyClick(handle(), Qt::Key_Return, GetParam().modifiers);
    test::drainEvents();
    if (GetParam().sends) {
        ASSERT_TRUE(waitUntil([&] { return stored().size() == 1; }));
        EXPECT_EQ(stored().front().text, QStringLiteral("Hi"));
        EXPECT_TRUE(waitUntil([&] { return field().toPlainText().isEmpty(); }))
            << "no line feed stays behind: " << field().toPlainText().toStdString();
    } else {
        test::drainEvents();
        EXPECT_TRUE(stored().empty());
        EXPECT_EQ(field().toPlainText(), QString::fromUtf8(GetParam().text));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ComposerSubmitKeyTest,
    testing::Values(
        SubmitCase{"EnterSends", ConversationSubmitAction::enter, Qt::NoModifier, true, ""},
        SubmitCase{"EnterSettingShiftBreaks", ConversationSubmitAction::enter, Qt::ShiftModifier, false,
                   "Hi\n"},
        SubmitCase{"ShiftEnterSends", ConversationSubmitAction::shiftEnter, Qt::ShiftModifier, true, ""},
        SubmitCase{"ShiftEnterSettingEnterBreaks", ConversationSubmitAction::shiftEnter, Qt::NoModifier,
                   false, "Hi\n"},
        SubmitCase{"CtrlEnterNever", ConversationSubmitAction::enter, Qt::ControlModifier, false, "Hi"},
        SubmitCase{"CtrlShiftEnterNever", ConversationSubmitAction::shiftEnter,
                   Qt::ControlModifier | Qt::ShiftModifier, false, "Hi"},
        SubmitCase{"AltEnterNever", ConversationSubmitAction::enter, Qt::AltModifier, false, "Hi"}),
    [](const testing::TestParamInfo<SubmitCase>& info) { return std::string(info.param.name); });

// The respond strip names the person answered in semi-bold, as plain text of theirs: markup in
// a name is shown, not applied.
TEST_F(ComposerBarsTest, TheRespondStripNamesThePersonInSemiBoldAsTheirOwnText) {
    open();
    provider->input().setRespondToContact(RespondToContact{1002, QStringLiteral("Bob <i>Tester</i>")});
    test::drainEvents();
    QLabel* text = bar().respondText();
    ASSERT_TRUE(text->isVisible());
    QTextDocument shown;
    shown.setHtml(text->text());
    EXPECT_EQ(shown.toPlainText(), Translations::instance()->tr(QStringLiteral("label.responding_to")) +
                                       QStringLiteral(" Bob <i>Tester</i>"));
    const QTextCursor name = shown.find(QStringLiteral("Bob"));
    ASSERT_FALSE(name.isNull());
    EXPECT_EQ(name.charFormat().fontWeight(), 600);
    EXPECT_FALSE(name.charFormat().fontItalic());
    EXPECT_EQ(text->palette().color(QPalette::WindowText), currentTheme().scheme.tertiary);
}

// A name too long for the strip is cut with an ellipsis at its end, the prefix kept whole.
TEST_F(ComposerBarsTest, ALongRespondNameIsCutWithAnEllipsis) {
    open();
    const QString name =
        QStringLiteral("Bartholomew Alexander Montgomery-Fitzwilliam ").repeated(6).trimmed();
    provider->input().setRespondToContact(RespondToContact{1002, name});
    QLabel* text = bar().respondText();
    ASSERT_TRUE(waitUntil([&] { return text->isVisible(); }));
    test::drainEvents();
    QTextDocument shown;
    shown.setDefaultFont(text->font());
    shown.setDocumentMargin(0);
    shown.setHtml(text->text());
    const QString plain = shown.toPlainText();
    const QString prefix = Translations::instance()->tr(QStringLiteral("label.responding_to"));
    EXPECT_TRUE(plain.startsWith(prefix + QStringLiteral(" Bartholomew"))) << plain.toStdString();
    EXPECT_TRUE(plain.endsWith(QChar(0x2026))) << plain.toStdString();
    EXPECT_LE(shown.idealWidth(), text->contentsRect().width() + 1);
}

TEST_F(ComposerBarsTest, BlanksSendNothing) {
    open();
    typeText(QStringLiteral("   "));
    pressSubmit();
    test::drainEvents();
    EXPECT_TRUE(waitUntil([&] { return provider->input().state().status == StateStatus::success; }));
    EXPECT_TRUE(stored().empty());
}

// An archived conversation shows its notice and, in place of the composer, the kit's pill for
// unarchiving, pressable since the bar gave it its action.
TEST_F(ComposerBarsTest, AnArchivedConversationOffersTheUnarchivePillInsteadOfTheComposer) {
    ConversationEntity archived = ConversationEntity::initial();
    archived.uuid = QStringLiteral("c-bob-archived");
    archived.contactOrvoId = 1002;
    archived.contactType = OrvoContactType::user;
    archived.status = ConversationStatus::archived;
    conversation = await(ChatRepository::insertConversation(archived));
    show();
    ASSERT_EQ(provider->room().state().conversationStatus(), ChatRoomStatus::archived);

    auto* pill = bar().findChild<PrimaryButton*>(QStringLiteral("unarchiveButton"));
    ASSERT_NE(pill, nullptr) << "the unarchive is the kit's pill, not a native button";
    EXPECT_TRUE(pill->isVisible());
    EXPECT_TRUE(pill->isEnabled());
    EXPECT_EQ(pill->text(), Translations::instance()->tr(QStringLiteral("cta.conversation.unarchive")));
    EXPECT_LT(pill->width(), bar().width() / 2) << "as wide as its label";
    EXPECT_FALSE(field().isVisible());
    // The notice is set in 18 px type with lines 1.22 times its height; the pill keeps 8 px below
    // it inside the panel's 16 px padding.
    auto* notice = bar().findChild<QLabel*>(QStringLiteral("abnormalPlaceholderText"));
    ASSERT_NE(notice, nullptr);
    QFont eighteen = notice->font();
    setLogicalPixelSize(eighteen, 18);
    EXPECT_EQ(QFontInfo(notice->font()).pixelSize(), QFontInfo(eighteen).pixelSize());
    EXPECT_GE(notice->height(), int(1.2 * QFontMetricsF(notice->font()).height()));
    QWidget* panel = bar().findChild<QWidget*>(QStringLiteral("conversationAbnormalPlaceholder"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->height() - pill->mapTo(panel, QPoint(0, pill->height())).y(), 16 + 8);
    // The panel stands under a divider along its top edge, in both themes.
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        const QImage drawn = panel->grab().toImage();
        const int middle = drawn.width() / 2;
        EXPECT_NE(drawn.pixelColor(middle, 0).rgb(),
                  drawn.pixelColor(middle, int(4 * drawn.devicePixelRatio())).rgb())
            << "no line along the top";
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// A colleague no longer in the directory is named in the notice as any outside name is shown:
// a direction control in it cannot turn the rest of the sentence around.
TEST_F(ComposerBarsTest, TheNoticeOfADepartedColleagueShowsTheirNameWithoutDirectionControls) {
    IndividualEntity departed = test::person(1009, QStringLiteral("Eve"));
    departed.lastName = QStringLiteral("Ng\u202Efdp.exe");
    departed.origin.reset();
    await(ContactsRepository::upsertIndividual(departed));
    ConversationEntity gone = ConversationEntity::initial();
    gone.uuid = QStringLiteral("c-departed");
    gone.contactOrvoId = 1009;
    gone.contactType = OrvoContactType::user;
    conversation = await(ChatRepository::insertConversation(gone));
    show();
    ASSERT_EQ(provider->room().state().conversationStatus(), ChatRoomStatus::participantDeleted);
    auto* notice = bar().findChild<QLabel*>(QStringLiteral("abnormalPlaceholderText"));
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().contains(QStringLiteral("Eve"))) << notice->text().toStdString();
    EXPECT_FALSE(notice->text().contains(QChar(0x202E))) << notice->text().toStdString();
    // The name stands out in semi-bold, the sentence around it in the regular weight.
    QTextDocument drawn;
    drawn.setHtml(notice->text());
    const QTextCursor name = drawn.find(QStringLiteral("Eve"));
    ASSERT_FALSE(name.isNull());
    EXPECT_EQ(name.charFormat().fontWeight(), QFont::DemiBold);
    const QString sentence = Translations::instance()->tr(QStringLiteral("message.conversation.not_contact"));
    const QTextCursor rest = drawn.find(sentence.left(6));
    ASSERT_FALSE(rest.isNull());
    EXPECT_LT(rest.charFormat().fontWeight(), QFont::DemiBold);
}

TEST_F(ComposerBarsTest, AKeyRightAfterASendIsDroppedAndOneLaterIsKept) {
    open();
    typeText(QStringLiteral("Bed 4"));
    pressSubmit();
    ASSERT_TRUE(waitUntil([&] { return provider->input().isDroppingInput(); }));
    QTest::keyClick(handle(), 'x');
    test::drainEvents();
    EXPECT_TRUE(field().toPlainText().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !provider->input().isDroppingInput(); }));
    QTest::keyClick(handle(), 'y');
    test::drainEvents();
    EXPECT_EQ(field().toPlainText(), QStringLiteral("y"));
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(ComposerBarsTest, TooLargeAMessageShowsTheAlertAndKeepsTheText) {
    open();
    const QString huge(ChatManager::kMessageSizeLimit + 1, QLatin1Char('x'));
    provider->input().setText(huge);
    test::clickAt(&field());
    pressSubmit();
    AlertDialog* alert = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        const Route* top = navigator->top();
        alert = top != nullptr ? qobject_cast<AlertDialog*>(top->content()) : nullptr;
        return alert != nullptr;
    }));
    EXPECT_EQ(alert->titleLabel()->text(),
              Translations::instance()->tr(QStringLiteral("message.conversation.message_size_limit.title")));
    EXPECT_EQ(field().toPlainText(), huge);
    EXPECT_TRUE(stored().empty());
    test::clickAt(alert->buttons().front());
    EXPECT_TRUE(waitUntil([&] { return navigator->top()->content() == provider; }));
}

TEST_F(ComposerBarsTest, AClosedDatabaseGivesTheTextBack) {
    open();
    typeText(QStringLiteral("Check bed 4"));
    await(DatabaseService::closeUserDatabase());
    pressSubmit();
    ASSERT_TRUE(waitUntil([&] { return provider->input().state().status == StateStatus::success; }));
    test::drainEvents();
    EXPECT_EQ(field().toPlainText(), QStringLiteral("Check bed 4"));
}

TEST_F(ComposerBarsTest, UrgentTicksAndLocksTheAcknowledgementAndPressingItAgainReturnsToNormal) {
    open();
    ConversationPriorityBar& priorities = *bar().priorityBar();
    CheckboxLabelled& ack = *priorities.acknowledgeBox();
    test::clickAt(&ack);
    ASSERT_TRUE(waitUntil([&] { return provider->input().state().acknowledge; }));
    test::clickAt(&ack);
    ASSERT_TRUE(waitUntil([&] { return !provider->input().state().acknowledge; }));
    test::clickAt(priorities.priorityButton(ChatMessagePriority::urgent));
    ASSERT_TRUE(waitUntil([&] { return provider->input().state().priority == ChatMessagePriority::urgent; }));
    test::drainEvents();
    EXPECT_TRUE(ack.box()->isChecked());
    EXPECT_FALSE(ack.isEnabled());
    EXPECT_FALSE(ack.box()->isEnabled());
    typeText(QStringLiteral("Now"));
    pressSubmit();
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 1; }));
    EXPECT_TRUE(stored().front().isAckRequired);
    EXPECT_EQ(stored().front().priority, ChatMessagePriority::urgent);
    // The composer starts over at normal after a send; pressing the selected one goes back too.
    test::clickAt(priorities.priorityButton(ChatMessagePriority::asSoonAsPossible));
    ASSERT_TRUE(waitUntil(
        [&] { return provider->input().state().priority == ChatMessagePriority::asSoonAsPossible; }));
    test::clickAt(priorities.priorityButton(ChatMessagePriority::asSoonAsPossible));
    EXPECT_TRUE(waitUntil([&] { return provider->input().state().priority == ChatMessagePriority::normal; }));
    EXPECT_FALSE(ack.box()->isChecked());
    EXPECT_TRUE(ack.isEnabled());
}

TEST_F(ComposerBarsTest, DraggingTheHandleResizesTheInputWithinItsBounds) {
    open();
    ConversationTextMessageBarInput& input = *bar().textBar()->input();
    QWidget* handleWidget = input.resizeHandle();
    const QPoint start = test::windowPoint(handleWidget);
    QTest::mousePress(handle(), Qt::LeftButton, {}, start);
    QTest::mouseMove(handle(), start - QPoint(0, 100));
    test::drainEvents();
    EXPECT_EQ(input.minimumInputHeight(), 140);
    QTest::mouseMove(handle(), start - QPoint(0, 600));
    test::drainEvents();
    EXPECT_EQ(input.minimumInputHeight(), ConversationTextMessageBarInput::kMaxHeight);
    QTest::mouseMove(handle(), start + QPoint(0, 600));
    test::drainEvents();
    EXPECT_EQ(input.minimumInputHeight(), ConversationTextMessageBarInput::kMinHeight);
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, start + QPoint(0, 600));
}

// A taller box is the field's to the edge: a press in the room below the typed line focuses
// the field with the caret at the text's end, so the keys that follow land in it.
TEST_F(ComposerBarsTest, APressInATallerBoxBelowTheTextFocusesTheField) {
    open();
    typeText(QStringLiteral("ab"));
    ConversationTextMessageBarInput& input = *bar().textBar()->input();
    const QPoint start = test::windowPoint(input.resizeHandle());
    QTest::mousePress(handle(), Qt::LeftButton, {}, start);
    QTest::mouseMove(handle(), start - QPoint(0, 100));
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, start - QPoint(0, 100));
    ASSERT_TRUE(waitUntil([&] { return input.height() == 140; }));
    // The focus goes elsewhere, as a press on the conversation gives it away.
    bar().textBar()->setFocus(Qt::OtherFocusReason);
    ASSERT_FALSE(field().hasFocus());
    QTextCursor atStart = field().textCursor();
    atStart.setPosition(0);
    field().setTextCursor(atStart);
    const QPoint below(input.width() / 2, input.height() - 6);
    ASSERT_FALSE(field().viewport()->geometry().contains(field().mapFrom(&input, below)))
        << "the press lands in the field's padding, outside its lines";
    ASSERT_TRUE(test::waitPressable(&input));
    test::clickAt(&input, below);
    ASSERT_TRUE(waitUntil([&] { return field().hasFocus(); }));
    QTest::keyClick(handle(), 'c');
    test::drainEvents();
    EXPECT_EQ(field().toPlainText(), QStringLiteral("abc"));
}

// The placeholder of an archived conversation takes the composer's place: once unarchived,
// the composer comes back as new, its input at its least height again.
TEST_F(ComposerBarsTest, AComposerBackFromThePlaceholderStartsAtItsLeastHeight) {
    open();
    ConversationTextMessageBarInput& input = *bar().textBar()->input();
    const int fresh = input.height();
    const QPoint start = test::windowPoint(input.resizeHandle());
    QTest::mousePress(handle(), Qt::LeftButton, {}, start);
    QTest::mouseMove(handle(), start - QPoint(0, 100));
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, start - QPoint(0, 100));
    test::drainEvents();
    ASSERT_EQ(input.minimumInputHeight(), 140);
    for (const ConversationStatus status : {ConversationStatus::archived, ConversationStatus::active}) {
        await(ChatRepository::updateConversation(conversation.uuid, [status](const ConversationEntity& row) {
            return row.copyWith({.status = status});
        }));
        ASSERT_TRUE(waitUntil([&] { return field().isVisible() == (status == ConversationStatus::active); }));
    }
    EXPECT_EQ(input.minimumInputHeight(), ConversationTextMessageBarInput::kMinHeight);
    EXPECT_EQ(input.height(), fresh);
}

// The handle straddles the input's top edge, 3 px above it: drawn and pressed there.
TEST_F(ComposerBarsTest, TheResizeHandleSitsThreePixelsAboveTheInputsTopEdge) {
    open();
    ConversationTextMessageBarInput& input = *bar().textBar()->input();
    QWidget* grip = input.resizeHandle();
    const QPoint inputAt = input.mapTo(window.get(), QPoint(0, 0));
    const QPoint gripAt = grip->mapTo(window.get(), QPoint(0, 0));
    EXPECT_EQ(grip->size(), QSize(80, 7));
    EXPECT_EQ(gripAt.y(), inputAt.y() - 3);
    EXPECT_EQ(gripAt.x(), inputAt.x() + (input.width() - 80) / 2);
    const QPoint aboveEdge(gripAt.x() + 40, inputAt.y() - 2);
    EXPECT_EQ(window->childAt(aboveEdge), grip);
    const QImage shot = window->grab().toImage();
    EXPECT_EQ(shot.pixelColor(aboveEdge * shot.devicePixelRatio()), QColor(0x6E, 0x6E, 0x6E));
}

// The record and send buttons swap in 100 ms: the incoming one grows from nothing, the
// outgoing one shrinks through a bounce-in curve; the real button takes a press meanwhile.
TEST_F(ComposerBarsTest, TheRecordAndSendButtonsSwapWithAHundredMillisecondScale) {
    open();
    ConversationTextMessageBar& text = *bar().textBar();
    QVariantAnimation* swap = text.switchTransition();
    auto* drawn = text.findChild<QWidget*>(QStringLiteral("composerSwitchTransition"));
    ASSERT_NE(drawn, nullptr);
    test::clickAt(&field());
    EXPECT_EQ(swap->state(), QAbstractAnimation::Stopped);
    EXPECT_FALSE(drawn->isVisible());

    QTest::keyClick(handle(), 'a');
    ASSERT_EQ(swap->state(), QAbstractAnimation::Running);
    swap->pause();
    EXPECT_EQ(swap->duration(), 100);
    EXPECT_TRUE(text.sendButton()->isVisible());
    EXPECT_TRUE(drawn->isVisible());
    const QEasingCurve bounceIn(QEasingCurve::InBounce);
    for (const int ms : {0, 25, 50, 75}) {
        swap->setCurrentTime(ms);
        EXPECT_DOUBLE_EQ(text.incomingScale(), ms / 100.0) << ms;
        EXPECT_DOUBLE_EQ(text.outgoingScale(), bounceIn.valueForProgress(1.0 - ms / 100.0)) << ms;
    }
    // Mid-swap the send button is already the one a press reaches, drawn at half its size.
    EXPECT_EQ(test::widgetUnder(text.sendButton()), text.sendButton());
    swap->setCurrentTime(50);
    const QPoint centre = test::windowPoint(text.sendButton());
    auto drawnAt = [&](int dx) {
        const QImage shot = window->grab().toImage();
        return shot.pixelColor((centre + QPoint(dx, 0)) * shot.devicePixelRatio());
    };
    const QColor midInside = drawnAt(-8);
    const QColor midOutside = drawnAt(-15);
    swap->setCurrentTime(100);
    EXPECT_EQ(swap->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(midInside, drawnAt(-8));
    EXPECT_EQ(drawnAt(-15), drawnAt(-8)) << "the whole circle once the swap ends";
    EXPECT_NE(midOutside, drawnAt(-15));
    EXPECT_FALSE(drawn->isVisible());
    EXPECT_EQ(text.sendButton()->graphicsEffect(), nullptr);

    QTest::keyClick(handle(), Qt::Key_Backspace);
    EXPECT_EQ(swap->state(), QAbstractAnimation::Running) << "and back to the record button";
    EXPECT_TRUE(text.recordButton()->isVisible());
    // The busy ring takes the place at once, ending a swap under way.
    provider->input().setInputProcessing(true);
    ASSERT_TRUE(waitUntil([&] { return text.isBusy(); }));
    EXPECT_EQ(swap->state(), QAbstractAnimation::Stopped);
    EXPECT_FALSE(drawn->isVisible());
    EXPECT_EQ(text.recordButton()->graphicsEffect(), nullptr);
    provider->input().setInputProcessing(false);
    ASSERT_TRUE(waitUntil([&] { return !text.isBusy(); }));
    EXPECT_EQ(swap->state(), QAbstractAnimation::Stopped);
    EXPECT_TRUE(text.recordButton()->isVisible());
}

// The quoted text is drawn on at most two lines at the strip's width, the second cut with an
// ellipsis when more follows, whether the text is one long line or many short ones.
TEST_F(ComposerBarsTest, AQuotedTextIsCutToTwoDrawnLines) {
    open();
    const QString ellipsis(QChar(0x2026));
    struct Case {
        QString text;
        int lines;
        bool cut;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("handover of bed seven ").repeated(40).trimmed(), 2, true},
        {QStringLiteral("first\nsecond\nthird\nfourth"), 2, true},
        {QStringLiteral("first\nsecond"), 2, false},
        {QStringLiteral("Ward round at 9"), 1, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        ChatMessageEntity quoted = test::chatMessage(QStringLiteral("m-lines-%1").arg(++n), conversation.uuid,
                                                     1002, test::recent(0));
        quoted.text = c.text;
        provider->input().setQuotedMessage(quoted);
        ClampedLabel* label = bar().quoteText();
        ASSERT_TRUE(waitUntil([&] { return label->isVisible() && !label->text().isEmpty(); }));
        test::drainEvents();
        const QStringList lines = label->shownLines();
        EXPECT_EQ(lines.size(), c.lines) << lines.join(QLatin1Char('|')).toStdString();
        for (const QString& line : lines) {
            EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width())
                << "one drawn line each: " << line.toStdString();
        }
        EXPECT_EQ(lines.back().endsWith(ellipsis), c.cut) << lines.join(QLatin1Char('|')).toStdString();
        EXPECT_LE(label->height(), 2 * label->fontMetrics().lineSpacing() + 2);
    }
    EXPECT_EQ(bar().quoteText()->text(), QStringLiteral("Ward round at 9"));
}

// The attached file is one row: its tile, its name on one line (a long name neither wraps
// nor widens the composer past the window), its size and the remove button.
TEST_F(ComposerBarsTest, TheAttachedFileIsOneRowThatALongNameDoesNotWiden) {
    open();
    MediaFileEntity file;
    file.fileName =
        QStringLiteral("ward round notes for the night shift ").repeated(6) + QStringLiteral(".pdf");
    file.size = 48 * 1024;
    provider->input().setShareMediaFile(file);
    ConversationShareMediaFile* strip = bar().shareFileStrip();
    ASSERT_TRUE(waitUntil([&] { return strip->isVisible(); }));
    test::drainEvents();
    EXPECT_FALSE(strip->nameLabel()->text().contains(QLatin1Char(' ')));
    EXPECT_FALSE(strip->nameLabel()->wordWrap());
    EXPECT_LE(strip->nameLabel()->sizeHint().height(), strip->nameLabel()->fontMetrics().lineSpacing() + 2);
    EXPECT_FALSE(strip->sizeLabel()->text().isEmpty());
    EXPECT_LE(bar().width(), window->width());
    EXPECT_LE(strip->removeButton()->mapTo(window.get(), QPoint(strip->removeButton()->width(), 0)).x(),
              window->width());
    test::clickAt(strip->removeButton());
    EXPECT_TRUE(waitUntil([&] { return !provider->input().state().shareMediaFile.has_value(); }));
    EXPECT_TRUE(waitUntil([&] { return !strip->isVisible(); }));
}

TEST_F(ComposerBarsTest, QuittingSavesTheOpenComposersText) {
    open();
    typeText(QStringLiteral("Half a thought"));
    await(chats.settle());
    const std::optional<QString> saved = await(UserStoreManager::getValue(
        UserStoreManagerKey::unsent_message, UserStoreEntry{false, conversation.uuid, user.orvoId}));
    EXPECT_EQ(saved, std::optional<QString>(QStringLiteral("Half a thought")));
}

// The colour of an icon's drawn pixels (the most opaque one).
QColor iconColour(const QToolButton& button) {
    const QImage image = button.icon().pixmap(button.iconSize()).toImage();
    QColor best;
    int alpha = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > alpha) {
                alpha = pixel.alpha();
                best = pixel;
            }
        }
    }
    best.setAlpha(255);
    return best;
}

// A desktop switching to dark while the conversation is open redraws the composer's
// icons in the dark theme's colours (they were drawn once, in light).
TEST_F(ComposerBarsTest, IconsFollowASwitchToDark) {
    AppTheme::instance().setBrightness(Brightness::light);
    open();
    const auto expectColours = [&](const AppThemeData& theme) {
        // The small headline's colour for the icons, the small display text's for the typed text
        // and the quote's time.
        const QRgb headline = theme.toolkitText.headlineSmall.color.rgb();
        EXPECT_EQ(iconColour(*bar().textBar()->attachButton()).rgb(), headline);
        EXPECT_EQ(iconColour(*bar().textBar()->recordButton()).rgb(), headline);
        EXPECT_EQ(bar().emojiButton()->shownColor().rgb(), headline);
        EXPECT_EQ(bar().clearButton()->shownColor().rgb(), theme.textTheme.secondary.color.rgb());
        EXPECT_EQ(bar().quickMessagesButton()->shownColor().rgb(), headline);
        EXPECT_EQ(field().palette().color(QPalette::Text).rgb(), theme.toolkitText.displaySmall.color.rgb());
        EXPECT_EQ(field().palette().color(QPalette::PlaceholderText).rgb(), QColor(0x82, 0x82, 0x82).rgb());
        EXPECT_EQ(bar().quoteTime()->palette().color(QPalette::WindowText).rgb(),
                  theme.toolkitText.displaySmall.color.rgb());
    };
    expectColours(AppTheme::instance().light());
    ASSERT_NE(AppTheme::instance().light().toolkitText.headlineSmall.color.rgb(),
              AppTheme::instance().dark().toolkitText.headlineSmall.color.rgb());
    AppTheme::instance().setBrightness(Brightness::dark);
    test::drainEvents();
    expectColours(AppTheme::instance().dark());
    EXPECT_TRUE(bar().textBar()->sendButton()->styleSheet().contains(QStringLiteral("#0069a6")));
    const QPushButton* small = bar().priorityBar()->textScaleButton(ConversationTextScale::small);
    EXPECT_TRUE(small->styleSheet().contains(AppTheme::instance().dark().scheme.onSurface.name()))
        << small->styleSheet().toStdString();
    AppTheme::instance().setBrightness(Brightness::light);
}

// The quote strip's line along its top edge is the shared half-pixel divider side of the theme
// switched to while it is open, laid over the strip with its transparency kept: a faint line,
// never solid black or white.
TEST_F(ComposerBarsTest, TheQuoteStripsTopLineFollowsASwitchToDark) {
    AppTheme::instance().setBrightness(Brightness::light);
    open();
    const auto [first, quoting] = quotedQuote();
    provider->input().setQuotedMessage(first);
    QWidget* strip = bar().findChild<QWidget*>(QStringLiteral("quoteStrip"));
    ASSERT_NE(strip, nullptr);
    ASSERT_TRUE(waitUntil([&] { return strip->isVisible() && strip->height() > 0; }));
    const auto expectTopLine = [&](const QColor& divider) {
        const QImage shot = window->grab().toImage();
        const QPoint at = strip->mapTo(window.get(), QPoint(strip->width() / 2, 0));
        const QColor line = shot.pixelColor(at * shot.devicePixelRatio());
        const QColor under = shot.pixelColor((at + QPoint(0, 2)) * shot.devicePixelRatio());
        // Half a pixel wide: it covers its pixel row by half.
        const int alpha = divider.alpha() / 2;
        const auto blend = [&](int top, int below) {
            return (top * alpha + below * (255 - alpha) + 127) / 255;
        };
        EXPECT_NEAR(line.red(), blend(divider.red(), under.red()), 2) << line.name().toStdString();
        EXPECT_NEAR(line.green(), blend(divider.green(), under.green()), 2);
        EXPECT_NEAR(line.blue(), blend(divider.blue(), under.blue()), 2);
    };
    expectTopLine(AppTheme::instance().light().tcdBorderSideColor());
    AppTheme::instance().setBrightness(Brightness::dark);
    test::drainEvents();
    expectTopLine(AppTheme::instance().dark().tcdBorderSideColor());
    AppTheme::instance().setBrightness(Brightness::light);
}

// The emoji, clear and quick-message buttons are round: a press in a corner of their
// square does nothing, one inside the circle acts.
TEST_F(ComposerBarsTest, TheRoundButtonsActOnlyInsideTheirCircles) {
    open();
    ConversationBarButton* emoji = bar().emojiButton();
    ASSERT_EQ(emoji->size(), QSize(ConversationBarButton::kSize, ConversationBarButton::kSize));
    test::clickAt(emoji, QPoint(2, 2));
    test::drainEvents();
    EXPECT_FALSE(bar().emojiPanel()->isVisible());
    test::clickAt(emoji, QPoint(16, 16));
    ASSERT_TRUE(waitUntil([&] { return bar().emojiPanel()->isVisible(); }));
    EXPECT_EQ(emoji->glyph(), std::optional<char16_t>(0xEA22)) << "the filled emoji while the panel is open";
    test::clickAt(emoji, QPoint(16, 16));
    ASSERT_TRUE(waitUntil([&] { return !bar().emojiPanel()->isVisible(); }));

    typeText(QStringLiteral("note"));
    ASSERT_TRUE(waitUntil([&] { return bar().clearButton()->isVisible(); }));
    EXPECT_FALSE(bar().quickMessagesButton()->isVisible());
    test::clickAt(bar().clearButton(), QPoint(30, 30));
    test::drainEvents();
    EXPECT_EQ(field().toPlainText(), QStringLiteral("note")) << "a corner of the clear button";
    test::clickAt(bar().clearButton(), QPoint(16, 16));
    ASSERT_TRUE(waitUntil([&] { return field().toPlainText().isEmpty(); }));
    EXPECT_TRUE(field().hasFocus());
    EXPECT_TRUE(waitUntil([&] { return bar().quickMessagesButton()->isVisible(); }));
}

struct ScreenShot {
    Brightness brightness;
    const char* file;
};

// At a narrow conversation (a 720-pixel window beside the list) the acknowledgement box keeps
// inside the bar: its text wraps to two lines, is cut with an ellipsis and whole in its tooltip,
// and it still ticks. Below 350 px it takes the remaining width.
TEST(ConversationPriorityBarWidth, TheAcknowledgementFitsANarrowBarAndStillTicks) {
    const QString full = QStringLiteral("Request acknowledgement");
    QWidget window;
    std::vector<bool> ticks;
    auto* bar = new ConversationPriorityBar({{}, [&](bool on) { ticks.push_back(on); }, {}}, &window);
    window.show();
    struct Case {
        int width;
        QStringList lines; // empty: cut
    };
    for (const Case& c :
         {Case{700, {full}}, Case{500, {QStringLiteral("Request"), QStringLiteral("acknowledgement")}},
          Case{400, {}}, Case{348, {}}, Case{700, {full}}}) {
        window.resize(c.width, 40);
        bar->setGeometry(0, 0, c.width, 32);
        test::drainEvents();
        CheckboxLabelled* ack = bar->acknowledgeBox();
        EXPECT_EQ(ack->box()->size(), QSize(18, 18));
        EXPECT_LE(ack->geometry().right(), bar->width() - 1) << c.width;
        EXPECT_GE(ack->x(), bar->textScaleButton(ConversationTextScale::large)->geometry().right())
            << c.width;
        const QStringList shown = ack->label()->shownLines();
        if (!c.lines.isEmpty()) {
            EXPECT_EQ(shown, c.lines) << c.width;
            EXPECT_TRUE(ack->label()->toolTip().isEmpty()) << c.width;
        } else {
            EXPECT_LE(shown.size(), 2) << c.width;
            EXPECT_TRUE(shown.last().endsWith(QChar(0x2026))) << c.width;
            EXPECT_EQ(ack->label()->toolTip(), full) << c.width;
            if (c.width < 350) {
                EXPECT_EQ(ack->geometry().right(), bar->width() - 1 - 8) << "compact: the remaining width";
            }
        }
    }
    window.resize(348, 40);
    bar->setGeometry(0, 0, 348, 32);
    test::drainEvents();
    test::clickAt(bar->acknowledgeBox()->box());
    EXPECT_EQ(ticks, std::vector<bool>{true});
    test::clickAt(bar->acknowledgeBox()->label());
    EXPECT_EQ(ticks, (std::vector<bool>{true, true})) << "the bar shows the holder's value until it changes";
}

class ComposerScreenshot : public ComposerBarsTest, public testing::WithParamInterface<ScreenShot> {};

TEST_P(ComposerScreenshot, RendersTheConversationWithItsComposer) {
    AppTheme::instance().setBrightness(GetParam().brightness);
    storeMessages(conversation, 4);
    open();
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    // The empty composer, with its quick-message button.
    EXPECT_TRUE(window->grab().toImage().save(
        QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
            .filePath(QString::fromLatin1(GetParam().file)
                          .replace(QStringLiteral("composer_"), QStringLiteral("composer_empty_")))));
    typeText(QStringLiteral("On my way to bed 4"));
    test::clickAt(bar().priorityBar()->priorityButton(ChatMessagePriority::asSoonAsPossible));
    EXPECT_TRUE(waitUntil(
        [&] { return bar().textBar()->switchTransition()->state() == QAbstractAnimation::Stopped; }));
    test::drainEvents();
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    const bool saved = window->grab().toImage().save(
        QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(QString::fromLatin1(GetParam().file)));
    // With a long quote and an attached file above the text bar.
    ChatMessageEntity quoted =
        test::chatMessage(QStringLiteral("m-shot-quote"), conversation.uuid, 1002, test::recent(0));
    quoted.senderName = QStringLiteral("Bob");
    quoted.text = QStringLiteral("Bed 4 needs a new line and the evening bloods before the handover; "
                                 "the family asked for a call once the results are back. ")
                      .repeated(3);
    provider->input().setQuotedMessage(quoted);
    MediaFileEntity file;
    file.fileName = QStringLiteral("discharge summary bed 4.pdf");
    file.fileExt = QStringLiteral("pdf");
    file.mediaType = MediaFileType::document;
    file.size = 182 * 1024;
    provider->input().setShareMediaFile(file);
    EXPECT_TRUE(
        waitUntil([&] { return bar().shareFileStrip()->isVisible() && bar().quoteText()->isVisible(); }));
    test::drainEvents();
    const bool savedStrips = window->grab().toImage().save(
        QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
            .filePath(QString::fromLatin1(GetParam().file)
                          .replace(QStringLiteral("composer_"), QStringLiteral("composer_strips_"))));
    AppTheme::instance().setBrightness(Brightness::light);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(savedStrips);
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, ComposerScreenshot,
                         testing::Values(ScreenShot{Brightness::light, "conversation_composer_light.png"},
                                         ScreenShot{Brightness::dark, "conversation_composer_dark.png"}));

} // namespace
} // namespace orvo

namespace orvo {
namespace {

// The emoji panel opens on the smileys; its first tab keeps the emoji chosen lately, newest
// first and at most 28, and says "No Recents" before any; a category tab shows its emoji.
TEST_F(ComposerBarsTest, TheEmojiPanelKeepsTheRecentEmojiAndOffersItsCategories) {
    ConversationEmojiPanel::resetRecentsForTesting();
    open();
    test::clickAt(bar().emojiButton(), QPoint(16, 16));
    ASSERT_TRUE(waitUntil([&] { return bar().emojiPanel()->isVisible(); }));
    ConversationEmojiPanel& panel = *bar().emojiPanel();
    EXPECT_EQ(panel.currentTab(), 1) << "the smileys";
    ASSERT_EQ(panel.tabButtons().size(), int(ConversationEmojiPanel::categories().size()) + 1);
    test::clickAt(panel.tabButtons()[0]);
    ASSERT_TRUE(waitUntil([&] { return panel.currentTab() == 0; }));
    EXPECT_TRUE(panel.noRecentsLabel()->isVisible());
    EXPECT_EQ(panel.noRecentsLabel()->text(), QStringLiteral("No Recents"));

    // Each category's grid holds its own emoji; a press puts one in the field.
    test::clickAt(panel.tabButtons()[3]);
    ASSERT_TRUE(waitUntil([&] { return panel.currentTab() == 3; }));
    const QStringList food = ConversationEmojiPanel::categories()[2].emoji;
    QToolButton* first = nullptr;
    for (QToolButton* cell : panel.page(3)->findChildren<QToolButton*>()) {
        if (cell->text() == food.front()) {
            first = cell;
        }
    }
    ASSERT_NE(first, nullptr);
    test::clickAt(first);
    ASSERT_TRUE(waitUntil([&] { return field().toPlainText() == food.front(); }));
    EXPECT_EQ(ConversationEmojiPanel::recents(), QStringList{food.front()});

    // Thirty more choices keep the newest 28.
    test::clickAt(panel.tabButtons()[1]);
    ASSERT_TRUE(waitUntil([&] { return panel.currentTab() == 1; }));
    const QList<QToolButton*> smileys = panel.page(1)->findChildren<QToolButton*>();
    ASSERT_GE(smileys.size(), 30);
    for (int i = 0; i < 30; ++i) {
        test::clickAt(smileys[i]);
    }
    const QStringList recents = ConversationEmojiPanel::recents();
    ASSERT_EQ(recents.size(), ConversationEmojiPanel::kMaxRecents);
    EXPECT_EQ(recents.front(), smileys[29]->text());
    EXPECT_FALSE(recents.contains(food.front()));
    test::clickAt(panel.tabButtons()[0]);
    ASSERT_TRUE(waitUntil([&] { return panel.currentTab() == 0; }));
    EXPECT_FALSE(panel.noRecentsLabel()->isVisible());
    int shown = 0;
    for (const QToolButton* cell : panel.page(0)->findChildren<QToolButton*>()) {
        shown += cell->isVisible() ? 1 : 0;
    }
    EXPECT_EQ(shown, ConversationEmojiPanel::kMaxRecents);
    ConversationEmojiPanel::resetRecentsForTesting();
}

// The panel's backspace takes the whole emoji before the caret, a flag of two code points
// too, and closes the panel.
TEST_F(ComposerBarsTest, ThePanelsBackspaceTakesTheWholeFlagBeforeTheCaretAndCloses) {
    ConversationEmojiPanel::resetRecentsForTesting();
    open();
    typeText(QStringLiteral("ab"));
    test::clickAt(bar().emojiButton(), QPoint(16, 16));
    ASSERT_TRUE(waitUntil([&] { return bar().emojiPanel()->isVisible(); }));
    ConversationEmojiPanel& panel = *bar().emojiPanel();
    const int flagsTab = int(ConversationEmojiPanel::categories().size());
    test::clickAt(panel.tabButtons()[flagsTab]);
    ASSERT_TRUE(waitUntil([&] { return panel.currentTab() == flagsTab; }));
    const QList<QToolButton*> flags = panel.page(flagsTab)->findChildren<QToolButton*>();
    ASSERT_GE(flags.size(), 2);
    test::clickAt(flags[0]);
    test::clickAt(flags[1]);
    const QString first = flags[0]->text();
    ASSERT_EQ(first.size(), 4) << "two regional indicators";
    ASSERT_TRUE(
        waitUntil([&] { return field().toPlainText() == QStringLiteral("ab") + first + flags[1]->text(); }));
    QToolButton* backspace = panel.findChild<QToolButton*>(QStringLiteral("emojiBackspace"));
    ASSERT_NE(backspace, nullptr);
    test::clickAt(backspace);
    ASSERT_TRUE(waitUntil([&] { return !bar().emojiPanel()->isVisible(); }));
    EXPECT_EQ(field().toPlainText(), QStringLiteral("ab") + first);
    EXPECT_EQ(field().textCursor().position(), 2 + first.size());
    ConversationEmojiPanel::resetRecentsForTesting();
}

// The quote strip draws a quoted voice message as its compact row, with the length it probes
// from the stored file, and a quoted message that itself quotes another as that other
// message's quote frame, as it is stored now.
TEST_F(ComposerBarsTest, TheQuoteStripShowsAQuotedVoiceMessageAndAQuotedQuote) {
    QTemporaryDir tones;
    ASSERT_TRUE(test::makeTone(tones.filePath(QStringLiteral("three.m4a")), 3.0));
    const MediaFileEntity voiceFile =
        await(media->create(tones.filePath(QStringLiteral("three.m4a")), QStringLiteral("voice.m4a"),
                            std::nullopt, MediaFileType::audio, true));
    const auto [first, quoting] = quotedQuote();
    ChatMessageEntity voice =
        test::chatMessage(QStringLiteral("m-voice"), conversation.uuid, 1002, test::recent(2));
    voice.text = QString();
    voice.payloadType = ChatMessagePayloadType::audio;
    voice.payload = QStringLiteral("{}");
    voice.mediaFileId = voiceFile.id;
    await(ChatRepository::upsertChatMessagesList({first, quoting, voice}));
    open();

    provider->input().setQuotedMessage(voice);
    // The strip is laid out a turn after the holder's state: each check waits for it.
    const ChatMessageVoiceRow* row = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        row = bar().findChild<ChatMessageVoiceRow*>(QStringLiteral("quoteVoiceRow"));
        return row != nullptr && row->isVisible();
    }));
    EXPECT_FALSE(row->voice().look().interactive) << "the compact row, without playback";
    EXPECT_TRUE(waitUntil([&] { return row->voice().look().timeText() == QStringLiteral("00:03"); }))
        << "the stored file's length, not the initial time";
    EXPECT_EQ(row->voice().player().state().status, AudioPlayerStatus::stopped) << "probed, not played";
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        EXPECT_TRUE(bar().grab().toImage().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                .filePath(brightness == Brightness::dark
                              ? QStringLiteral("composer_quoted_voice_dark.png")
                              : QStringLiteral("composer_quoted_voice_light.png"))));
    }
    AppTheme::instance().setBrightness(Brightness::light);
    EXPECT_FALSE(bar().quoteText()->isVisible()) << "a voice message without text keeps no empty line";

    provider->input().setQuotedMessage(quoting);
    ChatQuotedQuoteWidget* inner = nullptr;
    // The voice row goes with a deferred delete, so it is waited for beside the new frame.
    ASSERT_TRUE(waitUntil([&] {
        inner = bar().findChild<ChatQuotedQuoteWidget*>();
        return inner != nullptr && inner->view().has_value() && inner->height() > 0 &&
               bar().findChild<QWidget*>(QStringLiteral("quoteVoiceRow")) == nullptr;
    }));
    EXPECT_TRUE(inner->isVisible());
    EXPECT_EQ(inner->view()->quote.body, QStringLiteral("The plan for bed 7"));
    EXPECT_EQ(inner->view()->quote.sender, QStringLiteral("Bob"));
    EXPECT_GT(inner->height(), 0);
    EXPECT_TRUE(bar().quoteText()->isVisible());
    EXPECT_EQ(bar().quoteText()->text(), QStringLiteral("Agreed"));
    EXPECT_EQ(bar().findChild<QWidget*>(QStringLiteral("quoteVoiceRow")), nullptr);
}

// Each line of a draft takes the composer's 24 px, its glyphs in the middle of the line, and
// the box holds the lines between its 12 px paddings.
TEST_F(ComposerBarsTest, EveryLineOfADraftIsTwentyFourPixelsHigh) {
    open();
    test::clickAt(&field());
    ASSERT_TRUE(field().hasFocus());
    const Qt::KeyboardModifier newLine =
        userSettings.state().desktopConversationSubmitAction == ConversationSubmitAction::enter
            ? Qt::ShiftModifier
            : Qt::NoModifier;
    for (const char* line : {"one", "two", "three"}) {
        if (!field().toPlainText().isEmpty()) {
            QTest::keyClick(handle(), Qt::Key_Return, newLine);
        }
        for (const char* c = line; *c != 0; ++c) {
            QTest::keyClick(handle(), *c);
        }
    }
    test::drainEvents();
    ASSERT_EQ(field().toPlainText(), QStringLiteral("one\ntwo\nthree"));
    std::vector<int> tops;
    for (QTextBlock block = field().document()->begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        tops.push_back(field().cursorRect(cursor).top());
    }
    ASSERT_EQ(tops.size(), 3u);
    EXPECT_EQ(tops[1] - tops[0], ConversationTextMessageBarInput::kLineHeight);
    EXPECT_EQ(tops[2] - tops[1], ConversationTextMessageBarInput::kLineHeight);
    EXPECT_TRUE(waitUntil([&] { return field().parentWidget()->height() == 3 * 24 + 24; }))
        << field().parentWidget()->height();
    EXPECT_FALSE(field().verticalScrollBar()->isVisible()) << "three lines fit";
    // The last line is drawn inside the box, clear of its bottom padding.
    QTextCursor end(field().document());
    end.movePosition(QTextCursor::End);
    const QRect caret = field().cursorRect(end);
    EXPECT_LE(field().viewport()->mapTo(field().parentWidget(), caret.bottomLeft()).y(),
              field().parentWidget()->height() - 12);
}

// The hint and the first typed line stand at the same height, in the middle of the empty box:
// typing the first letter moves nothing.
TEST_F(ComposerBarsTest, TheHintAndTheTypedTextStandInTheMiddleOfTheBox) {
    open();
    QWidget& box = *field().parentWidget();
    // The rows where the first letter (the T of both texts, left of the caret) is drawn over the
    // box's own colour.
    const auto inkRows = [&] {
        const QImage shot = box.grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        const QPoint from = field().viewport()->mapTo(&box, QPoint(0, 0));
        const QColor ground = shot.pixelColor(QPoint(box.width() / 2, 3) * ratio);
        int first = -1;
        int last = -1;
        for (int y = 2; y < box.height() - 2; ++y) {
            for (int x = from.x(); x < from.x() + 8; ++x) {
                const QColor c = shot.pixelColor(QPoint(x, y) * ratio);
                if (std::abs(c.lightnessF() - ground.lightnessF()) > 0.25) {
                    first = first < 0 ? y : first;
                    last = y;
                    break;
                }
            }
        }
        return std::pair{first, last};
    };
    test::drainEvents();
    const auto hint = inkRows();
    ASSERT_GE(hint.first, 0) << "the hint is drawn";
    typeText(QStringLiteral("Type"));
    const auto typed = inkRows();
    ASSERT_GE(typed.first, 0);
    EXPECT_NEAR(typed.first, hint.first, 1) << "the cap of the typed T against the hint's";
    EXPECT_NEAR((typed.first + typed.second) / 2.0, box.height() / 2.0, 3) << "one line in the middle";
    EXPECT_FALSE(field().verticalScrollBar()->isVisible()) << "the line fits";
}

// The composer under a desktop's larger text (run again at twice the text size): the field's
// text grows by its full weight, and its line, the box and the hint grow with it, so no
// descender of the hint or of a typed line is cut at the box's bottom.
using TextDamping = ComposerBarsTest;

// The text under a quoted file is set as the strip's own quoted text is, so it grows with the
// desktop's text size as that does (ctest runs TextDamping*.* again at twice the text size).
TEST_F(TextDamping, TheTextUnderAQuotedFileIsTheSizeOfTheStripsQuotedText) {
    ChatMessageEntity quoted =
        test::chatMessage(QStringLiteral("m-filed"), conversation.uuid, 1002, test::recent(2));
    quoted.text = QStringLiteral("the scan from this morning");
    quoted.mediaFileId = 424242;
    await(ChatRepository::upsertChatMessagesList({quoted}));
    open();
    provider->input().setQuotedMessage(quoted);
    const ClampedLabel* text = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        text = bar().findChild<ClampedLabel*>(QStringLiteral("quoteAttachmentText"));
        return text != nullptr && text->isVisible();
    }));
    EXPECT_EQ(QFontInfo(text->font()).pixelSize(), QFontInfo(bar().quoteText()->font()).pixelSize());
}

TEST_F(TextDamping, TheComposersLineGrowsWithItsTextAndHoldsTheWholeHint) {
    open();
    test::drainEvents();
    const double scale = systemTextScale();
    const QFont font = field().font();
    const double drawn = font.pointSizeF() * field().logicalDpiY() / 72.0;
    EXPECT_NEAR(drawn, 16 * scale, 0.5) << "the kit field's text follows the desktop fully";
    const int line = bar().textBar()->input()->lineHeight();
    EXPECT_EQ(line, static_cast<int>(std::lround(24 * scale)));
    const QFontMetrics metrics(font);
    EXPECT_GE(field().viewport()->height(), metrics.height()) << "the hint's line fits the field";
    QWidget& box = *field().parentWidget();
    EXPECT_EQ(box.height(), line + 24);
    // The hint's ink ("Type your message": its p and y reach below the line) ends inside the
    // viewport, above the row where the viewport would cut it.
    const auto inkRows = [&] {
        const QImage shot = field().viewport()->grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        const QColor ground = shot.pixelColor(QPoint(shot.width() / ratio - 2, 0) * ratio);
        int first = -1;
        int last = -1;
        for (int y = 0; y < field().viewport()->height(); ++y) {
            for (int x = 0; x < field().viewport()->width() / 2; ++x) {
                const QColor c = shot.pixelColor(QPoint(x, y) * ratio);
                if (std::abs(c.lightnessF() - ground.lightnessF()) > 0.2) {
                    first = first < 0 ? y : first;
                    last = y;
                    break;
                }
            }
        }
        return std::pair{first, last};
    };
    const auto hint = inkRows();
    ASSERT_GE(hint.first, 0) << "the hint is drawn";
    EXPECT_LT(hint.second, field().viewport()->height() - 1) << "the hint's descenders are not cut";
    EXPECT_GE(hint.second - hint.first + 1, metrics.capHeight() + metrics.descent() / 2)
        << "from the cap of the T to the tails of p and y";
    typeText(QStringLiteral("Typy"));
    const auto typed = inkRows();
    ASSERT_GE(typed.first, 0);
    EXPECT_LT(typed.second, field().viewport()->height() - 1) << "a typed line's descenders are not cut";
    EXPECT_EQ(box.height(), line + 24) << "the first letter moves nothing";
}

// The frame of a quoted quote in the composer follows the conversation's text scale, as
// the bubbles do, and changes with it at once.
TEST_F(ComposerBarsTest, AQuotedQuoteInTheComposerFollowsTheTextScale) {
    const auto [first, quoting] = quotedQuote();
    await(ChatRepository::upsertChatMessagesList({first, quoting}));
    open();
    ASSERT_EQ(userSettings.state().conversationTextScale, ConversationTextScale::regular);

    provider->input().setQuotedMessage(quoting);
    ChatQuotedQuoteWidget* inner = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        inner = bar().findChild<ChatQuotedQuoteWidget*>();
        return inner != nullptr && inner->view().has_value() && inner->height() > 0;
    }));
    // The frame is as wide as its text column, whose letters follow the scale (its height may
    // rest on a minimum).
    const int regular = inner->width();
    EXPECT_DOUBLE_EQ(inner->textScale(), 1.0);

    test::clickAt(bar().priorityBar()->textScaleButton(ConversationTextScale::large));
    ASSERT_TRUE(waitUntil([&] { return inner->width() > regular; })) << inner->width();
    EXPECT_DOUBLE_EQ(inner->textScale(), 1.25);
    test::clickAt(bar().priorityBar()->textScaleButton(ConversationTextScale::small));
    EXPECT_TRUE(waitUntil([&] { return inner->width() < regular; })) << inner->width();
    EXPECT_DOUBLE_EQ(inner->textScale(), 0.85);
}

} // namespace

// The staff composer checks its text with the installed dictionary: a misspelt word is
// marked once a character follows it, and a tap into it offers the replacements.
TEST_F(ComposerBarsTest, AMisspeltWordIsMarkedAndATapIntoItOffersItsReplacements) {
    open();
    typeText(QStringLiteral("I will call you tomorow at noon"));
    const auto markedWords = [&] {
        QStringList words;
        for (const SuggestionSpan& span : field().spellingSpans()) {
            words << field().toPlainText().mid(span.start, span.end - span.start);
        }
        return words;
    };
    ASSERT_TRUE(waitUntil([&] { return !markedWords().isEmpty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(markedWords(), QStringList{QStringLiteral("tomorow")});
    // The mark is drawn: red ink in the field's viewport.
    const QImage drawn = field().viewport()->grab().toImage();
    int painted = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            painted += drawn.pixelColor(x, y).rgb() == QColor::fromRgba(0xFFED4B44).rgb();
        }
    }
    EXPECT_GT(painted, 0);

    const int inWord = int(QStringLiteral("I will call you tomo").size());
    QTextCursor at(field().document());
    at.setPosition(inWord);
    test::clickAt(field().viewport(), field().cursorRect(at).center());
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
    QStringList offered;
    QAction* tomorrow = nullptr;
    for (QAction* action : menu->actions()) {
        offered << action->text();
        if (action->text() == QStringLiteral("tomorrow")) {
            tomorrow = action;
        }
    }
    EXPECT_LE(offered.size(), 5) << offered.join(QLatin1Char(',')).toStdString();
    ASSERT_NE(tomorrow, nullptr) << offered.join(QLatin1Char(',')).toStdString();
    test::clickAt(menu, menu->actionGeometry(tomorrow).center());
    EXPECT_TRUE(waitUntil(
        [&] { return field().toPlainText() == QStringLiteral("I will call you tomorrow at noon"); }));
    EXPECT_TRUE(waitUntil([&] { return markedWords().isEmpty(); }, std::chrono::seconds(5)));
}

} // namespace orvo
