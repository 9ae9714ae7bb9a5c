#include "features/shell/guidance_screens.h"
#include "support/test_support.h"

#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Shown before its target exists, the conversation overlay is hidden and its resizes wait.
// When another widget is rendered (a grab here; an opacity effect's drawing in the client)
// Qt delivers them with the overlay's updates held for the event: a layout made then must
// still be painted and take input once the conversation has come.
TEST(GuidanceScreenTest, ALayoutMadeWhenAWaitingResizeIsDeliveredIsPainted) {
    QWidget root;
    root.resize(900, 600);
    auto* overlay = new GuidanceScreen(GuidanceKind::conversation, root, {}, &root);
    overlay->setGeometry(root.rect());
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    overlay->showGuidance();
    ASSERT_TRUE(test::waitUntil([&] { return overlay->isShown(); }));
    ASSERT_EQ(overlay->guidance(), nullptr) << "no conversation, nothing drawn";

    auto* conversation = new QWidget(&root);
    conversation->setObjectName(QStringLiteral("ConversationScreen"));
    conversation->setGeometry(300, 0, 600, 600);
    auto* input = new QWidget(conversation);
    input->setObjectName(QStringLiteral("composerInput"));
    input->setGeometry(20, 540, 500, 40);
    conversation->show();
    overlay->setGeometry(QRect(QPoint(), root.size() - QSize(0, 1)));
    ASSERT_TRUE(overlay->testAttribute(Qt::WA_PendingResizeEvent));
    root.grab();

    ASSERT_TRUE(test::waitUntil([&] { return overlay->guidance() != nullptr; }));
    EXPECT_TRUE(test::waitUntil([&] { return overlay->takesInput(); }, std::chrono::seconds(3)))
        << "the layout was painted";
    EXPECT_TRUE(overlay->guidance()->updatesEnabled());
}

} // namespace
} // namespace orvo
