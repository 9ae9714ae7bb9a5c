// The new-conversation, create-patient and start screens, driven through the window at the
// controls' positions against the stand-in over TLS; screenshots light and dark.
#include "app/window_input.h"
#include "features/ombrix/patients/create_patient_screen.h"
#include "features/ombrix/patients/ombrix_new_chat_screen.h"
#include "features/ombrix/patients/ombrix_start_conversation_screen.h"
#include "features/ombrix/patients/patients_search_result.h"
#include "features/ombrix/virtual_conversations_bloc.h"
#include "foundation/i18n/translations.h"
#include "foundation/time/clock.h"
#include "patients_fixture.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/frames/search_bars.h"
#include "ui/input/clipboard_service.h"
#include "ui/input/orvo_text_field.h"
#include "ui/sheets/action_sheet.h"
#include "ui/sheets/bottom_sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

namespace orvo {
namespace {

QString screenshotPath(const QString& name, Brightness brightness) {
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    return QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
        .filePath(name + (brightness == Brightness::light ? QStringLiteral("_light.png")
                                                          : QStringLiteral("_dark.png")));
}

// Each flow runs in the light and in the dark theme, since screens take their colours when built.
class PatientsScreenTest : public test::PatientsFixture, public ::testing::WithParamInterface<Brightness> {
protected:
    void SetUp() override {
        AppTheme::instance().setBrightness(GetParam());
        PatientsFixture::SetUp();
        inbox = std::make_unique<VirtualConversationsBloc>(*auth);
        test::drainEvents();
        // The inbox loads once the session is there: a fresh bloc loads on its first sign-in
        // event, so ask for the widgets directly.
        test::await(inbox->loadChatWidgets(false));
        ASSERT_TRUE(inbox->state().selectedChatWidget.has_value());
        context = OmbrixStartContext{window.navigator, auth.get(), inbox.get(), [] { return false; },
                                     [] { return true; }};
        window.window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.window));
    }
    void TearDown() override {
        window.navigator->popUntilIsFirst();
        test::drainEvents();
        test::await(inbox->close());
        inbox.reset();
        PatientsFixture::TearDown();
        AppTheme::instance().setBrightness(Brightness::light);
    }
    template <typename T> T* top() {
        const Route* route = window.navigator->top();
        return route ? dynamic_cast<T*>(route->content()) : nullptr;
    }
    // Types through the window: the focused control takes the keys.
    void type(QWidget* field, const QString& text) {
        test::clickAt(field);
        for (const QChar c : text) {
            QTest::keyClick(window.window.windowHandle(), c.toLatin1());
        }
    }
    void pressSheetRow(const QString& label) {
        ASSERT_TRUE(test::waitUntil([&] { return top<ActionSheet>() != nullptr; }));
        for (QPushButton* row : top<ActionSheet>()->rows()) {
            if (row->text() == label) {
                test::clickAt(row);
                return;
            }
        }
        FAIL() << "no sheet row " << label.toStdString();
    }
    void shot(const QString& name) {
        {
            const Brightness b = GetParam();
            QPalette palette;
            palette.setColor(QPalette::Window, AppTheme::instance().current().scaffoldBackground);
            palette.setColor(QPalette::WindowText, AppTheme::instance().current().scheme.onSurface);
            window.window.setPalette(palette);
            window.window.setAutoFillBackground(true);
            window.window.update();
            test::drainEvents();
            EXPECT_TRUE(window.window.grab().toImage().save(screenshotPath(name, b)));
        }
    }
    QStringList routeNames() const { return window.navigator->routeNames(); }

    test::NavigatorWindow window{QSize(520, 760)};
    std::unique_ptr<VirtualConversationsBloc> inbox;
    OmbrixStartContext context;
};

