#include "app/window_input.h"
#include "support/test_support.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/sheets/action_sheet.h"
#include "ui/sheets/bottom_sheet.h"
#include "ui/sheets/choice_sheets.h"
#include "ui/sheets/pellary_list_sheet.h"
#include "ui/status/app_bar_status.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/count_popups.h"
#include "ui/widgets/kit_buttons.h"
#include "ui_test_support.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <optional>

// These run as TextDamping.* so that ctest also runs them with the desktop's text at twice its
// size (orvo_text_damping_large_text); at the normal size every expectation is the designed size.

namespace orvo {
namespace {

// The rows of `image` that hold ink: pixels away from the colour of its bottom-left corner (a
// sheet row's top border is not background).
QList<int> inkRows(const QImage& image) {
    const QColor background = image.pixelColor(0, image.height() - 1);
    QList<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) >
                120) {
                rows << y;
                break;
            }
        }
    }
    return rows;
}

// `widget` as drawn over white (a transparent one shows what lies under it).
QImage shotOverWhite(QWidget* widget) {
    const QImage grabbed = widget->grab().toImage();
    QImage shot(grabbed.size(), QImage::Format_RGB32);
    shot.setDevicePixelRatio(grabbed.devicePixelRatio());
    shot.fill(Qt::white);
    QPainter(&shot).drawImage(QPointF(), grabbed);
    return shot;
}

// The drawn height of the ink in `widget` (its text "HHH": the cap height).
int inkHeight(QWidget* widget) {
    const QList<int> rows = inkRows(shotOverWhite(widget));
    return rows.isEmpty() ? 0 : rows.last() - rows.first() + 1;
}

// The cap height of "HHH" drawn in `font`'s face and weight at `pixels` (a pixel size, which the
// desktop's font dpi does not change).
int referenceInkHeight(QFont font, int pixels) {
    font.setPixelSize(pixels);
    QLabel label(QStringLiteral("HHH"));
    label.setFont(font);
    label.setAutoFillBackground(true);
    label.adjustSize();
    return inkHeight(&label);
}

const QString kCaps = QStringLiteral("HHH");

} // namespace

