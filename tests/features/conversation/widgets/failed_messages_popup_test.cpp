// The strip of messages that could not be processed keeps its text on one line: what does not
// fit beside the reload button ends in an ellipsis, and the whole text comes back when it fits.
#include "features/conversation/widgets/conversation_selection_bar.h"
#include "foundation/i18n/translations.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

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

} // namespace
} // namespace orvo
