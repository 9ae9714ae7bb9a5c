/*
 * Supplies the timer, reminder, button and log widgets of the visit path panels. Durations go
 * through splitVisitTimer, so the running timer and the log entries split and wrap time alike. The
 * timer, reminder and button widgets resolve their theme colours when they restyle or paint, which
 * lets them follow a theme change. VisitPathTimerToolbar combines a timer, two reminders and a
 * button; its owner fills it through configure(), and its width decides which reminder has room.
 * The log widgets take their content at construction, so other times need a new widget.
 */
#include "features/visit_path/widgets/visit_timer_widgets.h"

#include "features/visit_path/visit_path_reminder_cubit.h"
#include "foundation/time/clock.h"
#include "foundation/utils/date_time_util.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/widgets_utils.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWindow>

namespace orvo {
namespace {

// Pads to two digits but never cuts: 5 becomes 05, and a value of three digits would keep all
// three. splitVisitTimer keeps its values below 60, so its fields are two characters wide.
QString twoDigits(long long value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QString colorCss(const QColor& color) {
    return QStringLiteral("color: rgba(%1,%2,%3,%4);")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
}

// The pixmap is rendered for the parent's pixel ratio and stays sharp on dense screens. The label
// is fixed to the logical size, so a missing glyph would not shift the layout.
QLabel* iconLabel(char16_t icon, int size, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(AppIcons::pixmap(icon, size, color, parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

} // namespace

// Whole seconds are split by division and remainder: 3,725,000 ms are 3725 s, which give 1 hour,
// 62 % 60 = 2 minutes and 5 seconds, so 01, 02, 05. Hours wrap at a day, so 25 hours show as 01.
VisitTimerFields splitVisitTimer(std::chrono::milliseconds duration) {
    // Parts of a second are dropped, and a negative duration, as from an end that lies before its
    // start, counts as zero. Without the clamp the remainders would be negative and print a minus
    // sign.
    const long long totalSeconds = std::max<long long>(0, duration.count() / 1000);
    return VisitTimerFields{twoDigits((totalSeconds / 3600) % 24), twoDigits((totalSeconds / 60) % 60),
                            twoDigits(totalSeconds % 60)};
}

// The one-line form for places without digit cells, such as the elapsed time in a log entry;
// 3,725,000 ms give 01:02:05.
QString visitTimerText(std::chrono::milliseconds duration) {
    const VisitTimerFields fields = splitVisitTimer(duration);
    return fields.hours + QLatin1Char(':') + fields.minutes + QLatin1Char(':') + fields.seconds;
}

QFont visitPathFont(double size, int weight) {
    return appFont(QStringLiteral("Metropolis"), size, weight);
}

// Reads the theme at the time of the call. A widget that keeps the result has to ask again when
// the theme changes.
QColor visitHeadlineColor() {
    return currentTheme().textTheme.headline.color;
}

// --- VisitTimerDigit

VisitTimerDigit::VisitTimerDigit(QFont digitFont, QColor digitColor, QString label, QFont labelFont,
                                 QColor labelColor, bool compact, QWidget* parent)
    : QWidget(parent)
    , m_digitFont(std::move(digitFont))
    , m_digitColor(digitColor)
    , m_label(std::move(label))
    , m_labelFont(std::move(labelFont))
    , m_labelColor(labelColor)
    , m_compact(compact) {
    // The cell keeps the size from sizeHint(), so spare width in the row goes to the stretches
    // around the digits and not between them.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Equal values are dropped, so a tick that changes just the seconds does not repaint the cells for
// hours and minutes.
void VisitTimerDigit::setValue(const QString& value) {
    if (value == m_value) {
        return;
    }
    m_value = value;
    update();
}

void VisitTimerDigit::setStyle(QFont digitFont, QColor digitColor, QFont labelFont, QColor labelColor) {
    m_digitFont = std::move(digitFont);
    m_digitColor = digitColor;
    m_labelFont = std::move(labelFont);
    m_labelColor = labelColor;
    // sizeHint() is measured from the fonts, so a new style has to tell the layout as well as
    // repaint; otherwise larger digits would be cut off.
    updateGeometry();
    update();
}

// The width of a zero stands for every digit. Narrower digits such as 1 get the same space, so the
// time does not jitter as it counts.
int VisitTimerDigit::cellWidth() const {
    return WidgetsUtils::getTextSize(QStringLiteral("0"), m_digitFont).width();
}

// Two zero cells of 20 by 40 with a label of 50 by 18 need max(40, 50) = 50 by 58. In compact
// form, or without a label, the digits alone count, which gives 40 by 40.
QSize VisitTimerDigit::sizeHint() const {
    const QSize cell = WidgetsUtils::getTextSize(QStringLiteral("0"), m_digitFont);
    int width = cell.width() * static_cast<int>(m_value.size());
    int height = cell.height();
    if (!m_compact && !m_label.isEmpty()) {
        const QSize label = WidgetsUtils::getTextSize(m_label, m_labelFont);
        width = std::max(width, label.width());
        height += label.height();
    }
    return {width, height};
}

void VisitTimerDigit::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QSize cell = WidgetsUtils::getTextSize(QStringLiteral("0"), m_digitFont);
    // Centres the digits when the label is wider than they are: with a width of 50 and two cells
    // of 20 the first begins at (50 - 40) / 2 = 5 and the second at 25.
    const int left = (width() - cell.width() * static_cast<int>(m_value.size())) / 2;
    painter.setFont(m_digitFont);
    painter.setPen(m_digitColor);
    for (int i = 0; i < m_value.size(); ++i) {
        painter.drawText(QRect(left + i * cell.width(), 0, cell.width(), cell.height()), Qt::AlignCenter,
                         QString(m_value.at(i)));
    }
    // The same condition as in sizeHint(), which reserved the height below the digits for this
    // text. The two have to change together.
    if (!m_compact && !m_label.isEmpty()) {
        painter.setFont(m_labelFont);
        painter.setPen(m_labelColor);
        painter.drawText(QRect(0, cell.height(), width(), height() - cell.height()),
                         Qt::AlignHCenter | Qt::AlignTop, m_label);
    }
}

// --- VisitTimerDisplay

VisitTimerDisplay::VisitTimerDisplay(bool compact, QWidget* parent)
    : QWidget(parent)
    , m_compact(compact) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addStretch();
    // The cells start with default fonts and invalid colours; restyle() gives them their look, so
    // it has to run before they are worth showing.
    const auto digit = [&](const char* labelKey) {
        auto* d = new VisitTimerDigit(QFont(), QColor(), uiText(QString::fromLatin1(labelKey)), QFont(),
                                      QColor(), compact, this);
        row->addWidget(d, 0, Qt::AlignTop);
        return d;
    };
    const auto separator = [&] {
        auto* s = new QLabel(uiText(QStringLiteral("label.visit_path.visit_timer_labels.separator")), this);
        // Collected because restyle() must give the separators the same font and colour as the
        // digits, or the colons would not match the numbers beside them.
        m_separators << s;
        row->addWidget(s, 0, Qt::AlignTop);
    };
    m_hours = digit("label.visit_path.visit_timer_labels.hours");
    separator();
    m_minutes = digit("label.visit_path.visit_timer_labels.minutes");
    separator();
    m_seconds = digit("label.visit_path.visit_timer_labels.seconds");
    row->addStretch();
    // The callback restyles from scratch instead of using its argument, as the weight, the size
    // and an own colour depend on the state of this widget too.
    followTheme(this, [this](const AppThemeData&) { restyle(); });
}

// Kept apart from the widget so that the rule depends on its arguments alone. The full display has
// a fixed size of 40; the compact one gets 28, or 26 when the window is known to be narrow.
int VisitTimerDisplay::digitSizeFor(bool compact, std::optional<double> physicalWindowWidth) {
    if (!compact) {
        return 40;
    }
    // An unknown width counts as wide. NaN needs its own test because comparing it with 760 gives
    // false, which would lead to the small size. The limit itself belongs to the small size: 760
    // gives 26, 761 gives 28.
    if (!physicalWindowWidth || std::isnan(*physicalWindowWidth) || *physicalWindowWidth > 760) {
        return 28;
    }
    return 26;
}

// The width is measured in device pixels, so the pixel ratio counts: 360 logical pixels at ratio 2
// are 720 and give 26, at ratio 3 they are 1080 and give 28. A window not yet visible is treated
// as unknown.
int VisitTimerDisplay::digitSize() const {
    std::optional<double> physical;
    if (const QWidget* top = window(); top != nullptr && top->isVisible()) {
        physical = top->width() * top->devicePixelRatioF();
    }
    return digitSizeFor(m_compact, physical);
}

void VisitTimerDisplay::setDuration(std::chrono::milliseconds duration) {
    const VisitTimerFields fields = splitVisitTimer(duration);
    m_hours->setValue(fields.hours);
    m_minutes->setValue(fields.minutes);
    m_seconds->setValue(fields.seconds);
}

void VisitTimerDisplay::setActive(bool active) {
    if (m_active != active) {
        m_active = active;
        restyle();
    }
}

// An empty value returns to the primary colour of the theme. The colour shows just while the timer
// is active; an inactive one keeps it in store and draws in the headline colour.
void VisitTimerDisplay::setColor(std::optional<ThemeColor> color) {
    m_color = std::move(color);
    restyle();
}

QString VisitTimerDisplay::text() const {
    return m_hours->value() + QLatin1Char(':') + m_minutes->value() + QLatin1Char(':') + m_seconds->value();
}

// The one place that sets fonts and colours. It runs again whenever something it reads may have
// changed: the active flag, the own colour, the theme, the parent or the window width.
void VisitTimerDisplay::restyle() {
    const int weight = m_active ? 700 : 400;
    const QColor digitColor =
        m_active ? (m_color ? m_color->now() : currentTheme().scheme.primary) : visitHeadlineColor();
    const QFont digitFont = visitPathFont(digitSize(), weight);
    const QFont labelFont = visitPathFont(18, weight);
    // The labels under the digits use the same colour at 0.3 of its opacity, so they follow every
    // change of the digit colour.
    const QColor labelColor = withOpacity(digitColor, 0.3);
    for (VisitTimerDigit* d : {m_hours, m_minutes, m_seconds}) {
        d->setStyle(digitFont, digitColor, labelFont, labelColor);
    }
    for (QLabel* s : m_separators) {
        s->setFont(digitFont);
        s->setStyleSheet(colorCss(digitColor));
    }
}

void VisitTimerDisplay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window is known for certain once the widget is shown, and it can differ from last time
    // if the widget was moved. The filter has to leave the old window first, or its resizes would
    // still be delivered here.
    if (window() != m_watchedWindow) {
        if (m_watchedWindow != nullptr) {
            m_watchedWindow->removeEventFilter(this);
        }
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    // Needed even when the window is the same, since its width or the theme may have changed while
    // this widget was hidden.
    restyle();
}

void VisitTimerDisplay::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new parent can mean another window and so another compact digit size.
    if (event->type() == QEvent::ParentChange) {
        restyle();
    }
}

bool VisitTimerDisplay::eventFilter(QObject* watched, QEvent* event) {
    // Show counts as well as Resize, because digitSize() ignores the width of a window that is not
    // visible. The size of the full display does not depend on the window, so just the compact one
    // restyles.
    if (watched == m_watchedWindow && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        if (m_compact) {
            restyle();
        }
    }
    // The event is observed, not consumed: the window must still get its own resize and show
    // events.
    return QWidget::eventFilter(watched, event);
}

// --- VisitActiveReminder

VisitActiveReminder::VisitActiveReminder(VisitPathReminderCubit& reminder, std::optional<ThemeColor> color,
                                         bool compact, QWidget* parent)
    : QWidget(parent)
    , m_reminder(reminder)
    , m_color(std::move(color))
    , m_compact(compact) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_icon = new QLabel(this);
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText);
    // The bell and the text stay together, in the middle of the space they are given.
    row->addStretch();
    row->addWidget(m_icon);
    row->addWidget(m_text);
    row->addStretch();
    followTheme(this, [this](const AppThemeData&) { render(m_reminder.state()); });
    // The subscription keeps the label in step with the reminder. It is a member because the
    // callback captures this widget.
    m_state = reminder.listen([this](const VisitPathReminderState& state) { render(state); });
}

void VisitActiveReminder::setColor(std::optional<ThemeColor> color) {
    m_color = std::move(color);
    render(m_reminder.state());
}

// The widget hides and shows itself here. A parent that wants to hide it for reasons of its own
// has to hide a box around it, as VisitPathTimerToolbar does, or the next state change would undo
// that.
void VisitActiveReminder::render(const VisitPathReminderState& state) {
    setVisible(state.isActive);
    if (!state.isActive) {
        return;
    }
    // Resolved on each render, so a call after a theme change picks up the new colour. Without an
    // own colour the body text colour at half its opacity is used.
    const QColor color = m_color ? m_color->now() : withOpacity(currentTheme().textTheme.body.color, 0.5);
    const int iconSize = m_compact ? 12 : 24;
    m_icon->setPixmap(AppIcons::pixmap(VisitPathIcon::bell, iconSize, color, devicePixelRatioF()));
    m_icon->setFixedSize(iconSize, iconSize);
    const QString text = uiText(QStringLiteral("label.amount_minutes"),
                                {{QStringLiteral("amount"), QString::number(state.duration)}});
    m_text->setFont(visitPathFont(m_compact ? 12 : 16));
    m_text->setStyleSheet(colorCss(color));
    m_text->setText(text);
}

// --- VisitPillButton

VisitPillButton::VisitPillButton(const QString& label, ThemeColor background, ThemeColor foreground,
                                 QWidget* parent)
    : QAbstractButton(parent)
    , m_background(std::move(background))
    , m_foreground(std::move(foreground)) {
    setText(label);
    // A pill button starts disabled, since it has no handler yet. setOnPressed() is what enables
    // it.
    setEnabled(false);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onPressed) {
            m_onPressed();
        }
    });
}

