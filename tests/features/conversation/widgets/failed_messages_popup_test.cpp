// The strip of messages that could not be processed keeps its text on one line: what does not
// fit beside the reload button ends in an ellipsis, and the whole text comes back when it fits.
#include "features/conversation/widgets/conversation_selection_bar.h"
#include "foundation/i18n/translations.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace orvo {
namespace {

TEST(FailedMessagesPopupTest, ATextTooLongForTheStripEndsInAnEllipsisAndReloadRunsOncePerPress) {
    QWidget window;
    window.resize(900, 80);
    int reloads = 0;
    auto* strip = new FailedMessagesPopup([&reloads] { ++reloads; }, &window);
    strip->setCount(12);
    const QString full =
        Translations::instance()->plural(QStringLiteral("label.messages_reload.failed_to_process"), 12);
    ASSERT_EQ(strip->text(), full);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    strip->setGeometry(0, 0, 900, 56);
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip->shownText() == full; }))
        << strip->shownText().toStdString();

    // Room for the button and a few letters only.
    strip->setGeometry(0, 0, strip->reloadButton()->sizeHint().width() + 90, 56);
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip->shownText() != full; }));
    const QLabel* label = strip->findChild<QLabel*>(QStringLiteral("failedMessagesText"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(strip->shownText().endsWith(QChar(0x2026))) << strip->shownText().toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(strip->shownText()), label->width());
    EXPECT_EQ(strip->text(), full) << "the whole text stays the strip's text";

    strip->setGeometry(0, 0, 900, 56);
    EXPECT_TRUE(QTest::qWaitFor([&] { return strip->shownText() == full; }));

    // The reload button runs the reload, once per press.
    QAbstractButton* reload = strip->reloadButton();
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                      reload->mapTo(&window, reload->rect().center()));
    EXPECT_EQ(reloads, 1);
}

// Sharp black and white stripes, two pixels each.
class Stripes : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        for (int x = 0; x < width(); x += 2) {
            painter.fillRect(QRect(x, 0, 1, height()), x % 4 == 0 ? Qt::black : Qt::white);
            painter.fillRect(QRect(x + 1, 0, 1, height()), x % 4 == 0 ? Qt::black : Qt::white);
        }
    }
};

// The strip is frosted: what lies under it (never its own text) shows through blurred, so
// sharp stripes under it come out as an even grey tinted with the error colour.
TEST(FailedMessagesPopupTest, WhatLiesUnderTheStripShowsThroughFrosted) {
    QWidget window;
    window.resize(600, 120);
    auto* under = new Stripes(&window);
    under->setGeometry(0, 0, 600, 120);
    auto* strip = new FailedMessagesPopup({}, &window);
    strip->setCount(2);
    strip->setGeometry(0, 20, 600, 56);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QImage backdrop = strip->backdrop();
    const int y = 4; // above the text and the button
    EXPECT_EQ(backdrop.pixelColor(300, y), QColor(Qt::black));
    EXPECT_EQ(backdrop.pixelColor(302, y), QColor(Qt::white));

    const QImage drawn = window.grab().toImage();
    int lowest = 255;
    int highest = 0;
    for (int x = 300; x < 320; ++x) {
        const int grey = qGray(drawn.pixel(x, 20 + y));
        lowest = std::min(lowest, grey);
        highest = std::max(highest, grey);
    }
    EXPECT_LT(highest - lowest, 12) << "blurred, not striped";
    EXPECT_GT(lowest, 60) << "the stripes' mean, not black";
    EXPECT_LT(highest, 200) << "the stripes' mean, not white";
    const QImage flat = frostedImage(backdrop, FailedMessagesPopup::kFrostSigma);
    EXPECT_NEAR(qGray(flat.pixel(310, y)), 127, 10);
}

} // namespace
} // namespace orvo
