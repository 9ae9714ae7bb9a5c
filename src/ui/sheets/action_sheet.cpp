/*
 * Builds a sheet of pressable rows with an optional header and cancel button, and shows it as a
 * popup route that yields the chosen row's value. makeRow turns each row description into a button
 * whose form depends on the fields set. The showActionSheet overloads all lead to the one taking a
 * factory, which pushes the route, binds it to the sheet and waits for its result. A press reaches
 * answer, which removes that route with the row's value, unless the row brings its own handler.
 */
#include "ui/sheets/action_sheet.h"

#include "ui/layout/adaptive_box.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/color_extension.h"
#include "ui/widgets/centred_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvo {
namespace {

constexpr int kToolkitMaxWidth = 600;

// The row's own style sheet reaches its labels and would paint them in its text colour, whatever
// their palette says: each label names its colour the same way.
void paintLabel(QLabel* label, const QColor& color) {
    label->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: transparent; }").arg(styleSheetColor(color)));
}

} // namespace

QFont actionSheetRowFont(const ActionSheetRow& row, double systemScale) {
    QFont font(QStringLiteral("Metropolis"));
    font.setPointSizeF(pointsFromLogicalPixels(row.pixelSize, systemScale,
                                               row.textScaleDamping.value_or(kAppTextScaleDamping)));
    // A default row is drawn at 700 whatever weight it asks for.
    font.setWeight(static_cast<QFont::Weight>(row.isDefault ? 700 : row.weight));
    if (row.letterSpacing != 0) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, row.letterSpacing);
    }
    return font;
}

namespace {

// These repeat the 8px 12px padding of makeRow's style sheet, because SpacedTextRow breaks and
// places its text itself; the two must change together.
constexpr int kRowPaddingX = 12;
constexpr int kRowPaddingY = 8;

// A plain row whose label wraps, its lines a set multiple of the drawn text size apart, the
// glyphs centred in each line's box and the block centred in the row.
class SpacedTextRow : public QPushButton {
public:
    SpacedTextRow(double lineHeight, QColor color, QWidget* parent)
        : QPushButton(parent)
        , m_lineHeight(lineHeight)
        , m_color(std::move(color)) {
        // It may be narrower than its text, which then wraps.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    // With a line pitch of 21 and a minimum height of 56, one line needs 21 + 16 = 37 and the row
    // stays at 56, while two lines need 42 + 16 = 58 and it grows.
    int heightForWidth(int width) const override {
        const int lines = static_cast<int>(layoutLines(width - 2 * kRowPaddingX).size());
        return std::max(minimumHeight(), static_cast<int>(std::ceil(lines * linePitch())) + 2 * kRowPaddingY);
    }
    QSize sizeHint() const override {
        // Only the width of the button's own hint is used; its height knows nothing of the wrapped
        // lines.
        const QSize base = QPushButton::sizeHint();
        return {base.width(), heightForWidth(base.width())};
    }
    // The label wraps, so the row can be narrower than its text.
    QSize minimumSizeHint() const override { return {2 * kRowPaddingX + 1, heightForWidth(width())}; }

    // The line boxes as drawn at the row's current width.
    QList<QRectF> lineBoxes() const {
        QList<QRectF> boxes;
        const auto lines = layoutLines(width() - 2 * kRowPaddingX);
        const double pitch = linePitch();
        // Centres the block of lines: one line of pitch 21 in a row 56 high starts at 17.5.
        double top = (height() - lines.size() * pitch) / 2;
        for (const auto& line : lines) {
            boxes << QRectF((width() - line.second) / 2, top, line.second, pitch);
            top += pitch;
        }
        return boxes;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        // With its text cleared, the style draws only the background, border and pressed state;
        // otherwise the label would appear twice.
        option.text.clear();
        painter.drawControl(QStyle::CE_PushButton, option);
        painter.setFont(font());
        painter.setPen(m_color);
        const QFontMetricsF metrics(font());
        // lineBoxes breaks the text at this same width, so index i means the same line in both
        // lists.
        const auto lines = layoutLines(width() - 2 * kRowPaddingX);
        const QList<QRectF> boxes = lineBoxes();
        for (int i = 0; i < boxes.size(); ++i) {
            // The line's leading splits evenly above and below its glyphs.
            const double baseline = boxes[i].top() +
                                    (boxes[i].height() - metrics.ascent() - metrics.descent()) / 2 +
                                    metrics.ascent();
            // The point given is the left end of the baseline. With pitch 21, ascent 14 and
            // descent 4, 1.5 of leading lies above the glyphs and the baseline is 15.5 below the
            // box's top.
            painter.drawText(QPointF(boxes[i].left(), baseline), lines[i].first);
        }
    }

private:
    double linePitch() const {
        // Points to pixels: 11.25 pt at 96 dpi is 15 pixels, and a line height of 1.4 makes the
        // pitch 21. The font must be sized in points, as actionSheetRowFont does; one sized in
        // pixels reports -1 here.
        const double pixels = font().pointSizeF() * logicalDpiY() / 72.0;
        return m_lineHeight * pixels;
    }

    // The label broken at words to `width`: each line's text and its drawn width.
    QList<std::pair<QString, double>> layoutLines(int width) const {
        QList<std::pair<QString, double>> lines;
        QTextLayout layout(text(), font());
        QTextOption wrap(Qt::AlignHCenter);
        // Breaks at words, but splits a word that is wider than the row by itself.
        wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(wrap);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Each line needs its width before the next is created, since that fixes where the
            // next begins. The floor of 1 covers a row narrower than its padding.
            line.setLineWidth(std::max(1, width));
            lines << std::pair{text().mid(line.textStart(), line.textLength()).trimmed(),
                               line.naturalTextWidth()};
        }
        layout.endLayout();
        return lines;
    }

