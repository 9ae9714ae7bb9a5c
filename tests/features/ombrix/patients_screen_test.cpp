// The new-conversation, create-patient and start screens, driven through the window at the
// controls' positions against the stand-in over TLS; screenshots light and dark.
#include "app/window_input.h"
#include "features/ombrix/patients/create_patient_screen.h"
#include "features/ombrix/patients/ombrix_new_chat_screen.h"
#include "features/ombrix/patients/ombrix_start_conversation_screen.h"
#include "features/ombrix/patients/patients_search_result.h"
#include "features/ombrix/virtual_conversations_bloc.h"
#include "foundation/i18n/translations.h"
#include "patients_fixture.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/sheets/action_sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>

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
    // The row's drawn "Select" button.
    test::clickAt(list->viewport(),
                  PatientRowDelegate::selectRect(list->visualRect(results->model()->index(0, 0))).center());
    ASSERT_TRUE(test::waitUntil([&] { return top<OmbrixStartConversationScreen>() != nullptr; }));
    auto* start = top<OmbrixStartConversationScreen>();
    ASSERT_TRUE(test::waitUntil([&] { return start->cubit().state().status == StateStatus::success; }));
    EXPECT_TRUE(start->emailChannel()->isChecked());
    EXPECT_FALSE(start->smsChannel()->isChecked());
    EXPECT_EQ(start->emailField()->text(), QStringLiteral("sam.roe@example.test"));
    EXPECT_FALSE(start->numberField()->isVisible());
    // The translate choice carries a drop-down icon, not an arrow in its text.
    EXPECT_EQ(start->translateButton()->text(), QStringLiteral("Translate"));
    EXPECT_FALSE(start->translateButton()->icon().isNull());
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

TEST_P(PatientsScreenTest, ACreatedPatientGoesStraightToTheStartScreenAndTheListIsSearchedAgain) {
    openOmbrixNewChat(context);
    auto* screen = top<OmbrixNewChatScreen>();
    ASSERT_TRUE(test::waitUntil([&] { return screen->results()->model()->rowCount() == 3; }));
    test::clickAt(screen->results()->createNewButton());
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
    // The list searched again with its text once the create form was replaced.
    ASSERT_TRUE(test::waitUntil([&] {
        return requestsTo(QStringLiteral("GET"), QStringLiteral("/api/apps/vc/patients")).size() ==
               searches + 1;
    }));
    window.navigator->maybePop();
    ASSERT_TRUE(test::waitUntil([&] { return screen->results()->model()->rowCount() == 4; }));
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
    EXPECT_EQ(row->databaseButton()->text(), QStringLiteral("EMR Database 3"));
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
    screen->criterionField(OmbrixSearchCriteria::email)->clear();
    type(screen->criterionField(OmbrixSearchCriteria::email), QStringLiteral("lee@example.test"));
    type(screen->criterionField(OmbrixSearchCriteria::mrn), QStringLiteral("A-17"));
    type(screen->lastNameField(), QStringLiteral("Smithson"));
    shot(QStringLiteral("ombrix_patient_criteria_form"));
    test::clickAt(screen->searchAction());
    ASSERT_TRUE(test::waitUntil([&] { return top<OmbrixCriteriaSearchScreen>() != nullptr; }));
    auto* found = top<OmbrixCriteriaSearchScreen>();
    ASSERT_TRUE(test::waitUntil([&] { return found->results()->model()->rowCount() == 1; }));
    const Json sent = requestsTo(QStringLiteral("GET"), QStringLiteral("/api/apps/vc/patients"));
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0]["query"]["search"], "Smithson");
    const QString chips = found->chips()->text();
    EXPECT_TRUE(chips.contains(QStringLiteral("<b>Smithson</b>")));
    EXPECT_TRUE(chips.contains(QStringLiteral("<b>A-17</b>")));
    EXPECT_TRUE(chips.contains(QStringLiteral("<b>lee@example.test</b>")));
    shot(QStringLiteral("ombrix_patient_criteria_results"));
}

INSTANTIATE_TEST_SUITE_P(Themes, PatientsScreenTest, ::testing::Values(Brightness::light, Brightness::dark),
                         [](const auto& info) {
                             return std::string(info.param == Brightness::light ? "Light" : "Dark");
                         });

} // namespace
} // namespace orvo
