// The open conversation's app bar: which controls it offers for each kind of counterpart
// and mode, and, in a real window over alice's encrypted user database, its texts as the
// conversation row and the settings change, with presses at the controls' positions.
#include "app/window_input.h"
#include "auth/in_app_lockout_cubit.h"
#include "auth/security_settings_cubit.h"
#include "engine/media/media_file_manager.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/chat_list/chats_provider.h"
#include "features/conversation/chat_room_input_cubit.h"
#include "features/conversation/conversation_fixture.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/conversation_stores.h"
#include "features/conversation/widgets/conversation_app_bar.h"
#include "foundation/i18n/translations.h"
#include "foundation/platform/window_focus_service.h"
#include "support/drawn_texts.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/avatar_picture_source.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/outside_text.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;
using test::waitUntil;

// Runs a table of room states through conversationAppBarControls without a window, then checks the
// real bar inside a ConversationProvider pushed onto a Navigator. The window tests store contacts
// and conversations through the repositories and call open(), which waits for the room to settle
// with its contact. They then change a row, a setting or the input mode, or click a control, and
// poll until the bar follows. What the bar asks of the outside ends in hooks installed by open(),
// which count or record the calls in fixture members.
constexpr std::int64_t kConversationAppBarUser = 1001;

// The defaults describe an active user of the organization, the counterpart for whom calls are
// offered. A table case then changes just the argument it is about.
IndividualEntity someone(std::int64_t id, std::optional<QString> origin = QStringLiteral("organization"),
                         ContactActivityStatus status = ContactActivityStatus::active) {
    IndividualEntity p;
    p.orvoId = id;
    p.contactType = OrvoContactType::user;
    p.origin = std::move(origin);
    p.activityStatus = status;
    return p;
}

// Builds a room state by hand, with no database behind it. The user is always 1001, so a contact
// with that same id makes a conversation with oneself.
ChatRoomState roomWith(ContactEntity contact, ConversationStatus status = ConversationStatus::active) {
    ChatRoomState state;
    state.user.orvoId = kConversationAppBarUser;
    state.conversation.uuid = QStringLiteral("c");
    state.conversation.status = status;
    // The contact may be any type in the variant, so its id is read by a visitor. This has to come
    // before the next line, which moves the contact away.
    state.conversation.contactOrvoId = std::visit([](const auto& c) { return c.orvoId; }, contact);
    state.contact = std::move(contact);
    return state;
}

OrganizationGroupEntity writableGroup() {
    OrganizationGroupEntity g;
    g.orvoId = 500;
    g.contactType = OrvoContactType::organizationGroup;
    g.canGroupMessage = true;
    g.isMember = true;
    // A stored count, independent of any member contacts. The organisation group test below stores
    // only two members at first, which tells this number apart from the real list.
    g.membersCount = 3;
    return g;
}

// One row of the table. In expected, the first flag is true just in the select cases and the
// second just where calls are offered: the plain individual, also while recording.
struct ControlsCase {
    const char* name;
    ChatRoomState state;
    ChatRoomInputMode mode;
    ConversationAppBarControls expected;
};

class AppBarControls : public testing::TestWithParam<ControlsCase> {};

TEST_P(AppBarControls, FollowTheCounterpartTheConversationAndTheMode) {
    EXPECT_EQ(conversationAppBarControls(GetParam().state, GetParam().mode), GetParam().expected);
}

