#include "features/security/accounts_roller.h"

#include "foundation/utils/image_utils.h"
#include "ui/theme/app_text_theme.h"
#include "ui/widgets/avatar.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvo {
namespace {

constexpr QRgb kSelectedBackground = 0xFFDDF0FF;
constexpr QRgb kPrimary = 0xFF0069A6;
constexpr QRgb kDestructive = 0xFFED4B44;
constexpr int kLongPressMs = 500;

} // namespace

WelcomeAccountButton::WelcomeAccountButton(const std::optional<QString>& avatarUrl, const QString& name,
                                           bool selected, bool destructive, std::function<void()> onTap,
                                           std::function<void()> onLongPress, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_selected(selected)
    , m_destructive(destructive)
    , m_onTap(std::move(onTap))
    , m_onLongPress(std::move(onLongPress)) {
    setFixedWidth(96);
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);
    auto* avatar = new AppLabeledAvatar(68);
    avatar->setName(name);
    avatar->setImageAddress(ImageUtils::isNullOrDefault(avatarUrl) ? std::nullopt : avatarUrl);
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    m_avatar = avatar;
    auto* label = new QLabel(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    label->setFixedHeight(40);
    label->setObjectName(QStringLiteral("accountName"));
    label->setFont(AppTextTheme::fromBrightness(Brightness::light).body.font());
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (selected) {
        label->setStyleSheet(QStringLiteral("color: #0069A6;"));
    }
    column->addWidget(label);
}

// Round the avatar's own circle, wherever the layout put it.
QRectF WelcomeAccountButton::ringRect() const {
    const QRectF placed(m_avatar->geometry());
    return QRectF(placed.left() + (placed.width() - 68) / 2.0 + 1, placed.top() + 1, 66, 66);
}

void WelcomeAccountButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(kSelectedBackground));
        painter.drawRoundedRect(rect(), 12, 12);
    }
    if (m_destructive || m_selected) {
        const QRectF circle = ringRect();
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor::fromRgba(m_destructive ? kDestructive : kPrimary), 2));
        painter.drawEllipse(circle);
        const QRectF badge(circle.right() - 14, circle.top() - 4, 18, 18);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(badge);
        painter.setPen(QPen(QColor::fromRgba(m_destructive ? kDestructive : kPrimary), 2));
        if (m_destructive) {
            painter.drawLine(QPointF(badge.left() + 4, badge.center().y()),
                             QPointF(badge.right() - 4, badge.center().y()));
        } else {
            painter.drawLine(QPointF(badge.left() + 4, badge.center().y()),
                             QPointF(badge.center().x() - 1, badge.bottom() - 5));
            painter.drawLine(QPointF(badge.center().x() - 1, badge.bottom() - 5),
                             QPointF(badge.right() - 4, badge.top() + 5));
        }
    }
}

void WelcomeAccountButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressedAtMs = QDateTime::currentMSecsSinceEpoch();
    }
}

void WelcomeAccountButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_pressedAtMs < 0) {
        return;
    }
    const qint64 held = QDateTime::currentMSecsSinceEpoch() - m_pressedAtMs;
    m_pressedAtMs = -1;
    if (!rect().contains(event->position().toPoint())) {
        return;
    }
    const auto action = held >= kLongPressMs ? m_onLongPress : m_onTap;
    if (action) {
        action();
    }
}

void WelcomeAccountButton::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    if (m_onLongPress) {
        m_onLongPress();
    }
}

AccountsRoller::AccountsRoller(QWidget* parent)
    : QWidget(parent)
    , m_scroll(new QScrollArea(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_scroll);
    setFixedHeight(0);
}

void AccountsRoller::setTiles(int count, const std::function<QWidget*(int)>& builder) {
    m_row = new QWidget;
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    for (int i = 0; i < count; ++i) {
        row->addWidget(builder(i));
    }
    row->addStretch(1);
    m_scroll->setWidget(m_row); // the previous row is deleted by the scroll area
    setFixedHeight(count < 1 ? 0 : 144);
}

QList<WelcomeAccountButton*> AccountsRoller::tiles() const {
    return m_row ? m_row->findChildren<WelcomeAccountButton*>() : QList<WelcomeAccountButton*>{};
}

} // namespace orvo
