/*
 * Sizes and paints the kit's buttons, list rows and filter tag. The buttons share KitButton, which
 * stores a press handler and derives the enabled state from it; buttons with a busy or loading
 * state add that to the condition. Setters store a value and ask for a repaint, and for a new
 * layout where the size depends on it. Theme colours are read while painting rather than stored.
 * The rows are plain widgets that recognise a tap through PrimaryTap, which links a press to its
 * release.
 */
#include "ui/widgets/kit_buttons.h"

#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/color_extension.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/elided_line.h"
#include "ui/widgets/ink.h"
#include "ui/widgets/placeholders.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvo {

namespace {

QFont metropolis(int pixelSize, int weight = 400) {
    QFont font(QStringLiteral("Metropolis"));
    setLogicalPixelSize(font, pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// The label belongs to the parent. Plain text keeps markup in a title from being interpreted, and
// the Ignored horizontal policy lets a layout make the line narrower than its text instead of
// widening the row.
QLabel* oneLine(const QString& text, int pixelSize, const QColor& color, QWidget* parent) {
    auto* label = new ElidedLine(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(metropolis(pixelSize));
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The kit's raised buttons (the next-step circle, the coloured button): one soft shadow a
// little below the shape.
SoftShadowEffect* raisedShadow(std::function<QPainterPath()> shape, QObject* parent) {
    // The shape is a function, not a fixed path, so that the shadow can follow a button's size and
    // state. The widget that gets the effect through setGraphicsEffect() takes ownership of it.
    return new SoftShadowEffect(std::move(shape), QColor(0, 0, 0, 61), 4, QPointF(0, 2), parent);
}

} // namespace

KitButton::KitButton(QWidget* parent)
    : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // There is no handler yet; setOnPressed() turns the button on.
    setEnabled(false);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The enabled state can also be set from elsewhere, and calling an empty std::function
        // throws.
        if (m_onPressed) {
            m_onPressed();
        }
    });
}

void KitButton::setOnPressed(std::function<void()> handler) {
    m_onPressed = std::move(handler);
    // An empty function disables the button again. A subclass with a further condition must set
    // the enabled state once more after this call.
    setEnabled(static_cast<bool>(m_onPressed));
    update();
}

PrimaryButtonOutline::PrimaryButtonOutline(const QString& label, std::optional<QColor> color, QWidget* parent)
    : KitButton(parent)
    , m_color(color) {
    setText(label);
}

QColor PrimaryButtonOutline::borderColor() const {
    const AppThemeData& theme = currentTheme();
    // The disabled border ignores the caller's colour. A scheme may leave onTertiary unset, and
    // the invalid colour is then replaced by onSecondary.
    if (!isEnabled()) {
        return theme.scheme.onTertiary.isValid() ? theme.scheme.onTertiary : theme.scheme.onSecondary;
    }
    return m_color.value_or(theme.scheme.secondary);
}

void PrimaryButtonOutline::setCompact(bool compact) {
    m_compact = compact;
    // padding() depends on this flag, so the layout has to ask sizeHint() again; a repaint alone
    // would keep the old size.
    updateGeometry();
    update();
}

void PrimaryButtonOutline::setPadded(bool padded) {
    m_padded = padded;
    updateGeometry();
    update();
}

void PrimaryButtonOutline::setLabelStyle(LabelStyle style) {
    m_style = style;
    updateGeometry();
    update();
}

QColor PrimaryButtonOutline::labelColor() const {
    // Disabled, label and border share one colour. Enabled, the label style's colour comes first,
    // then the button's own, then the theme's primaryColor, whereas a border without a colour
    // takes scheme.secondary.
    if (!isEnabled()) {
        return borderColor();
    }
    return m_style.color.value_or(m_color.value_or(currentTheme().primaryColor));
}

QFont PrimaryButtonOutline::labelFont() const {
    // The theme's large-label style (20, semibold) with what the caller's style sets.
    const TextStyle& large = currentTheme().toolkitText.labelLarge;
    // Size and weight fall back separately: a style that sets only a weight of 700 keeps the
    // theme's size, rounded to whole pixels.
    return metropolis(m_style.size.value_or(qRound(large.size)), m_style.weight.value_or(large.weight));
}

QSize PrimaryButtonOutline::padding() const {
    // Checked first, so compact has no effect while padding is off.
    if (!m_padded) {
        return {0, 0};
    }
    return m_compact ? QSize(16, 4) : QSize(24, 12);
}

QSize PrimaryButtonOutline::sizeHint() const {
    // The label's fractional width rounded up, and a pixel to spare: without padding a width
    // rounded to the nearest pixel can fall short and elide a label that fits.
    const QFontMetricsF metrics(labelFont());
    const QSize pad = padding();
    // A label 80.3 wide counts as 82: rounded up to 81, plus 1. With the regular padding the
    // button is then 130 wide, with the compact one 114.
    const int label = static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 1;
    return {label + 2 * pad.width(), static_cast<int>(std::ceil(metrics.height())) + 2 * pad.height()};
}

void PrimaryButtonOutline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor border = borderColor();
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    // Half a pixel in on each side keeps the 1 px pen inside the widget and on whole pixels. The
    // radius stops at half the box's height: a button 44 high has a box of 43 and a radius of
    // 21.5, so its ends are half circles.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, std::min(30.0, box.height() / 2), std::min(30.0, box.height() / 2));
    painter.setPen(labelColor());
    painter.setFont(labelFont());
    const QSize pad = padding();
    // Takes off the padding that sizeHint() added, so the hinted width has room for the whole
    // label; a narrower button elides it.
    const QRect inner = rect().adjusted(pad.width(), pad.height(), -pad.width(), -pad.height());
    painter.drawText(inner, Qt::AlignCenter,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, inner.width()));
}