// Apart from the mode and the group, the cases differ from "individual" in one property: origin,
// archived status, deletion or being oneself. Each of these alone removes the calls. Select mode
// gives the same result for an individual, a group and a direct contact, so it overrides the kind
// of counterpart.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppBarControls,
    testing::Values(
        ControlsCase{"individual", roomWith(someone(1002)), ChatRoomInputMode::normal, {false, true}},
        ControlsCase{"recording", roomWith(someone(1002)), ChatRoomInputMode::record, {false, true}},
        ControlsCase{
            "selectingIndividual", roomWith(someone(1002)), ChatRoomInputMode::select, {true, false}},
        ControlsCase{"selectingGroup", roomWith(writableGroup()), ChatRoomInputMode::select, {true, false}},
        ControlsCase{"selectingDirect",
                     roomWith(someone(1002, QStringLiteral("direct"))),
                     ChatRoomInputMode::select,
                     {true, false}},
        ControlsCase{"directContact",
                     roomWith(someone(1002, QStringLiteral("direct"))),
                     ChatRoomInputMode::normal,
                     {false, false}},
        ControlsCase{"archived",
                     roomWith(someone(1002), ConversationStatus::archived),
                     ChatRoomInputMode::normal,
                     {false, false}},
        ControlsCase{"participantDeleted",
                     roomWith(someone(1002, QStringLiteral("organization"), ContactActivityStatus::deleted)),
                     ChatRoomInputMode::normal,
                     {false, false}},
        ControlsCase{
            "self", roomWith(someone(kConversationAppBarUser)), ChatRoomInputMode::normal, {false, false}},
        ControlsCase{"group", roomWith(writableGroup()), ChatRoomInputMode::normal, {false, false}}),
    [](const testing::TestParamInfo<ControlsCase>& info) { return std::string(info.param.name); });

// Built with the base's Manual tag and a value of true that no test here changes, so the state of
// the desktop's windows plays no part in the results.
class ConversationAppBarStillFocus : public WindowFocusService {
public:
    ConversationAppBarStillFocus()
        : WindowFocusService(Manual{}, true) {}
};

// Holds everything a conversation screen depends on, plus the window and the counters the hooks
// write to. Tests prepare their rows first, then call open(), and only then use bar().
class ConversationAppBarTest : public test::ConversationTest {
protected:
    void SetUp() override {
        test::ConversationTest::SetUp();
        // A static local initialised by a lambda runs once per process, so the fonts are loaded
        // for the first test and not again for the later ones.
        static const bool fontsLoaded = [] {
            AppTheme::loadFonts();
            return true;
        }();
        (void)fontsLoaded;
        lockout.activate();
        window = std::make_unique<QWidget>();
        // The window is the parent and owns the stack, so this raw pointer is valid only as long
        // as the window lives.
        pages = new QStackedWidget(window.get());
        window->resize(900, 640);
        // Sized by hand, as no layout ties the stack to the window; a test that resizes the window
        // has to resize the stack too.
        pages->resize(900, 640);
        navigator = std::make_unique<Navigator>(window.get(), pages);
        // Registers this navigator with the modal provider, which is not part of the fixture;
        // TearDown has to forget it again before destroying it.
        InAppModalProvider::remember(*navigator);
    }

    // Takes things down against the order of SetUp. The navigator is forgotten while it still
    // exists and destroyed before the window and pages it was given. The provider is not owned
    // here, so its pointer is only cleared. The chats then settle before the base fixture ends,
    // and the shared theme returns to light for the tests that follow.
    void TearDown() override {
        InAppModalProvider::forget(*navigator);
        navigator.reset();
        window.reset();
        provider = nullptr;
        await(chats.settle());
        AppTheme::instance().setBrightness(Brightness::light);
        test::ConversationTest::TearDown();
    }

    // Pushes a screen for the conversation and returns once it is ready to be examined. The
    // printing and details flags install the matching hooks, and isNew marks the conversation as
    // just started. Calling it again pushes another screen and makes provider, and so bar(), refer
    // to the new one.
    ConversationScreen& open(const ConversationEntity& conversation, bool printing = false,
                             bool details = false, bool isNew = false) {
        ConversationDependencies deps{chats, sounds, userSettings, focus, lockout, *navigator};
        connectConversationStores(deps, media);
        // Only counts the request. Nothing is really closed, so a test can check that the click
        // arrived and that the window stayed.
        deps.close = [this] { ++closes; };
        if (details) {
            deps.openDetails =
                [this](Navigator&, ChatRoomCubit&) -> QCoro::Task<std::optional<ConversationDetailsResult>> {
                // Counted before the coroutine finishes; it never suspends and returns an empty
                // result.
                ++detailsOpened;
                co_return std::nullopt;
            };
        }
        if (printing) {
            deps.printMessages = [this](ConversationPrintRequest request) -> QCoro::Task<> {
                // Records the uuid and finishes without suspending, so no printer or dialog is
                // involved.
                this->printed << request.conversation.uuid;
                co_return;
            };
        }
        // Kept as a plain pointer for later access; the object itself is handed to the navigator
        // on the next line.
        provider = new ConversationProvider(OpenedConversation{conversation, {}, {}, isNew}, user, deps);
        navigator->push(RouteSettings{QStringLiteral("ConversationScreen"), std::nullopt}, provider);
        window->show();
        // The tests click at widget positions and grab pixels, so the window has to be on screen
        // first. These are EXPECTs because an ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The contact is resolved after the room opens, so waiting for the room alone could leave
        // the bar without the counterpart's texts.
        EXPECT_TRUE(waitUntil([&] { return settled(provider->room()) && provider->room().state().contact; }));
        test::drainEvents();
        return *provider->screen();
    }