TEST_P(PatientsScreenTest, APatientWithEmailOnlyIsInvitedByBothChannelsAndTheScreensClose) {
    openOmbrixNewChat(context);
    auto* screen = top<OmbrixNewChatScreen>();
    ASSERT_NE(screen, nullptr);
    PatientsSearchResult* results = screen->results();
    ASSERT_TRUE(test::waitUntil([&] { return results->model()->rowCount() == 3; }));
    EXPECT_EQ(results->heading()->text(), QStringLiteral("3 patients found"));
    type(screen->searchToolbar()->field(), QStringLiteral("sam"));
    ASSERT_TRUE(test::waitUntil([&] {
        return results->model()->rowCount() == 1 && screen->cubit().state().status == StateStatus::success;
    }));
    EXPECT_EQ(
        requestsTo(QStringLiteral("GET"), QStringLiteral("/api/apps/vc/patients")).back()["query"]["search"],
        "sam");
    shot(QStringLiteral("ombrix_patient_list"));
    QListView* list = results->listView();
    // A press on the row's text chooses nothing; the row's drawn "Select" button does.
    const QRect row = list->visualRect(list->model()->index(0, 0));
    test::clickAt(list->viewport(), QPoint(row.left() + 30, row.center().y()));
    test::drainEvents();
    EXPECT_EQ(top<OmbrixNewChatScreen>(), screen);
    test::clickAt(list->viewport(), PatientRowDelegate::selectRect(row).center());
    ASSERT_TRUE(test::waitUntil([&] { return top<OmbrixStartConversationScreen>() != nullptr; }));
    auto* start = top<OmbrixStartConversationScreen>();
    ASSERT_TRUE(test::waitUntil([&] { return start->cubit().state().status == StateStatus::success; }));
    EXPECT_TRUE(start->emailChannel()->isChecked());
    EXPECT_FALSE(start->smsChannel()->isChecked());
    EXPECT_EQ(start->emailField()->toPlainText(), QStringLiteral("sam.roe@example.test"));
    EXPECT_FALSE(start->numberField()->isVisible());
    // The translate choice is the kit's drop-down-like button: its text, then the arrow, packed
    // at the start of the box at their natural width.
    QWidget* translate = nullptr;
    QLabel* translateText = nullptr;
    for (auto* button : start->findChildren<QAbstractButton*>()) {
        for (auto* label : button->findChildren<QLabel*>()) {
            if (label->text() == QStringLiteral("Translate")) {
                translateText = label;
            }
        }
        if (button->text() == QStringLiteral("Translate") || translateText != nullptr) {
            translate = button;
            break;
        }
    }
    ASSERT_NE(translate, nullptr);
    auto* dropdown = qobject_cast<DropdownLikeButton*>(translate);
    ASSERT_NE(dropdown, nullptr) << translate->metaObject()->className();
    EXPECT_EQ(dropdown->foreground(), AppTheme::instance().current().primaryColor);
    // Laid out once the screen's layout has run, a turn after the state rendered it.
    EXPECT_TRUE(test::waitUntil([&] {
        return dropdown->arrow()->x() > translateText->geometry().right() &&
               dropdown->width() < start->emailField()->width() / 2;
    })) << dropdown->arrow()->x()
        << " " << translateText->geometry().right() << " " << dropdown->width() << " "
        << start->emailField()->width();
    // Unticking the only channel leaves e-mail on.
    test::clickAt(start->emailChannel());
    test::drainEvents();
    EXPECT_TRUE(start->emailChannel()->isChecked());
    test::clickAt(start->smsChannel());
    ASSERT_TRUE(test::waitUntil([&] { return start->numberField()->isVisible(); }));
    // An empty number field refuses the send.
    test::clickAt(start->sendButton());
    test::drainEvents();
    EXPECT_TRUE(patientsState()["invites"].empty());
    ASSERT_TRUE(test::waitUntil([&] { return start->cubit().state().selectedWidget.has_value(); }));
    type(start->numberField(), QStringLiteral("+15550100111"));
    // The default invitation text names the agent and the organisation.
    EXPECT_TRUE(start->messageField()->toPlainText().contains(QStringLiteral(" from Orvo General ")))
        << start->messageField()->toPlainText().toStdString();
    shot(QStringLiteral("ombrix_start_conversation"));
    test::clickAt(start->sendButton());
    ASSERT_TRUE(test::waitUntil([&] { return window.navigator->depth() == 1; }));
    const Json invites = patientsState()["invites"];
    ASSERT_EQ(invites.size(), 1U);
    EXPECT_EQ(invites[0]["data"]["inviteSource"], Json::array({"INVITE_VIA_EMAIL", "INVITE_VIA_SMS"}));
    EXPECT_EQ(invites[0]["data"]["patientId"], 702);
}

