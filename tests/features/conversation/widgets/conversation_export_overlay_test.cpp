// The cover of the message list while it is captured for a document, when the capture
// cannot be made: the cover goes, nothing is uploaded and the request-failed alert shows.
#include "app/window_input.h"
#include "features/conversation/conversation_capture.h"
#include "features/conversation/widgets/conversation_export_overlay.h"
#include "features/conversation/widgets/conversation_list_view.h"
#include "features/conversation/widgets/conversation_message_model.h"
#include "foundation/i18n/translations.h"
#include "support/test_support.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/navigation/navigator.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(ConversationExportCover, AFailedCaptureTakesTheCoverAwayUploadsNothingAndSaysTheRequestFailed) {
    // Wider than a document page can be cut from: the capture cannot be made.
    constexpr int kWidth = 23400;
    QWidget window;
    auto* pages = new QStackedWidget(&window);
    window.resize(kWidth, 320);
    pages->resize(window.size());
    Navigator navigator(&window, pages);
    auto* page = new QWidget;
    navigator.push(RouteSettings{QStringLiteral("ConversationScreen"), std::nullopt}, page);
    ConversationMessageModel model;
    auto* list = new ConversationListView(&model, page);
    list->resize(window.size());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    std::vector<bool> changes;
    bool coveredWhileCapturing = false;
    QString coverText;
    QObject::connect(list, &ConversationListView::capturingChanged, [&](bool capturing) {
        changes.push_back(capturing);
        if (capturing) {
            ConversationExportOverlay* cover = list->exportOverlay();
            coveredWhileCapturing = cover->isVisible() && cover->geometry() == list->rect();
            coverText = cover->text()->text();
        }
    });
    bool uploaded = false;
    QCoro::Task<> upload = uploadConversationScreenshot(
        navigator,
        [&uploaded](Navigator&, QList<QByteArray>, quint32) -> QCoro::Task<> {
            uploaded = true;
            co_return;
        },
        [list = QPointer<ConversationListView>(list)] {
            return ConversationListView::takeScreenshot(list, QColor(Qt::white));
        },
        QColor(Qt::white));
    const std::shared_ptr<const Translations> tr = Translations::instance();
    AlertDialog* alert = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        alert = navigator.top() ? qobject_cast<AlertDialog*>(navigator.top()->content()) : nullptr;
        return alert != nullptr;
    }));
    EXPECT_EQ(alert->titleLabel()->text(), tr->tr(QStringLiteral("message.request_failed.title")));
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_TRUE(coveredWhileCapturing);
    EXPECT_EQ(coverText, tr->tr(QStringLiteral("message.conversation.export_to_pdf")));
    EXPECT_FALSE(list->isCapturing());
    EXPECT_FALSE(list->exportOverlay()->isVisible()) << "the cover goes with the failed capture";
    EXPECT_FALSE(uploaded);

    ASSERT_FALSE(alert->buttons().isEmpty());
    test::clickAt(alert->buttons().first());
    test::await(std::move(upload));
}

// The conversation body makes its model before its list, as children of one widget, so
// the model goes first when the body is deleted; the list must not touch it then. A use
// after free here shows under AddressSanitizer or valgrind, not as a failed expectation.
TEST(ConversationListViewTeardown, AListWhoseModelWentFirstLeavesItAloneAndAModelLeftBehindCallsNoList) {
    {
        QWidget body;
        auto* model = new ConversationMessageModel(&body);
        new ConversationListView(model, &body);
        EXPECT_TRUE(model->prepareRow);
    }
    ConversationMessageModel kept;
    delete new ConversationListView(&kept);
    EXPECT_FALSE(kept.prepareRow);
}

} // namespace
} // namespace orvo
