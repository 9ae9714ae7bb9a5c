#include "ui/widgets/tap_areas.h"

#include "ui/theme/app_theme.h"
#include "ui/widgets/ink.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>
#include <QVBoxLayout>

namespace orvo {

namespace {

QVBoxLayout* bareLayout(QWidget* host) {
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

} // namespace

AdvancedInkWell::AdvancedInkWell(QWidget* child, QWidget* parent)
    : QWidget(parent) {
    bareLayout(this);
    m_hold.setSingleShot(true);
    m_hold.setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    connect(&m_hold, &QTimer::timeout, this, [this] {
        if (m_pressed && onLongPress) {
            m_longPressed = true;
            onLongPress();
        }
    });
    setChild(child);
}

void AdvancedInkWell::setChild(QWidget* child) {
    if (m_child) {
        // Gone at once: the old content is never drawn beside the new one.
        m_child->hide();
        layout()->removeWidget(m_child);
        m_child->deleteLater();
    }
    m_child = child;
    if (child) {
        layout()->addWidget(child);
    }
}

void AdvancedInkWell::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = true;
    m_longPressed = false;
    m_hold.start();
    update();
}

void AdvancedInkWell::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) {
        event->ignore();
        return;
    }
    m_pressed = false;
    m_hold.stop();
    update();
    if (!m_longPressed && rect().contains(event->position().toPoint()) && onTap) {
        onTap();
    }
}

HoverBuilder::HoverBuilder(Builder builder, double cornerRadius, QWidget* parent)
    : AdvancedInkWell(nullptr, parent)
    , m_builder(std::move(builder))
    , m_radius(cornerRadius)
    , m_ripple(new InkRipple(this)) {
    setAttribute(Qt::WA_Hover);
    m_ripple->setArmed([this] { return static_cast<bool>(onTap) || static_cast<bool>(onLongPress); });
    m_ripple->setShape([this] {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        return path;
    });
    rebuild();
}

void HoverBuilder::enterEvent(QEnterEvent*) {
    setHovered(true);
}

void HoverBuilder::leaveEvent(QEvent*) {
    setHovered(false);
}

void HoverBuilder::setHovered(bool hovered) {
    if (hovered == m_hovered) {
        return;
    }
    m_hovered = hovered;
    rebuild();
}

void HoverBuilder::rebuild() {
    if (!m_builder) {
        return;
    }
    ++m_builds;
    setChild(m_builder(m_hovered));
}

void HoverBuilder::paintEvent(QPaintEvent*) {
    // Under the built content, which paints over its parent.
    QPainter painter(this);
    m_ripple->paint(painter);
}

QImage greyscaleHalfOpacity(QImage image) {
    // Premultiplied channels stay premultiplied under a weighted sum and a uniform
    // scale, so the grey and the halved alpha need no un-premultiplying.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            const double grey = 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p);
            const int g = qRound(grey * 0.5);
            line[x] = qRgba(g, g, g, qRound(qAlpha(p) * 0.5));
        }
    }
    return image;
}

VisualDisabler::VisualDisabler(QWidget* child, bool disabled, QWidget* parent)
    : QWidget(parent)
    , m_child(child) {
    // The child keeps its place while it is hidden behind the grey picture.
    QSizePolicy policy = child->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    child->setSizePolicy(policy);
    bareLayout(this)->addWidget(child);
    setVisuallyDisabled(disabled);
}

void VisualDisabler::setVisuallyDisabled(bool disabled) {
    m_disabled = disabled;
    // Disabled, the child is hidden and a grey picture of it is drawn in its place:
    // no pointer (or keyboard) input can reach it, and what lies behind shows
    // through the half opacity (an effect on the child would leave the area behind
    // opaque descendants unpainted).
    if (disabled) {
        takeSnapshot();
    } else {
        m_snapshot = QImage();
    }
    m_child->setVisible(!disabled);
    update();
}

void VisualDisabler::takeSnapshot() {
    if (m_snapshotting) {
        return; // grabbing may lay this area out again
    }
    m_snapshotting = true;
    m_snapshot = greyscaleHalfOpacity(m_child->grab().toImage());
    m_snapshotting = false;
}

void VisualDisabler::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_disabled) {
        m_child->setGeometry(rect());
        takeSnapshot();
    }
}

void VisualDisabler::paintEvent(QPaintEvent*) {
    if (!m_disabled || m_snapshot.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.drawImage(m_child->geometry().topLeft(), m_snapshot);
}

void VisualDisabler::mousePressEvent(QMouseEvent* event) {
    event->setAccepted(m_disabled);
}

void VisualDisabler::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_disabled) {
        event->ignore();
        return;
    }
    if (onDisabledTap && rect().contains(event->position().toPoint())) {
        onDisabledTap();
    }
}

} // namespace orvo