    // Goes through provider, which is null until open() has run.
    ConversationAppBarByContact& bar() const { return *provider->screen()->appBar(); }
    static QString tr(const QString& key) { return Translations::instance()->tr(key); }

    void screenshot(const QString& file) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        // Handles pending repaints first, so that a theme changed just before is what gets
        // grabbed.
        test::drainEvents();
        EXPECT_TRUE(bar().grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
    }

    ChatsProvider chats;
    SecuritySettingsCubit security;
    // Built from security, which therefore has to stay declared above it: members are initialised
    // in the order of declaration. The media manager depends on folder in the same way.
    InAppLockoutCubit lockout{security};
    ConversationAppBarStillFocus focus;
    QTemporaryDir folder;
    std::shared_ptr<MediaFileManager> media = std::make_shared<MediaFileManager>(folder.path());
    std::unique_ptr<QWidget> window;
    QStackedWidget* pages = nullptr;
    std::unique_ptr<Navigator> navigator;
    ConversationProvider* provider = nullptr;
    int closes = 0;
    int detailsOpened = 0;
    QStringList printed;
};

TEST_F(ConversationAppBarTest, AnIndividualShowsTheSubjectTheCallButtonAndClosesFromItsButton) {
    open(bobConversation());
    EXPECT_EQ(bar().subjectLine()->text(),
              Translations::instance()->tr(QStringLiteral("label.subject-1"),
                                           {{QStringLiteral("value"), QStringLiteral("Ward 4")}}));
    EXPECT_TRUE(bar().phoneButton()->isVisible());
    EXPECT_FALSE(bar().cancelButton()->isVisible());
    // The two missing buttons differ: the video button is not created at all, while the print
    // button exists and is hidden.
    EXPECT_EQ(bar().videoButton(), nullptr) << "no feature check, no video button";
    EXPECT_FALSE(bar().printButton()->isVisible()) << "no print hook, no print button";
    test::clickAt(bar().closeButton());
    EXPECT_EQ(closes, 1);
    test::drainEvents();
    EXPECT_TRUE(window->isVisible()) << "closing the conversation leaves the window open";
}

// A picture source holding what a test gives it, as the loader holds what it downloaded.
class HeldPictures : public AvatarPictureSource {
public:
    // QHash::value returns a null image for an address that is not held, so only what a test has
    // inserted can be shown.
    QImage picture(const QString& address) override { return held.value(address); }
    QHash<QString, QImage> held;
};

// The counterpart's avatar shows the contact's thumbnail, not the initials.
TEST_F(ConversationAppBarTest, TheAvatarShowsTheContactsThumbnail) {
    HeldPictures pictures;
    QImage red(40, 40, QImage::Format_ARGB32);
    red.fill(Qt::red);
    pictures.held.insert(QStringLiteral("https://pictures.test/bob-thumb.png"), red);
    // Installed before the screen opens, so the avatar can find the picture from the start. The
    // source is a local object: it has to be uninstalled at the end of the test, before it goes
    // out of scope.
    AvatarPictureSource::install(&pictures);
    // The directory's Bob has the picture too: the room's refresh of him keeps it.
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/individual"),
                     Json{{"orvo_id", 1002},
                          {"first_name", "Bob"},
                          {"last_name", "Tester"},
                          {"avatar", "https://pictures.test/bob-thumb.png"}});
    IndividualEntity bob = test::person(1002, QStringLiteral("Bob"));
    bob.avatar = Avatar{QStringLiteral("https://pictures.test/bob.png"),
                        QStringLiteral("https://pictures.test/bob-thumb.png")};
    await(ContactsRepository::upsertIndividual(bob));
    open(bobConversation());
    // Only the thumbnail's address is held in the source. A bar asking for the full-size bob.png
    // would fail here and find no picture either.
    EXPECT_EQ(bar().avatar()->imageAddress(),
              std::optional<QString>(QStringLiteral("https://pictures.test/bob-thumb.png")));
    EXPECT_TRUE(bar().avatar()->showsPicture());
    // The checks above are EXPECTs, so a failing one does not skip this line and leave a pointer
    // to a destroyed local behind.
    AvatarPictureSource::install(nullptr);
}

