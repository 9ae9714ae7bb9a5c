#pragma once

#include "domain/chat/message_payload.h"
#include "features/app_services/geo_location_state_mixin.h"
#include "foundation/async/task.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QStackedLayout;

namespace orvo {

class EmptyPlaceholder;
class Navigator;
class PrimaryButton;
class TileMapWidget;

// The sheet that shares the user's current position: it locates the user as it opens,
// then shows the permission placeholder (no position), a progress ring (locating) or the
// map around the position with the share button, which closes the sheet with the place.
class ShareLocationModal : public QWidget {
    Q_OBJECT
public:
    static constexpr double kZoom = 13.5;
    static constexpr QRgb kPinColor = 0xFFC40503;

    ShareLocationModal(Navigator& navigator, QString userDisplayName, QWidget* parent = nullptr);
    ~ShareLocationModal() override;

    // Opens in the kit's bottom sheet under a flat "cta.location" header; answers the
    // place shared, or nothing when the sheet closed any other way.
    static Task<std::optional<LocationMessagePayload>> show(Navigator& navigator, QString userDisplayName);

    enum class View { placeholder, progress, map };
    View view() const { return m_view; }
    const std::optional<GeoPosition>& position() const { return m_position; }
    TileMapWidget* map() const { return m_map; }
    PrimaryButton* shareButton() const { return m_share; }
    QWidget* placeholder() const { return m_placeholder; }

    // The place the share button sends.
    std::optional<LocationMessagePayload> payload() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Task<> locate();
    // The placeholder's action: the permission handling, then a new search once granted.
    Task<> handlePermission();
    void render();
    void placeShareButton();

    GeoLocationStateMixin m_geo;
    QString m_userName;
    bool m_locating = false;
    std::optional<GeoPosition> m_position;
    View m_view = View::progress;
    QStackedLayout* m_stack;
    QWidget* m_placeholder;
    QWidget* m_progress;
    QWidget* m_mapPage;
    TileMapWidget* m_map;
    PrimaryButton* m_share;
};

} // namespace orvo
