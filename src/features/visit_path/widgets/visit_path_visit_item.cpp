/*
 * Turns a scheduled visit into a row with its patient, times, status, address, service and
 * distance, and supplies the calculations behind it. A row's refresh stores the running visit and
 * the position, then works out the status text and the distance again. The distance needs the
 * address's coordinates, which ScheduleLocations looks up once per address and shares between
 * rows. A row that asks before the answer is there leaves a callback and updates itself when the
 * lookup finishes.
 */
#include "features/visit_path/widgets/visit_path_visit_item.h"

#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"
#include "foundation/utils/date_time_util.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace orvo {
namespace {

constexpr double kMilesPerMeter = 0.0006213712;

QString lowerPlural(const QString& key, long long count) {
    return uiPlural(key, static_cast<int>(count)).toLower();
}

QString oneLine(QString text) {
    // The two-character break is replaced first; otherwise its carriage return would be left
    // behind next to the space.
    return text.replace(QLatin1String("\r\n"), QLatin1String(" "))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
}

QLabel* textLine(QWidget* parent, double size, bool bold, int maxLines) {
    auto* label = new QLabel(parent);
    // Plain text keeps markup characters in names, addresses or descriptions from being read as
    // formatting.
    label->setTextFormat(Qt::PlainText);
    QFont font = appFont(QStringLiteral("Metropolis"), size, bold ? 700 : 400);
    label->setFont(font);
    label->setWordWrap(maxLines > 1);
    if (maxLines > 1) {
        // Wrapped text is cut by height: for two lines the label may be two line spacings plus 2
        // pixels tall, and further lines are clipped.
        label->setMaximumHeight(QFontMetrics(font).lineSpacing() * maxLines + 2);
    }
    // A long line gives way to the row's width (a narrow picker with its scroll bar)
    // instead of pushing the row wider than the list.
    label->setMinimumWidth(1);
    return label;
}

} // namespace

// Solves Vincenty's inverse formula on the WGS-84 ellipsoid. Coordinates are in degrees and the
// result is in metres. The longitude difference on the auxiliary sphere is refined until it
// settles; for nearly opposite points it may not settle, and then the result is empty.
std::optional<double> vincentyDistanceMeters(double latitude1, double longitude1, double latitude2,
                                             double longitude2) {
    constexpr double a = 6378137.0;
    constexpr double f = 1 / 298.257223563;
    constexpr double b = (1 - f) * a;
    constexpr double toRad = M_PI / 180.0;
    const double L = (longitude2 - longitude1) * toRad;
    // Reduced latitudes, which carry the points from the flattened ellipsoid onto the auxiliary
    // sphere.
    const double U1 = std::atan((1 - f) * std::tan(latitude1 * toRad));
    const double U2 = std::atan((1 - f) * std::tan(latitude2 * toRad));
    const double sinU1 = std::sin(U1), cosU1 = std::cos(U1);
    const double sinU2 = std::sin(U2), cosU2 = std::cos(U2);
    // The plain longitude difference is the first guess; each pass corrects it for the flattening.
    double lambda = L;
    double sinSigma = 0, cosSigma = 0, sigma = 0, cosSqAlpha = 0, cos2SigmaM = 0;
    for (int i = 0; i < 200; ++i) {
        const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
        sinSigma = std::sqrt((cosU2 * sinLambda) * (cosU2 * sinLambda) +
                             (cosU1 * sinU2 - sinU1 * cosU2 * cosLambda) *
                                 (cosU1 * sinU2 - sinU1 * cosU2 * cosLambda));
        // Returning here also keeps sinSigma from being a zero divisor further down.
        if (sinSigma == 0) {
            return 0.0; // the same point
        }
        cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
        sigma = std::atan2(sinSigma, cosSigma);
        const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
        cosSqAlpha = 1 - sinAlpha * sinAlpha;
        // For a line along the equator cosSqAlpha is 0, so the term is set to 0 to avoid dividing
        // by it.
        cos2SigmaM = cosSqAlpha != 0 ? cosSigma - 2 * sinU1 * sinU2 / cosSqAlpha : 0; // equatorial line
        const double C = f / 16 * cosSqAlpha * (4 + f * (4 - 3 * cosSqAlpha));
        const double previous = lambda;
        lambda =
            L + (1 - C) * f * sinAlpha *
                    (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
        // The limit is in radians: 1e-12 of the earth's radius is a few thousandths of a
        // millimetre. The series for the final length are worked out only once this is reached.
        if (std::abs(lambda - previous) < 1e-12) {
            const double uSq = cosSqAlpha * (a * a - b * b) / (b * b);
            const double A = 1 + uSq / 16384 * (4096 + uSq * (-768 + uSq * (320 - 175 * uSq)));
            const double B = uSq / 1024 * (256 + uSq * (-128 + uSq * (74 - 47 * uSq)));
            const double deltaSigma = B * sinSigma *
                                      (cos2SigmaM + B / 4 *
                                                        (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM) -
                                                         B / 6 * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) *
                                                             (-3 + 4 * cos2SigmaM * cos2SigmaM)));
            return b * A * (sigma - deltaSigma);
        }
    }
    return std::nullopt;
}

