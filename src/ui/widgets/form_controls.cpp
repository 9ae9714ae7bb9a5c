/*
 * Draws and runs the form controls: check boxes, a label clamped to a number of lines, a switch
 * and a button that looks like a drop-down. The controls that take a handler are disabled while
 * they have none. CheckboxLabelled leaves its value to the owner and reports what was asked for,
 * whereas LabeledSwitcher flips by itself and then reports. clampedLines decides the line breaks
 * for ClampedLabel's painting, height and tooltip alike, so these agree. Painting reads the
 * current theme afresh, while colours stored in child widgets are set again when the theme
 * changes.
 */
#include "ui/widgets/form_controls.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"

#include "ui/layout/layout_breakpoints.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvo {

namespace {

// The primary colour, white in the dark theme.
QColor markColor() {
    const AppThemeData& theme = currentTheme();
    return theme.isDark() ? QColor(Qt::white) : theme.primaryColor;
}

// The hover and press highlight: the primary colour at 15 %.
QColor highlightColor() {
    QColor color = currentTheme().primaryColor;
    color.setAlphaF(0.15);
    return color;
}

constexpr int kRowHeight = 32;

// The points are fractions of the box, so the mark scales with it. In the 16 x 16 box that
// RoundCheckBox passes, starting at (1, 1), the stroke begins at x = 1 + 4 = 5.
void drawCheck(QPainter& painter, const QRectF& box, const QColor& color, double width) {
    QPainterPath path;
    path.moveTo(box.left() + box.width() * 0.25, box.top() + box.height() * 0.52);
    path.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.70);
    path.lineTo(box.left() + box.width() * 0.76, box.top() + box.height() * 0.34);
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

} // namespace

RoundCheckBox::RoundCheckBox(QWidget* parent)
    : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the button when the pointer enters or leaves; the highlight depends on
    // underMouse().
    setAttribute(Qt::WA_Hover);
    setFixedSize(18, 18);
}

void RoundCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = currentTheme();
    // The inset of 1 leaves room for the outer half of the 1.5 wide pen, which would otherwise be
    // clipped at the edge.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (!isEnabled()) {
        painter.setOpacity(0.5);
    }
    painter.setPen(QPen(markColor(), 1.5));
    painter.setBrush(isChecked() ? markColor() : theme.scaffoldBackground);
    painter.drawEllipse(box);
    if (isEnabled() && (underMouse() || isDown())) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(highlightColor());
        painter.drawEllipse(box);
    }
    if (isChecked()) {
        // The mark takes the opposite of the fill: the primary colour on white in the dark theme,
        // white on the primary colour otherwise.
        drawCheck(painter, box, theme.isDark() ? theme.primaryColor : QColor(Qt::white), 2);
    }
}

// Wraps the text to `width` and returns at most `maxLines` lines; if text is left over, the last
// one ends with an ellipsis. Callers pass a width and a line count of at least 1.
QStringList clampedLines(QString text, const QFont& font, int width, int maxLines) {
    // QTextLayout breaks a line at the line separator but not at a newline character.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    bool more = false;
    int lastStart = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the line's start and length are read, because it decides
        // where the line ends.
        line.setLineWidth(width);
        // One line beyond the limit is laid out just to learn whether text is left: with a limit
        // of 2, a valid third line sets `more`.
        if (lines.size() == maxLines) {
            more = true;
            break;
        }
        lastStart = line.textStart();
        QString kept = text.mid(line.textStart(), line.textLength());
        // The break character and trailing spaces belong to the laid-out line but should be
        // neither drawn nor followed by an ellipsis.
        while (!kept.isEmpty() && (kept.back() == QChar::LineSeparator || kept.back().isSpace())) {
            kept.chop(1);
        }
        lines.append(kept);
    }
    layout.endLayout();
    if (more && !lines.isEmpty()) {
        // The last line takes the rest of its own paragraph and is cut where the width ends.
        QString rest = text.mid(lastStart);
        const qsizetype paragraphEnd = rest.indexOf(QChar::LineSeparator);
        rest = rest.left(paragraphEnd >= 0 ? paragraphEnd : rest.size()).trimmed();
        const QString cut = metrics.elidedText(rest, Qt::ElideRight, width);
        // elidedText returns a text that fits unchanged, so its ending tells the two cases apart.
        // For "one\ntwo" limited to one line, "one" fits, and the other branch turns it into
        // "one…".
        if (cut.endsWith(QChar(0x2026))) {
            lines.back() = cut;
        } else {
            // The paragraph fits, but later ones follow: it ends with the ellipsis, within the width.
            while (!rest.isEmpty() && metrics.horizontalAdvance(rest + QChar(0x2026)) > width) {
                rest.chop(1);
            }
            lines.back() = rest.trimmed() + QChar(0x2026);
        }
    }
    return lines;
}

