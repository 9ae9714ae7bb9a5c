/*
 * Draws the map of a running clock-in with its overlays and bottom sheet, and the coloured bar
 * that opens it and offers ending the visit or clocking out. The widgets read the cubits' state
 * whenever they render and repaint through listeners, so a press does not redraw its own result:
 * it starts a detached coroutine that first gets a position and then calls a cubit, whose new
 * state comes back to the listeners. The coroutines take copies of the screen context, and a
 * QPointer where they touch the map, because a screen can close while a position is awaited.
 * Whether the map follows the position is kept in the map and copied to the toolbar on each
 * render. The overlays lie outside any layout and are placed by hand when the map area changes
 * size.
 */
#include "features/visit_path/visit_path_map.h"

#include "features/app_services/geo_location_state_mixin.h"
#include "features/app_services/visit_path_utils.h"
#include "features/visit_path/widgets/visit_status_panels.h"
#include "features/visit_path/widgets/visit_timer_widgets.h"
#include "foundation/async/detached.h"
#include "platform/geo_location_util.h"
#include "ui/dialogs/device_dialogs.h"
#include "ui/frames/screen_frames.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/tile_map_widget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWidgetAction>

namespace orvo {
namespace {

// The current-location button: a white circle with a crosshair, primary while following.
class LocationButton : public QAbstractButton {
public:
    explicit LocationButton(QWidget* parent)
        : QAbstractButton(parent) {
        setFixedSize(60, 60);
        setCursor(Qt::PointingHandCursor);
    }
    void setFollowing(bool following) {
        m_following = following;
        update();
    }
    // One colour serves both the ring and the crosshair, read from the theme at each paint.
    QColor tint() const { return m_following ? currentTheme().scheme.primary : QColor(Qt::gray); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::white);
        painter.setPen(QPen(tint(), 2));
        // Inset by 1 because the 2 px pen is centred on the outline: half of it lies outside and
        // would be cut off at the widget's edge.
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        const QPixmap icon = AppIcons::pixmap(VisitPathIcon::myLocation, 28, tint(), devicePixelRatioF());
        // With the 60 px button and the 28 px icon the offset is (60 - 28) / 2 = 16 on both axes.
        painter.drawPixmap(QPointF((width() - 28) / 2.0, (height() - 28) / 2.0), icon);
    }

private:
    bool m_following = true;
};

// The key is built from the type's name, so a new or renamed visit type needs a text key with the
// same ending.
QString visitTypeText(VisitType type) {
    // Text keys: label.visit_path.type.{none,scheduled,emergency,afterHours}
    return uiText(QStringLiteral("label.visit_path.type.") + toName(type));
}

} // namespace

// The tile source is fixed at build time. The define has to expand to a string literal, as
// QStringLiteral takes nothing else; without it the map gets an empty template.
QString visitPathMapTileUrlTemplate() {
#ifdef ORVO_MAP_TILE_URL
    return QStringLiteral(ORVO_MAP_TILE_URL);
#else
    return {};
#endif
}

void showVisitPathMap(const VisitPathScreenContext& context) {
    VisitPathMap::show(context);
}

// --- VisitSOSButton

