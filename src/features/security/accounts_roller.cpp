/*
 * Shows accounts as a row of tiles that scrolls sideways, each with an avatar, a name of at most
 * two lines, and a ring and badge for its selected or destructive state. The row is rebuilt as a
 * whole: a new tile with the same name at the same place as an old one first takes over its
 * animation levels, so the state change seems to run on in one tile. That has to happen before the
 * scroll area receives the new row, which frees the old tiles. A tile tells a tap from a long
 * press by whether its timer is still running on release. The visible scroll bar lies over the row
 * and is kept in step with the area's hidden one.
 */
#include "features/security/accounts_roller.h"

#include "foundation/utils/image_utils.h"
#include "ui/theme/app_text_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/paint_layer.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <utility>

namespace orvo {
namespace {

constexpr QRgb kSelectedBackground = 0xFFDDF0FF;
constexpr QRgb kPrimary = 0xFF0069A6;
constexpr QRgb kDestructive = 0xFFED4B44;
constexpr int kLongPressMs = 500;
constexpr int kChangeMs = 100;
// A tile's padding, under its name: the room the scroll bar may take.
constexpr int kTilePadding = 14;

// The level is held by reference, so it must be a member of the owner. The animation is the
// owner's child and the owner is the connection's context, so neither outlives it. Nothing runs
// until animateLevel starts it.
QVariantAnimation* levelAnimation(QWidget* owner, double& level) {
    auto* animation = new QVariantAnimation(owner);
    animation->setDuration(kChangeMs);
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                     [owner, &level](const QVariant& value) {
                         level = value.toDouble();
                         owner->update();
                     });
    return animation;
}

// The tile's name: centred lines broken between words, or inside a word too long for the
// tile, at most two; when the name goes on, the end of the second line fades out.
class TileName : public QLabel {
public:
    explicit TileName(const QString& name)
        : QLabel(name) {
        // Without this QLabel would guess the format, and a name that looks like markup would be
        // rendered instead of shown as typed.
        setTextFormat(Qt::PlainText);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AccountNameLines shown = accountNameLines(text(), font(), width());
        const qreal ratio = devicePixelRatioF();
        // The text goes onto a transparent image first, because fading it on the widget would also
        // wipe out the background behind it. The image is sized in device pixels but drawn in
        // logical ones: a 68 by 40 label at ratio 2 gets 136 by 80.
        QImage ink(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        ink.setDevicePixelRatio(ratio);
        ink.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the image is drawn onto the widget.
            QPainter painter(&ink);
            painter.setPen(palette().color(QPalette::WindowText));
            painter.setFont(font());
            const QFontMetricsF metrics(font());
            qreal y = 0;
            for (qsizetype i = 0; i < shown.lines.size(); ++i) {
                // A line that runs on starts at the left edge, so its start shows and its end fades.
                const bool runsOn = shown.faded && i == shown.lines.size() - 1;
                painter.drawText(QRectF(0, y, width(), metrics.height()),
                                 (runsOn ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignTop,
                                 shown.lines.at(i));
                y += metrics.height();
            }
            if (shown.faded && !shown.lines.isEmpty()) {
                const qreal top = metrics.height() * (shown.lines.size() - 1);
                // At most 24 pixels and at most a third of the label: a width of 68 gives about
                // 22.7.
                const qreal fade = std::min<qreal>(24, width() / 3.0);
                QLinearGradient gradient(width() - fade, 0, width(), 0);
                gradient.setColorAt(0, Qt::black);
                gradient.setColorAt(1, Qt::transparent);
                // This mode keeps the existing ink multiplied by the gradient's alpha, so only the
                // alpha matters and not the black. The filled strip covers the last line alone,
                // leaving the first at full strength.
                painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                painter.fillRect(QRectF(width() - fade, top, fade, metrics.height()), gradient);
            }
        }
        QPainter(this).drawImage(QPointF(0, 0), ink);
    }
};

void animateLevel(QVariantAnimation* animation, double from, double to) {
    animation->stop();
    // With equal ends nothing is started, so the caller has to set the level itself.
    if (from == to) {
        return;
    }
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->start();
}

} // namespace

AccountNameLines accountNameLines(const QString& name, const QFont& font, int width) {
    AccountNameLines shown;
    // No lines at all for an empty name or a label without width, so the caller must not count on
    // a first line.
    if (width <= 0 || name.isEmpty()) {
        return shown;
    }
    QTextLayout layout(name, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // Each line needs its width before the next is created, since that decides how much text it
    // takes. createLine returns an invalid line once the text is used up.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // A third line is made only to learn that the name goes on; its text is not kept.
        if (shown.lines.size() == 2) {
            shown.faded = true;
            break;
        }
        // Trimming drops the space at the break, which would otherwise push a centred line off the
        // middle.
        shown.lines << name.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (shown.faded) {
        // The second line runs on with the rest of the name, cut at the tile's edge.
        const int start = static_cast<int>(name.indexOf(shown.lines.at(0)) + shown.lines.at(0).size());
        // With the lines "Anna Maria" and "Louise" from "Anna Maria Louise Smith", start is 0 + 10
        // and the second line becomes "Louise Smith". Searching for the first line also steps over
        // leading spaces that trimming took off.
        shown.lines[1] = name.mid(start).trimmed();
    }
    return shown;
}

WelcomeAccountButton::WelcomeAccountButton(const std::optional<QString>& avatarUrl, const QString& name,
                                           bool selected, bool destructive, std::function<void()> onTap,
                                           std::function<void()> onLongPress, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_selected(selected)
    , m_destructive(destructive)
    , m_onTap(std::move(onTap))
    , m_onLongPress(std::move(onLongPress))
    , m_backgroundLevel(selected ? 1 : 0)
    , m_badgeScale(selected || destructive ? 1 : 0)
    , m_badgeDestructive(destructive)
    , m_backgroundAnimation(levelAnimation(this, m_backgroundLevel))
    , m_badgeAnimation(levelAnimation(this, m_badgeScale)) {
    // 68 for the avatar and 14 of padding on each side.
    setFixedWidth(96);
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kTilePadding, kTilePadding, kTilePadding, kTilePadding);
    column->setSpacing(8);
    auto* avatar = new AppLabeledAvatar(68);
    avatar->setName(name);
    avatar->setImageAddress(ImageUtils::isNullOrDefault(avatarUrl) ? std::nullopt : avatarUrl);
    // The tile's own light circle and initials size, in either theme.
    avatar->setBackgroundColor(QColor::fromRgba(kSelectedBackground));
    avatar->setInitialsPointSize(68.0 / 3.0);
    // Presses land on the tile itself, which handles them for its whole area. The name label is
    // set up likewise.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Only the circle: the room the avatar keeps below it for a presence dot, which a tile has
    // not, would push the name down and the tile past the row's height.
    avatar->setFixedHeight(68);
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    m_avatar = avatar;
    auto* label = new TileName(name);
    label->setFixedHeight(40);
    label->setObjectName(QStringLiteral("accountName"));
    label->setFont(AppTextTheme::fromBrightness(Brightness::light).body.fixedFont());
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (selected) {
        // TileName takes its ink from WindowText, so this palette is what colours a selected name.
        QPalette blue = label->palette();
        blue.setColor(QPalette::WindowText, QColor::fromRgba(kPrimary));
        label->setPalette(blue);
    }
    column->addWidget(label);
    m_longPress = new QTimer(this);
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(kLongPressMs);
    connect(m_longPress, &QTimer::timeout, this, [this] {
        // A copy: the action may rebuild the row and free this tile.
        const std::function<void()> action = m_onLongPress;
        if (action) {
            action();
        }
    });
    // A widget's own painting lies under its children, so the ring and badge need a layer above
    // the avatar.
    m_marks = new PaintLayer(
        [this](QPainter& painter) {
            painter.setRenderHint(QPainter::Antialiasing);
            paintMarks(painter);
        },
        this);
    m_marks->setObjectName(QStringLiteral("accountMarks"));
    m_marks->raise();
}

void WelcomeAccountButton::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The layer is not in the layout and has to be sized by hand.
    m_marks->setGeometry(rect());
}

// Round the avatar's own circle, wherever the layout put it.
QRectF WelcomeAccountButton::ringRect() const {
    // The circle is inset by 1 for the pen of 2, so the ring stays within the avatar. An avatar at
    // 14, 14 gives a ring rectangle at 15, 15 of 66 by 66, whose stroke reaches from 14 to 82.
    const QRectF placed(m_avatar->geometry());
    return QRectF(placed.left() + (placed.width() - 68) / 2.0 + 1, placed.top() + 1, 66, 66);
}

void WelcomeAccountButton::continueFrom(const WelcomeAccountButton& previous) {
    const bool hasBadge = m_selected || m_destructive;
    // A tile that loses its badge keeps the previous sign while it shrinks; otherwise a minus
    // would turn into a tick on its way out.
    if (!hasBadge && (previous.m_selected || previous.m_destructive || previous.m_badgeScale > 0)) {
        m_badgeDestructive = previous.m_badgeDestructive;
    }
    // Starting from the old tile's present level keeps an interrupted change smooth: one stopped
    // at 0.4 goes on from 0.4.
    animateLevel(m_backgroundAnimation, previous.m_backgroundLevel, m_selected ? 1 : 0);
    // Set explicitly, since the constructor left the final level here and the next paint must
    // begin from the old one.
    m_backgroundLevel = previous.m_backgroundLevel;
    animateLevel(m_badgeAnimation, previous.m_badgeScale, hasBadge ? 1 : 0);
    m_badgeScale = previous.m_badgeScale;
    update();
}

void WelcomeAccountButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_backgroundLevel > 0) {
        QColor background = QColor::fromRgba(kSelectedBackground);
        background.setAlphaF(float(m_backgroundLevel));
        painter.setPen(Qt::NoPen);
        painter.setBrush(background);
        painter.drawRoundedRect(rect(), 12, 12);
    }
}