// A further page is asked for only when the agent scrolls near the end of the list, one page at
// a time, and never past the last one.
TEST_P(PatientsScreenTest, FurtherPagesLoadOnlyAsTheAgentScrollsToTheEnd) {
    Json many = Json::array();
    for (int i = 0; i < 45; ++i) {
        many.push_back(test::patientRecord(100 + i, QStringLiteral("First%1").arg(i), QStringLiteral("Last"),
                                           QStringLiteral("p%1@example.test").arg(i)));
    }
    seedPatients(Json{{"patients", many}});
    openOmbrixNewChat(context);
    auto* screen = top<OmbrixNewChatScreen>();
    ASSERT_NE(screen, nullptr);
    PatientsSearchResult* results = screen->results();
    ASSERT_TRUE(test::waitUntil([&] { return results->model()->rowCount() == 20; }));
    const auto pagesAsked = [&] {
        return requestsTo(QStringLiteral("GET"), QStringLiteral("/api/apps/vc/patients")).size();
    };
    // The first page fills more than the window, so the list can scroll; nothing more is asked.
    test::drainEvents();
    QTest::qWait(50);
    ASSERT_GT(results->listView()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(pagesAsked(), 1U);
    // The create-new row is the list's last row: out of sight above the end of the list.
    EXPECT_TRUE(results->createNewRect().isEmpty());
    EXPECT_EQ(results->heading()->text(), QStringLiteral("45 patients found"));
    // One turn of the wheel near the top is far from the end: still one page.
    QWidget* viewport = results->listView()->viewport();
    const auto wheel = [&] {
        QWheelEvent event(QPointF(viewport->rect().center()),
                          viewport->mapToGlobal(viewport->rect().center()), QPoint(0, -120), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &event);
    };
    wheel();
    test::drainEvents();
    EXPECT_EQ(pagesAsked(), 1U);
    // Turning on to the end brings the second page, then the third, then nothing more.
    ASSERT_TRUE(test::waitUntil([&] {
        if (results->model()->rowCount() < 45) {
            wheel();
        }
        return results->model()->rowCount() == 45;
    }));
    for (int i = 0; i < 20; ++i) {
        wheel();
    }
    test::drainEvents();
    EXPECT_EQ(pagesAsked(), 3U);
    EXPECT_EQ(results->heading()->text(), QStringLiteral("45 patients found"));
    // At the end of the scroll the create-new row shows under the last patient, and its text
    // button opens the create-patient screen.
    // The list lays its new rows out in a later turn: the wheel goes on until the row shows.
    ASSERT_TRUE(test::waitUntil([&] {
        wheel();
        return !results->createNewRect().isEmpty();
    }));
    const QRect create = results->createNewRect();
    EXPECT_GE(create.top(),
              results->listView()->visualRect(results->listView()->model()->index(44, 0)).bottom());
    test::clickAt(viewport, create.center());
    EXPECT_TRUE(test::waitUntil([&] { return top<CreatePatientScreen>() != nullptr; }));
}

// Translate opens the kit's tall sheet: a flat header, the placeholder body on the scheme's
// onSecondary colour; Cancel closes it and changes nothing.
TEST_P(PatientsScreenTest, TranslateOpensTheTallLanguageSheetAndCancelClosesIt) {
    VcPatient patient;
    patient.set_id(904);
    patient.set_first_name("Lena");
    patient.set_last_name("Lang");
    auto pushed = test::startVoid(pushOmbrixStartConversation(context, patient, false));
    OmbrixStartConversationScreen* start = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        start = top<OmbrixStartConversationScreen>();
        return start != nullptr && start->cubit().state().status == StateStatus::success &&
               start->translateButton()->isVisible() &&
               test::widgetUnder(start->translateButton()) == start->translateButton();
    }));
    const OmbrixInviteState before = start->cubit().state();
    const int depth = window.navigator->depth();
    test::clickAt(start->translateButton());
    BottomSheetFrame* sheet = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (sheet = top<BottomSheetFrame>()) != nullptr; }));
    test::drainEvents();
    const AppThemeData& theme = AppTheme::instance().current();
    const QSize size = window.window.size();
    EXPECT_EQ(sheet->geometry(), bottomSheetGeometry(size, size.height(), {}, true)) << "the tall form";
    EXPECT_EQ(sheet->background(), theme.scheme.onSecondary);
    EXPECT_EQ(sheet->divider(), nullptr);
    auto* header = sheet->findChild<FlatHeader*>();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->shownTitle(), uiText(QStringLiteral("ombrix.select_language")));
    // The display-small title, unless it would vanish on the sheet (the dark theme's white on
    // a white sheet), where it turns black.
    const QColor title = header->titleLabel()->palette().color(QPalette::WindowText);
    if (theme.toolkitText.displaySmall.color == theme.scheme.onSecondary) {
        EXPECT_EQ(title, QColor(Qt::black));
    } else {
        EXPECT_EQ(title, theme.toolkitText.displaySmall.color);
    }
    auto* placeholder = sheet->findChild<QLabel*>(QStringLiteral("languagesPlaceholder"));
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->text(), QStringLiteral("Here will be a list of languages"));
    EXPECT_TRUE(placeholder->alignment() & Qt::AlignHCenter);
    shot(QStringLiteral("ombrix_language_sheet"));
    test::clickAt(header->cancelButton());
    ASSERT_TRUE(test::waitUntil([&] { return window.navigator->depth() == depth; }));
    EXPECT_EQ(top<OmbrixStartConversationScreen>(), start);
    EXPECT_EQ(start->cubit().state(), before);
    window.navigator->maybePop();
    ASSERT_TRUE(test::waitUntil([&] { return pushed->done; }));
}