// The title opens the counterpart's details; a conversation with oneself has none to open.
TEST_F(ConversationAppBarTest, TheTitleOpensTheDetailsExceptInAConversationWithOneself) {
    // The first round is the control: it shows that the same click does reach the hook for another
    // person, which gives meaning to the zero expected for oneself.
    for (const std::int64_t counterpart : {std::int64_t{1002}, user.orvoId}) {
        SCOPED_TRACE(counterpart);
        ConversationEntity conversation = ConversationEntity::initial();
        conversation.uuid = QStringLiteral("c-title-%1").arg(counterpart);
        conversation.contactOrvoId = counterpart;
        conversation.contactType = OrvoContactType::user;
        // Reset for each round, so the second does not inherit the count of 1 from the first.
        detailsOpened = 0;
        // Opens the entity that the insert returns rather than the one built above. The third
        // argument installs the details hook, without which nothing would be counted.
        open(await(ChatRepository::insertConversation(conversation)), false, true);
        test::clickAt(bar().findChild<QWidget*>(QStringLiteral("conversationTitleArea")));
        test::drainEvents();
        EXPECT_EQ(detailsOpened, counterpart == user.orvoId ? 0 : 1);
        // Takes the finished screen off again, so that the next round starts from a navigator
        // without it. provider is not usable from here until open() replaces it.
        navigator->removeRoute(navigator->topRoute());
        test::drainEvents();
    }
}

TEST_F(ConversationAppBarTest, ASubjectRemovedFromTheRowShowsTheNoSubjectLine) {
    ConversationEntity conversation = bobConversation();
    open(conversation);
    conversation.subject.reset();
    // Written to the database only. The bar is not told directly, so the text can change only if
    // the room follows its stored row.
    await(ChatRepository::upsertConversation(conversation));
    EXPECT_TRUE(waitUntil([&] {
        return bar().subjectLine()->text() == tr(QStringLiteral("label.subject-0"));
    })) << bar().subjectLine()->text().toStdString();
}

// Each line of the title area stays on one line and ends in an ellipsis when the bar is too
// narrow for it; the label keeps the whole text.
TEST_F(ConversationAppBarTest, LinesTooLongForTheBarEndInAnEllipsis) {
    ConversationEntity conversation = bobConversation();
    conversation.subject = QStringLiteral("Discharge planning for the patient in bed 12 of the east wing");
    await(ChatRepository::upsertConversation(conversation));
    open(conversation);
    ASSERT_TRUE(waitUntil([&] { return bar().subjectLine()->text().contains(QStringLiteral("east wing")); }));
    // Renders the label into a device that records the texts drawn. This gives what appears on
    // screen, cut or not, whereas text() gives what the label holds.
    const auto drawn = [](QLabel* line) {
        test::DrawnTexts texts(*line);
        line->render(&texts);
        return texts.texts().join(QString());
    };
    const QString wholeSubject = bar().subjectLine()->text();
    // The uncut case comes first, at the fixture's 900 pixels, so that the later ellipsis is known
    // to come from the narrowing.
    EXPECT_EQ(drawn(bar().subjectLine()), wholeSubject) << "room enough: the whole line";
    window->resize(420, 640);
    pages->resize(420, 640);
    test::drainEvents();
    for (QLabel* line : {bar().title(), bar().subjectLine()}) {
        // A line that still fits, as a short title may, has nothing to cut and is skipped. The
        // last check of the test makes sure that the subject at least was cut, so the loop cannot
        // pass by skipping both.
        if (line->fontMetrics().horizontalAdvance(line->text()) <= line->width()) {
            continue;
        }
        const QString shown = drawn(line);
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        // Measures the drawn text with its ellipsis: the cut has to be deep enough for the whole
        // result to fit the label.
        EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), line->width());
    }
    // The cut happens in drawing only, so the label can show the whole line again when it gets
    // wider.
    EXPECT_EQ(bar().subjectLine()->text(), wholeSubject);
    EXPECT_TRUE(drawn(bar().subjectLine()).endsWith(QChar(0x2026))) << "the long subject is cut";
}