LabeledOutlineButton::LabeledOutlineButton(const QString& label, QWidget* parent)
    : KitButton(parent) {
    setText(label);
}

void LabeledOutlineButton::setBusy(std::optional<bool> busy) {
    m_busy = busy;
    refresh();
}

void LabeledOutlineButton::setOnPressed(std::function<void()> handler) {
    // The base looks at the handler alone, so refresh() must come after it, or a handler set while
    // busy would make the button pressable.
    KitButton::setOnPressed(std::move(handler));
    refresh();
}

void LabeledOutlineButton::refresh() {
    // An absent busy value counts as not busy.
    setEnabled(!m_busy.value_or(false) && static_cast<bool>(m_onPressed));
    update();
}

QSize LabeledOutlineButton::sizeHint() const {
    const QFontMetrics metrics(metropolis(16, 500));
    // Leaves 20 px on each side of the text. At a height of 40 the corner radius of 20 in
    // paintEvent() makes the ends half circles.
    return {metrics.horizontalAdvance(text()) + 40, 40};
}

void LabeledOutlineButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& scheme = currentTheme().scheme;
    QColor fill = scheme.primary;
    if (!isEnabled()) {
        fill.setAlphaF(0.5);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 20, 20);
    painter.setPen(scheme.onPrimary);
    painter.setFont(metropolis(16, 500));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

namespace {

// Mixes each channel, alpha included, in a straight line: 0.2 towards 0.6 at t = 0.25 gives 0.3.
QColor blend(const QColor& from, const QColor& to, double t) {
    const auto mix = [t](float a, float b) { return a + (b - a) * static_cast<float>(t); };
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}

} // namespace

LabelButton::LabelButton(const QString& label, ThemeColor color, bool selected, bool bordered,
                         QWidget* parent)
    : KitButton(parent)
    , m_color(std::move(color))
    , m_selected(selected)
    , m_bordered(bordered)
    , m_ripple(new InkRipple(this))
    , m_change(new QVariantAnimation(this)) {
    setText(label);
    // Shape and colour are passed as functions because both change later: the chip's path with the
    // widget's size, the label colour with selection and theme.
    m_ripple->setShape([this] { return chipPath(); });
    m_ripple->setColor([this] { return inkOn(labelColor()); });
    m_change->setDuration(kChangeMs);
    m_change->setStartValue(0.0);
    m_change->setEndValue(1.0);
    connect(m_change, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_blend = value.toDouble();
        update();
    });
}

