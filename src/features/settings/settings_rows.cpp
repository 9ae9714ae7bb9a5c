/*
 * Provides the building blocks of the settings pages: rows, captions, values, icon buttons, a
 * spinner, a themed background and the scrolling column that holds them. Rows and captions show
 * their text through a label that does its own line breaking, and its measuring and painting share
 * one helper so that height and drawn lines agree. Widgets that use theme colours refresh when
 * AppTheme reports a change. Taps run a copy of the stored callback, since the callback may
 * destroy the widget it came from.
 */
#include "features/settings/settings_rows.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTextLayout>
#include <QTextOption>
#include <QVBoxLayout>

namespace orvo {

namespace {

// Icons are drawn at 20 pixels and centred in this 24 pixel slot, so titles of rows with icons
// start at the same x.
constexpr int kIconSlot = 24;
constexpr double kSettingsRowTextDamping = 0.5;
constexpr int kSelectedBar = 3;

QColor bodyColor() {
    return currentTheme().scheme.onSurface;
}

} // namespace

SettingsTwoLineLabel::SettingsTwoLineLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

// Breaks the text with QTextLayout and stops after two lines. Empty text or a width of zero or
// less gives no lines, which callers must allow for.
QStringList SettingsTwoLineLabel::linesFor(int width) const {
    constexpr int kMaxLines = 2;
    const QString full = text();
    QStringList lines;
    if (full.isEmpty() || width <= 0) {
        return lines;
    }
    QTextLayout layout(full, font());
    QTextOption option;
    // Prefers breaks between words but splits a word that is wider than the line, so a long
    // unbroken string still wraps.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int end = 0;
    while (lines.size() < kMaxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // The width must be set before the line's start and length are read, since it decides how
        // much text the line takes.
        line.setLineWidth(width);
        lines << full.mid(line.textStart(), line.textLength()).trimmed();
        // Remembers how far the text has been consumed; an end short of the full size means some
        // text did not fit.
        end = line.textStart() + line.textLength();
    }
    layout.endLayout();
    if (end < full.size() && !lines.isEmpty()) {
        // More than fits: the last line takes the rest, cut with an ellipsis.
        const int lastStart = end - int(lines.back().size());
        const QString rest = full.mid(std::max(0, lastStart)).simplified();
        lines.back() = fontMetrics().elidedText(rest, Qt::ElideRight, width);
    }
    return lines;
}

int SettingsTwoLineLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // Counts at least one line, so an empty label keeps the height of a line. With a line spacing
    // of 17 and no margins, one line or none gives 17 and two give 34.
    const auto count = std::max<qsizetype>(1, linesFor(width - m.left() - m.right()).size());
    return int(count) * fontMetrics().lineSpacing() + m.top() + m.bottom();
}

QSize SettingsTwoLineLabel::sizeHint() const {
    const QSize hint = QLabel::sizeHint();
    // Takes the height from the capped line count instead of QLabel's own hint, which would
    // reserve room for every wrapped line.
    return {hint.width(), std::max(minimumHeight(), heightForWidth(hint.width()))};
}

QSize SettingsTwoLineLabel::minimumSizeHint() const {
    // About four characters wide, so a layout can squeeze the label and let it wrap or elide
    // rather than widen the row.
    return {fontMetrics().averageCharWidth() * 4, std::max(minimumHeight(), fontMetrics().lineSpacing())};
}

void SettingsTwoLineLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QRect area = contentsRect();
    const QStringList lines = linesFor(area.width());
    const int lineHeight = fontMetrics().lineSpacing();
    // Centres the block of lines vertically: two lines of 17 in a height of 40 start 3 pixels
    // down. The max keeps the first line at the top when the block is taller than the area.
    int y = area.top() + std::max(0, (area.height() - int(lines.size()) * lineHeight) / 2);
    for (const QString& line : lines) {
        painter.drawText(QRect(area.left(), y, area.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         line);
        y += lineHeight;
    }
}