// The enabled state follows the handler: an empty function disables the button and fades it in
// paintEvent(). A separate setEnabled() would be overruled by the next call.
void VisitPillButton::setOnPressed(std::function<void()> handler) {
    m_onPressed = std::move(handler);
    setEnabled(static_cast<bool>(m_onPressed));
    update();
}

void VisitPillButton::setColors(ThemeColor background, ThemeColor foreground) {
    m_background = std::move(background);
    m_foreground = std::move(foreground);
    update();
}

// Measured with the same font as in paintEvent(). The 48 pixels leave 24 on either side of the
// text: a text of 120 gives 168, while one of 40 gives 88 and is raised to the minimum of 100.
QSize VisitPillButton::sizeHint() const {
    const QFontMetrics metrics(visitPathFont(20, 700));
    return {std::max(100, metrics.horizontalAdvance(text()) + 48), metrics.height() + 24};
}

void VisitPillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    // One pixel is left free on each side so the smoothed edge is not cut off by the widget
    // border. Half the height as radius makes the ends full semicircles.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(box, box.height() / 2, box.height() / 2);
    const QColor fill = m_background.now();
    const QColor ink = m_foreground.now();
    // The fade multiplies with the painter opacity set above, so a disabled button under a reduced
    // m_opacity is fainter still.
    painter.fillPath(path, isEnabled() ? fill : withOpacity(fill, 0.5));
    painter.setFont(visitPathFont(20, 700));
    painter.setPen(isEnabled() ? ink : withOpacity(ink, 0.5));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// --- VisitPathTimerToolbar