// A patient with neither an e-mail address nor a mobile number: e-mail only, with an empty field
// that refuses the send and marks itself; the message keeps to 250 characters and counts them.
// The widget chooser is a small dialog of the widgets' names; a press on one selects it.
TEST_P(PatientsScreenTest, TheWidgetChooserIsADialogOfNamesAndAPressSelectsOne) {
    VcPatient patient;
    patient.set_id(903);
    patient.set_first_name("Nora");
    patient.set_last_name("Nobody");
    auto pushed = test::startVoid(pushOmbrixStartConversation(context, patient, false));
    OmbrixStartConversationScreen* start = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        start = top<OmbrixStartConversationScreen>();
        return start != nullptr && start->cubit().state().status == StateStatus::success &&
               start->cubit().state().selectedWidget.has_value();
    }));
    EXPECT_EQ(start->cubit().state().selectedWidget->id(), 1);
    // The screen renders the state a turn after the holder holds it: pressed once it is drawn.
    ASSERT_TRUE(test::waitUntil([&] {
        QWidget* button = start->widgetButton();
        return button->isVisible() && button->isEnabled() && test::widgetUnder(button) == button;
    }));
    // The kit's drop-down-like button across the form: the name at its start, the arrow at its end.
    DropdownLikeButton* widgetButton = start->widgetButton();
    EXPECT_LE(start->widgetLabel()->mapTo(widgetButton, QPoint(0, 0)).x(), 8);
    EXPECT_GE(widgetButton->arrow()->geometry().right(), widgetButton->width() - 8);
    EXPECT_GT(widgetButton->width(), start->width() / 2);
    test::clickAt(start->widgetButton());
    ASSERT_TRUE(test::waitUntil([&] {
        return routeNames().endsWith(OmbrixStartConversationScreen::kChatWidgetSelectionRoute.name());
    }));
    QWidget* dialog = window.navigator->top()->content();
    EXPECT_LE(dialog->width(), 350);
    EXPECT_LE(dialog->height(), std::min(400, window.window.height() / 2));
    const QList<QPushButton*> names = dialog->findChildren<QPushButton*>(QStringLiteral("chatWidgetChoice"));
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[1]->text(), QStringLiteral("Urgent Care"));
    test::clickAt(names[1]);
    ASSERT_TRUE(test::waitUntil([&] {
        return !routeNames().contains(OmbrixStartConversationScreen::kChatWidgetSelectionRoute.name()) &&
               start->cubit().state().selectedWidget && start->cubit().state().selectedWidget->id() == 2;
    }));
    ASSERT_TRUE(test::waitUntil(
        [&] { return start->widgetLabel()->text().contains(QStringLiteral("Urgent Care")); }));
    window.navigator->maybePop();
    ASSERT_TRUE(test::waitUntil([&] { return pushed->done; }));
}

TEST_P(PatientsScreenTest, AnEmptyRequiredFieldRefusesTheSendAndTheMessageKeepsToItsLimit) {
    VcPatient patient;
    patient.set_id(903);
    patient.set_first_name("Nora");
    patient.set_last_name("Nobody");
    auto pushed = test::startVoid(pushOmbrixStartConversation(context, patient, false));
    OmbrixStartConversationScreen* start = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        start = top<OmbrixStartConversationScreen>();
        return start != nullptr && start->cubit().state().status == StateStatus::success &&
               start->cubit().state().selectedWidget.has_value();
    }));
    EXPECT_TRUE(start->emailChannel()->isChecked());
    EXPECT_FALSE(start->smsChannel()->isChecked());
    // The screen lays the chosen channel's field out after it renders the state.
    EXPECT_TRUE(test::waitUntil([&] { return start->emailField()->isVisible(); }));
    EXPECT_TRUE(start->emailField()->toPlainText().isEmpty());
    ASSERT_FALSE(start->messageField()->toPlainText().isEmpty());
    EXPECT_FALSE(start->emailField()->property("requiredMissing").toBool());
    test::clickAt(start->sendButton());
    QLabel* toast = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* route = window.navigator->top();
        toast = route ? route->content()->findChild<QLabel*>(QStringLiteral("ToastMessage")) : nullptr;
        return toast != nullptr;
    }));
    EXPECT_EQ(toast->text(), test::text(QStringLiteral("message.invalid_email_phone")));
    EXPECT_TRUE(start->emailField()->property("requiredMissing").toBool());
    EXPECT_TRUE(patientsState()["invites"].empty());
    ASSERT_TRUE(test::waitUntil([&] { return top<OmbrixStartConversationScreen>() == start; }));
    type(start->emailField(), QStringLiteral("n"));
    EXPECT_FALSE(start->emailField()->property("requiredMissing").toBool());

    test::clickAt(start->messageField());
    QTest::keyClick(window.window.windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window.window.windowHandle(), Qt::Key_Delete);
    EXPECT_EQ(start->messageCounter()->text(), QStringLiteral("0/250"));
    // A right press opens the field's text menu and leaves the field focused: typing after the
    // menu goes on in the field, and the menu is the application's own.
    bool menuShown = false;
    QTimer closeMenu;
    QObject::connect(&closeMenu, &QTimer::timeout, [&] {
        // Closed only once the window system has made it the focus window: a menu closed before
        // that takes its late activation with it and leaves no window active.
        QWidget* popup = QApplication::activePopupWidget();
        if (popup != nullptr && QGuiApplication::focusWindow() == popup->windowHandle()) {
            menuShown = true;
            closeMenu.stop();
            popup->close();
        }
    });
    closeMenu.start(5);
    QTest::mouseClick(window.window.windowHandle(), Qt::RightButton, {},
                      test::windowPoint(start->messageField()));
    ASSERT_TRUE(test::waitUntil([&] { return menuShown && QApplication::activePopupWidget() == nullptr; }));
    EXPECT_NE(qobject_cast<OrvoTextField*>(start->messageField()), nullptr);
    // The focus comes back to the field once the window is active again, a turn after the menu
    // closed.
    EXPECT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == start->messageField(); }))
        << "focus on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    QTest::keyClick(window.window.windowHandle(), 'x');
    EXPECT_EQ(start->messageCounter()->text(), QStringLiteral("1/250"));
    QTest::keyClick(window.window.windowHandle(), Qt::Key_Backspace);
    for (int i = 0; i < 260; ++i) {
        QTest::keyClick(window.window.windowHandle(), 'x');
    }
    EXPECT_EQ(start->messageField()->toPlainText(), QString(250, QLatin1Char('x')));
    EXPECT_EQ(start->cubit().state().message.size(), 250);
    EXPECT_EQ(start->messageCounter()->text(), QStringLiteral("250/250"));
    window.navigator->maybePop();
    ASSERT_TRUE(test::waitUntil([&] { return pushed->done; }));
}

