#pragma once

#include "features/visit_path/visit_path_screen_context.h"
#include "foundation/async/subscription.h"
#include "foundation/time/clock.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVariantAnimation;
class QAction;
class QMenu;
class QToolButton;

namespace orvo {

class TileMapWidget;
class VisitMapClockInStatus;
class VisitMapRecentLog;
class VisitMapVisitingStatus;
class VisitPathTimerToolbar;

// The map's tile address template from the build (empty: a plain grid, no requests).
QString visitPathMapTileUrlTemplate();

// The SOS button: a hold of 3 s turns distress on; with distress on one tap turns it off.
class VisitSOSButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHoldMs = 3000;
    static constexpr int kReverseMs = 100;

    VisitSOSButton(VisitPathSOSCubit& sos, std::function<void(bool)> onChange, QWidget* parent = nullptr);
    bool isHolding() const { return m_holding; }
    double fill() const;
    // The circle, in this widget's coordinates.
    QRect circleRect() const;
    bool showsProgress() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setHolding(bool holding);

    VisitPathSOSCubit& m_sos;
    std::function<void(bool)> m_onChange;
    // The hold itself runs on the interface clock; the animation only draws it.
    Timer m_hold;
    QVariantAnimation* m_fill;
    QVariantAnimation* m_column;
    bool m_holding = false;
    bool m_forward = false;
    Subscription m_state;
};

// The row along the bottom of the map: SOS at one end while clocked in, the
// current-location button at the other.
class VisitPathMapToolbar : public QWidget {
    Q_OBJECT
public:
    VisitPathMapToolbar(VisitPathSOSCubit& sos, std::function<void(bool)> onSos,
                        std::function<void()> onLocation, QWidget* parent = nullptr);
    void setState(bool sosShown, bool following);
    VisitSOSButton* sosButton() const { return m_sos; }
    QAbstractButton* locationButton() const { return m_location; }
    bool isFollowing() const { return m_following; }

private:
    VisitSOSButton* m_sos;
    QAbstractButton* m_location;
    bool m_following = true;
};

// Reclassifies the running scheduled visit as scheduled, emergency or after-hours.
class VisitScheduleSelectionWidget : public QWidget {
    Q_OBJECT
public:
    explicit VisitScheduleSelectionWidget(VisitPathScreenContext context, QWidget* parent = nullptr);
    QToolButton* menuButton() const { return m_button; }
    VisitType currentType() const { return m_type; }
    // Chooses a type as the menu does.
    void highlight(QAction* hovered);
    void choose(VisitType type);

private:
    void render();

    VisitPathScreenContext m_context;
    VisitType m_type = VisitType::scheduled;
    // When the visit the type was chosen for began: a later visit starts as scheduled again.
    std::optional<QDateTime> m_visitStartedAt;
    QToolButton* m_button;
    QMenu* m_menu;
    Subscription m_state;
};

// The caregiver's working screen: the map following the position with its marker,
// SOS and current location, the visit-type selector, and the status panels below.
class VisitPathMap : public QWidget {
    Q_OBJECT
public:
    static inline const QString kRouteName = QStringLiteral("VisitPathMap");
    static constexpr double kZoom = 13.5;

    explicit VisitPathMap(VisitPathScreenContext context, QWidget* parent = nullptr);
    ~VisitPathMap() override;
    static void show(VisitPathScreenContext context);

    TileMapWidget* map() const { return m_map; }
    VisitPathMapToolbar* toolbar() const { return m_toolbar; }
    VisitScheduleSelectionWidget* typeSelector() const { return m_selector; }
    VisitMapClockInStatus* clockInStatus() const { return m_clockIn; }
    VisitMapRecentLog* recentLog() const { return m_recent; }
    VisitMapVisitingStatus* visitingStatus() const { return m_visiting; }
    QAbstractButton* schedulesAction() const { return m_schedules; }
    bool isFollowing() const { return m_following; }
    std::optional<GeoPosition> location() const { return m_location; }
    // The position handler of the stream.
    void onPosition(const GeoPosition& position);
    void currentLocation();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void placeOverlays();
    void setFollowing(bool following);
    static Task<> start(QPointer<VisitPathMap> self, VisitPathScreenContext context);
    static Task<> currentLocationFlow(QPointer<VisitPathMap> self, VisitPathScreenContext context);
    static Task<> sosFlow(VisitPathScreenContext context, bool distress);

    VisitPathScreenContext m_context;
    std::optional<GeoPosition> m_location;
    bool m_following = true;
    QWidget* m_mapArea;
    TileMapWidget* m_map;
    VisitPathMapToolbar* m_toolbar;
    VisitScheduleSelectionWidget* m_selector;
    VisitMapClockInStatus* m_clockIn;
    VisitMapRecentLog* m_recent;
    VisitMapVisitingStatus* m_visiting;
    QAbstractButton* m_schedules;
    Subscription m_positions;
    Subscription m_visitPathState;
    Subscription m_sosState;
};

// The bar the conversation list stands under while the user is clocked in: the
// clock-in timer and clock out (or end the running visit); a tap elsewhere opens the map.
class ActiveVisitingPopup : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarHeight = 56;

    ActiveVisitingPopup(VisitPathScreenContext context, bool compact, QWidget* page,
                        QWidget* parent = nullptr);
    QWidget* bar() const { return m_bar; }
    VisitPathTimerToolbar* toolbar() const { return m_toolbar; }
    QWidget* page() const { return m_page; }
    QColor barColor() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    static Task<> clockOutFlow(VisitPathScreenContext context);

    VisitPathScreenContext m_context;
    bool m_compact;
    QWidget* m_bar;
    VisitPathTimerToolbar* m_toolbar;
    QWidget* m_page;
    Subscription m_clockInState;
    Subscription m_sosState;
};

} // namespace orvo