// The subject and the profession come from outside: their bidi controls cannot reorder the
// line, and a line break in them cannot make a second line.
TEST_F(ConversationAppBarTest, TheSubjectAndProfessionLinesShowOutsideTextOnOneSafeLine) {
    // The right-to-left override makes the characters after it run backwards: "Nurse" followed by
    // it and "gpj.exe" would read as "Nurseexe.jpg", and the subject's "fdp.html" as "lmth.pdf".
    const QString rlo(QChar(0x202E));
    // The service gets the same profession as the stored contact, so a refresh from it brings the
    // control character again and does not replace the text with another.
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/individual"),
                     Json{{"orvo_id", 1002},
                          {"first_name", "Bob"},
                          {"last_name", "Tester"},
                          {"profession", ("Nurse" + rlo + "gpj.exe").toStdString()}});
    IndividualEntity bob = test::person(1002, QStringLiteral("Bob"));
    bob.profession = QStringLiteral("Nurse") + rlo + QStringLiteral("gpj.exe");
    await(ContactsRepository::upsertIndividual(bob));
    ConversationEntity conversation = bobConversation();
    conversation.subject = QStringLiteral("invoice") + rlo + QStringLiteral("fdp.html\nsecond line");
    await(ChatRepository::upsertConversation(conversation));
    open(conversation);
    // Waits for the part after the control character in both lines, so the loop below does not
    // pass on labels that are still empty or cut off at that point.
    ASSERT_TRUE(waitUntil([&] { return bar().subtitle()->text().contains(QStringLiteral("gpj.exe")); }))
        << bar().subtitle()->text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return bar().subjectLine()->text().contains(QStringLiteral("fdp.html")); }));
    for (QLabel* line : {bar().subjectLine(), bar().subtitle()}) {
        EXPECT_FALSE(line->text().contains(rlo)) << line->objectName().toStdString();
        test::DrawnTexts texts(*line);
        line->render(&texts);
        // A line break that took effect would be drawn as two texts, so exactly one recorded text
        // means one line.
        EXPECT_EQ(texts.texts().size(), 1) << texts.texts().join(QStringLiteral(" | ")).toStdString();
        EXPECT_FALSE(texts.texts().join(QString()).contains(QLatin1Char('\n')));
    }
}

// The bar's layout: 56 high, the second and third lines each 12 × 1.25 high, and the title
// area reaching the first action (the hidden cancel leaves no gap of its own).
TEST_F(ConversationAppBarTest, TheTitleAreaTakesTheWidthUpToTheActionsAndTheLinesTheirHeight) {
    IndividualEntity bob = test::person(1002, QStringLiteral("Bob"));
    bob.profession = QStringLiteral("Physician");
    // Stored in the service as well as locally, so that the profession line is still there after
    // the room's refresh.
    service->control(
        QStringLiteral("POST"), QStringLiteral("/__test/contacts/individual"),
        Json{{"orvo_id", 1002}, {"first_name", "Bob"}, {"last_name", "Tester"}, {"profession", "Physician"}});
    await(ContactsRepository::upsertIndividual(bob));
    open(bobConversation(), true);
    // The profession fills the second line and the print hook brings the print button, both of
    // which the measurements below need.
    ASSERT_TRUE(waitUntil([&] { return bar().subtitle()->isVisible() && bar().phoneButton()->isVisible(); }));
    test::drainEvents();
    EXPECT_EQ(bar().height(), 56);
    // 12 times 1.25 is 15.
    EXPECT_EQ(bar().subjectLine()->height(), 15);
    EXPECT_EQ(bar().subtitle()->height(), 15);
    const QWidget* titleArea = bar().findChild<QWidget*>(QStringLiteral("conversationTitleArea"));
    // QRect::right() is the last pixel inside: a widget at 10 with a width of 20 gives 29. Adding
    // 1 gives the first free pixel, which has to be where the buttons begin.
    EXPECT_EQ(titleArea->geometry().right() + 1, bar().callButtons()->geometry().left());
    provider->input().setMode(ChatRoomInputMode::select);
    ASSERT_TRUE(waitUntil([&] { return bar().cancelButton()->isVisible(); }));
    test::drainEvents();
    // The cancel button now takes the place of the calls, and the title area has to end exactly at
    // it in the same way.
    EXPECT_EQ(titleArea->geometry().right() + 1, bar().cancelButton()->geometry().left());
    EXPECT_EQ(bar().cancelButton()->geometry().right() + 1 + 8, bar().printButton()->geometry().left())
        << "8 to the right of the cancel button";
}