double metersToRoundedMiles(double meters) {
    // Rounds to whole miles: 5000 m is about 3.11 and gives 3, while 800 m is about 0.497 and
    // gives 0.
    return std::round(meters * kMilesPerMeter);
}

// visitPathStatusOf decides the status; this only turns it into text and colour. The current time
// is passed in, so the status and the durations in the text are measured from the same moment.
VisitPathStatusLook visitPathStatusLook(const VisitScheduleEntity& schedule,
                                        std::optional<std::int64_t> runningVisitId, const QDateTime& now,
                                        bool dark) {
    const ColorScheme& scheme = currentTheme().scheme;
    const QColor red(0xE5, 0x39, 0x35);
    const QColor green(0x2E, 0x7D, 0x32);
    switch (visitPathStatusOf(schedule, runningVisitId, now)) {
    case VisitPathStatus::completed:
        // In the dark theme the near-black used for light would be hard to see, so the tertiary
        // colour is taken, or the secondary one when the theme has no tertiary.
        return {uiText(QStringLiteral("label.completed")),
                dark ? (scheme.tertiary.isValid() ? scheme.tertiary : scheme.secondary)
                     : QColor(0x21, 0x21, 0x21)};
    case VisitPathStatus::inProgress:
        return {uiText(QStringLiteral("label.ongoing")), scheme.secondary};
    case VisitPathStatus::upcomingSoon:
        return {uiText(QStringLiteral("label.starts_soon")), red};
    case VisitPathStatus::upcoming: {
        // Leftover seconds are dropped: 7530 seconds before the start gives 2 hours and 125 % 60 =
        // 5 minutes, shown as 02:05.
        const long long seconds = now.secsTo(schedule.expectedStartTime);
        const QString time = QStringLiteral("%1:%2")
                                 .arg((seconds / 3600) % 24, 2, 10, QLatin1Char('0'))
                                 .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'));
        return {uiText(QStringLiteral("label.starts_in"), {{QStringLiteral("time"), time}}), green};
    }
    case VisitPathStatus::delayed: {
        const long long late = schedule.expectedStartTime.secsTo(now);
        QString text = uiText(QStringLiteral("label.delayed"));
        // A delay of 3930 seconds gives 1 hour and 65 % 60 = 5 minutes; below one hour the hour
        // part is left out.
        if (late >= 60) {
            const long long hours = late / 3600;
            if (hours >= 1) {
                text += lowerPlural(QStringLiteral("cta.x_hour.times"), hours) + QLatin1Char(' ');
            }
            text += lowerPlural(QStringLiteral("cta.x_min.times"), (late / 60) % 60);
        } else {
            // In the first minute of delay the text says one minute, not zero.
            text += lowerPlural(QStringLiteral("cta.x_min.times"), 1);
        }
        return {text, red};
    }
    }
    return {};
}

ScheduleLocations::ScheduleLocations(std::shared_ptr<Geocoder> geocoder)
    : m_geocoder(std::move(geocoder)) {}

ScheduleLocations::~ScheduleLocations() {
    // A lookup still under way shares its entry and may finish after this object is gone. Clearing
    // the callbacks means it then has nobody to notify.
    for (const std::shared_ptr<Entry>& entry : std::as_const(m_entries)) {
        entry->waiting.clear();
    }
}

// Returns the location if it is known and starts a lookup on the first request for an address. An
// empty result means pending or not found; done is kept only while the lookup is pending, so after
// a finished one the caller must use the returned value.
std::optional<GeoPosition> ScheduleLocations::locationOf(const QString& address, std::function<void()> done) {
    if (const auto found = m_entries.constFind(address); found != m_entries.constEnd()) {
        if (!(*found)->finished && done) {
            (*found)->waiting.push_back(std::move(done));
        }
        // A lookup that failed or found nothing also stays in the map, so asking again returns
        // empty without a new request.
        return (*found)->location;
    }
    auto entry = std::make_shared<Entry>();
    if (done) {
        entry->waiting.push_back(std::move(done));
    }
    // Stored before the lookup starts, so a callback that asks for the same address during it
    // finds this entry and does not start a second one.
    m_entries.insert(address, entry);
    ++m_lookups;
    // The lambda captures nothing and takes its data as parameters, because a coroutine copies
    // parameters into its frame while captures would vanish with the temporary lambda.
    runDetached(
        [](std::shared_ptr<Geocoder> geocoder, QString text, std::shared_ptr<Entry> entry) -> Task<> {
            try {
                const std::vector<GeoPosition> found = co_await geocoder->locationFromAddress(text);
                if (!found.empty()) {
                    entry->location = found.front();
                }
            } catch (const std::exception& e) {
                // The error ends here, so the code below still marks the entry finished and the
                // waiting rows are told.
                AppLog::info(QStringLiteral("Failed to get coordinates: ") + QString::fromUtf8(e.what()));
            }
            // Set before the callbacks run: they call locationOf again, and with the entry
            // finished they read the result and do not queue themselves anew.
            entry->finished = true;
            // The list is moved out first, so the loop does not walk a container that a callback
            // could change.
            for (const auto& notify : std::exchange(entry->waiting, {})) {
                notify();
            }
        }(m_geocoder, address, entry),
        QStringLiteral("Geocoding an address failed"));
    // A geocoder that answers at once has finished already.
    return entry->location;
}

