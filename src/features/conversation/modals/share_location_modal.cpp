/*
 * Shows the user's position on a map in a bottom sheet and hands it back as a location payload.
 * The sheet switches between a placeholder, a progress ring and the map, and render picks the page
 * from two shared members, m_locating and m_position. locate and handlePermission are coroutines
 * that change those members and must check that the widget still exists after waiting. Pressing
 * the share button closes the sheet with the payload as JSON, which show reads back for its
 * caller.
 */
#include "features/conversation/modals/share_location_modal.h"

#include "foundation/async/detached.h"
#include "ui/sheets/bottom_sheet.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/count_popups.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/map_tiles.h"
#include "ui/widgets/placeholders.h"
#include "ui/widgets/tile_map_widget.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace orvo {
namespace {

// Material "location_on", the placeholder's picture.
constexpr char16_t kLocationPicture = 0xe0c8;
// The gap in pixels between the share button and the lower edge of the map page.
constexpr int kShareBottom = 60;

} // namespace

// Builds the three pages up front and leaves the choice between them to render. Locating does not
// start here but on the next turn of the event loop.
ShareLocationModal::ShareLocationModal(Navigator& navigator, QString userDisplayName, QWidget* parent)
    : QWidget(parent)
    , m_geo(navigator)
    , m_userName(std::move(userDisplayName)) {
    setObjectName(QStringLiteral("ShareLocationModal"));
    setMinimumHeight(360);
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    EmptyPlaceholder::Options o;
    auto* picture = new QLabel;
    AppIcons::apply(picture, kLocationPicture, 64);
    picture->setAlignment(Qt::AlignCenter);
    o.picture = picture;
    o.title = uiText(QStringLiteral("message.permission.location_always_required.title"));
    o.message = uiText(QStringLiteral("message.permission.location_always_required.message"));
    o.actionLabel = uiText(QStringLiteral("cta.open_settings"));
    o.onAction = [this] {
        // The press handler is an ordinary function and cannot wait, so the coroutine runs
        // detached with a text for its failure.
        runDetached(handlePermission(), QStringLiteral("The location permission handling failed"));
    };
    auto* placeholder = new EmptyPlaceholder(o);
    placeholder->setObjectName(QStringLiteral("shareLocationPlaceholder"));
    if (placeholder->messageLabel()) {
        placeholder->messageLabel()->setAlignment(Qt::AlignCenter);
    }
    m_placeholder = placeholder;
    m_stack->addWidget(m_placeholder);

    m_progress = new QWidget;
    auto* progressColumn = new QVBoxLayout(m_progress);
    progressColumn->addStretch();
    progressColumn->addWidget(new ProgressRing(32), 0, Qt::AlignCenter);
    progressColumn->addStretch();
    m_stack->addWidget(m_progress);

    m_mapPage = new QWidget;
    auto* mapColumn = new QVBoxLayout(m_mapPage);
    mapColumn->setContentsMargins(0, 0, 0, 0);
    m_map = new TileMapWidget(MapTiles::instance().urlTemplate(), m_mapPage);
    m_map->setObjectName(QStringLiteral("shareLocationMap"));
    m_map->setMarkerColor(QColor::fromRgba(kPinColor));
    m_map->setDarkFilter(&MapTiles::darkened);
    m_map->followTheme();
    mapColumn->addWidget(m_map);
    // The button is a child of the map page but is not added to its layout, so it floats over the
    // map. placeShareButton therefore has to set its geometry by hand.
    m_share = new PrimaryButton(uiText(QStringLiteral("cta.share_current_location")),
                                PrimaryButton::Style::primary, m_mapPage);
    m_share->setObjectName(QStringLiteral("shareCurrentLocationButton"));
    m_stack->addWidget(m_mapPage);
    // No layout moves the button, so the page's resize events are watched to keep it in place.
    m_mapPage->installEventFilter(this);

    // Set before the first render, or the placeholder would show until locate starts.
    m_locating = true;
    render();
    // Right after the sheet is in place, so a permission question opens over it.
    QTimer::singleShot(0, this,
                       [this] { runDetached(locate(), QStringLiteral("Locating the user failed")); });
}

ShareLocationModal::~ShareLocationModal() {}