void LabelButton::setSelected(bool selected) {
    // Setting the same state again must not restart the fade from the opposite state's colours.
    if (selected == m_selected) {
        return;
    }
    m_selected = selected;
    // Reset before the first tick, so a paint in between still shows the state being left.
    m_blend = 0;
    // start() has no effect on a running animation, so a fade still under way is stopped first.
    m_change->stop();
    m_change->start();
    update();
}

void LabelButton::setSmall(bool small) {
    m_small = small;
    updateGeometry();
    update();
}

void LabelButton::setFontSize(std::optional<int> pixels) {
    m_fontSize = pixels;
    updateGeometry();
    update();
}

void LabelButton::setCornerRadius(double radius) {
    // sizeHint() does not use the radius, so a repaint is enough.
    m_radius = radius;
    update();
}

int LabelButton::labelPixelSize() const {
    return m_fontSize.value_or(m_small ? 10 : 12);
}

QColor LabelButton::fillFor(bool selected) const {
    // Only a chip that is both bordered and selected has a fill; the other cases stay transparent.
    return m_bordered && selected ? m_color.now() : QColor(Qt::transparent);
}

// A selected label without a border has no fill behind it from this button and takes the scheme's
// background colour. An unselected one shows the chip's own colour.
QColor LabelButton::labelFor(bool selected) const {
    // A selected segment's text reads on its fill in either theme.
    return selected && m_bordered ? ColorExtension::textOn(m_color.now())
           : selected             ? currentTheme().scheme.background
                                  : m_color.now();
}

QColor LabelButton::fillColor() const {
    // m_selected already holds the new state during a fade, so the starting colour is that of the
    // opposite state. Once m_blend reaches 1 the state's colour is returned unmixed.
    return m_blend >= 1 ? fillFor(m_selected) : blend(fillFor(!m_selected), fillFor(m_selected), m_blend);
}

QColor LabelButton::labelColor() const {
    return m_blend >= 1 ? labelFor(m_selected) : blend(labelFor(!m_selected), labelFor(m_selected), m_blend);
}

QSize LabelButton::sizeHint() const {
    const QFontMetrics metrics(metropolis(labelPixelSize()));
    // Of the 20 px added to the width, chipPath() gives up 5 (0.5 left, 4.5 right), which leaves
    // 15 around the text.
    return {metrics.horizontalAdvance(text()) + 20, metrics.height() + 10};
}

QPainterPath LabelButton::chipPath() const {
    // 4 px kept clear on the right.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -4.5, -0.5);
    const double radius = std::min(m_radius, box.height() / 2);
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    return path;
}

void LabelButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath chip = chipPath();
    // The text is centred in the chip, not in the widget, or the gap on the right would push it
    // off centre.
    const QRectF box = chip.boundingRect();
    painter.setPen(m_bordered ? QPen(m_color.now(), 1) : QPen(Qt::NoPen));
    painter.setBrush(fillColor());
    painter.drawPath(chip);
    // Painted between fill and text, so the ink lies over the chip's colour without covering the
    // label.
    m_ripple->paint(painter);
    painter.setPen(labelColor());
    painter.setFont(metropolis(labelPixelSize()));
    painter.drawText(box, Qt::AlignCenter, text());
}

IconLabelButton::IconLabelButton(const QString& glyph, const QString& label, ThemeColor color,
                                 QWidget* parent)
    : KitButton(parent)
    , m_glyph(glyph)
    , m_color(std::move(color)) {
    setText(label);
}

