#include "ui/widgets/kit_buttons.h"

#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/color_extension.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace orvo {

namespace {

QFont metropolis(int pixelSize, int weight = 400) {
    QFont font(QStringLiteral("Metropolis"));
    setLogicalPixelSize(font, pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

QLabel* oneLine(const QString& text, int pixelSize, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(metropolis(pixelSize));
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

KitButton::KitButton(QWidget* parent)
    : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setEnabled(false);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onPressed) {
            m_onPressed();
        }
    });
}

void KitButton::setOnPressed(std::function<void()> handler) {
    m_onPressed = std::move(handler);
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
    if (!isEnabled()) {
        return theme.scheme.onTertiary.isValid() ? theme.scheme.onTertiary : theme.scheme.onSecondary;
    }
    return m_color.value_or(theme.scheme.secondary);
}

QSize PrimaryButtonOutline::sizeHint() const {
    const QFontMetrics metrics(metropolis(16, 500));
    return {metrics.horizontalAdvance(text()) + 48, metrics.height() + 24};
}

void PrimaryButtonOutline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor border = borderColor();
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, std::min(30.0, box.height() / 2), std::min(30.0, box.height() / 2));
    painter.setPen(isEnabled() ? m_color.value_or(currentTheme().primaryColor) : border);
    painter.setFont(metropolis(16, 500));
    painter.drawText(rect(), Qt::AlignCenter,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, width() - 8));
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
    KitButton::setOnPressed(std::move(handler));
    refresh();
}

void LabeledOutlineButton::refresh() {
    setEnabled(!m_busy.value_or(false) && static_cast<bool>(m_onPressed));
    update();
}

QSize LabeledOutlineButton::sizeHint() const {
    const QFontMetrics metrics(metropolis(16, 500));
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

LabelButton::LabelButton(const QString& label, QColor color, bool selected, bool bordered, QWidget* parent)
    : KitButton(parent)
    , m_color(color)
    , m_selected(selected)
    , m_bordered(bordered) {
    setText(label);
}

void LabelButton::setSelected(bool selected) {
    m_selected = selected;
    update();
}

QSize LabelButton::sizeHint() const {
    const QFontMetrics metrics(metropolis(12));
    return {metrics.horizontalAdvance(text()) + 20, metrics.height() + 10};
}

void LabelButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -4.5, -0.5);
    painter.setPen(m_bordered ? QPen(m_color, 1) : QPen(Qt::NoPen));
    painter.setBrush(m_bordered && m_selected ? m_color : QColor(Qt::transparent));
    painter.drawRoundedRect(box, 8, 8);
    // A selected segment's text reads on its fill in either theme.
    painter.setPen(m_selected && m_bordered ? ColorExtension::textOn(m_color)
                   : m_selected             ? currentTheme().scheme.background
                                            : m_color);
    painter.setFont(metropolis(12));
    painter.drawText(box, Qt::AlignCenter, text());
}

IconLabelButton::IconLabelButton(const QString& glyph, const QString& label, QColor color, QWidget* parent)
    : KitButton(parent)
    , m_glyph(glyph)
    , m_color(color) {
    setText(label);
}

void IconLabelButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(isEnabled() ? m_color : AppIcons::disabledColor(m_color));
    painter.setFont(AppIcons::font(24));
    painter.drawText(QRect(0, 8, width(), 28), Qt::AlignCenter, m_glyph);
    painter.setFont(metropolis(16));
    painter.drawText(QRect(0, 44, width(), 28), Qt::AlignCenter, text());
}

CircleButton::CircleButton(QWidget* parent)
    : KitButton(parent)
    , m_spin(new QTimer(this)) {
    setFixedSize(60, 60);
    m_spin->setInterval(16);
    connect(m_spin, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 12) % 360;
        update();
    });
}

void CircleButton::setLoading(bool loading) {
    m_loading = loading;
    if (loading) {
        m_spin->start();
    } else {
        m_spin->stop();
    }
    setEnabled(!loading && static_cast<bool>(m_onPressed));
    update();
}

void CircleButton::setOnPressed(std::function<void()> handler) {
    KitButton::setOnPressed(std::move(handler));
    setEnabled(!m_loading && static_cast<bool>(m_onPressed));
}

void CircleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = currentTheme();
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (m_loading) {
        painter.setPen(QPen(theme.primaryColor, 4, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(box.adjusted(4, 4, -4, -4), -m_angle * 16, 270 * 16);
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.primaryColor);
    painter.drawEllipse(box);
    const QColor arrow = theme.isDark() ? QColor(0x00, 0x35, 0x53) : QColor(Qt::white);
    painter.setPen(QPen(arrow, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = box.center();
    painter.drawLine(QPointF(c.x() - 8, c.y()), QPointF(c.x() + 8, c.y()));
    painter.drawLine(QPointF(c.x() + 2, c.y() - 6), QPointF(c.x() + 8, c.y()));
    painter.drawLine(QPointF(c.x() + 2, c.y() + 6), QPointF(c.x() + 8, c.y()));
}

CallingButton::CallingButton(Look look, QWidget* parent)
    : KitButton(parent)
    , m_look(std::move(look)) {}

void CallingButton::setOn(bool on) {
    m_on = on;
    update();
}

QSize CallingButton::sizeHint() const {
    return {m_look.iconSize + 48, m_look.iconSize + 16};
}

void CallingButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, m_look.flat ? -1 : -5);
    if (!m_look.flat) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 66));
        painter.drawRoundedRect(box.translated(0, 4), box.height() / 2, box.height() / 2);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(currentBackground());
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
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
        if (navigator == nullptr) {
            return;
        }
        const std::vector<RoutePtr>& routes = navigator->routes();
        for (const QWidget* w = this; w; w = w->parentWidget()) {
            for (std::size_t i = 0; i < routes.size(); ++i) {
                if (routes[i]->content() == w) {
                    if (i > 0) {
                        navigator->removeRoute(routes[i]);
                    }
                    return;
                }
            }
        }
    };
    setEnabled(true);
}

void OrvoCloseButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& scheme = currentTheme().scheme;
    const QColor fill = scheme.inversePrimary.isValid() ? scheme.inversePrimary : scheme.onPrimary;
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(rect()));
    painter.setPen(QPen(scheme.primary, 2, Qt::SolidLine, Qt::RoundCap));
    const QRectF x = QRectF(rect()).adjusted(11, 11, -11, -11);
    painter.drawLine(x.topLeft(), x.bottomRight());
    painter.drawLine(x.topRight(), x.bottomLeft());
}

PrimaryListItem::PrimaryListItem(QWidget* avatar, const QString& title,
                                 const std::optional<QString>& subtitle,
                                 const std::optional<QString>& description, QWidget* trailing,
                                 QWidget* parent)
    : QWidget(parent) {
    const AppThemeData& theme = currentTheme();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(0);
    if (avatar != nullptr) {
        row->addWidget(avatar, 0, Qt::AlignTop);
        row->addSpacing(16);
    }
    auto* column = new QVBoxLayout();
    column->setSpacing(0);
    column->addWidget(oneLine(title, 16, theme.scheme.primary, this));
    if (subtitle) {
        column->addSpacing(4);
        column->addWidget(oneLine(*subtitle, 16, theme.hintColor, this));
    }
    if (description) {
        column->addSpacing(8);
        column->addWidget(oneLine(*description, 16, theme.textTheme.body.color, this));
    }
    row->addLayout(column, 1);
    if (trailing != nullptr) {
        row->addWidget(trailing, 0, Qt::AlignTop);
    }
    auto* chevron = oneLine(AppIcons::text(MaterialIcon::chevronRight), 16, theme.hintColor, this);
    chevron->setFont(AppIcons::font(20));
    chevron->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(chevron, 0, Qt::AlignTop);
    setCursor(Qt::PointingHandCursor);
}

void PrimaryListItem::mouseReleaseEvent(QMouseEvent* event) {
    if (onTap && rect().contains(event->position().toPoint())) {
        onTap();
    }
}

ListItem::ListItem(QWidget* main, QWidget* leading, QWidget* trailing, bool bottomDivider, QWidget* parent)
    : QWidget(parent)
    , m_divider(bottomDivider) {
    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    if (leading != nullptr) {
        row->addWidget(leading, 0, Qt::AlignTop);
        row->addSpacing(8);
    }
    auto* holder = new QHBoxLayout();
    holder->setContentsMargins(4, 0, 4, 0);
    holder->addWidget(main);
    row->addLayout(holder, 1);
    if (trailing != nullptr) {
        row->addSpacing(8);
        row->addWidget(trailing, 0, Qt::AlignTop);
    }
}

void ListItem::setBackground(std::optional<QColor> color) {
    m_background = color;
    update();
}

void ListItem::mouseReleaseEvent(QMouseEvent* event) {
    if (onTap && rect().contains(event->position().toPoint())) {
        onTap();
    }
}

void ListItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_background) {
        painter.fillRect(rect(), *m_background);
    }
    if (m_divider) {
        painter.fillRect(QRectF(0, height() - 0.5, width(), 0.5), currentTheme().divider);
    }
}

FilterTag::FilterTag(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_text(text) {
    setFixedHeight(25);
}

QSize FilterTag::sizeHint() const {
    // The text's fractional width rounded up, and a pixel to spare: a width rounded to the
    // nearest pixel can fall short of the text and elide a label that fits.
    const QFontMetricsF metrics(metropolis(17), this);
    const int text = static_cast<int>(std::ceil(metrics.horizontalAdvance(m_text))) + 1;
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
    painter.setFont(metropolis(17));
    const QRectF textBox = box.adjusted(4, 1, -24, -1);
    painter.drawText(
        textBox, Qt::AlignVCenter | Qt::AlignLeft,
        painter.fontMetrics().elidedText(m_text, Qt::ElideRight, static_cast<int>(textBox.width())));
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
        setFixedSize(*fixedSize);
    }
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
    return QSize(metrics.horizontalAdvance(text()) + 32, qRound(18 * 1.2) + 24);
}

void PrimaryColoredButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(backgroundColor());
    const double radius = std::min(24.0, height() / 2.0);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    painter.setPen(Qt::white);
    painter.setFont(metropolis(18, 700));
    painter.drawText(rect().adjusted(16, 12, -16, -12), Qt::AlignCenter, text());
}

} // namespace orvo