    double m_lineHeight;
    QColor m_color;
};

void withLetterSpacing(QLabel* label, double spacing) {
    if (spacing != 0) {
        QFont font = label->font();
        font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
        label->setFont(font);
    }
}

// A one-line label's box at least `lineHeight` times its drawn text size, its glyphs centred
// in it, as the leading splits evenly above and below them.
void withLineBox(QLabel* label, std::optional<double> lineHeight) {
    if (!lineHeight) {
        return;
    }
    const QFont& font = label->font();
    // A font sized in points reports a pixel size of -1 and is converted instead. Rounding up
    // keeps the whole box: 13 pixels at 1.5 is 19.5, so the minimum height is 20.
    const double pixels =
        font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * label->logicalDpiY() / 72.0;
    label->setMinimumHeight(static_cast<int>(std::ceil(*lineHeight * pixels)));
}

// An icon puts the texts beside it, a subtitle alone gives two stacked labels, and otherwise the
// button shows its own text, wrapped and spaced when lineHeight is set. The forms with labels
// leave the button's text empty, so they give it an accessible name.
QPushButton* makeRow(const ActionSheetRow& row, QWidget* parent) {
    const QColor color =
        row.color.value_or(QColor::fromRgba(row.isDestructive ? kActionSheetRed : kActionSheetBlue));
    const bool spaced = row.lineHeight && !row.icon && !row.subtitle;
    QPushButton* button =
        spaced ? new SpacedTextRow(*row.lineHeight, color, parent) : new QPushButton(parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(row.subtitle ? 64 : 56);
    // The ActionSheet constructor searches this text for the border and background rules, so their
    // wording and spacing matter there.
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; border-top: 1px solid rgba(60,60,67,0.29);"
                       " background: transparent; color: %1; padding: 8px 12px; }"
                       " QPushButton:pressed { background: rgba(0,0,0,0.08); }")
            .arg(styleSheetColor(color)));
    button->setFont(actionSheetRowFont(row, systemTextScale()));
    if (row.icon) {
        // Icon, then title over subtitle, from the start.
        auto* layout = new QHBoxLayout(button);
        layout->setContentsMargins(12, 8, 12, 8);
        layout->setSpacing(16);
        auto* icon = new QLabel(button);
        icon->setObjectName(QStringLiteral("sheetRowIcon"));
        AppIcons::apply(icon, *row.icon, 35);
        QPalette palette = icon->palette();
        palette.setColor(QPalette::WindowText, color);
        icon->setPalette(palette);
        paintLabel(icon, color);
        icon->setFixedSize(40, 36);
        icon->setAlignment(Qt::AlignCenter);
        layout->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* title = centredPlainLabel(row.label, row.pixelSize, row.weight, color, button);
        title->setObjectName(QStringLiteral("sheetRowTitle"));
        withLetterSpacing(title, row.letterSpacing);
        withLineBox(title, row.lineHeight);
        title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        paintLabel(title, color);
        texts->addWidget(title);
        if (row.subtitle) {
            const QColor subtitleColor = row.subtitleColor.value_or(QColor::fromRgba(0xFF8F8F8F));
            auto* subtitle = centredPlainLabel(*row.subtitle, 13, 400, subtitleColor, button);
            subtitle->setObjectName(QStringLiteral("sheetRowSubtitle"));
            withLetterSpacing(subtitle, row.subtitleLetterSpacing);
            withLineBox(subtitle, row.subtitleLineHeight);
            paintLabel(subtitle, subtitleColor);
            subtitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            texts->addWidget(subtitle);
            // Labels let the mouse through, so a press on them lands on the button beneath.
            subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        layout->addLayout(texts, 1);
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        button->setAccessibleName(row.label);
    } else if (row.subtitle) {
        // Title over subtitle, both as plain text.
        auto* layout = new QVBoxLayout(button);
        layout->setContentsMargins(12, 8, 12, 8);
        layout->setSpacing(2);
        // Sizes and weights are fixed in this form; the row's pixelSize, weight and subtitleColor
        // reach the labels only beside an icon.
        auto* title = centredPlainLabel(row.label, 17, 600, color, button);
        auto* subtitle = centredPlainLabel(*row.subtitle, 13, 400, QColor::fromRgba(0xFF8F8F8F), button);
        paintLabel(title, color);
        paintLabel(subtitle, QColor::fromRgba(0xFF8F8F8F));
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(title);
        layout->addWidget(subtitle);
        button->setAccessibleName(row.label);
    } else {
        button->setText(row.label);
    }
    // Makes the row's data readable from the button itself; the click handlers do not depend on
    // these properties but capture their own value.
    button->setProperty("sheetValue", row.value);
    button->setProperty("sheetDefault", row.isDefault);
    button->setProperty("sheetDestructive", row.isDestructive);
    button->setProperty("sheetColor", color);
    return button;
}

} // namespace