ClampedLabel::ClampedLabel(const QString& text, QWidget* parent, int maxLines)
    : QWidget(parent)
    , m_text(text)
    , m_maxLines(std::max(1, maxLines)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ClampedLabel::setText(const QString& text) {
    if (text == m_text) {
        return;
    }
    m_text = text;
    updateToolTip();
    updateGeometry();
    update();
}

void ClampedLabel::setMaxLines(int lines) {
    m_maxLines = std::max(1, lines);
    updateToolTip();
    updateGeometry();
    update();
}

// The tooltip needs no refresh here: the cut depends on text, font, width and line limit, not on
// the spacing between lines.
void ClampedLabel::setLineHeight(std::optional<double> factor) {
    m_lineHeight = factor;
    updateGeometry();
    update();
}

void ClampedLabel::setToolTipWhenCut(bool on) {
    m_toolTipWhenCut = on;
    updateToolTip();
}

// A new width can move the line breaks, and with them whether the text is cut.
void ClampedLabel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateToolTip();
}

void ClampedLabel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The font affects the line breaks as well as the size hints, so both the tooltip and the
    // geometry are refreshed.
    if (event->type() == QEvent::FontChange) {
        updateToolTip();
        updateGeometry();
    }
}

// A cut is recognised by the ellipsis at the end of the last shown line, so a text that itself
// ends with one counts as whole. The full text becomes the tooltip just when it is cut.
void ClampedLabel::updateToolTip() {
    if (!m_toolTipWhenCut) {
        setToolTip(QString());
        return;
    }
    const QStringList lines = shownLines();
    const bool cut =
        !lines.isEmpty() && lines.last().endsWith(QChar(0x2026)) && !m_text.endsWith(QChar(0x2026));
    setToolTip(cut ? m_text : QString());
}

void ClampedLabel::setColor(const QColor& color) {
    m_color = color;
    update();
}

int ClampedLabel::lineStep() const {
    if (!m_lineHeight) {
        return std::max(1, fontMetrics().lineSpacing());
    }
    // The factor applies to the pixel size of the font really in use: 12 pixels at 1.5 give a step
    // of 18. The floor of 1 keeps the step positive for tiny factors.
    return std::max(1, static_cast<int>(std::lround(QFontInfo(font()).pixelSize() * *m_lineHeight)));
}

QStringList ClampedLabel::shownLines() const {
    return clampedLines(m_text, font(), std::max(1, width()), m_maxLines);
}

// Asks for the whole text on one line. Rounding up and adding a pixel keeps a fractional width
// from wrapping the text at its own preferred size.
QSize ClampedLabel::sizeHint() const {
    return {static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_text))) + 1, lineStep()};
}

QSize ClampedLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + 1, lineStep()};
}

// Runs the same wrapping for a width the label does not have yet: three lines at a step of 18 give
// 54. Even without lines it reserves one step.
int ClampedLabel::heightForWidth(int width) const {
    const int lines = static_cast<int>(clampedLines(m_text, font(), std::max(1, width), m_maxLines).size());
    return std::max(1, lines) * lineStep();
}

void ClampedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    const QStringList lines = shownLines();
    const int step = lineStep();
    // Centres the block of lines: two lines at a step of 18 in a height of 60 start at 12. A block
    // taller than the widget starts above it and is clipped evenly at both ends.
    const int top = (height() - step * static_cast<int>(lines.size())) / 2;
    const QFontMetrics metrics = fontMetrics();
    // The glyphs centred on each line's band.
    const int baseline = (step + metrics.ascent() - metrics.descent()) / 2;
    for (int i = 0; i < lines.size(); ++i) {
        painter.drawText(QPoint(0, top + i * step + baseline), lines.at(i));
    }
}