TEST_P(PatientsScreenTest, ACreatedPatientGoesStraightToTheStartScreenAndTheListIsSearchedAgain) {
    openOmbrixNewChat(context);
    auto* screen = top<OmbrixNewChatScreen>();
    ASSERT_TRUE(test::waitUntil([&] { return screen->results()->model()->rowCount() == 3; }));
    test::clickAt(screen->results()->listView()->viewport(), screen->results()->createNewRect().center());
    ASSERT_TRUE(test::waitUntil([&] { return top<CreatePatientScreen>() != nullptr; }));
    auto* create = top<CreatePatientScreen>();
    EXPECT_FALSE(create->createButton()->isEnabled());
    // The button is the filled primary pill: greyed while disabled, in the primary fill once valid.
    const auto fillOfCreate = [&] {
        QAbstractButton* button = create->createButton();
        return button->grab().toImage().pixelColor(24, button->height() / 2);
    };
    EXPECT_EQ(fillOfCreate(), currentTheme().filledButtonDisabledBackground);
    type(create->nameField(), QStringLiteral("Ana"));
    test::drainEvents();
    EXPECT_TRUE(create->nameError()->isVisible());
    type(create->nameField(), QStringLiteral(" Maria Lopez"));
    type(create->emailField(), QStringLiteral("ana@"));
    test::drainEvents();
    EXPECT_TRUE(create->emailError()->isVisible());
    EXPECT_FALSE(create->createButton()->isEnabled());
    type(create->emailField(), QStringLiteral("example.test"));
    ASSERT_TRUE(test::waitUntil([&] { return create->createButton()->isEnabled(); }));
    EXPECT_EQ(fillOfCreate(), currentTheme().filledButtonBackground);
    EXPECT_FALSE(create->nameError()->isVisible());
    EXPECT_FALSE(create->mobileError()->isVisible());
    // The private choice is the kit's labelled switch: pressing it makes the patient private.
    auto* privateSwitch = create->findChild<LabeledSwitcher*>();
    ASSERT_NE(privateSwitch, nullptr);
    test::clickAt(privateSwitch->switchButton());
    EXPECT_TRUE(create->cubit().state().isPrivate);
    EXPECT_TRUE(privateSwitch->value());
    shot(QStringLiteral("ombrix_create_patient"));
    const std::size_t searches =
        requestsTo(QStringLiteral("GET"), QStringLiteral("/api/apps/vc/patients")).size();
    test::clickAt(create->createButton());
    ASSERT_TRUE(test::waitUntil([&] { return top<OmbrixStartConversationScreen>() != nullptr; }));
    EXPECT_FALSE(routeNames().contains(CreatePatientScreen::kRouteName));
    const Json created = requestsTo(QStringLiteral("POST"), QStringLiteral("/api/apps/vc/patients"));
    ASSERT_EQ(created.size(), 1U);
    EXPECT_EQ(created[0]["body"]["data"]["firstName"], "Ana");
    EXPECT_EQ(created[0]["body"]["data"]["lastName"], "Maria Lopez");
    EXPECT_EQ(created[0]["body"]["data"]["email"], "ana@example.test");
    EXPECT_EQ(created[0]["body"]["data"]["isPrivate"], true);
    // The list searched again with its text once the create form was replaced.
    ASSERT_TRUE(test::waitUntil([&] {
        return requestsTo(QStringLiteral("GET"), QStringLiteral("/api/apps/vc/patients")).size() ==
               searches + 1;
    }));
    window.navigator->maybePop();
    ASSERT_TRUE(test::waitUntil([&] { return screen->results()->model()->rowCount() == 4; }));
}