VisitSOSButton::VisitSOSButton(VisitPathSOSCubit& sos, std::function<void(bool)> onChange, QWidget* parent)
    : QWidget(parent)
    , m_sos(sos)
    , m_onChange(std::move(onChange))
    , m_fill(new QVariantAnimation(this))
    , m_column(new QVariantAnimation(this)) {
    // The widget keeps the full height of the open column even at rest, when only the lowest 60 px
    // show the circle. Growing the column is then a matter of painting and moves nothing around
    // it.
    setFixedSize(60, 150);
    m_fill->setStartValue(0.0);
    m_fill->setEndValue(1.0);
    m_fill->setDuration(kHoldMs);
    m_column->setStartValue(60.0);
    m_column->setEndValue(150.0);
    m_column->setDuration(100);
    connect(m_fill, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(m_column, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // The same animation runs up while held and down afterwards, and both runs end here. Only the
    // end of the downward run closes the column; at the end of the upward one the hold timer takes
    // over.
    connect(m_fill, &QVariantAnimation::finished, this, [this] {
        if (!m_forward) {
            setHolding(false);
        }
    });
    setCursor(Qt::PointingHandCursor);
    // Distress and the running request are read from the cubit at paint time, so a repaint is all
    // that a state change needs.
    m_state = m_sos.listen([this](const VisitSOSState&) { update(); });
}

// Reads 0 whenever the animation is not running, whatever value its last run left in it, and the
// paint then leaves out the red bar.
double VisitSOSButton::fill() const {
    return m_fill->state() == QAbstractAnimation::Running ? m_fill->currentValue().toDouble() : 0.0;
}

QRect VisitSOSButton::circleRect() const {
    return {0, height() - 60, 60, 60};
}

bool VisitSOSButton::showsProgress() const {
    return m_sos.state().status == StateStatus::request;
}

// Opens or closes the grey column. The early return matters when the button is pressed again while
// the red is still falling: the column is already open and must not start over.
void VisitSOSButton::setHolding(bool holding) {
    if (holding == m_holding) {
        return;
    }
    m_holding = holding;
    // The direction goes first because a stopped animation starts from the end its direction
    // gives: 60 to 150 when opening, 150 to 60 when closing. If the column is still moving,
    // start() does nothing and the new direction turns it round at its present height.
    m_column->setDirection(holding ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    m_column->start();
    update();
}

// Switching distress on takes a hold of kHoldMs, switching it off a single press. Presses above
// the circle are ignored, which passes them on to the parent widget, since the tall widget is
// mostly empty at rest.
void VisitSOSButton::mousePressEvent(QMouseEvent* event) {
    if (!circleRect().contains(event->position().toPoint())) {
        event->ignore();
        return;
    }
    if (m_sos.state().distress) {
        if (m_onChange) {
            m_onChange(false);
        }
        return;
    }
    // Set before the animation is touched, as the finished handler reads it to tell a rise from a
    // fall.
    m_forward = true;
    m_fill->stop();
    m_fill->setDirection(QAbstractAnimation::Forward);
    // Set on every press, because the previous fall left kReverseMs in this shared animation.
    m_fill->setDuration(kHoldMs);
    m_fill->start();
    setHolding(true);
    // The timer, not the animation or the release, decides that the hold is complete. It runs as
    // long as the red takes to rise, and the callback is called while the button is still down.
    m_hold.startSingleShot(std::chrono::milliseconds(kHoldMs), [this] {
        // Held for the whole time: distress on, and the red falls back.
        m_forward = false;
        m_fill->stop();
        m_fill->setDirection(QAbstractAnimation::Backward);
        m_fill->setDuration(kReverseMs);
        m_fill->start();
        if (m_onChange) {
            m_onChange(true);
        }
    });
}

// Acts only on a hold that is still counting. After the timer has fired, m_forward is false, so
// the release that follows a completed hold changes nothing.
void VisitSOSButton::mouseReleaseEvent(QMouseEvent*) {
    if (m_forward && m_hold.isActive()) {
        m_hold.cancel();
        // Let go too early: the red falls back within 100 ms and nothing is sent.
        m_forward = false;
        m_fill->stop();
        m_fill->setDirection(QAbstractAnimation::Backward);
        m_fill->setDuration(kReverseMs);
        m_fill->start();
    }
}

// Paints from back to front: the translucent column, the red rising in it, then the circle, which
// covers the foot of both.
void VisitSOSButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor red(0xE5, 0x39, 0x35);
    // Between animations the height comes from the held flag: 150 while open, 60 when closed,
    // which is the circle's own height and paints no column.
    const double columnHeight = m_column->state() == QAbstractAnimation::Running
                                    ? m_column->currentValue().toDouble()
                                    : (m_holding ? 150 : 60);
    if (columnHeight > 60 || m_holding) {
        const QRectF column(0, height() - columnHeight, 60, columnHeight);
        QPainterPath path;
        path.addRoundedRect(column, 30, 30);
        painter.fillPath(path, QColor(0, 0, 0, 60));
        painter.setPen(QPen(QColor(0, 0, 0, 90), 1));
        painter.drawPath(path);
    }
    // The red starts at the circle's 60 px and has 90 px left to climb. At a fill of 0.5 it is 60
    // + 45 = 105 px high, so its top lies at y = 150 - 105 = 45.
    const double redHeight = 60 + 90 * fill();
    if (fill() > 0) {
        QPainterPath bar;
        bar.addRoundedRect(QRectF(0, height() - redHeight, 60, redHeight), 30, 30);
        painter.fillPath(bar, red);
    }
    const QRectF circle = QRectF(circleRect()).adjusted(1, 1, -1, -1);
    const bool distress = m_sos.state().distress;
    painter.setBrush(distress ? red : QColor(Qt::white));
    painter.setPen(QPen(red, 2));
    painter.drawEllipse(circle);
    if (!showsProgress()) {
        painter.setFont(visitPathFont(18, 700));
        painter.setPen(distress ? QColor(Qt::white) : red);
        painter.drawText(circle, Qt::AlignCenter, uiText(QStringLiteral("cta.sos")));
    } else {
        painter.setPen(QPen(distress ? QColor(Qt::white) : red, 3));
        // Qt counts arc angles in sixteenths of a degree, so this is a still three-quarter ring.
        // It replaces the label while the distress request is running.
        painter.drawArc(circle.adjusted(16, 16, -16, -16), 0, 270 * 16);
    }
}

// --- VisitPathMapToolbar

VisitPathMapToolbar::VisitPathMapToolbar(VisitPathSOSCubit& sos, std::function<void(bool)> onSos,
                                         std::function<void()> onLocation, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 16);
    m_sos = new VisitSOSButton(sos, std::move(onSos), this);
    auto* location = new LocationButton(this);
    m_location = location;
    // The callback is called without a check, so a toolbar has to be given one.
    connect(location, &QAbstractButton::clicked, this,
            [onLocation = std::move(onLocation)] { onLocation(); });
    // Both buttons sit on the bottom edge, which puts the location button level with the resting
    // circle rather than the middle of the tall distress widget.
    row->addWidget(m_sos, 0, Qt::AlignBottom);
    row->addStretch();
    row->addWidget(location, 0, Qt::AlignBottom);
    // Room for the distress button's open column, 150, plus the bottom margin of 16; the row has
    // no top margin.
    setFixedHeight(150 + 16);
}

void VisitPathMapToolbar::setState(bool sosShown, bool following) {
    m_sos->setVisible(sosShown);
    m_following = following;
    // The member has a wider type because LocationButton is local to this file. The cast holds as
    // long as the constructor stores nothing else in it.
    static_cast<LocationButton*>(m_location)->setFollowing(following);
}

// --- VisitScheduleSelectionWidget

VisitScheduleSelectionWidget::VisitScheduleSelectionWidget(VisitPathScreenContext context, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context)) {
    setFixedHeight(40);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, currentTheme().scheme.onSecondary);
    setPalette(palette);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_button = new QToolButton(this);
    m_button->setPopupMode(QToolButton::InstantPopup);
    m_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The style puts the icon before the text; the mirrored layout moves the arrow behind it.
    m_button->setLayoutDirection(Qt::RightToLeft);
    m_button->setIconSize(QSize(24, 24));
    m_button->setAutoRaise(true);
    m_menu = new QMenu(m_button);
    m_button->setMenu(m_menu);
    row->addStretch();
    row->addWidget(m_button);
    row->addStretch();
    // Rebuilt on every opening, so the rows carry the current theme's colours and the current
    // type.
    connect(m_menu, &QMenu::aboutToShow, this, [this] { render(); });
    connect(m_menu, &QMenu::hovered, this, [this](QAction* action) { highlight(action); });
    const VisitPathClockInState& now = m_context.clockIn().state();
    // Remembers a visit that is already running, so that its next state change is not taken for
    // the start of a new visit, which would reset the type.
    m_visitStartedAt = now.visitingActive ? now.visitingStartedAt : std::nullopt;
    render();
    m_state = m_context.clockIn().listen([this](const VisitPathClockInState& state) {
        // Each visit starts as scheduled (as its start event says), whatever the last one was set to.
        if (state.visitingActive && state.visitingStartedAt != m_visitStartedAt) {
            m_type = VisitType::scheduled;
        }
        // Emptied between visits, so the next start time always differs from the remembered one.
        m_visitStartedAt = state.visitingActive ? state.visitingStartedAt : std::nullopt;
        render();
    });
}