// The title follows the display order, while the initials stay those of the first-name-first form.
// The test starts from the default order, last name first, and switches it while the screen is
// open.
TEST_F(ConversationAppBarTest, ADisplayOrderChangeRenamesTheTitleInPlace) {
    open(bobConversation());
    QLabel* title = bar().title();
    // The room resolves its contact in a later turn; the title follows it.
    ASSERT_TRUE(waitUntil([&] {
        // The state is read again at each poll, because the room can replace its contact while the
        // test is waiting.
        const auto& resolved = provider->room().state().contact;
        return resolved && std::holds_alternative<IndividualEntity>(*resolved) &&
               title->text() ==
                   std::get<IndividualEntity>(*resolved).formatName(ContactsNameOrder::lastNameFirstName);
    })) << title->text().toStdString();
    const QString before = title->text();
    const auto& contact = std::get<IndividualEntity>(*provider->room().state().contact);
    // The initials come from the formatted name (first name first), whatever the order.
    ASSERT_NE(avatarInitials(contact.formattedName()), avatarInitials(before));
    EXPECT_EQ(bar().avatar()->initials(), avatarInitials(contact.formattedName()));
    // Works on a copy of the settings, so everything but the display order stays as it was.
    UserSettingsBean settings = userSettings.state();
    settings.contactsDisplayOrder = ContactsNameOrder::firstNameLastName;
    userSettings.setSettings(settings);
    EXPECT_TRUE(waitUntil([&] {
        return title->text() == contact.formatName(ContactsNameOrder::firstNameLastName);
    })) << title->text().toStdString();
    EXPECT_NE(title->text(), before);
    // Compares pointers: the title may change its text but must not be replaced by a new label.
    EXPECT_EQ(bar().title(), title) << "the same label, renamed";
    EXPECT_EQ(bar().avatar()->initials(), avatarInitials(contact.formattedName()));
}

TEST_F(ConversationAppBarTest, SelectModeShowsCancelInPlaceOfTheCallsAndCancelEndsIt) {
    open(bobConversation());
    provider->input().setMode(ChatRoomInputMode::select);
    ASSERT_TRUE(waitUntil([&] { return bar().cancelButton()->isVisible(); }));
    EXPECT_EQ(bar().cancelButton()->text(), tr(QStringLiteral("cta.cancel")));
    EXPECT_FALSE(bar().phoneButton()->isVisible());
    // The click goes through the real button. The input's mode has to return to normal first, and
    // the bar then follows it and brings the call button back.
    test::clickAt(bar().cancelButton());
    EXPECT_TRUE(waitUntil([&] { return provider->input().state().mode == ChatRoomInputMode::normal; }));
    EXPECT_TRUE(waitUntil([&] { return bar().phoneButton()->isVisible(); }));
}