namespace {
// The glyph's box from the top, then the label 8 px under it.
constexpr int kIconLabelTop = 44;
constexpr int kIconLabelSide = 80;
// Shared by measuring and painting, so that at the hinted width the label wraps the same way in
// both.
constexpr auto kIconLabelFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
} // namespace

QFont IconLabelButton::labelFont() const {
    QFont label = metropolis(16);
    setLogicalPixelSize(label, 16, kPlaceholderTextDamping);
    return label;
}

QSize IconLabelButton::sizeHint() const {
    // Measures the wrapped label at a width of 80, with 10000 as a height that does not limit it.
    // A label 20 high needs 44 + 20 + 8 = 72 and gets the minimum of 80; one 40 high gives 92.
    const QRect label =
        QFontMetrics(labelFont()).boundingRect(QRect(0, 0, kIconLabelSide, 10000), kIconLabelFlags, text());
    return {kIconLabelSide, std::max(kIconLabelSide, kIconLabelTop + label.height() + 8)};
}

void IconLabelButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor color = m_color.now();
    painter.setPen(isEnabled() ? color : AppIcons::disabledColor(color));
    painter.setFont(AppIcons::font(24));
    // This box ends at 36 and the label starts at 44, which makes the 8 px gap.
    painter.drawText(QRect(0, 8, width(), 28), Qt::AlignCenter, m_glyph);
    painter.setFont(labelFont());
    painter.drawText(QRect(0, kIconLabelTop, width(), height() - kIconLabelTop), kIconLabelFlags, text());
}

CircleButton::CircleButton(QWidget* parent)
    : KitButton(parent)
    , m_spin(new QTimer(this))
    , m_switcher(new QVariantAnimation(this)) {
    setFixedSize(60, 60);
    m_spin->setInterval(16);
    connect(m_spin, &QTimer::timeout, this, [this] {
        // At 12 degrees every 16 ms a full turn takes 30 steps, about half a second. The modulo
        // keeps the angle in 0..359.
        m_angle = (m_angle + 12) % 360;
        update();
    });
    m_switcher->setDuration(kSwitchMs);
    m_switcher->setStartValue(0.0);
    m_switcher->setEndValue(1.0);
    connect(m_switcher, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_switch = value.toDouble();
        update();
    });
    // A raised button: the circle casts a soft shadow a little below it; the ring casts none.
    setGraphicsEffect(raisedShadow(
        [this] {
            QPainterPath path;
            if (!m_loading) {
                path.addEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
            }
            return path;
        },
        this));
}

void CircleButton::setLoading(bool loading) {
    if (loading != m_loading) {
        // The old state scales out while the new one scales in.
        m_switch = 0;
        m_switcher->stop();
        m_switcher->start();
    }
    // Changed only after the comparison above. Painting derives both states from this flag:
    // m_loading is the one coming in, !m_loading the one leaving.
    m_loading = loading;
    if (loading) {
        m_spin->start();
    } else {
        // The angle is kept, so a ring that is scaling out stands still where it stopped.
        m_spin->stop();
    }
    // The handler stays stored while loading, so the end of loading enables the button again
    // without a new setOnPressed().
    setEnabled(!loading && static_cast<bool>(m_onPressed));
    update();
}

void CircleButton::setOnPressed(std::function<void()> handler) {
    KitButton::setOnPressed(std::move(handler));
    // Overrides the base's result, which would enable the button for a handler set while loading.
    setEnabled(!m_loading && static_cast<bool>(m_onPressed));
}

void CircleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At m_switch 0.25 the old state is drawn at 0.75 of its size and the new one over it at 0.25.
    // At 1 only the current state is painted.
    if (m_switch < 1) {
        paintState(painter, !m_loading, 1 - m_switch);
    }
    paintState(painter, m_loading, m_switch);
}