void WelcomeAccountButton::paintMarks(QPainter& painter) const {
    const QRectF circle = ringRect();
    // The ring follows the flags and appears at once, unlike the badge, which grows and shrinks.
    // Destructive wins over selected for the colour.
    if (m_destructive || m_selected) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor::fromRgba(m_destructive ? kDestructive : kPrimary), 2));
        painter.drawEllipse(circle);
    }
    if (m_badgeScale > 0) {
        // The badge scales about the centre of its full box. With the ring at 15, 15 the box
        // starts at 67, 11 and its centre is 76, 20; at scale 0.5 the side is 9 and the badge
        // spans 71.5 to 80.5 across.
        const QRectF full(circle.right() - 14, circle.top() - 4, 18, 18);
        const double side = 18 * m_badgeScale;
        const QRectF badge(full.center().x() - side / 2, full.center().y() - side / 2, side, side);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(badge);
        painter.setPen(
            QPen(QColor::fromRgba(m_badgeDestructive ? kDestructive : kPrimary), 2 * m_badgeScale));
        // Pen, inset and offsets all grow with the scale, so the sign keeps its proportions.
        const double inset = 4 * m_badgeScale;
        if (m_badgeDestructive) {
            painter.drawLine(QPointF(badge.left() + inset, badge.center().y()),
                             QPointF(badge.right() - inset, badge.center().y()));
        } else {
            // At full scale the tick runs, from the badge's top left corner, through (4, 9), (8,
            // 13) and (14, 5).
            const double dip = 5 * m_badgeScale;
            const double shift = m_badgeScale;
            painter.drawLine(QPointF(badge.left() + inset, badge.center().y()),
                             QPointF(badge.center().x() - shift, badge.bottom() - dip));
            painter.drawLine(QPointF(badge.center().x() - shift, badge.bottom() - dip),
                             QPointF(badge.right() - inset, badge.top() + dip));
        }
    }
}

void WelcomeAccountButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        // A press held this long is a long press at once, before the button is let go.
        m_longPress->start();
    }
}

void WelcomeAccountButton::mouseReleaseEvent(QMouseEvent* event) {
    // The exchange clears the pressed state in the same step, so a release without a press of its
    // own does nothing.
    if (event->button() != Qt::LeftButton || !std::exchange(m_pressed, false)) {
        return;
    }
    // Read before the timer is stopped. Once it has fired it is inactive, so letting go after a
    // long press does not count as a tap too.
    const bool tap = m_longPress->isActive();
    m_longPress->stop();
    const std::function<void()> action = m_onTap;
    // Letting go outside the tile cancels the tap. No member is used after the action, which may
    // have freed this tile.
    if (tap && rect().contains(event->position().toPoint()) && action) {
        action();
    }
}

void WelcomeAccountButton::contextMenuEvent(QContextMenuEvent* event) {
    // Accepted even without an action, so that the request does not go on to the parent widget.
    event->accept();
    if (m_onLongPress) {
        m_onLongPress();
    }
}

AccountsRoller::AccountsRoller(QWidget* parent)
    : QWidget(parent)
    , m_scroll(new QScrollArea(this))
    , m_bar(new QScrollBar(Qt::Horizontal, this))
    , m_heightAnimation(new QVariantAnimation(this)) {
    m_heightAnimation->setDuration(kChangeMs);
    connect(m_heightAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setFixedHeight(value.toInt()); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The row is stretched to the viewport when it is narrower, which lets its outer stretches
    // centre the tiles.
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_scroll);
    // The area's hidden bar still follows the row: the shown one mirrors it both ways. The area
    // sets the page step after the range, so the copy waits for the event loop's next turn.
    QScrollBar* hidden = m_scroll->horizontalScrollBar();
    connect(
        hidden, &QScrollBar::rangeChanged, this,
        [this, hidden] {
            m_bar->setRange(hidden->minimum(), hidden->maximum());
            m_bar->setPageStep(hidden->pageStep());
            m_bar->setSingleStep(hidden->singleStep());
            m_bar->setValue(hidden->value());
            m_bar->setVisible(hidden->maximum() > hidden->minimum());
            placeBar();
        },
        Qt::QueuedConnection);
    // The two links do not call each other endlessly, because setValue signals only when the value
    // really changes.
    connect(hidden, &QScrollBar::valueChanged, m_bar, &QScrollBar::setValue);
    connect(m_bar, &QScrollBar::valueChanged, hidden, &QScrollBar::setValue);
    m_bar->hide();
    setFixedHeight(0);
}