// Rebuilds everything from the state: visibility, button and menu rows. It runs on clock-in
// changes, when the menu opens and after a choice, so nothing set on a row outlives the next run.
void VisitScheduleSelectionWidget::render() {
    // Only a scheduled visit has a type to change: an ad-hoc one (visit id -1) keeps it hidden.
    const std::optional<VisitEntity>& visit = m_context.visitPath().state().visiting;
    setVisible(m_context.clockIn().state().visitingActive && visit && visit->visitId != -1);
    const ColorScheme& scheme = currentTheme().scheme;
    m_button->setText(visitTypeText(m_type));
    m_button->setIcon(AppIcons::icon(MaterialIcon::arrowDropDown, 24, scheme.secondary));
    // The icon is the button's one drop-down mark: the style's own menu arrow stays hidden.
    m_button->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; } QToolButton::menu-indicator { image: none; }")
            .arg(scheme.secondary.name(QColor::HexArgb)));
    // Deletes the old actions, which the menu owns, and with them their labels. Pointers to rows
    // must not be kept across a render.
    m_menu->clear();
    for (VisitType type : {VisitType::scheduled, VisitType::emergency, VisitType::afterHours}) {
        // The current type is marked by its colour alone: a row of text, never a check mark. The
        // label lets presses through, so the menu picks and triggers the row as any other.
        auto* action = new QWidgetAction(m_menu);
        auto* row = new QLabel(visitTypeText(type));
        row->setObjectName(QStringLiteral("visitTypeRow"));
        row->setTextFormat(Qt::PlainText);
        row->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->setContentsMargins(16, 8, 16, 8);
        // The row's own colour is stored on it because highlight() replaces the whole style sheet
        // and needs the colour again each time.
        row->setProperty("textColor", type == m_type ? scheme.secondary : QColor(Qt::gray));
        action->setDefaultWidget(row);
        action->setText(visitTypeText(type));
        action->setData(static_cast<int>(type));
        m_menu->addAction(action);
        // Queued: choosing rebuilds the menu, which must not happen inside its own press.
        connect(
            action, &QAction::triggered, this, [this, type] { choose(type); }, Qt::QueuedConnection);
    }
    // Not only a reset: the row colours are applied in highlight(), so without this call new rows
    // would show in the default text colour.
    highlight(nullptr);
}