// The create button is 80 % of the window's width while the window is phone-sized (its shorter
// side under 630) and 300 wide otherwise, following the window as it is resized.
TEST_P(PatientsScreenTest, TheCreateButtonFollowsThePhoneBreakpointOfTheWindow) {
    openOmbrixNewChat(context);
    auto* screen = top<OmbrixNewChatScreen>();
    ASSERT_TRUE(test::waitUntil([&] { return screen->results()->model()->rowCount() == 3; }));
    test::clickAt(screen->results()->listView()->viewport(), screen->results()->createNewRect().center());
    ASSERT_TRUE(test::waitUntil([&] { return top<CreatePatientScreen>() != nullptr; }));
    QAbstractButton* create = top<CreatePatientScreen>()->createButton();
    const QSize original = window.window.size();
    const struct {
        QSize window;
        int button;
    } cases[] = {
        {{1000, 700}, 300}, {{600, 900}, 480}, {{629, 1000}, 503}, {{630, 1000}, 300}, {{900, 620}, 720}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window.width() << "x" << c.window.height());
        window.window.resize(c.window);
        EXPECT_TRUE(test::waitUntil([&] { return create->width() == c.button; })) << create->width();
    }
    window.window.resize(original);
}

TEST_P(PatientsScreenTest, TheCriteriaFormSearchesByLastNameAndShowsTheSavedCriteriaAsChips) {
    // The configuration's EMR switch is on: nothing is searched until the agent asks.
    context.emrIntegrationSwitch = [] { return true; };
    auto* screen = new OmbrixNewChatScreen(context, 1, true);
    window.navigator->push(RouteSettings{OmbrixNewChatScreen::kRouteName, std::nullopt}, screen,
                           RouteKind::modalPage);
    test::drainEvents();
    EXPECT_FALSE(screen->searchAction()->isEnabled());
    EXPECT_TRUE(requestsTo(QStringLiteral("GET"), QStringLiteral("/api/apps/vc/patients")).empty());
    PatientsSearchSettingsRow* row = screen->settingsRow();
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->databaseButton()->isVisible());
    test::clickAt(row->databaseButton());
    pressSheetRow(QStringLiteral("EMR Database 3"));
    ASSERT_TRUE(test::waitUntil([&] { return screen->searchAction()->isEnabled(); }));
    EXPECT_EQ(row->databaseLabel()->text(), QStringLiteral("EMR Database 3"));
    // The kit's drop-down-like button, as narrow as its text and arrow, at the row's start.
    DropdownLikeButton* database = row->databaseButton();
    EXPECT_GE(database->arrow()->geometry().left(), row->databaseLabel()->geometry().right());
    EXPECT_LT(database->width(), row->width() / 2);
    EXPECT_LT(database->geometry().left(), 24);
    test::clickAt(screen->moreFiltersButton());
    ASSERT_TRUE(test::waitUntil([&] { return top<ActionSheet>() != nullptr; }));
    EXPECT_EQ(top<ActionSheet>()->rows().size(), 6);
    pressSheetRow(QStringLiteral("E-mail"));
    ASSERT_TRUE(
        test::waitUntil([&] { return screen->criterionField(OmbrixSearchCriteria::email) != nullptr; }));
    test::clickAt(screen->moreFiltersButton());
    ASSERT_TRUE(test::waitUntil([&] { return top<ActionSheet>() != nullptr; }));
    EXPECT_EQ(top<ActionSheet>()->rows().size(), 5); // the e-mail is not offered again
    pressSheetRow(QStringLiteral("MRN"));
    ASSERT_TRUE(
        test::waitUntil([&] { return screen->criterionField(OmbrixSearchCriteria::mrn) != nullptr; }));
    type(screen->criterionField(OmbrixSearchCriteria::email), QStringLiteral("not-an-address"));
    test::clickAt(screen->searchAction());
    test::drainEvents();
    EXPECT_TRUE(requestsTo(QStringLiteral("GET"), QStringLiteral("/api/apps/vc/patients")).empty());
    EXPECT_EQ(top<OmbrixNewChatScreen>(), screen);
    EXPECT_EQ(screen->lastNameError()->text(),
              test::text(QStringLiteral("message.form.field_empty"),
                         {{QStringLiteral("field"), test::text(QStringLiteral("ombrix.last_name"))}}));
    screen->criterionField(OmbrixSearchCriteria::email)->clear();
    type(screen->criterionField(OmbrixSearchCriteria::email), QStringLiteral("lee@example.test"));
    type(screen->criterionField(OmbrixSearchCriteria::mrn), QStringLiteral("A-17"));
    type(screen->lastNameField(), QStringLiteral("Smithson"));
    shot(QStringLiteral("ombrix_patient_criteria_form"));
    // The criteria copy through the application's clipboard, as every entry does.
    ClipboardService::cleanCopiedValue();
    QTest::keyClick(window.window.windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window.window.windowHandle(), Qt::Key_C, Qt::ControlModifier);
    const std::optional<AppClipboardData> kept = ClipboardService::fetchStoredValue();
    EXPECT_EQ(kept ? kept->text : QStringLiteral("(nothing kept)"), QStringLiteral("Smithson"));
    ClipboardService::cleanCopiedValue();
    test::clickAt(screen->searchAction());
    ASSERT_TRUE(test::waitUntil([&] { return top<OmbrixCriteriaSearchScreen>() != nullptr; }));
    auto* found = top<OmbrixCriteriaSearchScreen>();
    ASSERT_TRUE(test::waitUntil([&] { return found->results()->model()->rowCount() == 1; }));
    const Json sent = requestsTo(QStringLiteral("GET"), QStringLiteral("/api/apps/vc/patients"));
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0]["query"]["search"], "Smithson");
    // One chip per filled criterion, the last name first, each value in semi-bold after its
    // light label; the chips sit in a line 13 pixels apart.
    const std::vector<QLabel*>& chips = found->chips();
    ASSERT_EQ(chips.size(), 3U);
    const QStringList values{QStringLiteral("Smithson"), QStringLiteral("A-17"),
                             QStringLiteral("lee@example.test")};
    for (std::size_t i = 0; i < chips.size(); ++i) {
        EXPECT_TRUE(chips[i]->text().contains(QStringLiteral("font-weight:600\">") + values[int(i)] +
                                              QStringLiteral("</span>")))
            << chips[i]->text().toStdString();
        EXPECT_TRUE(chips[i]->text().contains(QStringLiteral("font-weight:300")));
    }
    ASSERT_TRUE(test::waitUntil([&] { return chips[1]->isVisible(); }));
    EXPECT_EQ(chips[1]->y(), chips[0]->y());
    EXPECT_EQ(chips[1]->x(), chips[0]->geometry().right() + 1 + 13);
    shot(QStringLiteral("ombrix_patient_criteria_results"));
}