Task<std::optional<LocationMessagePayload>> ShareLocationModal::show(Navigator& navigator,
                                                                     QString userDisplayName) {
    // Moves the name out of the coroutine's own parameter, so this builder can make one sheet and
    // must not be run again.
    const ViewBuilder body = [&] { return new ShareLocationModal(navigator, std::move(userDisplayName)); };
    const ViewBuilder header = [] { return new FlatHeader(uiText(QStringLiteral("cta.location"))); };
    const QVariant answer = co_await showBottomSheetModal(navigator, body, &AppThemeData::card, true, header);
    // The share button closes the sheet with a JSON string. An answer of another type means that
    // nothing was shared.
    if (answer.typeId() != QMetaType::QString) {
        co_return std::nullopt;
    }
    try {
        // Reads back what toPayloadJson wrote in the button's handler, so the two formats must
        // stay in step. JSON that cannot be read ends like a sheet closed without sharing.
        co_return LocationMessagePayload::fromJson(answer.toString());
    } catch (const JsonReadError&) {
        co_return std::nullopt;
    }
}

// Shows the progress page, waits for a position and renders again. On failure m_locating becomes
// false, which brings up the placeholder. On success it stays true on purpose, because render
// reads true together with a position as the map.
Task<> ShareLocationModal::locate() {
    const QPointer alive(this);
    m_locating = true;
    render();
    const std::optional<GeoPosition> position = co_await m_geo.getCurrentGeolocation();
    // The sheet may have been closed during the wait, in which case the members below no longer
    // exist.
    if (!alive) {
        co_return;
    }
    if (!position) {
        m_locating = false;
    } else {
        m_position = position;
    }
    render();
}

Task<> ShareLocationModal::handlePermission() {
    const QPointer alive(this);
    const bool granted = co_await m_geo.handleGeolocationPermission();
    // The desktop publishes no resume event to locate again on return from the settings:
    // access granted here is the moment to look for the position, or the press would
    // leave the placeholder standing with nothing done.
    if (alive && granted && !m_locating) {
        co_await locate();
    }
}

// Empty until a position is known. The payload carries the coordinates and a translated label with
// the user's name filled in.
std::optional<LocationMessagePayload> ShareLocationModal::payload() const {
    if (!m_position) {
        return std::nullopt;
    }
    return LocationMessagePayload(
        m_position->latitude, m_position->longitude,
        uiText(QStringLiteral("label.users_current_location"), {{QStringLiteral("userName"), m_userName}}));
}

// The page follows from the two members: not locating gives the placeholder, locating without a
// position gives the ring, and locating with a position gives the map. Call it after changing
// either member, since nothing else switches the page.
void ShareLocationModal::render() {
    if (!m_locating) {
        m_view = View::placeholder;
        m_stack->setCurrentWidget(m_placeholder);
    } else if (!m_position) {
        m_view = View::progress;
        m_stack->setCurrentWidget(m_progress);
    } else {
        m_view = View::map;
        m_map->moveTo(m_position->latitude, m_position->longitude, kZoom);
        // The point holds latitude as x and longitude as y, the same order as the arguments of
        // moveTo.
        m_map->setMarker(QPointF(m_position->latitude, m_position->longitude));
        m_stack->setCurrentWidget(m_mapPage);
    }
    if (m_position) {
        // The payload is made when the button is pressed, not when the handler is set, so it uses
        // the position held at that moment.
        m_share->setOnPressed([this] {
            if (const std::optional<LocationMessagePayload> place = payload()) {
                // Passes the JSON to the waiting show as the sheet's answer.
                closeBottomSheet(this, place->toPayloadJson());
            }
        });
    } else {
        m_share->setOnPressed(nullptr);
    }
    placeShareButton();
}

bool ShareLocationModal::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_mapPage && event->type() == QEvent::Resize) {
        placeShareButton();
    }
    // The event is passed on and not consumed, so the page still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

// Centres the button at its preferred size above the bottom gap. On a page of 400 by 360 with a
// hint of 200 by 40, it lands at x = (400 - 200) / 2 = 100 and y = 360 - 60 - 40 = 260.
void ShareLocationModal::placeShareButton() {
    const QSize hint = m_share->sizeHint();
    m_share->setGeometry((m_mapPage->width() - hint.width()) / 2,
                         m_mapPage->height() - kShareBottom - hint.height(), hint.width(), hint.height());
    // Keeps the button above the map, which is its sibling and fills the page.
    m_share->raise();
}

} // namespace orvo