void VisitScheduleSelectionWidget::highlight(QAction* hovered) {
    // The row under the pointer (or the keyboard's) gets the menu's tint.
    QColor tint = currentTheme().scheme.secondary;
    tint.setAlphaF(0.12);
    for (QAction* action : m_menu->actions()) {
        auto* widgetAction = qobject_cast<QWidgetAction*>(action);
        QWidget* row = widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr;
        if (row == nullptr) {
            continue;
        }
        // HexArgb keeps the alpha in the colour's name. The plain form would drop it and turn the
        // faint tint into a solid background.
        row->setStyleSheet(
            QStringLiteral("color: %1; background: %2;")
                .arg(row->property("textColor").value<QColor>().name(QColor::HexArgb),
                     action == hovered ? tint.name(QColor::HexArgb) : QStringLiteral("transparent")));
    }
}

// The button shows the new type at once, before the position is known; the cubit is called only
// when there is a position to report with the change.
void VisitScheduleSelectionWidget::choose(VisitType type) {
    m_type = type;
    render();
    // The context and the type are passed as arguments, not captured. A coroutine copies its
    // parameters into its frame, while captures stay in the lambda object, which is gone at the
    // end of this statement.
    runDetached(
        [](VisitPathScreenContext context, VisitType chosen) -> Task<> {
            GeoLocationStateMixin geo(*context.navigator);
            const std::optional<GeoPosition> position = co_await geo.getCurrentGeolocation(false);
            if (position) {
                co_await context.visitPath().changeVisitType(position->latitude, position->longitude, chosen);
            }
        }(m_context, type),
        QStringLiteral("Changing the visit type failed"));
}

// --- VisitPathMap