VisitPathVisitItem::VisitPathVisitItem(VisitScheduleEntity schedule, Options options, QWidget* parent)
    : QAbstractButton(parent)
    , m_schedule(std::move(schedule))
    , m_options(std::move(options)) {
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_options.onTap) {
            m_options.onTap();
        }
    });
    const bool select = m_options.selectionMode;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(12);
    auto* avatar = new AppLabeledAvatar(40, this);
    avatar->setName(m_schedule.patientName);
    // Presses pass through the avatar to the row, which is the button.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(avatar, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    QLabel* name = textLine(this, 18, true, 1);
    setOutsideText(name, m_schedule.patientName);
    column->addWidget(name);
    QLabel* times = textLine(this, select ? 14 : 16, false, 1);
    times->setText(uiText(
        QStringLiteral("cta.time_from_to"),
        {{QStringLiteral("timeFrom"), DateTimeUtil::formatTimeAmPm(m_schedule.expectedStartTimeLocal())},
         {QStringLiteral("timeTo"), DateTimeUtil::formatTimeAmPm(m_schedule.expectedEndTimeLocal())}}));
    column->addWidget(times);
    m_status = textLine(this, 14, false, 2);
    column->addWidget(m_status);
    // Without an address the line is left out, so no empty gap remains in the column.
    if (!m_schedule.address.isEmpty()) {
        QLabel* address = textLine(this, 14, false, select ? 2 : 4);
        address->setText(oneLine(m_schedule.address));
        column->addWidget(address);
    }
    QLabel* service = textLine(this, 14, true, 1);
    service->setText(oneLine(m_schedule.serviceDescription));
    column->addWidget(service);
    row->addLayout(column, 1);
    m_distance = textLine(this, 14, false, 1);
    m_distance->setMinimumWidth(0); // the distance stays whole; the texts beside it give way
    row->addWidget(m_distance, 0, Qt::AlignTop);
    // Only selection mode has the check mark; it too lets presses through, so the row's onTap
    // handles the tap.
    if (select) {
        m_check = new CircleCheckBox(m_options.selected, this);
        m_check->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(m_check, 0, Qt::AlignVCenter);
    }
    // Needs the status and distance labels, so it comes after the layout is built.
    refresh(m_options.runningVisitId, m_options.currentPosition);
    // The status is drawn in a colour of the theme: again at every change of it.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { paintStatus(statusLook()); });
}

VisitPathStatusLook VisitPathVisitItem::statusLook() const {
    return visitPathStatusLook(m_schedule, m_options.runningVisitId, Clock::now(), currentTheme().isDark());
}

// Kept apart from the text so that a theme change recolours the status without rewriting it.
void VisitPathVisitItem::paintStatus(const VisitPathStatusLook& look) {
    m_statusColor = look.color;
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(look.color.name(QColor::HexArgb)));
}

void VisitPathVisitItem::refresh(std::optional<std::int64_t> runningVisitId,
                                 std::optional<GeoPosition> position) {
    // Both values are stored first, because statusLook and updateDistance read them from
    // m_options.
    m_options.runningVisitId = runningVisitId;
    m_options.currentPosition = position;
    const VisitPathStatusLook look = statusLook();
    m_status->setText(look.text);
    paintStatus(look);
    updateDistance();
}

void VisitPathVisitItem::updateDistance() {
    // Stays in place when there is no location source, no address result, no current position or
    // no computed distance.
    QString value = QStringLiteral("0.0");
    if (m_options.locations != nullptr) {
        // The lookup may finish after this row is deleted, so the callback holds it weakly. When
        // it does run, it repeats this method, and the finished entry then supplies the location.
        QPointer<VisitPathVisitItem> self(this);
        const std::optional<GeoPosition> location =
            m_options.locations->locationOf(m_schedule.address, [self] {
                if (self) {
                    self->updateDistance();
                }
            });
        if (location && m_options.currentPosition) {
            const std::optional<double> meters = vincentyDistanceMeters(
                m_options.currentPosition->latitude, m_options.currentPosition->longitude, location->latitude,
                location->longitude);
            if (meters) {
                // The value is already a whole number, so the single decimal is always zero: 3 is
                // shown as 3.0.
                value = QString::number(metersToRoundedMiles(*meters), 'f', 1);
            }
        }
    }
    m_distance->setText(uiText(QStringLiteral("label.distance"), {{QStringLiteral("distance"), value}}));
}

void VisitPathVisitItem::paintEvent(QPaintEvent*) {
    // Only the faint hover tint is painted here; the child widgets draw the contents.
    if (underMouse()) {
        QPainter painter(this);
        QColor hover = currentTheme().scheme.onSurface;
        hover.setAlphaF(0.04f);
        painter.fillRect(rect(), hover);
    }
}

} // namespace orvo