// The cast fails for a null pointer or a row of another form, and the list is then empty.
QList<QRectF> actionSheetRowLines(const QPushButton* row) {
    const auto* spaced = dynamic_cast<const SpacedTextRow*>(row);
    return spaced != nullptr ? spaced->lineBoxes() : QList<QRectF>{};
}

ActionSheet::ActionSheet(const ActionSheetSpec& spec, QWidget* parent)
    : QFrame(parent) {
    // The theme is read once, so a sheet that is already built keeps its colours when the theme
    // changes.
    const bool dark = currentTheme().isDark();
    // Opaque: without the toolkit's blur behind it, a see-through group lets the page's texts and
    // dividers show across its rows.
    const QString groupColour = dark ? QStringLiteral("#FF1C1C1E") : QStringLiteral("#FFF9F9F9");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(8);
    auto* group = new QFrame(this);
    group->setObjectName(QStringLiteral("sheetGroup"));
    group->setStyleSheet(
        QStringLiteral("#sheetGroup { background: %1; border-radius: 14px; }").arg(groupColour));
    // The header goes into this column first and addRow appends to its end, so rows added later
    // still come below the title and message.
    m_column = new QVBoxLayout(group);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    if (spec.title || spec.message) {
        auto* header = new QVBoxLayout();
        header->setContentsMargins(16, 12, 16, 12);
        header->setSpacing(4);
        if (spec.title) {
            m_title =
                centredPlainLabel(*spec.title, spec.titlePixelSize, spec.titleWeight, spec.titleColor, group);
            if (spec.titleFamily) {
                QFont font = m_title->font();
                font.setFamily(*spec.titleFamily);
                m_title->setFont(font);
            }
            header->addWidget(m_title);
        }
        if (spec.message) {
            m_message = centredPlainLabel(*spec.message, 13, 400, QColor::fromRgba(0xFF8F8F8F), group);
            header->addWidget(m_message);
        }
        m_column->addLayout(header);
    }
    for (const ActionSheetRow& row : spec.rows) {
        addRow(row);
    }
    outer->addWidget(group);
    if (spec.cancel) {
        // The cancel button sits outside the group and is not in m_rows, so clearRows leaves it in
        // place.
        m_cancel = makeRow(*spec.cancel, this);
        // Swaps the divider for a rounded box of its own. replace() matches the text literally and
        // changes nothing if makeRow's style sheet is worded differently.
        m_cancel->setStyleSheet(m_cancel->styleSheet().replace(
            QStringLiteral("border-top: 1px solid rgba(60,60,67,0.29); background: transparent;"),
            QStringLiteral("background: %1; border-radius: 14px;")
                .arg(dark ? QStringLiteral("#FF2C2C2E") : QStringLiteral("#FFFFFFFF"))));
        // Copied because spec is only a reference, while the handler lives as long as the button.
        const QVariant value = spec.cancel->value;
        connect(m_cancel, &QPushButton::clicked, this, [this, value] { answer(value); });
        outer->addWidget(m_cancel);
    }
}