TEST_F(ConversationAppBarTest, AGroupShowsItsMemberCountAndNoCallButtons) {
    MessagingGroupEntity group;
    group.orvoId = 7001;
    group.contactType = OrvoContactType::messagingGroup;
    group.name = QStringLiteral("Night shift");
    group.members = {1001, 1002, 1003};
    group.membersCount = 3;
    group.isMember = true;
    group.lastUpdatedAt = QDateTime::currentDateTimeUtc();
    // The group is stored before the conversation that refers to it by id, so the room can resolve
    // its counterpart on opening.
    await(ContactsRepository::upsertMessagingGroup(group));
    ConversationEntity conversation = ConversationEntity::initial();
    conversation.uuid = QStringLiteral("c-group");
    conversation.contactOrvoId = group.orvoId;
    conversation.contactType = OrvoContactType::messagingGroup;
    conversation = await(ChatRepository::insertConversation(conversation));
    // The print hook is installed here so that the print button appears in the two pictures taken
    // at the end.
    open(conversation, true);
    EXPECT_EQ(bar().title()->text(), QStringLiteral("Night shift"));
    // The count is that of the member list the room holds now: the stored group's as the
    // room reloads it (entries without a stored contact may drop out of it).
    const auto members = [&] {
        const auto& contact = provider->room().state().contact;
        const auto* held = contact ? std::get_if<MessagingGroupEntity>(&*contact) : nullptr;
        // Works out the expected text from the room's state at each call. If the room holds no
        // messaging group, the count becomes -1, which no real member list can give, so the
        // comparison does not pass by chance.
        return Translations::instance()->plural(QStringLiteral("label.members_qty"),
                                                held != nullptr ? std::int64_t(held->members.size()) : -1);
    };
    EXPECT_TRUE(test::waitUntil([&] { return bar().subtitle()->text() == members(); }))
        << bar().subtitle()->text().toStdString();
    test::drainEvents();
    // Checked a second time after the pending events, in case a late reload changes the member
    // list and leaves the subtitle behind.
    EXPECT_EQ(bar().subtitle()->text(), members());
    EXPECT_EQ(bar().subjectLine()->text(), tr(QStringLiteral("label.subject-0")));
    EXPECT_FALSE(bar().phoneButton()->isVisible());
    EXPECT_FALSE(bar().callButtons()->isVisible());
    // The loop ends in the dark theme; TearDown puts the light one back.
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        screenshot(brightness == Brightness::dark ? QStringLiteral("conversation_app_bar_group_dark.png")
                                                  : QStringLiteral("conversation_app_bar_group_light.png"));
    }
}

// An organisation group's members are not part of its equality: the count must still follow
// a member who joins while the conversation is open.
TEST_F(ConversationAppBarTest, AnOrganisationGroupsMemberCountFollowsAMemberWhoJoins) {
    // writableGroup() states a count of 3, yet the first check below expects 2. The bar therefore
    // has to count the contacts it finds, not repeat the stored number.
    OrganizationGroupEntity group = writableGroup();
    group.name = QStringLiteral("Ward 4 Nursing");
    group.lastUpdatedAt = QDateTime::currentDateTimeUtc();
    await(ContactsRepository::upsertOrganizationGroup(group));
    const auto member = [&](std::int64_t id, const QString& first) {
        IndividualEntity person = someone(id);
        person.firstName = first;
        person.lastName = QStringLiteral("Nurse");
        // This id is what makes the person a member: the group's own row lists nobody.
        person.sharedGroupOrvoIds = {group.orvoId};
        person.service = false;
        person.lastUpdatedAt = QDateTime::currentDateTimeUtc();
        return person;
    };
    await(ContactsRepository::upsertIndividual(member(1101, QStringLiteral("Ann"))));
    await(ContactsRepository::upsertIndividual(member(1102, QStringLiteral("Ben"))));
    ConversationEntity conversation = ConversationEntity::initial();
    conversation.uuid = QStringLiteral("c-org");
    conversation.contactOrvoId = group.orvoId;
    conversation.contactType = OrvoContactType::organizationGroup;
    conversation = await(ChatRepository::insertConversation(conversation));
    open(conversation);
    const auto count = [](std::int64_t n) {
        return Translations::instance()->plural(QStringLiteral("label.members_qty"), n);
    };
    // Needed before the third member joins: the final count of 3 equals the stored membersCount,
    // so on its own it would not show where the number comes from.
    ASSERT_TRUE(waitUntil([&] { return bar().subtitle()->text() == count(2); }))
        << bar().subtitle()->text().toStdString();

    // Joining means storing one more contact that names the group. The group's row is not written
    // again, so nothing in it could announce the change.
    await(ContactsRepository::upsertIndividual(member(1103, QStringLiteral("Cat"))));
    // Waits for the room's list first, which separates the two steps: if this passes and the next
    // check fails, it is the bar that did not follow.
    ASSERT_TRUE(waitUntil([&] { return provider->room().state().memberContacts.size() == 3; }));
    EXPECT_TRUE(waitUntil([&] { return bar().subtitle()->text() == count(3); }))
        << bar().subtitle()->text().toStdString();
}