VisitPathMap::VisitPathMap(VisitPathScreenContext context, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context)) {
    // Has no parent yet: the body's layout adopts it below. The map, the selector and the toolbar
    // are its children and overlap, which is why placeOverlays() sets their geometry instead of a
    // layout.
    m_mapArea = new QWidget();
    m_map = new TileMapWidget(visitPathMapTileUrlTemplate(), m_mapArea);
    m_map->followTheme();
    // Moves to where the map already is, so only the zoom changes.
    m_map->moveTo(m_map->latitude(), m_map->longitude(), kZoom);
    connect(m_map, &TileMapWidget::mapEvent, this,
            [this](TileMapWidget::EventKind kind, TileMapWidget::EventSource source) {
                // Only a move by the user ends following. Recentring on a new position moves the
                // map too and must not switch following off.
                if (kind == TileMapWidget::EventKind::move && source == TileMapWidget::EventSource::user) {
                    setFollowing(false);
                }
            });
    m_selector = new VisitScheduleSelectionWidget(m_context, m_mapArea);
    m_toolbar = new VisitPathMapToolbar(
        m_context.sos(),
        [context = m_context](bool distress) {
            // Works on a copy of the context instead of the map, so a distress change goes on when
            // the map is closed meanwhile.
            runDetached(sosFlow(context, distress), QStringLiteral("Changing distress mode failed"));
        },
        [this] { currentLocation(); }, m_mapArea);

    auto* sheet = new QFrame();
    // The style sheet selects by this name. A bare rule would also pass the background and the
    // rounded corners on to the widgets inside the sheet.
    sheet->setObjectName(QStringLiteral("visitPathMapSheet"));
    followThemedStyleSheet(sheet, [](const AppThemeData& theme) {
        return QStringLiteral("#visitPathMapSheet { background: %1; border-top-left-radius: 16px; "
                              "border-top-right-radius: 16px; }")
            .arg(theme.canvas.name(QColor::HexArgb));
    });
    auto* sheetColumn = new QVBoxLayout(sheet);
    sheetColumn->setContentsMargins(0, 8, 0, 0);
    sheetColumn->setSpacing(0);
    m_clockIn = new VisitMapClockInStatus(
        m_context, [this] { currentLocation(); }, sheet);
    m_recent = new VisitMapRecentLog(m_context, sheet);
    m_visiting = new VisitMapVisitingStatus(m_context, sheet);
    sheetColumn->addWidget(m_clockIn);
    sheetColumn->addWidget(m_recent);
    sheetColumn->addWidget(m_visiting);

    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The only stretching item: the map takes the height that the shadow and the sheet leave, and
    // shrinks when a panel in the sheet grows.
    column->addWidget(m_mapArea, 1);
    // The sheet's shadow cast upward over the map.
    auto* shadow = new QWidget(body);
    shadow->setFixedHeight(6);
    shadow->setStyleSheet(QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 "
                                         "rgba(0,0,0,0), stop:1 rgba(0,0,0,60));"));
    column->addWidget(shadow);
    column->addWidget(sheet);

    auto* schedules = new QToolButton();
    followTheme(schedules, [schedules](const AppThemeData& theme) {
        schedules->setIcon(QIcon(AppIcons::pixmap(VisitPathIcon::calendar, 24, theme.appBarActionIcon,
                                                  schedules->devicePixelRatioF())));
    });
    schedules->setAutoRaise(true);
    m_schedules = schedules;
    connect(schedules, &QToolButton::clicked, this, [this] { showVisitPathVisitSchedules(m_context); });
    ScreenScaffold::Options frame;
    frame.body = body;
    frame.title = uiText(QStringLiteral("label.title.visit_path"));
    frame.actions = {schedules};
    frame.navigator = m_context.navigator.data();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ScreenScaffold(frame, this));

    // The area can change size while the screen does not, for example when the sheet grows, so
    // resizeEvent() alone would leave the overlays in their old places.
    m_mapArea->installEventFilter(this);
    render();
    m_visitPathState = m_context.visitPath().listen([this](const VisitPathState&) { render(); });
    // After the first frame: the permission, then the position stream.
    QTimer::singleShot(0, this, [this] {
        runDetached(start(this, m_context), QStringLiteral("The map's position failed"));
    });
}

VisitPathMap::~VisitPathMap() {
    // The position stream was started for this map and ends with it.
    m_positions.cancel();
}

void VisitPathMap::show(VisitPathScreenContext context) {
    if (!context.navigator) {
        return;
    }
    // Taken out before the push, because the builder moves the context, and the navigator pointer
    // in it, into the new map.
    QPointer<Navigator> navigator = context.navigator;
    navigator->push(
        RouteSettings{kRouteName, std::nullopt}, [&] { return new VisitPathMap(std::move(context)); },
        RouteKind::modalPage, [](Route& route) { route.barrierDismissible = true; });
}

void VisitPathMap::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