VisitPathTimerToolbar::VisitPathTimerToolbar(VisitPathReminderCubit& reminder, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    auto* column = new QWidget(this);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    m_timer = new VisitTimerDisplay(true, column);
    columnLayout->addWidget(m_timer, 0, Qt::AlignHCenter);
    // The reminder exists twice, compact under the timer and large beside it. Each sits in its own
    // box because it controls its own visibility; placeReminder() switches the boxes, and both
    // conditions have to hold for it to show.
    m_underBox = new QWidget(column);
    auto* underLayout = new QHBoxLayout(m_underBox);
    underLayout->setContentsMargins(0, 0, 0, 0);
    m_under = new VisitActiveReminder(reminder, std::nullopt, true, m_underBox);
    // Centred under the timer, as the column's children are.
    underLayout->addStretch();
    underLayout->addWidget(m_under);
    underLayout->addStretch();
    columnLayout->addWidget(m_underBox);
    row->addWidget(column);
    row->addStretch();
    m_besideBox = new QWidget(this);
    auto* besideLayout = new QHBoxLayout(m_besideBox);
    besideLayout->setContentsMargins(0, 0, 0, 0);
    m_beside = new VisitActiveReminder(reminder, std::nullopt, false, m_besideBox);
    besideLayout->addWidget(m_beside);
    row->addWidget(m_besideBox);
    row->addStretch();
    // Label, colours and handler are placeholders until the owner calls configure(); until then
    // the button is disabled.
    m_button = new VisitPillButton(QString(), QColor(), QColor(), this);
    row->addWidget(m_button);
    placeReminder();
}