// The delete icon of a criterion asks first: a tap beside the dialog and its cancel keep the
// criterion; its delete removes that criterion only, and the others keep their texts.
TEST_P(PatientsScreenTest, RemovingACriterionAsksAndKeepsTheOtherCriteriaTexts) {
    auto* screen = new OmbrixNewChatScreen(context, 1, true);
    window.navigator->push(RouteSettings{OmbrixNewChatScreen::kRouteName, std::nullopt}, screen,
                           RouteKind::modalPage);
    test::drainEvents();
    const auto add = [&](const QString& label, OmbrixSearchCriteria criterion) {
        test::clickAt(screen->moreFiltersButton());
        pressSheetRow(label);
        ASSERT_TRUE(test::waitUntil([&] { return screen->criterionField(criterion) != nullptr; }));
    };
    add(QStringLiteral("E-mail"), OmbrixSearchCriteria::email);
    add(QStringLiteral("MRN"), OmbrixSearchCriteria::mrn);
    type(screen->criterionField(OmbrixSearchCriteria::email), QStringLiteral("lee@example.test"));
    type(screen->criterionField(OmbrixSearchCriteria::mrn), QStringLiteral("A-17"));
    // Each criterion shows its own icon, and the delete control is an icon, not a character.
    auto* emailDelete = screen->criterionField(OmbrixSearchCriteria::email)
                            ->parentWidget()
                            ->findChild<QToolButton*>("delete");
    ASSERT_NE(emailDelete, nullptr);
    EXPECT_TRUE(emailDelete->text().isEmpty());
    EXPECT_FALSE(emailDelete->icon().isNull());
    const auto pressDelete = [&] {
        test::clickAt(emailDelete);
        ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(*window.navigator) != nullptr; }));
    };
    pressDelete();
    AlertDialog* dialog = test::topAlert(*window.navigator);
    ASSERT_EQ(dialog->buttons().size(), 2);
    EXPECT_EQ(dialog->buttons()[0]->text(), test::text(QStringLiteral("cta.cancel")));
    EXPECT_EQ(dialog->buttons()[1]->text(), test::text(QStringLiteral("cta.delete")));
    QTest::mouseClick(dialog->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    test::drainEvents();
    ASSERT_EQ(test::topAlert(*window.navigator), dialog) << "a tap beside the dialog closed it";
    test::clickAt(dialog->buttons()[0]);
    ASSERT_TRUE(test::waitUntil([&] { return top<OmbrixNewChatScreen>() == screen; }));
    ASSERT_NE(screen->criterionField(OmbrixSearchCriteria::email), nullptr);
    EXPECT_EQ(screen->criterionField(OmbrixSearchCriteria::email)->toPlainText(),
              QStringLiteral("lee@example.test"));
    pressDelete();
    test::clickAt(test::topAlert(*window.navigator)->buttons()[1]);
    ASSERT_TRUE(
        test::waitUntil([&] { return screen->criterionField(OmbrixSearchCriteria::email) == nullptr; }));
    ASSERT_NE(screen->criterionField(OmbrixSearchCriteria::mrn), nullptr);
    EXPECT_EQ(screen->criterionField(OmbrixSearchCriteria::mrn)->toPlainText(), QStringLiteral("A-17"));
    EXPECT_TRUE(screen->moreFiltersButton()->isVisible());
}