bool VisitPathMap::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_mapArea && event->type() == QEvent::Resize) {
        placeOverlays();
    }
    return QWidget::eventFilter(watched, event);
}

// The map fills the area, the selector takes the top 40 px and the toolbar the bottom. In an area
// 500 px high the 166 px toolbar starts at y = 334.
void VisitPathMap::placeOverlays() {
    const QSize area = m_mapArea->size();
    m_map->setGeometry(0, 0, area.width(), area.height());
    m_selector->setGeometry(0, 0, area.width(), 40);
    m_toolbar->setGeometry(0, area.height() - m_toolbar->height(), area.width(), m_toolbar->height());
    // Raised above the map, which covers the same area and would otherwise hide them if it were on
    // top.
    m_selector->raise();
    m_toolbar->raise();
}

// The selector needs a running visit that is not ad hoc (id -1), the distress button only an open
// clock-in. The location button stays visible throughout.
void VisitPathMap::render() {
    const VisitPathState& state = m_context.visitPath().state();
    const bool scheduled = state.visiting && state.visiting->visitId != -1;
    m_selector->setVisible(scheduled && m_context.clockIn().state().visitingActive);
    m_toolbar->setState(state.clockIn.has_value(), m_following);
    placeOverlays();
}

// Renders only on a real change, as a user dragging the map reports one move after another.
void VisitPathMap::setFollowing(bool following) {
    if (m_following != following) {
        m_following = following;
        render();
    }
}

// Handles each position from the stream. The marker and the distress cubit get it whether or not
// the map follows; only the recentring, which also sets the zoom back to kZoom, depends on
// following.
void VisitPathMap::onPosition(const GeoPosition& position) {
    m_location = position;
    // The point holds latitude in x and longitude in y; swapping them would put the marker
    // somewhere else on the globe.
    m_map->setMarker(QPointF(position.latitude, position.longitude));
    if (m_following) {
        m_map->moveTo(position.latitude, position.longitude, kZoom);
    }
    m_context.sos().updateLocationPosition(position.latitude, position.longitude);
}

void VisitPathMap::currentLocation() {
    runDetached(currentLocationFlow(this, m_context), QStringLiteral("Finding the current location failed"));
}

// Static, with a QPointer instead of this: the map can be closed while the permission is being
// asked, so it has to be checked after the wait. When the permission is refused no stream is
// started.
Task<> VisitPathMap::start(QPointer<VisitPathMap> self, VisitPathScreenContext context) {
    GeoLocationStateMixin geo(*context.navigator);
    const bool granted = co_await geo.handleGeolocationPermission(false);
    if (!self || !granted) {
        co_return;
    }
    self->m_positions = GeoLocationUtil::streamLocation([self](const GeoPosition& position) {
        if (self) {
            self->onPosition(position);
        }
    });
}

// Centres once on a fresh position and turns following back on, so later stream positions keep the
// map centred after the user had dragged it away.
Task<> VisitPathMap::currentLocationFlow(QPointer<VisitPathMap> self, VisitPathScreenContext context) {
    GeoLocationStateMixin geo(*context.navigator);
    const std::optional<GeoPosition> position = co_await geo.getCurrentGeolocation(false);
    // This check also has to turn down an empty result, as the position is dereferenced right
    // below.
    if (!VisitPathUtils::isValidLocation(position) || !self) {
        co_return;
    }
    self->m_location = position;
    self->m_map->setMarker(QPointF(position->latitude, position->longitude));
    self->m_map->moveTo(position->latitude, position->longitude, kZoom);
    self->setFollowing(true);
}

// Used for switching distress both on and off. Each sends the position along, so without one the
// cubit is not called.
Task<> VisitPathMap::sosFlow(VisitPathScreenContext context, bool distress) {
    GeoLocationStateMixin geo(*context.navigator);
    const std::optional<GeoPosition> position = co_await geo.getCurrentGeolocation(false);
    if (position) {
        co_await context.sos().sendSos(distress, position->latitude, position->longitude);
    }
}

// --- ActiveVisitingPopup