SettingsListItem::SettingsListItem(Options options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options)) {
    setObjectName(QStringLiteral("SettingsListItem"));
    setCursor(Qt::PointingHandCursor);
    // The row's texts grow by half of the desktop's larger text.
    QFont rowFont = font();
    setLogicalPixelSize(rowFont, 14, kSettingsRowTextDamping);
    // Set before the children are created so they inherit it, and the title's height limit below
    // is measured with the row's font.
    setFont(rowFont);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(4);
    m_row = new QHBoxLayout;
    m_row->setSpacing(12);
    column->addLayout(m_row);
    if (m_options.icon) {
        m_icon = new QLabel(this);
        // The slot is at least as tall as the row's minimum height, which keeps the icon centred
        // beside a one-line title.
        m_icon->setFixedSize(kIconSlot, std::max(kIconSlot, m_options.minHeight));
        m_icon->setAlignment(Qt::AlignCenter);
        m_row->addWidget(m_icon);
    }
    m_title = new SettingsTwoLineLabel(m_options.title, this);
    m_title->setObjectName(QStringLiteral("settingsItemTitle"));
    m_title->setMinimumHeight(m_options.minHeight);
    // Allows two lines plus 2 pixels: a line spacing of 17 gives 36. A larger minHeight wins, so
    // the maximum never falls below the minimum.
    m_title->setMaximumHeight(std::max(m_options.minHeight, m_title->fontMetrics().lineSpacing() * 2 + 2));
    m_title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_row->addWidget(m_title, 1);
    // A trailing control takes precedence: the chevron is made only when no control was given.
    if (m_options.trailing != nullptr) {
        m_options.trailing->setParent(this);
        m_row->addWidget(m_options.trailing, 0, Qt::AlignVCenter);
    } else if (m_options.chevron) {
        m_chevron = new QLabel(this);
        m_row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    }
    if (m_options.bottom != nullptr) {
        m_options.bottom->setParent(this);
        column->addWidget(m_options.bottom);
    }
    // Runs once the title, icon and chevron exist, as it fills in their colours and pixmaps.
    refreshLook();
    connect(&AppTheme::instance(), &AppTheme::changed, this, &SettingsListItem::refreshLook);
}

// Repaints the title and icon in the row's own colour if one was given, which then stays the same
// across themes; otherwise the colour is read again from the current theme. The chevron uses the
// hint colour either way.
void SettingsListItem::refreshLook() {
    const QColor color = m_options.color.value_or(bodyColor());
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, color);
    m_title->setPalette(palette);
    if (m_icon != nullptr && m_options.icon) {
        m_icon->setPixmap(AppIcons::pixmap(*m_options.icon, 20, color, devicePixelRatioF()));
    }
    if (m_chevron != nullptr) {
        m_chevron->setPixmap(
            AppIcons::pixmap(MaterialIcon::chevronRight, 20, currentTheme().hintColor, devicePixelRatioF()));
    }
    update();
}

void SettingsListItem::setSelected(bool selected) {
    if (m_options.selected != selected) {
        m_options.selected = selected;
        update();
    }
}

void SettingsListItem::setTrailing(QWidget* trailing) {
    // Deleting the old control also takes it out of the row's layout, so pointers to it held
    // elsewhere become invalid here.
    delete m_options.trailing;
    m_options.trailing = trailing;
    if (trailing != nullptr) {
        trailing->setParent(this);
        m_row->addWidget(trailing, 0, Qt::AlignVCenter);
        // setParent() hides a widget, so a control added to a row already on screen has to be
        // shown explicitly.
        trailing->show();
    }
}

void SettingsListItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const AppThemeData& theme = currentTheme();
    // The tint and the bar are painted under the children, so the title and icon stay readable on
    // a selected row.
    if (m_options.selected) {
        QColor tint = theme.primaryColor;
        tint.setAlphaF(0.12);
        painter.fillRect(rect(), tint);
        painter.fillRect(QRect(0, 0, kSelectedBar, height()), theme.primaryColor);
    }
    if (m_options.divider) {
        painter.fillRect(QRect(0, height() - 1, width(), 1), theme.divider);
    }
}

void SettingsListItem::mousePressEvent(QMouseEvent* event) {
    // Only a left press arms the row; pressing another button clears the flag.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void SettingsListItem::mouseReleaseEvent(QMouseEvent* event) {
    // A tap needs the left button pressed and released within the row, so dragging off before
    // letting go cancels it.
    const bool tapped = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->pos());
    m_pressed = false;
    event->accept();
    if (tapped && m_options.onTap) {
        // The action may close the page this row is on.
        const std::function<void()> action = m_options.onTap;
        // The row may be deleted during this call, so no member may be used after it.
        action();
    }
}