// The birth date is picked from a calendar, not typed: a press on the field opens the picker and
// a press on a day writes that day into the field.
TEST_P(PatientsScreenTest, TheBirthDateIsPickedFromACalendar) {
    auto* screen = new OmbrixNewChatScreen(context, 1, true);
    window.navigator->push(RouteSettings{OmbrixNewChatScreen::kRouteName, std::nullopt}, screen,
                           RouteKind::modalPage);
    test::drainEvents();
    test::clickAt(screen->moreFiltersButton());
    pressSheetRow(test::text(QStringLiteral("ombrix.dob")));
    OrvoTextField* dob = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        return (dob = screen->criterionField(OmbrixSearchCriteria::dob)) &&
               top<OmbrixNewChatScreen>() == screen;
    }));
    test::drainEvents();
    type(dob, QStringLiteral("12"));
    EXPECT_TRUE(dob->toPlainText().isEmpty()) << "typed into the birth date";
    QCalendarWidget* calendar = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (calendar = top<QCalendarWidget>()) != nullptr; }))
        << "the press opened no picker";
    EXPECT_EQ(calendar->maximumDate(), Clock::now().date());
    auto* days = calendar->findChild<QTableView*>();
    ASSERT_NE(days, nullptr);
    test::clickAt(days->viewport(), days->visualRect(days->currentIndex()).center());
    ASSERT_TRUE(test::waitUntil([&] { return top<OmbrixNewChatScreen>() == screen; }));
    EXPECT_EQ(dob->toPlainText(), Clock::now().date().toString(QStringLiteral("MM/dd/yyyy")));
}

// Every text entry of the create and start screens copies through the application's clipboard,
// so what is copied there is the kept copy the paste rule relies on.
TEST_P(PatientsScreenTest, TheFormFieldsCopyThroughTheApplicationClipboard) {
    struct Row {
        bool createScreen;
        const char* field;
        const char* typed;
        const char* copied;
    };
    const Row rows[] = {
        {true, "name", "Ana Lopez", "Ana Lopez"},
        {true, "mobile", "555-0100", "5550100"},
        {true, "email", "ana@example.test", "ana@example.test"},
        {false, "inviteEmail", "nora@example.test", "nora@example.test"},
        {false, "inviteNumber", "+15550100111", "+15550100111"},
    };
    std::vector<std::shared_ptr<test::Started<bool>>> pushes;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.field);
        window.navigator->popUntilIsFirst();
        test::drainEvents();
        QWidget* screen = nullptr;
        if (row.createScreen) {
            pushes.push_back(test::startVoid(pushCreatePatient(context)));
            ASSERT_TRUE(test::waitUntil([&] { return (screen = top<CreatePatientScreen>()) != nullptr; }));
        } else {
            VcPatient patient;
            patient.set_id(903);
            patient.set_first_name("Nora");
            patient.set_last_name("Nobody");
            pushes.push_back(test::startVoid(pushOmbrixStartConversation(context, patient, false)));
            OmbrixStartConversationScreen* start = nullptr;
            ASSERT_TRUE(test::waitUntil([&] {
                start = top<OmbrixStartConversationScreen>();
                return start != nullptr && start->cubit().state().status == StateStatus::success;
            }));
            if (!start->smsChannel()->isChecked()) {
                // The screen slides in: the channel is pressed once it rests where it is drawn.
                ASSERT_TRUE(test::waitPressable(start->smsChannel()));
                test::clickAt(start->smsChannel());
            }
            screen = start;
        }
        QWidget* field = screen->findChild<QWidget*>(QString::fromLatin1(row.field));
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return field->isVisible(); }));
        ClipboardService::cleanCopiedValue();
        test::clickAt(field);
        QTest::keyClick(window.window.windowHandle(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window.window.windowHandle(), Qt::Key_Delete);
        type(field, QString::fromLatin1(row.typed));
        QTest::keyClick(window.window.windowHandle(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window.window.windowHandle(), Qt::Key_C, Qt::ControlModifier);
        const std::optional<AppClipboardData> kept = ClipboardService::fetchStoredValue();
        EXPECT_EQ(kept ? kept->text.toStdString() : "(nothing kept)", row.copied);
    }
}

INSTANTIATE_TEST_SUITE_P(Themes, PatientsScreenTest, ::testing::Values(Brightness::light, Brightness::dark),
                         [](const auto& info) {
                             return std::string(info.param == Brightness::light ? "Light" : "Dark");
                         });

} // namespace
} // namespace orvo