// Can be called as often as needed, for each tick of the timer too: it stores the options and sets
// every part anew, so nothing is left over from an earlier call.
void VisitPathTimerToolbar::configure(std::chrono::milliseconds duration, Options options) {
    m_options = std::move(options);
    // Theme roles, not the colours of now: the bar follows changes of the theme.
    const std::optional<ThemeColor> onSecondary =
        m_options.inverted ? std::optional<ThemeColor>(ThemeColor([](const AppThemeData& theme) {
            return theme.scheme.onSecondaryContainer.isValid() ? theme.scheme.onSecondaryContainer
                                                               : theme.scheme.onSecondary;
        }))
                           : std::nullopt;
    m_timer->setDuration(duration);
    m_timer->setActive(m_options.active);
    m_timer->setColor(onSecondary);
    // The reminder, under the timer or beside it, in the timer's colour on a coloured bar.
    m_under->setColor(onSecondary);
    m_beside->setColor(onSecondary);
    m_button->setText(m_options.buttonLabel);
    const ThemeColor background = m_options.inverted ? &ColorScheme::onSecondary : &ColorScheme::secondary;
    // Danger takes precedence over inverted for the text, which turns red on either bar. The
    // background looks at inverted alone.
    const ThemeColor text = m_options.danger     ? ThemeColor(Qt::red)
                            : m_options.inverted ? ThemeColor(&ColorScheme::secondary)
                                                 : ThemeColor(&ColorScheme::onSecondary);
    m_button->setColors(background, text);
    // Passes a copy and leaves the stored options complete. An empty onPressed disables the
    // button.
    m_button->setOnPressed(m_options.onPressed);
    // The compact option may have changed without any resize, so the reminder has to be placed
    // again here.
    placeReminder();
}

