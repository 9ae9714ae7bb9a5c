/*
 * Drives the sign-out overlay through its states in a real window and checks what is shown and
 * what a click reaches. The fixture lays a button over the whole window and the overlay on top of
 * it, and two counters tell whether a press reached the button or the overlay's callback. Each
 * state change is given the content widget as well, because the blur is set on that widget and not
 * on the overlay. Failures run from a table of states and message keys, and a last table saves
 * pictures of the card without comparing them to a reference.
 */
#include "app/window_input.h"
#include "features/shell/logout_process_handler.h"
#include "foundation/i18n/translations.h"
#include "support/test_support.h"
#include "ui/theme/app_theme.h"

#include <QDir>
#include <QFrame>
#include <QGraphicsBlurEffect>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// A missing label yields an empty string instead of a null dereference, so the comparison in the
// test fails and the test can go on.
QString labelText(const QWidget* root, const char* name) {
    const auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    return label != nullptr ? label->text() : QString();
}

class LogoutView : public testing::Test {
protected:
    void SetUp() override {
        window.resize(1000, 700);
        content = new QPushButton(QStringLiteral("underneath"), &window);
        // No layout manages the children, so both get the window's rectangle by hand and fit only
        // the size set above.
        content->setGeometry(window.rect());
        QObject::connect(content, &QPushButton::clicked, [this] { ++contentPresses; });
        view = new LogoutProcessHandler([this] { ++clears; }, &window);
        view->setGeometry(window.rect());
        window.show();
        test::drainEvents();
    }

    // The window is the parent of the widgets below and deletes them with itself, so the raw
    // pointers must not be deleted.
    QWidget window;
    QPushButton* content = nullptr;
    LogoutProcessHandler* view = nullptr;
    int clears = 0;
    int contentPresses = 0;
};

// A sign-out under way shows the progress text over the blurred application, which
// takes no press; success takes the card and the blur away.
TEST_F(LogoutView, ShowsProgressOverTheBlurredApplicationAndGoesAtSuccess) {
    view->setState(LogoutProcessState::initial, content);
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(content->graphicsEffect(), nullptr);

    view->setState(LogoutProcessState::inProgress, content);
    test::drainEvents();
    ASSERT_TRUE(view->isVisible());
    EXPECT_EQ(labelText(view, "logoutCardText"), QStringLiteral("Logging out…"));
    EXPECT_EQ(view->okButton(), nullptr);
    auto* blur = qobject_cast<QGraphicsBlurEffect*>(content->graphicsEffect());
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(blur->blurRadius(), 5);
    // The window is 1000 wide, and 70 % of that is 700.
    EXPECT_LE(view->cardFrame()->width(), 700) << "at most 70 % of the window's width";
    test::clickAt(content, QPoint(20, 20));
    EXPECT_EQ(contentPresses, 0) << "the application under the card takes no press";

    view->setState(LogoutProcessState::success, content);
    test::drainEvents();
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(content->graphicsEffect(), nullptr);
    // The same point as before now reaches the button, which also shows that the earlier zero came
    // from the overlay and not from a click that missed.
    test::clickAt(content, QPoint(20, 20));
    EXPECT_EQ(contentPresses, 1);
}

struct ErrorCase {
    LogoutProcessState state;
    const char* message;
};

// LogoutView already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class LogoutErrorCard : public LogoutView, public testing::WithParamInterface<ErrorCase> {};

// Each failure shows its own sentence under the title; OK asks for the card to be cleared.
TEST_P(LogoutErrorCard, ShowsTheFailureAndOkClearsIt) {
    view->setState(LogoutProcessState::inProgress, content);
    view->setState(GetParam().state, content);
    test::drainEvents();
    ASSERT_TRUE(view->isVisible());
    EXPECT_EQ(labelText(view, "logoutCardTitle"), QStringLiteral("Logout failed"));
    EXPECT_EQ(labelText(view, "logoutCardText"),
              Translations::instance()->tr(QString::fromLatin1(GetParam().message)));
    // If the translation lookup handed back the key itself, the comparison above would still pass;
    // this one catches that.
    EXPECT_NE(labelText(view, "logoutCardText"), QString::fromLatin1(GetParam().message))
        << "a translated text";
    ASSERT_NE(view->okButton(), nullptr);
    EXPECT_EQ(test::widgetUnder(view->okButton()), view->okButton());
    test::clickAt(view->okButton());
    EXPECT_EQ(clears, 1);
    // The callback merely counts, so the card stays until the test itself sets the initial state,
    // as the owner of the view has to do.
    view->setState(LogoutProcessState::initial, content);
    EXPECT_FALSE(view->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, LogoutErrorCard,
    testing::Values(ErrorCase{LogoutProcessState::serverError, "message.logout_error.message_server"},
                    ErrorCase{LogoutProcessState::networkError, "message.logout_error.message_network"},
                    ErrorCase{LogoutProcessState::unknownError, "message.logout_error.message_unknown"}));

struct CardShot {
    Brightness brightness;
    LogoutProcessState state;
    QSize size;
    const char* file;
};

class LogoutCardScreenshot : public testing::TestWithParam<CardShot> {};

TEST_P(LogoutCardScreenshot, RendersTheCard) {
    AppTheme::loadFonts();
    AppTheme::instance().setBrightness(GetParam().brightness);
    QWidget window;
    window.resize(GetParam().size);
    auto* content = new QLabel(QStringLiteral("The application"), &window);
    content->setAlignment(Qt::AlignCenter);
    content->setGeometry(window.rect());
    auto* view = new LogoutProcessHandler([] {}, &window);
    view->setGeometry(window.rect());
    // The state is set before the window is shown, so the card is already part of the first
    // layout.
    view->setState(GetParam().state, content);
    window.show();
    test::drainEvents();
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    // Saving does not create directories, hence mkpath first. EXPECT rather than ASSERT lets the
    // test reach the brightness reset below after a failed save.
    EXPECT_TRUE(window.grab().toImage().save(
        QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(QString::fromLatin1(GetParam().file))));
    // The theme is one shared instance, so a dark case would otherwise leak into the tests that
    // run after it.
    AppTheme::instance().setBrightness(Brightness::light);
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, LogoutCardScreenshot,
                         testing::Values(CardShot{Brightness::light, LogoutProcessState::inProgress,
                                                  QSize(1440, 900), "logout_progress_light.png"},
                                         CardShot{Brightness::dark, LogoutProcessState::inProgress,
                                                  QSize(1440, 900), "logout_progress_dark.png"},
                                         CardShot{Brightness::light, LogoutProcessState::networkError,
                                                  QSize(1440, 900), "logout_error_light.png"},
                                         CardShot{Brightness::dark, LogoutProcessState::networkError,
                                                  QSize(1440, 900), "logout_error_dark.png"},
                                         CardShot{Brightness::light, LogoutProcessState::serverError,
                                                  QSize(800, 600), "logout_error_small_light.png"},
                                         CardShot{Brightness::dark, LogoutProcessState::serverError,
                                                  QSize(800, 600), "logout_error_small_dark.png"}));

} // namespace
} // namespace orvo
