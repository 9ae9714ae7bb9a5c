// The strip of messages that could not be processed keeps its text on one line: what does not
// fit beside the reload button ends in an ellipsis, and the whole text comes back when it fits.
#include "features/conversation/widgets/conversation_selection_bar.h"
#include "foundation/i18n/translations.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(FailedMessagesPopupTest, ATextTooLongForTheStripEndsInAnEllipsisOnOneLine) {
    QWidget window;
    window.resize(900, 80);
    auto* strip = new FailedMessagesPopup([] {}, &window);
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
}

} // namespace
} // namespace orvo