// The compact option forces the narrow form at any width. Otherwise the limit is inclusive: at 350
// the reminder goes under the timer, at 351 beside it.
bool VisitPathTimerToolbar::isNarrow() const {
    return m_options.compact || width() <= 350;
}

void VisitPathTimerToolbar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeReminder();
}

// Exactly one box is visible at a time. An inactive reminder stays hidden in either, as it hides
// itself.
void VisitPathTimerToolbar::placeReminder() {
    const bool narrow = isNarrow();
    m_underBox->setVisible(narrow);
    m_besideBox->setVisible(!narrow);
}

// --- VisitActionButton

VisitActionButton::VisitActionButton(char16_t icon, const QString& label, bool horizontal, ThemeColor color,
                                     QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(icon)
    , m_horizontal(horizontal)
    , m_color(std::move(color)) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onPressed) {
            m_onPressed();
        }
    });
}

// Unlike the pill button, this one stays enabled without a handler and then ignores the click. An
// owner that wants it to look inactive has to change the colour too.
void VisitActionButton::setOnPressed(std::function<void()> handler) {
    m_onPressed = std::move(handler);
}

void VisitActionButton::setLabel(const QString& label) {
    setText(label);
    // The label is part of sizeHint(), so the layout must be told; setColor() can do with a
    // repaint.
    updateGeometry();
    update();
}