TEST(TextDamping, SheetAndDialogTitlesKeepTheirDesignedSizeAtAnyDesktopTextScale) {
    AppTheme::loadFonts();
    AppTheme::instance().setBrightness(Brightness::light);
    const double scale = systemTextScale();
    if (qEnvironmentVariableIsSet("QT_FONT_DPI")) {
        ASSERT_DOUBLE_EQ(scale, qEnvironmentVariableIntValue("QT_FONT_DPI") / 96.0);
    }
    QFont metropolis(QStringLiteral("Metropolis"));

    BottomSheetHeader rounded(kCaps);
    FlatHeader flat(kCaps);
    rounded.resize(600, 80);
    flat.resize(600, 56);
    rounded.show();
    flat.show();
    test::drainEvents();
    metropolis.setWeight(QFont::DemiBold);
    EXPECT_NEAR(inkHeight(rounded.titleLabel()), referenceInkHeight(metropolis, 17), 1) << "rounded header";
    metropolis.setWeight(QFont::Bold);
    EXPECT_NEAR(inkHeight(flat.titleLabel()), referenceInkHeight(metropolis, 17), 1) << "flat header";

    AlertDialog alert(kCaps, QStringLiteral("message"), {});
    alert.show();
    test::drainEvents();
    metropolis.setWeight(QFont::DemiBold);
    ASSERT_NE(alert.titleLabel(), nullptr);
    EXPECT_NEAR(inkHeight(alert.titleLabel()), referenceInkHeight(metropolis, 18), 1) << "alert title";

    test::NavigatorWindow w;
    auto framed =
        test::start(ModalDialog::show(*w.navigator, new QLabel(QStringLiteral("content")), kCaps, {}));
    test::drainEvents();
    auto* title = w.window.findChild<QLabel*>(QStringLiteral("ModalDialogTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_NEAR(inkHeight(title), referenceInkHeight(metropolis, 18), 1) << "framed dialog title";
    w.navigator->removeRoute(w.navigator->topRoute());
    ASSERT_TRUE(test::waitUntil([&] { return framed->done; }));
}

// A frame's leading view (a cancel text, a back label in a face of its own) keeps its designed
// size at any desktop text scale, while the body's text grows as the client's does.
TEST(TextDamping, AFramesLeadingViewKeepsItsDesignedTextSize) {
    AppTheme::loadFonts();
    AppTheme::instance().setBrightness(Brightness::light);
    auto* leading = new QWidget;
    auto* row = new QHBoxLayout(leading);
    row->setContentsMargins(0, 0, 0, 0);
    auto* plain = new QLabel(kCaps, leading);
    auto* bold = new QLabel(kCaps, leading);
    QFont boldFont = bold->font();
    setLogicalPixelSize(boldFont, 16);
    boldFont.setWeight(QFont::Bold);
    bold->setFont(boldFont);
    row->addWidget(plain);
    row->addWidget(bold);
    auto* body = new QLabel(kCaps);
    ScreenScaffold::Options options;
    options.title = kCaps;
    options.leading = leading;
    options.leadingWidth = 200;
    options.onBack = [] {};
    options.body = body;
    ScreenScaffold frame(options);
    frame.resize(600, 300);
    frame.show();
    test::drainEvents();
    ASSERT_NE(frame.leadingControl(), nullptr);

    QFont metropolis(QStringLiteral("Metropolis"));
    EXPECT_NEAR(inkHeight(plain), referenceInkHeight(metropolis, 14), 1) << "the leading text";
    EXPECT_NEAR(inkHeight(body),
                referenceInkHeight(
                    metropolis, static_cast<int>(std::lround(
                                    14 * accessibilityTextScale(systemTextScale(), kAppTextScaleDamping)))),
                1)
        << "the body";
    metropolis.setWeight(QFont::Bold);
    EXPECT_NEAR(inkHeight(bold), referenceInkHeight(metropolis, 16), 1) << "a leading label's own face";
}

// A field's text grows by its own weight of the desktop's text scale: fully by default, not at
// all at 0 (the search field), by that share in between.
TEST(TextDamping, AFieldsTextGrowsByItsTextScaleWeight) {
    AppTheme::loadFonts();
    AppTheme::instance().setBrightness(Brightness::light);
    const double scale = systemTextScale();
    const QFont metropolis(QStringLiteral("Metropolis"));
    const auto expected = [&](double pixels, double weight) {
        return referenceInkHeight(
            metropolis, static_cast<int>(std::lround(pixels * accessibilityTextScale(scale, weight))));
    };
    const auto shownField = [](OrvoTextField* field) {
        field->setPlainText(kCaps);
        field->setFrameShape(QFrame::NoFrame);
        field->setCursorWidth(0); // only the text's ink
        field->resize(400, 80);
        field->show();
        test::drainEvents();
        return inkHeight(field->viewport());
    };
    struct Case {
        std::optional<double> weight;
        double expectedWeight;
    };
    for (const Case& c : {Case{std::nullopt, 1.0}, Case{0.5, 0.5}, Case{0.0, 0.0}}) {
        OrvoTextField field;
        if (c.weight) {
            field.setTextScaleWeight(*c.weight);
        }
        EXPECT_DOUBLE_EQ(field.textScaleWeight(), c.expectedWeight);
        field.setTextFont(metropolis, 16);
        EXPECT_NEAR(shownField(&field), expected(16, c.expectedWeight), 1) << c.expectedWeight;
    }
    {
        OrvoTextField field;
        EXPECT_NEAR(shownField(&field), expected(14, 1.0), 1) << "the default input text";
    }

    SearchToolbar search;
    EXPECT_DOUBLE_EQ(search.field()->textScaleWeight(), 0.0);
    search.field()->setPlainText(kCaps);
    search.field()->setCursorWidth(0);
    search.resize(400, 56);
    search.show();
    test::drainEvents();
    EXPECT_NEAR(inkHeight(search.field()->viewport()), expected(17, 0), 1) << "search field";

    RegularTextInput input;
    input.field()->setPlainText(kCaps);
    input.field()->setCursorWidth(0);
    input.resize(400, 80);
    input.show();
    test::drainEvents();
    EXPECT_NEAR(inkHeight(input.field()->viewport()), expected(currentTheme().textTheme.input.size, 1), 1)
        << "form input";
}

// The quick-message and call sheets' option rows set their lines 1.2 times the drawn text size
// apart: a one-line label sits in a box that high, a long one wraps onto lines that far apart.
TEST(TextDamping, OptionRowLinesAreOnePointTwoTimesTheTextSize) {
    AppTheme::loadFonts();
    AppTheme::instance().setBrightness(Brightness::light);
    const double scale = systemTextScale();
    const double drawn = 20 * accessibilityTextScale(scale, kAppTextScaleDamping);

    test::NavigatorWindow w(QSize(1000, 800));
    auto quick = test::start(showQuickMessageSheet(*w.navigator, true));
    test::drainEvents();
    auto* sheet = qobject_cast<ActionSheet*>(w.navigator->top()->content());
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->rows().size(), 2);
    for (QPushButton* row : sheet->rows()) {
        const QList<QRectF> lines = actionSheetRowLines(row);
        ASSERT_EQ(lines.size(), 1) << row->text().toStdString();
        EXPECT_NEAR(lines[0].height(), 1.2 * drawn, 0.05);
        EXPECT_NEAR(lines[0].center().y(), row->height() / 2.0, 0.5) << "centred in the row";
    }
    EXPECT_TRUE(actionSheetRowLines(sheet->cancelButton()).isEmpty()) << "the cancel row is plain";
    test::clickAt(sheet->rows()[0]);
    ASSERT_TRUE(test::waitUntil([&] { return quick->done; }));
    EXPECT_EQ(*quick->value, QuickMessageActions::edit);

    // A label too long for one line: the drawn lines' tops lie 1.2 × the text size apart.
    ActionSheetRow row{QStringLiteral("HHH HHH HHH HHH HHH HHH HHH HHH HHH HHH"), 1};
    row.lineHeight = 1.2;
    ActionSheetSpec spec;
    spec.rows << row;
    ActionSheet wrapped(spec);
    wrapped.resize(200, wrapped.heightForWidth(200));
    wrapped.show();
    test::drainEvents();
    QPushButton* long_ = wrapped.rows()[0];
    const QList<QRectF> lines = actionSheetRowLines(long_);
    ASSERT_GE(lines.size(), 3) << long_->width() << " " << wrapped.width();
    EXPECT_GE(long_->height(), static_cast<int>(lines.size() * 1.2 * drawn));
    const QImage shot = shotOverWhite(long_);
    QList<int> bandTops;
    int previous = -2;
    for (const int y : inkRows(shot)) {
        if (y < 2) {
            continue; // the row's top border
        }
        if (y != previous + 1) {
            bandTops << y;
        }
        previous = y;
    }
    ASSERT_EQ(bandTops.size(), lines.size()) << "one band of ink per line";
    for (int i = 1; i < bandTops.size(); ++i) {
        EXPECT_NEAR(bandTops[i] - bandTops[i - 1], 1.2 * drawn, 1.0) << i;
    }
}

} // namespace orvo