void CircleButton::paintState(QPainter& painter, bool loading, double scale) {
    // Nothing would show at scale 0, and the painter's transform could not be inverted.
    if (scale <= 0) {
        return;
    }
    const AppThemeData& theme = currentTheme();
    painter.save();
    const QPointF centre = QRectF(rect()).center();
    // Moves the centre to the origin, scales, and moves back; scaling alone would shrink the
    // drawing towards the top left corner.
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
    if (loading) {
        // The 4 px stroke centred on the path: the ring's outer edge is kRingSize across.
        const double side = kRingSize - 4;
        const QRectF ring(centre.x() - side / 2, centre.y() - side / 2, side, side);
        painter.setPen(QPen(theme.primaryColor, 4, Qt::SolidLine, Qt::RoundCap));
        // drawArc() counts in sixteenths of a degree, anticlockwise for positive values. The
        // negative start angle turns the ring clockwise, and the span of 270 degrees leaves a
        // quarter open.
        painter.drawArc(ring, -m_angle * 16, 270 * 16);
    } else {
        // The same inset as the shadow's ellipse in the constructor; the two must change together
        // for the shadow to match the circle.
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.primaryColor);
        painter.drawEllipse(box);
        const QColor arrow = theme.isDark() ? QColor(0x00, 0x35, 0x53) : QColor(Qt::white);
        painter.setPen(arrow);
        painter.setFont(AppIcons::font(24));
        painter.drawText(box, Qt::AlignCenter, AppIcons::text(*AppIcons::materialFor(OrvoGlyph::nextStep)));
    }
    painter.restore();
}

CallingButton::CallingButton(Look look, QWidget* parent)
    : KitButton(parent)
    , m_look(std::move(look)) {
    // A flat look gets no effect at all. Otherwise the shadow takes its outline from circleBox(),
    // the box that paintEvent() fills too.
    if (!m_look.flat) {
        setGraphicsEffect(new SoftShadowEffect(
            [this] {
                QPainterPath path;
                path.addEllipse(circleBox());
                return path;
            },
            QColor(0, 0, 0, 66), 8, QPointF(0, 4), this));
    }
}

void CallingButton::setOn(bool on) {
    m_on = on;
    // The size depends on the icon size alone, so switching needs no new layout.
    update();
}

QSize CallingButton::sizeHint() const {
    // An icon of 24 gives 72 x 40, in which circleBox() places a circle 40 across, starting at x =
    // 16.
    return {m_look.iconSize + 48, m_look.iconSize + 16};
}

QRectF CallingButton::circleBox() const {
    // The circle fills the box's shorter side, centred: at the button's own size (24 x 8 round
    // the icon) it holds the icon with 8 on every side. The shadow falls outside the box.
    const double side = std::min(width(), height());
    return {(width() - side) / 2, (height() - side) / 2, side, side};
}

void CallingButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = circleBox();
    painter.setPen(Qt::NoPen);
    painter.setBrush(currentBackground());
    painter.drawEllipse(box);
    const QColor iconColor = m_on ? m_look.onIconColor : m_look.offIconColor;
    painter.setPen(isEnabled() ? iconColor : AppIcons::disabledColor(iconColor));
    painter.setFont(AppIcons::font(m_look.iconSize));
    painter.drawText(box, Qt::AlignCenter, currentIcon());
}

OrvoCloseButton::OrvoCloseButton(QWidget* parent)
    : KitButton(parent) {
    // Without a handler of its own, the button closes the screen it is on: the route that
    // holds it. Closing the window instead would end the application (or ask to quit).
    // The first route (the home screen) stays, as the back action leaves it.
    m_onPressed = [this] {
        Navigator* navigator = Navigator::of(this);
        // Outside a navigator there is no route to remove, and the click does nothing.
        if (navigator == nullptr) {
            return;
        }
        const std::vector<RoutePtr>& routes = navigator->routes();
        // Climbs from the button through its parents until one of them is a route's content, so
        // the button may sit at any depth in its screen.
        for (const QWidget* w = this; w; w = w->parentWidget()) {
            for (std::size_t i = 0; i < routes.size(); ++i) {
                if (routes[i]->content() == w) {
                    if (i > 0) {
                        navigator->removeRoute(routes[i]);
                    }
                    // The search ends at the nearest route, even when that is the first one and
                    // stays; climbing on could reach a route further out.
                    return;
                }
            }
        }
    };
    // The handler was stored directly, so the button is still disabled from the base constructor.
    // A later setOnPressed() replaces this default.
    setEnabled(true);
}

