#include "app/window_input.h"
#include "support/drawn_texts.h"
#include "support/test_support.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/input/regular_text_input.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/placeholders.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace orvo {
namespace {

using test::DrawnTexts;

// A row in a window of its own, and how often it was tapped.
struct TappedRow {
    QWidget window;
    QWidget* row = nullptr;
    int taps = 0;
};

std::unique_ptr<TappedRow> rowInWindow(bool primary) {
    auto host = std::make_unique<TappedRow>();
    auto* column = new QVBoxLayout(&host->window);
    TappedRow* counts = host.get();
    if (primary) {
        auto* item =
            new PrimaryListItem(nullptr, QStringLiteral("Ward 3"), QStringLiteral("Nurses"), std::nullopt);
        item->onTap = [counts] { ++counts->taps; };
        host->row = item;
    } else {
        auto* item = new ListItem(new QLabel(QStringLiteral("Sounds")));
        item->onTap = [counts] { ++counts->taps; };
        host->row = item;
    }
    column->addWidget(host->row);
    host->window.resize(320, 120);
    host->window.show();
    return host;
}

// Both rows are plain tap areas: only a primary click taps them; a secondary or middle click
// (a person opening a context menu) does not open what the row leads to.
TEST(ListRowTaps, OnlyAPrimaryClickThroughTheWindowTapsTheRow) {
    AppTheme::loadFonts();
    struct Case {
        bool primaryRow;
        Qt::MouseButton button;
        int taps;
    };
    for (const Case& c :
         {Case{false, Qt::LeftButton, 1}, Case{false, Qt::RightButton, 0}, Case{false, Qt::MiddleButton, 0},
          Case{true, Qt::LeftButton, 1}, Case{true, Qt::RightButton, 0}, Case{true, Qt::MiddleButton, 0}}) {
        SCOPED_TRACE(testing::Message() << (c.primaryRow ? "PrimaryListItem " : "ListItem ") << c.button);
        auto host = rowInWindow(c.primaryRow);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host->window));
        QTest::mouseClick(host->window.windowHandle(), c.button, {}, test::windowPoint(host->row));
        test::drainEvents();
        EXPECT_EQ(host->taps, c.taps);
    }
}

// A narrow row cuts each of its three lines with an ellipsis, and the description takes the
// body-large style's colour in either theme.
TEST(PrimaryListItemLines, ANarrowRowCutsEachLineWithAnEllipsis) {
    AppTheme::loadFonts();
    const QString title = QStringLiteral("Cardiology department, north wing, third floor");
    const QString subtitle = QStringLiteral("Twelve members on the morning and the evening shift");
    const QString description =
        QStringLiteral("Escalation goes to the charge nurse first, then the physician");
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    auto* item = new PrimaryListItem(nullptr, title, subtitle, description);
    column->addWidget(item);
    host.resize(180, 120);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    test::drainEvents();
    QStringList drawn;
    QLabel* descriptionLabel = nullptr;
    for (QLabel* label : item->findChildren<QLabel*>()) {
        if (label->text() == AppIcons::text(MaterialIcon::chevronRight)) {
            continue;
        }
        if (label->text() == description) {
            descriptionLabel = label;
        }
        DrawnTexts texts(*label);
        label->render(&texts);
        drawn << texts.texts().join(QString());
    }
    ASSERT_EQ(drawn.size(), 3);
    for (const QString& line : drawn) {
        EXPECT_TRUE(line.endsWith(QChar(0x2026))) << line.toStdString();
        EXPECT_LT(line.size(), 40) << line.toStdString();
    }
    ASSERT_NE(descriptionLabel, nullptr);
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        EXPECT_EQ(descriptionLabel->palette().color(QPalette::WindowText),
                  QColor::fromRgba(brightness == Brightness::dark ? 0xFFFFFFFF : 0xDD000000));
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// The close button draws the close icon of the icon font at 24, not a hand-drawn cross.
TEST(OrvoCloseButtonIcon, DrawsTheCloseIconAt24) {
    AppTheme::loadFonts();
    OrvoCloseButton close;
    close.resize(close.sizeHint());
    DrawnTexts texts(close);
    close.render(&texts);
    EXPECT_EQ(texts.texts(), QStringList{AppIcons::text(MaterialIcon::close)});
}

// The name field of the save question stands 16 under its title, as drawn in the window.
TEST(ConfirmationInputDialogLayout, TheFieldStandsSixteenUnderTheTitle) {
    AppTheme::loadFonts();
    test::NavigatorWindow w;
    QString text = QStringLiteral("report");
    auto shown =
        test::start(ConfirmationInputDialog::show(*w.navigator, nullptr, &text, QStringLiteral("Save it"),
                                                  QRegularExpression(QStringLiteral("^[^:]+$"))));
    AlertDialog* dialog = test::topAlert(*w.navigator);
    ASSERT_TRUE(dialog);
    auto* input = dialog->findChild<RegularTextInput*>();
    ASSERT_TRUE(input);
    ASSERT_TRUE(test::waitPressable(input->field()));
    const QRect title = dialog->titleLabel()->geometry();
    EXPECT_EQ(input->mapTo(dialog, QPoint(0, 0)).y() - (title.bottom() + 1), 16);
    test::clickAt(dialog->buttons().first());
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
}

// Without a handler the error placeholder shows no button, and its message keeps its 16 below:
// centred in a tall pane, the group of picture, message and that space sits in the middle.
TEST(ErrorPlaceholderSpacing, TheMessageKeepsSixteenBelowWithoutAButton) {
    QStackedWidget pane;
    auto* placeholder = new ErrorPlaceholder(QStringLiteral("The server could not be reached."));
    pane.addWidget(placeholder);
    pane.resize(600, 760);
    pane.show();
    test::drainEvents();
    ASSERT_EQ(placeholder->actionButton(), nullptr);
    const QRect icon = placeholder->picture()->geometry();
    const QRect message = placeholder->messageLabel()->geometry();
    EXPECT_EQ(message.top() - (icon.bottom() + 1), 16);
    const int below = placeholder->height() - (message.bottom() + 1);
    EXPECT_NEAR(below - icon.top(), 16, 2) << "the 16 under the message is part of the centred group";
}

} // namespace
} // namespace orvo