namespace orvo {

// The contacts filter bar is 40 high and the cloud uploads' pill 32: their texts keep the
// designed size at any desktop text scale.
TEST(TextDamping, FilterBarAndCloudUploadsPillTextsKeepTheirDesignedSize) {
    AppTheme::loadFonts();
    AppTheme::instance().setBrightness(Brightness::light);
    QFont bold(QStringLiteral("Metropolis"));
    bold.setBold(true);

    for (const auto& [filter, size] :
         {std::pair{QStringLiteral("all_contacts"), 16}, std::pair{QStringLiteral("oncall_groups"), 17}}) {
        SearchContactsFilterBar bar(filter);
        const QList<QLabel*> labels = bar.findChildren<QLabel*>();
        ASSERT_FALSE(labels.isEmpty()) << filter.toStdString();
        QLabel caps(kCaps);
        caps.setFont(labels.first()->font());
        caps.setAutoFillBackground(true);
        caps.adjustSize();
        EXPECT_NEAR(inkHeight(&caps), referenceInkHeight(bold, size), 1) << filter.toStdString();
    }

    // The tag's text, black on grey, left of its close mark.
    auto* tag = new FilterTag(kCaps);
    tag->resize(tag->sizeHint());
    const QImage shot = shotOverWhite(tag);
    int first = -1;
    int last = -1;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width() - 28; ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() + c.green() + c.blue() < 300) {
                first = first < 0 ? y : first;
                last = y;
                break;
            }
        }
    }
    delete tag;
    QFont regular17(QStringLiteral("Metropolis"));
    EXPECT_NEAR(last - first + 1, referenceInkHeight(regular17, 17), 1) << "filter tag";

    CloudUploadsSource source(CloudUploadCounts{1, 0});
    CloudFilesPopup popup(source, new QWidget);
    QFont regular(QStringLiteral("Metropolis"));
    for (const int weight : {400, 600}) {
        QLabel caps(kCaps);
        caps.setFont(popup.pill()->textFont(weight));
        caps.setAutoFillBackground(true);
        caps.adjustSize();
        regular.setWeight(static_cast<QFont::Weight>(weight));
        EXPECT_NEAR(inkHeight(&caps), referenceInkHeight(regular, 16), 1) << "pill text at " << weight;
    }
}