void OrvoCloseButton::setOuterPadding(QMargins padding) {
    m_outer = padding;
    updateGeometry();
    update();
}

QSize OrvoCloseButton::sizeHint() const {
    // 5 px round a 24 px close icon.
    return QSize(34, 34).grownBy(m_outer);
}

QRect OrvoCloseButton::buttonRect() const {
    // Round whatever room a layout gives: a centred square inside the outer padding.
    const QRect inner = rect().marginsRemoved(m_outer);
    // With an outer padding of 10 and a widget of 100 x 54, the inner box is 80 x 34 and the
    // square 34 wide, starting at x = 10 + 23 = 33.
    const int side = std::min(inner.width(), inner.height());
    return QRect(inner.left() + (inner.width() - side) / 2, inner.top() + (inner.height() - side) / 2, side,
                 side);
}

// QAbstractButton asks this whether a press counts, so the outer padding takes up room without
// reacting. The whole square counts, including the corners outside the painted circle.
bool OrvoCloseButton::hitButton(const QPoint& pos) const {
    return buttonRect().contains(pos);
}

void OrvoCloseButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& scheme = currentTheme().scheme;
    const QColor fill = scheme.inversePrimary.isValid() ? scheme.inversePrimary : scheme.onPrimary;
    const QRectF button = QRectF(buttonRect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(button);
    // The close icon at 24 inside the 5 px padding.
    painter.setPen(scheme.primary);
    painter.setFont(AppIcons::font(24));
    painter.drawText(button, Qt::AlignCenter, AppIcons::text(MaterialIcon::close));
}

// Returns whether the press was taken, so the caller can pass on one that was not. Each press
// overwrites m_pressed: a right press while the left button is held cancels the tap.
bool PrimaryTap::press(const QMouseEvent& event, bool tappable) {
    m_pressed = tappable && event.button() == Qt::LeftButton;
    return m_pressed;
}

bool PrimaryTap::release(const QMouseEvent& event, const QRect& area) {
    // The release must land inside the area, so dragging off before letting go is not a tap.
    const bool tapped =
        m_pressed && event.button() == Qt::LeftButton && area.contains(event.position().toPoint());
    // Cleared whatever the outcome, so an old press can't pair with a later release.
    m_pressed = false;
    return tapped;
}

PrimaryListItem::PrimaryListItem(QWidget* avatar, const QString& title,
                                 const std::optional<QString>& subtitle,
                                 const std::optional<QString>& description, QWidget* trailing,
                                 QWidget* parent)
    : QWidget(parent)
    , m_ripple(new InkRipple(this)) {
    // onTap can be set or removed after construction, so the ripple gets a function that checks it
    // rather than a fixed flag.
    m_ripple->setArmed([this] { return static_cast<bool>(onTap); });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(0);
    if (avatar != nullptr) {
        row->addWidget(avatar, 0, Qt::AlignTop);
        row->addSpacing(16);
    }
    auto* column = new QVBoxLayout();
    column->setSpacing(0);
    // The texts follow the theme: a row shown while the primary colour changes takes the new one.
    const auto line = [this](const QString& text, QColor (*colorOf)(const AppThemeData&)) {
        QLabel* label = oneLine(text, 16, QColor(), this);
        followThemedText(label, colorOf);
        return label;
    };
    column->addWidget(line(title, [](const AppThemeData& theme) { return theme.scheme.primary; }));
    // A missing subtitle or description adds neither its line nor the gap above it; one that is
    // present but empty still gets both.
    if (subtitle) {
        column->addSpacing(4);
        column->addWidget(line(*subtitle, [](const AppThemeData& theme) { return theme.hintColor; }));
    }
    if (description) {
        column->addSpacing(8);
        column->addWidget(
            line(*description, [](const AppThemeData& theme) { return theme.toolkitText.bodyLarge.color; }));
    }
    // The stretch gives the texts the width that the avatar, trailing widget and chevron leave
    // over.
    row->addLayout(column, 1);
    if (trailing != nullptr) {
        row->addWidget(trailing, 0, Qt::AlignTop);
    }
    QLabel* chevron = line(AppIcons::text(MaterialIcon::chevronRight),
                           [](const AppThemeData& theme) { return theme.hintColor; });
    chevron->setFont(AppIcons::font(16));
    // line() sets an Ignored width policy, with which the layout could squeeze the icon to nothing
    // beside the stretching column.
    chevron->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(chevron, 0, Qt::AlignTop);
    setCursor(Qt::PointingHandCursor);
}