void AccountsRoller::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Each step of the height animation resizes the roller and so comes through here, keeping the
    // bar at the bottom edge.
    placeBar();
}

void AccountsRoller::placeBar() {
    // Capped at the tile padding so the bar covers only the empty strip under the names: a style's
    // extent of 17 becomes 14, while 10 stays 10.
    const int thickness =
        std::min(kTilePadding, style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_bar));
    m_bar->setGeometry(0, height() - thickness, width(), thickness);
    m_bar->raise();
}

void AccountsRoller::setTiles(int count, const std::function<QWidget*(int)>& builder) {
    // Collected before m_row is replaced, since tiles() looks in the current row.
    const QList<WelcomeAccountButton*> previous = tiles();
    m_row = new QWidget;
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    // The tiles' own padding parts them: four fill the 400 column without scrolling.
    row->setSpacing(0);
    row->addStretch(1);
    for (int i = 0; i < count; ++i) {
        QWidget* tile = builder(i);
        auto* account = qobject_cast<WelcomeAccountButton*>(tile);
        // Both place and name must match. An account that moved to another place appears in its
        // final state without a transition.
        if (account && i < previous.size() && previous.at(i)->name() == account->name()) {
            account->continueFrom(*previous.at(i));
        }
        row->addWidget(tile);
    }
    row->addStretch(1);
    m_scroll->setWidget(m_row); // the previous row is deleted by the scroll area
    // The height of one tile: 14 + 68 + 8 + 40 + 14 = 144. An empty row collapses to nothing.
    const int target = count < 1 ? 0 : 144;
    // Stopped in either case, as a running animation would go on overwriting the height set below.
    m_heightAnimation->stop();
    // A roller not yet on screen takes its height at once: nobody would see the change.
    if (isVisible() && height() != target) {
        m_heightAnimation->setStartValue(height());
        m_heightAnimation->setEndValue(target);
        m_heightAnimation->start();
    } else {
        setFixedHeight(target);
    }
}

QList<WelcomeAccountButton*> AccountsRoller::tiles() const {
    return m_row ? m_row->findChildren<WelcomeAccountButton*>() : QList<WelcomeAccountButton*>{};
}

} // namespace orvo