void VisitActionButton::setColor(ThemeColor color) {
    m_color = std::move(color);
    update();
}

// The line height is 14 * 1.5 = 21. A text of 60 pixels needs 24 + 8 + 60 + 8 = 100 by 24 + 8 = 32
// in a row, or 60 + 8 = 68 by 24 + 21 + 8 = 53 with the icon on top.
QSize VisitActionButton::sizeHint() const {
    const QFontMetrics metrics(visitPathFont(14));
    const int textWidth = metrics.horizontalAdvance(text());
    const int lineHeight = static_cast<int>(14 * 1.5);
    if (m_horizontal) {
        return {24 + 8 + textWidth + 8, std::max(24, lineHeight) + 8};
    }
    return {std::max(24, textWidth) + 8, 24 + lineHeight + 8};
}

// Uses the icon size, gap and line height that sizeHint() reckons with, so a change to one has to
// be made in both.
void VisitActionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = m_color.now();
    const QPixmap icon = AppIcons::pixmap(m_icon, 24, color, devicePixelRatioF());
    painter.setFont(visitPathFont(14));
    painter.setPen(color);
    const int lineHeight = static_cast<int>(14 * 1.5);
    if (m_horizontal) {
        const int textWidth = painter.fontMetrics().horizontalAdvance(text());
        // Centres icon, gap and text as one block: at a width of 100 with a text of 60 the icon
        // begins at (100 - 92) / 2 = 4 and the text 32 further on, at 36. Two spare pixels in the
        // text box guard against clipping.
        const int left = (width() - (24 + 8 + textWidth)) / 2;
        painter.drawPixmap(QPoint(left, (height() - 24) / 2), icon);
        painter.drawText(QRect(left + 32, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         text());
    } else {
        // The same centring from top to bottom: at a height of 53 the icon begins at (53 - 24 -
        // 21) / 2 = 4 and the text line at 28.
        const int top = (height() - 24 - lineHeight) / 2;
        painter.drawPixmap(QPoint((width() - 24) / 2, top), icon);
        painter.drawText(QRect(0, top + 24, width(), lineHeight), Qt::AlignCenter, text());
    }
}

// --- VisitClockInLog

VisitClockInLog::VisitClockInLog(const QDateTime& time, Qt::Alignment alignment, std::optional<char16_t> icon,
                                 std::optional<QString> title, std::optional<double> textSize,
                                 std::optional<QColor> textColor, QWidget* parent)
    : QWidget(parent) {
    const double size = textSize.value_or(10);
    // The default is read from the theme once, at construction. The icon below uses the headline
    // colour even when a text colour is given.
    const QColor color = textColor.value_or(visitHeadlineColor());
    // Just the horizontal part is used, so a vertical flag from the caller cannot clash with the
    // vertical centring of the labels.
    const Qt::Alignment horizontal = alignment & Qt::AlignHorizontal_Mask;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // A stretch in front pushes the content to the right edge. For other alignments the stretch
    // comes last, at the end of the constructor, and keeps the content at the left.
    if (horizontal & Qt::AlignRight) {
        row->addStretch();
    }
    if (icon) {
        row->addWidget(iconLabel(*icon, 24, visitHeadlineColor(), this));
    }
    auto* column = new QVBoxLayout();
    column->setSpacing(0);
    const auto line = [&](const QString& text, int weight) {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setFont(visitPathFont(size, weight));
        label->setStyleSheet(colorCss(color));
        label->setAlignment(horizontal | Qt::AlignVCenter);
        column->addWidget(label);
        return label;
    };
    // Without a title the block is one line shorter; date and time are present in every case.
    if (title) {
        line(*title, 600);
    }
    m_date = line(DateTimeUtil::formatDashedDate(time), 400);
    m_time = line(DateTimeUtil::formatTimeOnly(time), 400);
    row->addLayout(column);
    if (!(horizontal & Qt::AlignRight)) {
        row->addStretch();
    }
}