TEST_F(ConversationAppBarTest, WithAPrintHookThePrintButtonPrintsTheConversation) {
    open(bobConversation(), true);
    ASSERT_TRUE(bar().printButton()->isVisible());
    test::clickAt(bar().printButton());
    ASSERT_TRUE(test::waitUntil([&] { return !printed.isEmpty(); }));
    // Compares the whole list, so a second printout from the one click would fail as well.
    EXPECT_EQ(printed, QStringList{QStringLiteral("c-bob")});
    // The progress modal has gone with the printout.
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == 1; }));
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        screenshot(brightness == Brightness::dark
                       ? QStringLiteral("conversation_app_bar_individual_dark.png")
                       : QStringLiteral("conversation_app_bar_individual_light.png"));
    }
}

// One opening of the conversation: the contact's presence, whether the conversation is just
// started, whether the guidance is done, and in noticed whether the alert is expected.
struct AwayCase {
    const char* name;
    PresenceStatus presence;
    bool isNew;
    bool guidanceDone;
    bool noticed;
};

// Adds a parameter to the window fixture, which already has the GoogleTest base, hence
// WithParamInterface instead of TestWithParam.
class AwayNoticeTest : public ConversationAppBarTest, public ::testing::WithParamInterface<AwayCase> {};

// Opening the conversation of someone away says so, by name, once the conversation guidance
// is done; a conversation just started (it asked about forwarding then) and a present
// contact say nothing.
TEST_P(AwayNoticeTest, OpeningTheConversationOfSomeoneAwaySaysSoOnce) {
    const AwayCase& c = GetParam();
    IndividualEntity bob = test::person(1002, QStringLiteral("Bob"));
    bob.presenceStatus = c.presence;
    // The presence is stored before opening, because the notice is about the state found when the
    // conversation opens.
    await(ContactsRepository::upsertIndividual(bob));
    if (c.guidanceDone) {
        // Marks the conversation guidance as done. Without this call the setting keeps its initial
        // value, which is the "before the guidance" case.
        await(userSettings.setChatShown());
    }
    open(bobConversation(), false, false, c.isNew);
    // Looks at the topmost route only, so it turns false as soon as the alert is removed.
    const auto alerted = [&] { return navigator->top()->nameOrEmpty() == QStringLiteral("AlertModal"); };
    if (!c.noticed) {
        // An alert that must not come cannot be waited for, so the event loop gets 50 ms in which
        // a wrong one could appear. open() has already waited for the room and its contact by
        // then.
        QTest::qWait(50);
        EXPECT_FALSE(alerted());
        return;
    }
    ASSERT_TRUE(test::waitUntil(alerted));
    auto* dialog = window->findChild<AlertDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->titleLabel()->text(),
              Translations::instance()->tr(
                  QStringLiteral("message.conversation.user_away.title"),
                  {{QStringLiteral("value"),
                    isolatedText(bob.formatName(userSettings.state().contactsDisplayOrder))}}));
    ASSERT_NE(dialog->messageLabel(), nullptr);
    EXPECT_TRUE(dialog->messageLabel()->text().contains(QStringLiteral("Bob")));
    // Later states of the room (a rename, a new message) do not ask again.
    navigator->removeRoute(navigator->top());
    await(ChatRepository::upsertChatMessagesList(
        {test::chatMessage(QStringLiteral("later"), QStringLiteral("c-bob"), 1002, test::recent(1))}));
    // Waits until the new message is in the room's state, so the last check runs after a later
    // state has arrived and not before it.
    ASSERT_TRUE(test::waitUntil([&] { return !provider->room().state().messages.empty(); }));
    test::drainEvents();
    EXPECT_FALSE(alerted());
}

// Each silent case differs from "Away" in a single condition: a new conversation, the guidance not
// done, or the contact being online. Each condition is thus shown to stop the notice by itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, AwayNoticeTest,
    ::testing::Values(AwayCase{"Away", PresenceStatus::away, false, true, true},
                      AwayCase{"AwayInANewConversation", PresenceStatus::away, true, true, false},
                      AwayCase{"AwayBeforeTheGuidance", PresenceStatus::away, false, false, false},
                      AwayCase{"Online", PresenceStatus::online, false, true, false}),
    [](const testing::TestParamInfo<AwayCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace orvo