void PrimaryListItem::mousePressEvent(QMouseEvent* event) {
    // QWidget's own handler ignores the event, so a press the row has no use for goes on to its
    // parent.
    if (!m_tap.press(*event, static_cast<bool>(onTap))) {
        QWidget::mousePressEvent(event);
    }
}

void PrimaryListItem::mouseReleaseEvent(QMouseEvent* event) {
    // release() is called first so that it clears the pressed state in any case. onTap is checked
    // again because it may have been removed since the press, and calling it empty would throw.
    if (m_tap.release(*event, rect()) && onTap) {
        onTap();
    }
}

void PrimaryListItem::paintEvent(QPaintEvent*) {
    // Under the row's texts, which paint over their parent.
    QPainter painter(this);
    m_ripple->paint(painter);
}

ListItem::ListItem(QWidget* main, QWidget* leading, QWidget* trailing, bool bottomDivider, QWidget* parent)
    : QWidget(parent)
    , m_row(new QHBoxLayout(this))
    , m_divider(bottomDivider) {
    QHBoxLayout* row = m_row;
    // No margins are set here, so the row has the style's default ones until setPadding() is
    // called.
    row->setSpacing(0);
    if (leading != nullptr) {
        row->addWidget(leading, 0, Qt::AlignTop);
        row->addSpacing(8);
    }
    // A layout of its own gives main 4 px on either side, independent of the padding that
    // setPadding() changes on the row.
    auto* holder = new QHBoxLayout();
    holder->setContentsMargins(4, 0, 4, 0);
    holder->addWidget(main);
    row->addLayout(holder, 1);
    if (trailing != nullptr) {
        row->addSpacing(8);
        row->addWidget(trailing, 0, Qt::AlignTop);
    }
}

void ListItem::setPadding(QMargins padding) {
    // The layout holds the only copy of the padding; padding() reads it back from there.
    m_row->setContentsMargins(padding);
}

QMargins ListItem::padding() const {
    return m_row->contentsMargins();
}

void ListItem::setBackground(std::optional<QColor> color) {
    m_background = color;
    update();
}

void ListItem::mousePressEvent(QMouseEvent* event) {
    if (!m_tap.press(*event, static_cast<bool>(onTap))) {
        QWidget::mousePressEvent(event);
    }
}

void ListItem::mouseReleaseEvent(QMouseEvent* event) {
    if (m_tap.release(*event, rect()) && onTap) {
        onTap();
    }
}

void ListItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Filled before the divider, which lies on the bottom edge and would otherwise be covered.
    if (m_background) {
        painter.fillRect(rect(), *m_background);
    }
    if (m_divider) {
        // Half a logical pixel is one device pixel at a ratio of 2.
        painter.fillRect(QRectF(0, height() - 0.5, width(), 0.5), currentTheme().divider);
    }
}

namespace {

// The tag is 25 high and stands in a bar whose texts keep their size: 17 px at any desktop
// text scale.
QFont filterTagFont() {
    QFont font(QStringLiteral("Metropolis"));
    setFixedLogicalPixelSize(font, 17);
    return font;
}

} // namespace