QPushButton* ActionSheet::addRow(const ActionSheetRow& row) {
    QPushButton* button = makeRow(row, this);
    // A row with its own handler does not answer the sheet: closing it, if wanted, is up to that
    // handler.
    if (row.onPressed) {
        connect(button, &QPushButton::clicked, this, row.onPressed);
    } else {
        const QVariant value = row.value;
        connect(button, &QPushButton::clicked, this, [this, value] { answer(value); });
    }
    m_column->addWidget(button);
    m_rows << button;
    return button;
}

void ActionSheet::clearRows() {
    for (QPushButton* row : std::as_const(m_rows)) {
        m_column->removeWidget(row);
        // Hidden at once because deleteLater waits for the event loop; that wait also lets a row's
        // click handler clear the rows and still return through its own button.
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
}

void ActionSheet::answer(const QVariant& value) {
    // Does nothing once the route is gone or no longer active, so a second press cannot answer
    // twice. The locked pointer keeps the route alive during its removal.
    if (RoutePtr route = m_route.lock(); route && route->isActive()) {
        if (Navigator* navigator = Navigator::of(this)) {
            navigator->removeRoute(route, value);
        }
    }
}

QRect actionSheetGeometry(QSize window, int width, const QWidget* sheet) {
    // Leaves a margin of 8 on each side, and the final shift turns the inner area's coordinates
    // into the window's. A window 400 wide with width 0 gives min(600, 384) = 384; a positive
    // width is taken as it is.
    const QSize available(window.width() - 16, window.height() - 16);
    const int w = width > 0 ? width : std::min(kToolkitMaxWidth, available.width());
    QRect box = AdaptiveBox{w, Qt::AlignBottom | Qt::AlignHCenter}.place(available, sheet);
    return box.translated(8, 8);
}

Task<QVariant> showActionSheet(Navigator& navigator, ActionSheet* sheet, int width, RouteSettings settings) {
    // Wraps the ready sheet in a factory, so that both ways of showing a sheet share one path.
    QVariant value = co_await showActionSheet(
        navigator, std::function<ActionSheet*()>([sheet] { return sheet; }), width, std::move(settings));
    co_return value;
}

Task<QVariant> showActionSheet(Navigator& navigator, std::function<ActionSheet*()> sheet, int width,
                               RouteSettings settings) {
    // Turns null by itself if the sheet is deleted, so the checks below do not touch a dead
    // widget.
    QPointer<ActionSheet> guard;
    RoutePtr route = navigator.push(
        std::move(settings),
        [&]() -> QWidget* {
            guard = sheet();
            return guard.data();
        },
        RouteKind::popup,
        [&guard, width](Route& r) {
            r.barrierDismissible = true;
            r.barrierColor = QColor(0, 0, 0, 102);
            // The callback runs at later layouts and keeps its own copy of guard, taken when this
            // setup runs; the sheet must have been built by then.
            r.contentGeometry = [guard, width](QSize window) {
                return actionSheetGeometry(window, width, guard);
            };
        });
    // Without a route there is nothing to wait for, and the caller gets an invalid QVariant.
    if (!route) {
        co_return QVariant();
    }
    // Binds only if the sheet still exists and really is this route's content; until it is bound,
    // answer has no route to remove.
    if (guard && route->content() == guard.data()) {
        guard->bindRoute(route);
    }
    // The local route pointer keeps the route, and with it the awaited result, alive while this
    // coroutine is suspended.
    QVariant value = co_await route->result;
    co_return value;
}

Task<QVariant> showActionSheet(Navigator& navigator, const ActionSheetSpec& spec) {
    // A coroutine does not copy what its reference parameters refer to, so spec must stay alive
    // until the factory has built the sheet from it.
    QVariant value = co_await showActionSheet(
        navigator, std::function<ActionSheet*()>([&spec] { return new ActionSheet(spec); }), spec.width,
        spec.settings);
    co_return value;
}

} // namespace orvo