SettingsListItemValue::SettingsListItemValue(const QString& value, QWidget* parent,
                                             std::optional<ThemeColor> color, bool bold)
    : QWidget(parent) {
    setObjectName(QStringLiteral("SettingsListItemValue"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(value, this);
    m_label->setTextFormat(Qt::PlainText);
    QFont font = m_label->font();
    font.setBold(bold);
    m_label->setFont(font);
    // Captures the optional colour itself, not a resolved value, so now() gives the shade of the
    // theme in force on each run. Connecting with this as context ends the connection with the
    // widget.
    const auto paint = [label = m_label, color] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color ? color->now() : currentTheme().hintColor);
        label->setPalette(palette);
    };
    paint();
    connect(&AppTheme::instance(), &AppTheme::changed, this, paint);
    row->addWidget(m_label);
}

QString SettingsListItemValue::text() const {
    return m_label->text();
}

SettingsListSection::SettingsListSection(const QString& title, bool isFirst, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("SettingsListSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, isFirst ? 8 : 24, 12, 4);
    m_label = new SettingsTwoLineLabel(title, this);
    QFont font = m_label->font();
    font.setBold(true);
    m_label->setFont(font);
    // Measured after the bold font is set, as the limit of two lines depends on that font's line
    // spacing.
    m_label->setMaximumHeight(m_label->fontMetrics().lineSpacing() * 2 + 2);
    const auto paint = [label = m_label] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, currentTheme().hintColor);
        label->setPalette(palette);
    };
    paint();
    connect(&AppTheme::instance(), &AppTheme::changed, this, paint);
    column->addWidget(m_label);
}

QString SettingsListSection::title() const {
    return m_label->text();
}

SettingsIconButton::SettingsIconButton(char16_t icon, const QString& caption, std::function<void()> onTap,
                                       std::optional<QColor> color, QWidget* parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("SettingsIconButton"));
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    auto* glyph = new QLabel(this);
    glyph->setAlignment(Qt::AlignCenter);
    followTheme(glyph, [glyph, icon, color](const AppThemeData& theme) {
        glyph->setPixmap(
            AppIcons::pixmap(icon, 40, color.value_or(theme.primaryColor), glyph->devicePixelRatioF()));
    });
    auto* text = new QLabel(caption, this);
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(glyph);
    column->addWidget(text);
}

void SettingsIconButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()) && m_onTap) {
        // Copied first because the callback may delete this button and the m_onTap stored in it.
        const std::function<void()> action = m_onTap;
        action();
    }
}

SettingsItemProgress::SettingsItemProgress(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("SettingsItemProgress"));
    setFixedSize(16, 16);
    // One 30 degree step every 50 ms makes a full turn in 12 steps, about 600 ms.
    startTimer(50);
}

void SettingsItemProgress::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(currentTheme().primaryColor, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start
    // turns the spinner clockwise. The span of 270 degrees leaves a quarter open.
    painter.drawArc(QRectF(2, 2, 12, 12), -m_angle * 16, 270 * 16);
}

void SettingsItemProgress::timerEvent(QTimerEvent*) {
    m_angle = (m_angle + 30) % 360;
    update();
}

SettingsSurface::SettingsSurface(QWidget* parent)
    : QWidget(parent) {
    connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
}

void SettingsSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), currentTheme().scaffoldBackground);
}

SettingsColumn::SettingsColumn(QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // The body follows the viewport's width, so with the horizontal bar off the rows wrap to the
    // space they get.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    // Rows go into the scrolled body's layout; the widget's own layout holds just the scroll area.
    m_column = new QVBoxLayout(body);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    scroll->setWidget(body);
    outer->addWidget(scroll);
}

void SettingsColumn::add(QWidget* widget) {
    m_column->addWidget(widget);
}

void SettingsColumn::addSpacing(int pixels) {
    m_column->addSpacing(pixels);
}

// Call this after the last row: the stretch takes the spare height and keeps the rows at the top,
// and a widget added later would land below it.
void SettingsColumn::finish() {
    m_column->addStretch(1);
}

} // namespace orvo