// --- VisitLogItem

VisitLogItem::VisitLogItem(const QDateTime& start, const std::optional<QDateTime>& end,
                           std::optional<double> textSize, bool compact, QWidget* parent)
    : QWidget(parent) {
    // An entry without an end is measured up to now. The time is read once, so the elapsed time
    // and the end column agree with each other, but neither goes on counting.
    const QDateTime until = end.value_or(Clock::now());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    // The compact form leaves out the icon and the title, for the start here and for the end
    // further down. Both columns get a stretch of 1, which shares the spare width evenly and keeps
    // the elapsed box between them.
    m_start = new VisitClockInLog(
        start, Qt::AlignLeft, compact ? std::nullopt : std::optional<char16_t>(VisitPathIcon::clockIn),
        compact ? std::nullopt : std::optional<QString>(uiText(QStringLiteral("cta.last_clock_in"))),
        textSize, std::nullopt, this);
    row->addWidget(m_start, 1);
    auto* box = new QFrame(this);
    // The name limits the style sheet to the box, so its background and rounded corners are not
    // passed on to the labels inside.
    box->setObjectName(QStringLiteral("visitLogElapsedBox"));
    const QColor background = currentTheme().scaffoldBackground;
    box->setStyleSheet(QStringLiteral("#visitLogElapsedBox { background: %1; border-radius: 8px; }")
                           .arg(background.name(QColor::HexArgb)));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(6, 4, 6, 4);
    boxLayout->setSpacing(0);
    const QFont elapsedFont = visitPathFont(14, 700);
    // An end before the start gives a negative span, which splitVisitTimer turns into 00:00:00.
    // The wrap after 24 hours applies here as well.
    m_elapsed = new QLabel(visitTimerText(std::chrono::milliseconds(start.msecsTo(until))), box);
    m_elapsed->setFont(elapsedFont);
    m_elapsed->setAlignment(Qt::AlignCenter);
    // The width is taken from a fixed sample and not from the actual time, so the boxes of several
    // entries line up whatever digits they show.
    m_elapsed->setFixedWidth(WidgetsUtils::getTextSize(QStringLiteral("00:00:00"), elapsedFont).width());
    m_elapsed->setStyleSheet(colorCss(visitHeadlineColor()));
    auto* hours = new QLabel(uiText(QStringLiteral("cta.hours")), box);
    hours->setFont(visitPathFont(10));
    hours->setAlignment(Qt::AlignCenter);
    hours->setStyleSheet(colorCss(visitHeadlineColor()));
    boxLayout->addWidget(m_elapsed);
    boxLayout->addWidget(hours);
    row->addWidget(box, 0, Qt::AlignCenter);
    // Mirrors the start column with right alignment. For an entry without an end it shows the time
    // at which this widget was built.
    m_end = new VisitClockInLog(
        until, Qt::AlignRight, compact ? std::nullopt : std::optional<char16_t>(VisitPathIcon::clockOut),
        compact ? std::nullopt : std::optional<QString>(uiText(QStringLiteral("cta.last_clock_out"))),
        textSize, std::nullopt, this);
    row->addWidget(m_end, 1);
}

} // namespace orvo