// The search bar's gaps are pixels, not the style's spacing (which grows with the desktop's
// text): the text 8 px from the magnifier and from the clear mark, an 18 px clear mark, and the
// filter button 8 px right of the field box.
TEST(TextDamping, TheSearchBarsGapsKeepTheirPixels) {
    SearchToolbar bar;
    bar.resize(400, 38);
    auto* button = new QToolButton;
    bar.setFilterButton(button, false);
    bar.show();
    bar.setText(QStringLiteral("x"));
    test::drainEvents();
    ASSERT_TRUE(bar.clearControl()->isVisible());
    const auto in = [&](const QWidget* w) { return QRect(w->mapTo(&bar, QPoint()), w->size()); };
    const QRect mark = in(bar.findChild<QWidget*>(QStringLiteral("searchMark")));
    const QRect box = in(bar.findChild<QWidget*>(QStringLiteral("searchBox")));
    const QRect field = in(bar.field());
    const QRect clear = in(bar.clearControl());
    const int margin = static_cast<int>(bar.field()->document()->documentMargin());
    EXPECT_EQ(field.left() + margin - (mark.right() + 1), 8) << "magnifier to text";
    EXPECT_EQ(clear.left() - (field.right() + 1 - margin), 8) << "text to clear mark";
    EXPECT_EQ(clear.size(), QSize(18, 18));
    EXPECT_EQ(in(button).left() - (box.right() + 1), 8) << "field box to filter button";
}

// The app bar's count badge keeps its designed 10 px text, so "999+" fits its 16 px pill at any
// desktop text scale: the pill is as wide as that text and its padding.
TEST(TextDamping, TheAppBarCountBadgeKeepsItsDesignedSize) {
    AppTheme::loadFonts();
    AppTheme::instance().setBrightness(Brightness::light);
    CountIconButton button(QStringLiteral("notification_important"), QStringLiteral("x"));
    button.setCount(1000);
    button.resize(button.sizeHint());
    const QImage shot = shotOverWhite(&button);
    const QColor red = QColor::fromRgba(0xFFED4B44);
    // Across the pill's middle, from its first red pixel to its last (the text lies between).
    const int row = static_cast<int>(11 * shot.devicePixelRatio());
    int first = -1;
    int last = -1;
    for (int x = 0; x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, row);
        if (std::abs(c.red() - red.red()) + std::abs(c.green() - red.green()) +
                std::abs(c.blue() - red.blue()) <
            60) {
            first = first < 0 ? x : first;
            last = x;
        }
    }
    ASSERT_GE(first, 0) << "no badge drawn";
    QFont designed = button.font();
    designed.setPixelSize(10);
    designed.setWeight(QFont::DemiBold);
    const int expected = std::max(16, QFontMetrics(designed).horizontalAdvance(QStringLiteral("999+")) + 8);
    EXPECT_NEAR((last - first + 1) / shot.devicePixelRatio(), expected, 2);
}

// The cloud-store sheet's "default" pill grows with the desktop's text scale by the application's
// share, as the row's label beside it does, not by the whole desktop factor.
TEST(TextDamping, TheDefaultPillOfTheCloudStoreSheetGrowsLikeItsLabel) {
    AppTheme::loadFonts();
    AppTheme::instance().setBrightness(Brightness::light);
    PellaryActionSheetItem item(QStringLiteral("North wing (11)"), true, {});
    item.ensurePolished();
    item.defaultControl()->ensurePolished();
    QLabel caps(kCaps);
    caps.setFont(item.defaultControl()->font());
    caps.setAutoFillBackground(true);
    caps.adjustSize();
    const int pixels =
        static_cast<int>(std::lround(15 * accessibilityTextScale(systemTextScale(), kAppTextScaleDamping)));
    EXPECT_NEAR(inkHeight(&caps), referenceInkHeight(item.defaultControl()->font(), pixels), 1);
}

} // namespace orvo