CheckboxLabelled::CheckboxLabelled(std::optional<bool> value, const QString& label, bool expand,
                                   QWidget* parent)
    : QWidget(parent)
    , m_box(new RoundCheckBox(this))
    , m_label(new ClampedLabel(label, this))
    , m_expand(!expand) {
    setFixedHeight(kRowHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(4);
    QFont font(QStringLiteral("Metropolis"));
    setLogicalPixelSize(font, 12);
    font.setWeight(QFont::Medium);
    m_label->setFont(font);
    m_label->setColor(markColor());
    // White in the dark theme: a light or dark switch recolours the label as it does the box.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { m_label->setColor(markColor()); });
    // m_expand was initialised to the opposite value, so this call does not return early and fills
    // the still empty row.
    setExpand(expand);
    // Listens to `clicked`, not `toggled`, because setChecked emits the latter and would call back
    // in here. With the value at false, a click passes true to the handler while the box goes back
    // to unchecked.
    connect(m_box, &QAbstractButton::clicked, this, [this](bool checked) {
        // The owner holds the value: the box shows it again, and the owner's answer, if any,
        // comes back through setValue.
        m_box->setChecked(this->value());
        if (m_onChanged) {
            m_onChanged(checked);
        }
    });
    setValue(value);
    setOnChanged({});
}

void CheckboxLabelled::setExpand(bool expand) {
    if (expand == m_expand) {
        return;
    }
    m_expand = expand;
    auto* row = static_cast<QHBoxLayout*>(layout());
    // Deleting a layout item leaves its widget alone: box and label remain children of this row
    // and are added again below.
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item;
    }
    if (expand) {
        row->addWidget(m_box);
        row->addWidget(m_label, 1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        // As narrow as the content; any room the parent still gives goes before it.
        row->addStretch(1);
        row->addWidget(m_box);
        row->addWidget(m_label);
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }
    updateGeometry();
}

// A missing value is stored as such but shown as unchecked.
void CheckboxLabelled::setValue(std::optional<bool> value) {
    m_value = value;
    m_box->setChecked(value.value_or(false));
}

// The handler decides whether the row is usable: an empty one disables row and box and brings back
// the arrow cursor.
void CheckboxLabelled::setOnChanged(std::function<void(bool)> handler) {
    m_onChanged = std::move(handler);
    const bool enabled = static_cast<bool>(m_onChanged);
    m_box->setEnabled(enabled);
    setEnabled(enabled);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void CheckboxLabelled::mousePressEvent(QMouseEvent* event) {
    if (m_onChanged && isEnabled() && event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
    QWidget::mousePressEvent(event);
}

void CheckboxLabelled::mouseReleaseEvent(QMouseEvent* event) {
    // The pressed state is cleared before the handler runs, so the highlight goes even when the
    // release lands outside the row, which cancels the click.
    const bool wasPressed = std::exchange(m_pressed, false);
    update();
    if (wasPressed && m_onChanged && isEnabled() && rect().contains(event->position().toPoint())) {
        // Passes on the wanted value without storing it; the row changes when the owner calls
        // setValue.
        m_onChanged(!value());
    }
    QWidget::mouseReleaseEvent(event);
}

void CheckboxLabelled::paintEvent(QPaintEvent*) {
    if (!m_pressed) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(highlightColor());
    // A radius of 16 is half the fixed row height of 32, which makes the ends half circles.
    painter.drawRoundedRect(QRectF(rect()), 16, 16);
}

CustomCheckBox::CustomCheckBox(bool checked, QWidget* parent)
    : QWidget(parent)
    , m_checked(checked)
    , m_fade(new QVariantAnimation(this)) {
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setDuration(kFadeMs);
    connect(m_fade, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    // fadeProgress() gives 1 once the animation no longer runs, so one more repaint draws the
    // final glyph whole.
    connect(m_fade, &QAbstractAnimation::finished, this, qOverload<>(&QWidget::update));
}

void CustomCheckBox::setChecked(bool checked) {
    if (checked == m_checked) {
        return;
    }
    m_checked = checked;
    // start() does nothing on a running animation; stopping first makes a quick second change fade
    // from 0 again.
    m_fade->stop();
    m_fade->start();
    update();
}

double CustomCheckBox::fadeProgress() const {
    return m_fade->state() == QAbstractAnimation::Running ? m_fade->currentValue().toDouble() : 1.0;
}

void CustomCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(currentTheme().primaryColor);
    painter.setFont(AppIcons::font(24));
    const auto glyph = [](bool checked) {
        return AppIcons::text(
            *AppIcons::materialFor(checked ? OrvoGlyph::checkBoxChecked : OrvoGlyph::checkBoxUnchecked));
    };
    const double shown = fadeProgress();
    if (shown < 1.0) {
        painter.setOpacity(1.0 - shown);
        // With two states the outgoing glyph is just the opposite of the present one. At a
        // progress of 0.3 it is drawn at 0.7 and the new one at 0.3.
        painter.drawText(rect(), Qt::AlignCenter, glyph(!m_checked));
    }
    painter.setOpacity(shown);
    painter.drawText(rect(), Qt::AlignCenter, glyph(m_checked));
}

// Keeps fades by key for marks that are not widgets of their own: the painting code asks shown()
// for a progress, and the timer repaints the widget it passed. A caller's clock replaces the
// built-in elapsed time, and both are read in milliseconds.
CheckMarkFades::CheckMarkFades(QObject* parent, Clock clock)
    : QObject(parent)
    , m_clock(std::move(clock)) {
    m_elapsed.start();
    if (!m_clock) {
        m_clock = [this] { return m_elapsed.elapsed(); };
    }
    m_tick.setInterval(16);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        if (m_repaint) {
            m_repaint->update();
        }
        // m_lastChange is shared by the marks, so the timer runs until the most recent fade is
        // over.
        if (m_clock() - m_lastChange > CustomCheckBox::kFadeMs) {
            m_tick.stop(); // the last paint above drew every mark whole
        }
    });
}

// A mark that never changed is whole. Otherwise the time passed is taken as a share of kFadeMs, so
// half of it gives 0.5, and the clamp holds a finished fade at 1.
double CheckMarkFades::progressOf(const Mark& mark) const {
    if (!mark.changedAt) {
        return 1.0;
    }
    const double passed = double(m_clock() - *mark.changedAt) / CustomCheckBox::kFadeMs;
    return std::clamp(passed, 0.0, 1.0);
}

double CheckMarkFades::shown(const QString& key, bool checked, QWidget* repaint) {
    const auto it = m_marks.find(key);
    // A key seen for the first time is recorded and drawn whole, so marks that were already set do
    // not fade in on the first paint.
    if (it == m_marks.end()) {
        m_marks.insert(key, Mark{checked, std::nullopt});
        return 1.0;
    }
    if (it->checked != checked) {
        it->checked = checked;
        it->changedAt = m_lastChange = m_clock();
        // One widget is remembered for repainting, the one given with the latest change.
        m_repaint = repaint;
        m_tick.start();
        ++m_started;
    }
    return progressOf(*it);
}

void CheckMarkFades::clear() {
    // Forgotten keys count as new when next asked for, so they appear without a fade.
    m_marks.clear();
}

SlidingSwitch::SlidingSwitch(QWidget* parent)
    : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
}