FilterTag::FilterTag(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_text(text) {
    setFixedHeight(25);
}

QSize FilterTag::sizeHint() const {
    // The text's fractional width rounded up, and a pixel to spare: a width rounded to the
    // nearest pixel can fall short of the text and elide a label that fits.
    const QFontMetricsF metrics(filterTagFont(), this);
    const int text = static_cast<int>(std::ceil(metrics.horizontalAdvance(m_text))) + 1;
    // Adds 4 px on each side of the text, 20 for the cross and 4 kept clear on the right. A text
    // 60.2 wide counts as 62 and gives 94.
    return {text + 8 + 20 + 4, 25};
}

void FilterTag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0, 0, -4, 0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xD5, 0xD5, 0xD5));
    painter.drawRoundedRect(box, 12, 12);
    painter.setPen(Qt::black);
    painter.setFont(filterTagFont());
    // Takes back what sizeHint() added: at a width of 94 the box is 90 and the text gets 90 - 4 -
    // 24 = 62. The numbers must change in both places.
    const QRectF textBox = box.adjusted(4, 1, -24, -1);
    painter.drawText(
        textBox, Qt::AlignVCenter | Qt::AlignLeft,
        painter.fontMetrics().elidedText(m_text, Qt::ElideRight, static_cast<int>(textBox.width())));
    // In that example the text ends at 66 and the cross spans 70 to 80, 10 short of the box's
    // right edge. Down the 25 px height it runs from 7.5 to 17.5.
    const QRectF mark(box.right() - 20, box.center().y() - 5, 10, 10);
    painter.setPen(QPen(Qt::black, 1.5));
    painter.drawLine(mark.topLeft(), mark.bottomRight());
    painter.drawLine(mark.topRight(), mark.bottomLeft());
}

PrimaryColoredButton::PrimaryColoredButton(const QString& label, std::optional<QSize> fixedSize,
                                           QWidget* parent)
    : KitButton(parent)
    , m_fixedSize(fixedSize) {
    setText(label);
    if (fixedSize) {
        // Makes layouts keep to the size; the stored copy lets sizeHint() report the same one.
        setFixedSize(*fixedSize);
    }
    // Raised while it can be pressed; a disabled button lies flat.
    setGraphicsEffect(raisedShadow([this] { return isEnabled() ? pill() : QPainterPath(); }, this));
}

QPainterPath PrimaryColoredButton::pill() const {
    QPainterPath path;
    // At the hinted height of 46 the radius is 23 and the ends are half circles; above 48 it stays
    // at 24.
    const double radius = std::min(24.0, height() / 2.0);
    path.addRoundedRect(QRectF(rect()), radius, radius);
    return path;
}

QColor PrimaryColoredButton::backgroundColor() const {
    const AppThemeData& theme = currentTheme();
    // The raised button takes the configured primary colour; the filled buttons keep the fixed blue.
    return isEnabled() ? theme.primaryColor : theme.filledButtonDisabledBackground;
}

QSize PrimaryColoredButton::sizeHint() const {
    if (m_fixedSize) {
        return *m_fixedSize;
    }
    QFont font = metropolis(18, 700);
    const QFontMetrics metrics(font);
    // 18 * 1.2 is 21.6, rounded to 22, and 12 above and below make 46. The 32 is 16 on each side;
    // paintEvent() takes off the same insets.
    return QSize(metrics.horizontalAdvance(text()) + 32, qRound(18 * 1.2) + 24);
}

void PrimaryColoredButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(backgroundColor());
    painter.drawPath(pill());
    // White in both states: a disabled button differs by its background and its missing shadow.
    painter.setPen(Qt::white);
    painter.setFont(metropolis(18, 700));
    painter.drawText(rect().adjusted(16, 12, -16, -12), Qt::AlignCenter, text());
}

} // namespace orvo
