// The composer bars' round button: where it takes a tap, the colour it is drawn in and
// its outlined form, in both themes.
#include "app/window_input.h"
#include "features/conversation/widgets/conversation_bar_button.h"
#include "support/test_support.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"

#include <QDir>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

class ConversationBarButtonTest : public ::testing::Test {
protected:
    void TearDown() override { AppTheme::instance().setBrightness(Brightness::light); }
};

TEST_F(ConversationBarButtonTest, TheCircleTakesTheTapTheCornersDoNot) {
    QWidget window;
    int taps = 0;
    ConversationBarButton::Options options;
    options.glyph = MaterialIcon::reply;
    options.onTap = [&] { ++taps; };
    auto* button = new ConversationBarButton(options, &window);
    button->move(20, 20);
    window.resize(80, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(button->size(), QSize(32, 32));
    test::clickAt(button, QPoint(16, 16));
    EXPECT_EQ(taps, 1);
    test::clickAt(button, QPoint(1, 1));
    EXPECT_EQ(taps, 1) << "a corner outside the circle";
    test::clickAt(button, QPoint(0, 16));
    EXPECT_EQ(taps, 2) << "the circle's left edge";
    test::clickAt(button, QPoint(4, 4));
    EXPECT_EQ(taps, 2) << "just outside the circle on the diagonal";
}

TEST_F(ConversationBarButtonTest, WithoutAColourItTakesTheDisabledColourAndOutlinedDrawsTheBorderInIt) {
    QWidget window;
    window.setAutoFillBackground(true);
    auto* row = new QHBoxLayout(&window);
    ConversationBarButton::Options plain;
    plain.glyph = MaterialIcon::reply;
    auto* grey = new ConversationBarButton(plain, &window);
    ConversationBarButton::Options outlined;
    outlined.text = QStringLiteral("A");
    outlined.color = QColor(0xFF0069A6);
    outlined.outlined = true;
    auto* blue = new ConversationBarButton(outlined, &window);
    row->addWidget(grey);
    row->addWidget(blue);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        EXPECT_EQ(grey->shownColor(), currentTheme().disabled);
        EXPECT_EQ(blue->shownColor(), QColor(0xFF0069A6));
        // The border: 3 px from the edge, 3 px wide, on the circle's left at mid height.
        const QImage shown = blue->grab().toImage();
        EXPECT_EQ(shown.pixelColor(QPoint(4, 16)), QColor(0xFF0069A6));
        EXPECT_NE(shown.pixelColor(QPoint(1, 16)), QColor(0xFF0069A6)) << "the margin stays clear";
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        EXPECT_TRUE(window.grab().toImage().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                .filePath(brightness == Brightness::dark
                              ? QStringLiteral("conversation_bar_button_dark.png")
                              : QStringLiteral("conversation_bar_button_light.png"))));
    }
}

// Run as TextDamping*.* so ctest runs it again with the desktop's text at twice its size: the
// short text ("QM", "A") stays the ring's 10 px and inside the ring, whatever the desktop.
TEST(TextDampingBarButton, TheShortTextKeepsItsSizeInsideTheRing) {
    const double scale = systemTextScale();
    if (qEnvironmentVariableIsSet("QT_FONT_DPI")) {
        ASSERT_DOUBLE_EQ(scale, qEnvironmentVariableIntValue("QT_FONT_DPI") / 96.0);
    }
    QWidget window;
    ConversationBarButton::Options options;
    options.text = QStringLiteral("QM");
    options.color = QColor(0xFF0069A6);
    options.outlined = true;
    auto* button = new ConversationBarButton(options, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QFont font = button->textFont();
    const double drawn =
        font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * button->logicalDpiY() / 72.0;
    EXPECT_NEAR(drawn, 10, 0.01);
    // Inside the 3 px margin and the 3 px ring: 20 px across.
    EXPECT_LE(QFontMetricsF(font, button).horizontalAdvance(options.text), 20.0);
}

} // namespace
} // namespace orvo