void SlidingSwitch::setLook(const Look& look) {
    m_look = look;
    setFixedSize(look.size);
    update();
}

void paintSwitchTrack(QPainter& painter, const QRectF& track, bool checked, bool enabled, QColor on,
                      QColor off) {
    const QRectF shape = track.adjusted(0.5, 0.5, -0.5, -0.5);
    if (!enabled) {
        // The colours were passed by value, so halving their alpha does not reach the caller.
        on.setAlphaF(0.5);
        off.setAlphaF(0.5);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(checked ? on : off);
    painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    // The knob keeps 2 units from the track's edge. A 40 x 24 track shrinks to 39 x 23, giving a
    // knob of 19 whose left edge is at 2.5 when off and 18.5 when on.
    const double d = shape.height() - 4;
    const double x = checked ? shape.right() - 2 - d : shape.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, shape.top() + 2, d, d));
}

void SlidingSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSwitchTrack(painter, QRectF(rect()), isChecked(), isEnabled(), currentTheme().primaryColor,
                     m_look.off);
}

double LabeledSwitcher::labelPointSize(double systemScale) {
    return pointsFromLogicalPixels(17, systemScale, kTextDamping);
}

LabeledSwitcher::LabeledSwitcher(bool value, const QString& label, QWidget* parent)
    : QWidget(parent)
    , m_switch(new SlidingSwitch(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    auto* text = new QLabel(label, this);
    text->setTextFormat(Qt::PlainText);
    QFont font(QStringLiteral("Metropolis"));
    font.setPointSizeF(labelPointSize(systemTextScale()));
    text->setFont(font);
    followThemedText(text, [](const AppThemeData& theme) {
        return theme.isDark() ? QColor(Qt::white) : QColor(Qt::black);
    });
    row->addWidget(text, 1);
    row->addWidget(m_switch);
    // Set before `toggled` is connected, so the starting value is not reported as a change.
    m_switch->setChecked(value);
    connect(m_switch, &QAbstractButton::toggled, this, [this](bool checked) {
        if (m_onChanged) {
            m_onChanged(checked);
        }
    });
    setOnChanged({});
}

void LabeledSwitcher::setValue(bool value) {
    // Keeps `toggled` from firing, so a value set by the owner does not come back through
    // m_onChanged.
    const QSignalBlocker blocker(m_switch);
    m_switch->setChecked(value);
    m_switch->update();
}

bool LabeledSwitcher::value() const {
    return m_switch->isChecked();
}

void LabeledSwitcher::setOnChanged(std::function<void(bool)> handler) {
    m_onChanged = std::move(handler);
    m_switch->setEnabled(static_cast<bool>(m_onChanged));
}

DropdownLikeButton::DropdownLikeButton(QWidget* content, bool expand, QWidget* parent)
    : DropdownLikeButton(content, expand, Look{}, parent) {}

DropdownLikeButton::DropdownLikeButton(QWidget* content, bool expand, const Look& look, QWidget* parent)
    : QAbstractButton(parent)
    , m_look(look)
    , m_content(content)
    , m_arrow(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    // The button has no inner padding: only the given outer one.
    row->setContentsMargins(look.padding);
    row->setSpacing(0);
    content->setParent(this);
    // Content and arrow let mouse events through, so a press on either reaches the button beneath.
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(content, expand ? 1 : 0);
    AppIcons::apply(m_arrow, MaterialIcon::arrowDropDown, 24);
    m_arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    applyColors();
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        applyColors();
        update();
    });
    row->addWidget(m_arrow);
    if (!expand) {
        row->addStretch(0);
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    }
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onPressed) {
            m_onPressed();
        }
    });
    // Stays disabled until setOnPressed supplies a handler.
    setEnabled(false);
}