ActiveVisitingPopup::ActiveVisitingPopup(VisitPathScreenContext context, bool compact, QWidget* page,
                                         QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_compact(compact)
    , m_page(page) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("activeVisitingBar"));
    m_bar->setFixedHeight(kBarHeight);
    m_bar->setAutoFillBackground(true);
    m_bar->setCursor(Qt::PointingHandCursor);
    m_bar->installEventFilter(this);
    auto* barRow = new QHBoxLayout(m_bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    m_toolbar = new VisitPathTimerToolbar(m_context.reminder(), m_bar);
    // The toolbar lies over the bar and receives the mouse events first, so both are watched.
    m_toolbar->installEventFilter(this);
    barRow->addWidget(m_toolbar);
    column->addWidget(m_bar);
    // With a page the widget wraps it: it becomes the page's parent and gives it the space below
    // the bar. Without one the bar stands alone.
    if (m_page != nullptr) {
        m_page->setParent(this);
        column->addWidget(m_page, 1);
    }
    render();
    m_clockInState = m_context.clockIn().listen([this](const VisitPathClockInState&) { render(); });
    m_sosState = m_context.sos().listen([this](const VisitSOSState&) { render(); });
}

QColor ActiveVisitingPopup::barColor() const {
    return m_context.sos().state().distress ? QColor(0xE5, 0x39, 0x35) : currentTheme().scheme.secondary;
}

// Called for clock-in and distress changes. While clocked out it only hides the bar and leaves the
// toolbar as it was; the next clock-in configures it again.
void ActiveVisitingPopup::render() {
    const VisitPathClockInState& state = m_context.clockIn().state();
    m_bar->setVisible(state.clockedIn);
    if (!state.clockedIn) {
        return;
    }
    QPalette palette = m_bar->palette();
    palette.setColor(QPalette::Window, barColor());
    m_bar->setPalette(palette);
    VisitPathTimerToolbar::Options options;
    options.inverted = true;
    options.active = true;
    options.compact = m_compact;
    options.danger = m_context.sos().state().distress;
    // The one button follows the state: it ends the visit while one is running and clocks out
    // otherwise.
    if (state.visitingActive) {
        options.buttonLabel = uiText(QStringLiteral("cta.visit_path.end_visit"));
        options.onPressed = [context = m_context] {
            runDetached(
                runEndVisit(context,
                            [context]() -> Task<std::optional<GeoPosition>> {
                                // Copied to a local before the wait, because captures live in the
                                // lambda object and not in the coroutine's frame. The pointer is
                                // checked again when the dialog is due, as the navigator may be
                                // gone by then.
                                QPointer<Navigator> navigator = context.navigator;
                                co_return co_await GeoLocationUtil::getCurrentPosition(false, [navigator] {
                                    if (navigator) {
                                        runDetached(showRequiredLocationPermissionsDialog(*navigator),
                                                    QStringLiteral("The location access dialog failed"));
                                    }
                                });
                            }),
                QStringLiteral("Ending the visit failed"));
        };
    } else {
        options.buttonLabel = uiText(QStringLiteral("cta.visit_path.clock_out"));
        options.onPressed = [context = m_context] {
            runDetached(clockOutFlow(context), QStringLiteral("Clocking out from the bar failed"));
        };
    }
    m_toolbar->configure(state.clockInDuration, std::move(options));
}

// A left release on the bar or its toolbar opens the map. Returning true ends the event there;
// otherwise a release that the toolbar ignores would go on to the bar and open a second map.
bool ActiveVisitingPopup::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_bar || watched == m_toolbar) && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            showVisitPathMap(m_context);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Gets a position, clocks out and opens the map. Without a valid position it stops before both.
Task<> ActiveVisitingPopup::clockOutFlow(VisitPathScreenContext context) {
    QPointer<Navigator> navigator = context.navigator;
    const std::optional<GeoPosition> position =
        co_await GeoLocationUtil::getCurrentPosition(false, [navigator] {
            if (navigator) {
                runDetached(showRequiredLocationPermissionsDialog(*navigator),
                            QStringLiteral("The location access dialog failed"));
            }
        });
    if (!VisitPathUtils::isValidLocation(position)) {
        co_return;
    }
    // Started without waiting for it, so the map opens at once and shows the result when the state
    // changes. A failure is therefore reported by the detached run and does not stop the map from
    // opening.
    runDetached(context.visitPath().clockOut(position->latitude, position->longitude),
                QStringLiteral("Clocking out failed"));
    // Does nothing if the navigator went away while the position was awaited.
    showVisitPathMap(context);
}

} // namespace orvo