// A fixed colour wins over one derived from the theme, and the primary colour is the last resort.
// The theme is read on each call, so a switch takes effect when applyColors runs again.
QColor DropdownLikeButton::foreground() const {
    if (m_look.foreground) {
        return *m_look.foreground;
    }
    return m_look.foregroundOf != nullptr ? m_look.foregroundOf(currentTheme()) : currentTheme().primaryColor;
}

void DropdownLikeButton::applyColors() {
    // The cast gives both entries one pointer type, which the braced list needs. Both text roles
    // are set because labels draw with WindowText and buttons with ButtonText.
    for (QWidget* part : {m_content, static_cast<QWidget*>(m_arrow)}) {
        QPalette palette = part->palette();
        palette.setColor(QPalette::WindowText, foreground());
        palette.setColor(QPalette::ButtonText, foreground());
        part->setPalette(palette);
    }
}

QColor DropdownLikeButton::background() const {
    // Transparent has alpha 0, which makes paintEvent skip the fill.
    return m_look.background.value_or(QColor(Qt::transparent));
}

void DropdownLikeButton::setOnPressed(std::function<void()> handler) {
    m_onPressed = std::move(handler);
    setEnabled(static_cast<bool>(m_onPressed));
}

// The padding lies outside the painted shape: a 100 x 40 widget with 8 on each side paints 84 x
// 24.
QRect DropdownLikeButton::buttonRect() const {
    return rect().marginsRemoved(m_look.padding);
}

void DropdownLikeButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF button(buttonRect());
    if (background().alpha() > 0) {
        painter.setBrush(background());
        painter.drawRoundedRect(button, 10, 10);
    }
    if (isDown()) {
        QColor highlight = foreground();
        highlight.setAlphaF(0.12);
        painter.setBrush(highlight);
        painter.drawRoundedRect(button, 10, 10);
    }
}

} // namespace orvo
