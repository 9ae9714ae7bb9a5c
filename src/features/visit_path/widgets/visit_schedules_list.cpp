/*
 * Supplies a list view with scheduled visits and paints them. The model keeps the schedules beside
 * a parallel vector of derived texts, filled on demand by data() and cleared in parts by a
 * refresh, a theme change or a finished address lookup, which then signal dataChanged. The
 * delegate reads names, addresses and services from the model's entities, and the start time,
 * status and distance through its roles. sizeHint() and paint() must agree on heights and address
 * wrapping, so their layouts change together.
 */
#include "features/visit_path/widgets/visit_schedules_list.h"

#include "features/visit_path/widgets/visit_path_visit_item.h"
#include "foundation/time/clock.h"
#include "foundation/utils/date_time_util.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPointer>
#include <QStaticText>
#include <QTextLayout>

#include <cmath>

namespace orvo {
namespace {

constexpr int kPadding = 8;
constexpr int kAvatarSize = 40;
constexpr int kGap = 12;
constexpr int kAddressLines = 4;

// Windows line ends go first, so "\r\n" becomes one space; replacing '\n' first would leave a
// stray '\r'.
QString oneLine(QString text) {
    return text.replace(QLatin1String("\r\n"), QLatin1String(" "))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
}

QString timeWindow(const VisitScheduleEntity& schedule) {
    return uiText(
        QStringLiteral("cta.time_from_to"),
        {{QStringLiteral("timeFrom"), DateTimeUtil::formatTimeAmPm(schedule.expectedStartTimeLocal())},
         {QStringLiteral("timeTo"), DateTimeUtil::formatTimeAmPm(schedule.expectedEndTimeLocal())}});
}

// The address wrapped to `width` in `font`, at most four lines, the last one cut with an
// ellipsis.
QStringList addressLines(const QString& address, const QFont& font, int width) {
    QStringList lines;
    if (address.isEmpty() || width <= 0) {
        return lines;
    }
    const QString text = oneLine(address);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        // With three lines kept, the fourth takes all the remaining text; it gets an ellipsis only
        // if that does not fit.
        if (lines.size() == kAddressLines - 1) {
            lines << QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

// The start time's face: the schedule's time marker grows by a fifth of the desktop's larger text.
QFont timelineFont() {
    QFont font(QStringLiteral("Metropolis"));
    setLogicalPixelSize(font, 12, kTimelineTextDamping);
    font.setWeight(QFont::Medium);
    return font;
}

// The width rows are laid out for: the view's, when the option comes from one.
int rowWidth(const QStyleOptionViewItem& option) {
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) {
        return view->viewport()->width();
    }
    return option.rect.width() > 0 ? option.rect.width() : 600;
}

} // namespace

VisitSchedulesModel::VisitSchedulesModel(ScheduleLocations& locations, QObject* parent)
    : QAbstractListModel(parent)
    , m_locations(locations) {
    // The kept status colour is a colour of the theme: taken again after each change of it.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        // Clearing the text is enough: shown() works out text and colour together.
        for (Shown& kept : m_shown) {
            kept.statusText.reset();
        }
        if (!m_schedules.empty()) {
            Q_EMIT dataChanged(index(0), index(rowCount() - 1));
        }
    });
}

int VisitSchedulesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_schedules.size());
}

// Fills what is absent from a row's kept texts. One call fills all parts, so asking for the start
// time or status also asks for the distance and may start an address lookup. The reference holds
// until setSchedules() replaces the vector.
VisitSchedulesModel::Shown& VisitSchedulesModel::shown(int row) const {
    Shown& kept = m_shown.at(static_cast<std::size_t>(row));
    const VisitScheduleEntity& visit = schedule(row);
    // Depends on the schedule alone, so refresh() leaves it; an empty string marks it as not yet
    // worked out.
    if (kept.timeline.isEmpty()) {
        const QTime local = visit.expectedStartTimeLocal().time();
        kept.timeline = timelineText(local.hour(), local.minute());
    }
    if (!kept.statusText) {
        const VisitPathStatusLook look =
            visitPathStatusLook(visit, m_running, Clock::now(), currentTheme().isDark());
        kept.statusText = look.text;
        kept.statusColor = look.color;
    }
    if (!kept.distance) {
        kept.distance = distanceText(row);
    }
    return kept;
}

QVariant VisitSchedulesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    switch (role) {
    case ScheduleIdRole:
        return QVariant::fromValue(static_cast<qlonglong>(schedule(index.row()).id));
    case Qt::DisplayRole:
        return schedule(index.row()).patientName;
    case TimelineRole:
        return shown(index.row()).timeline;
    case StatusTextRole:
        return *shown(index.row()).statusText;
    case StatusColorRole:
        return shown(index.row()).statusColor;
    case DistanceTextRole:
        return *shown(index.row()).distance;
    default:
        return {};
    }
}

// Both vectors change inside the reset and keep the same length, since shown() uses one row number
// for both. The running visit and position of the last refresh() stay in force.
void VisitSchedulesModel::setSchedules(std::vector<VisitScheduleEntity> schedules) {
    beginResetModel();
    m_schedules = std::move(schedules);
    m_shown.assign(m_schedules.size(), Shown{});
    endResetModel();
}

// Only clears the kept texts; new ones are worked out when rows are read again. Both values are
// stored before the signal, because a connected view may read during it.
void VisitSchedulesModel::refresh(std::optional<std::int64_t> runningVisitId,
                                  std::optional<GeoPosition> position) {
    m_running = runningVisitId;
    m_position = position;
    // The status follows the clock and the running visit, the distance the position.
    for (Shown& kept : m_shown) {
        kept.statusText.reset();
        kept.distance.reset();
    }
    if (!m_schedules.empty()) {
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
    }
}

// The "0.0" stays when the address has no location yet, the current position is unknown or the
// formula does not converge.
QString VisitSchedulesModel::distanceText(int row) const {
    QString value = QStringLiteral("0.0");
    const QString address = schedule(row).address;
    // The lookup can outlast the model, so the callback holds a guarded pointer that turns null
    // when the model is destroyed.
    QPointer<const VisitSchedulesModel> self(this);
    // A lookup that ends later redraws the rows of its address.
    const std::optional<GeoPosition> location = m_locations.locationOf(address, [self, address] {
        if (!self) {
            return;
        }
        auto* model = const_cast<VisitSchedulesModel*>(self.data());
        // Rows are found by address, not by the row that asked: the schedules may have been
        // replaced meanwhile, and several visits can share an address.
        for (int i = 0; i < model->rowCount(); ++i) {
            if (model->schedule(i).address == address) {
                model->m_shown[static_cast<std::size_t>(i)].distance.reset();
                Q_EMIT model->dataChanged(model->index(i), model->index(i), {DistanceTextRole});
            }
        }
    });
    if (location && m_position) {
        const std::optional<double> meters = vincentyDistanceMeters(
            m_position->latitude, m_position->longitude, location->latitude, location->longitude);
        if (meters) {
            // The miles are whole, so the decimal is a zero: 5000 m, about 3.1 miles, reads "3.0".
            value = QString::number(metersToRoundedMiles(*meters), 'f', 1);
        }
    }
    return uiText(QStringLiteral("label.distance"), {{QStringLiteral("distance"), value}});
}

// The fonts are listed in the order of Face, which indexes both them and their heights. The model
// is held by reference and must outlive the delegate.
VisitScheduleDelegate::VisitScheduleDelegate(const VisitSchedulesModel& model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
    , m_fonts{timelineFont(), appFont(QStringLiteral("Metropolis"), 18, 700),
              appFont(QStringLiteral("Metropolis"), 16, 400), appFont(QStringLiteral("Metropolis"), 14, 400),
              appFont(QStringLiteral("Metropolis"), 14, 700)}
    , m_avatar(std::make_unique<AppLabeledAvatar>(kAvatarSize)) {
    for (int face = 0; face < faceCount; ++face) {
        m_heights[face] = QFontMetrics(m_fonts[face]).height();
    }
    // Three digits and a decimal in the body face: the room addressWidth() sets aside before a
    // distance is known.
    const QString widest =
        uiText(QStringLiteral("label.distance"), {{QStringLiteral("distance"), QStringLiteral("000.0")}});
    m_distanceRoom = QFontMetrics(m_fonts[bodyFace]).horizontalAdvance(widest);
}

// Defined here because unique_ptr needs the complete AppLabeledAvatar to delete it, and the header
// only declares it.
VisitScheduleDelegate::~VisitScheduleDelegate() = default;

QSize VisitScheduleDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const VisitScheduleEntity& shown = m_model.schedule(index.row());
    const int width = rowWidth(option);
    const int addressLineCount = static_cast<int>(addressLinesFor(shown.address, addressWidth(width)).size());
    const int texts = m_heights[nameFace] + m_heights[windowFace] + m_heights[bodyFace] +
                      addressLineCount * m_heights[bodyFace] + m_heights[serviceFace];
    // Name, time window, status and service have three 2 px gaps between them; an address adds one
    // for its block.
    const int gaps = 2 * (shown.address.isEmpty() ? 3 : 4);
    // The avatar sets the least height: 24 + 16 + 40 + 8 = 88 px.
    return {width, kTimelineHeight + 2 * kPadding + std::max(kAvatarSize, texts + gaps) + 8};
}

// Mirrors the horizontal steps in paint(). A 400 px row leaves 400 - 60 - 16 - 40 - 24 = 260 px,
// less the distance room. In a very narrow row the result can be zero or negative, and
// addressLines() then returns no lines.
int VisitScheduleDelegate::addressWidth(int width) const {
    return width - kIndent - 2 * kPadding - kAvatarSize - 2 * kGap - m_distanceRoom;
}

QStaticText VisitScheduleDelegate::lineFor(const QString& text, Face face, int width) const {
    // Face and width share one number: the name face at 240 px gives 1 * 100000 + 240 = 100240, so
    // faces stay apart while widths are below 100000. The line break keeps a text's leading digits
    // out of it.
    const QString key = QString::number(face * 100000 + width) + QLatin1Char('\n') + text;
    return m_lines.get(key, [&] {
        const QFont& font = m_fonts[face];
        // Names and addresses are the server's text: isolated before they are drawn.
        const QString shown = isolatedText(text);
        QStaticText line(width > 0 ? QFontMetrics(font).elidedText(shown, Qt::ElideRight, width) : shown);
        // Otherwise QStaticText guesses the format, and a name that looks like markup would be
        // drawn as rich text.
        line.setTextFormat(Qt::PlainText);
        // Prepared in the drawing font, so the size() paint() uses to right-align the distance is
        // measured in that font.
        line.prepare(QTransform(), font);
        return line;
    });
}

const QStringList& VisitScheduleDelegate::addressLinesFor(const QString& address, int width) const {
    const QString key = QString::number(width) + QLatin1Char('\n') + address;
    return m_addressLines.get(key, [&] { return addressLines(address, m_fonts[bodyFace], width); });
}

const QString& VisitScheduleDelegate::timeWindowFor(const VisitScheduleEntity& schedule) const {
    // Both times are in the key, so a visit moved under the same id gets new text.
    const QString key = QStringLiteral("%1 %2 %3")
                            .arg(schedule.id)
                            .arg(schedule.expectedStartTime.toMSecsSinceEpoch())
                            .arg(schedule.expectedEndTime.toMSecsSinceEpoch());
    return m_timeWindows.get(key, [&] { return timeWindow(schedule); });
}

QPixmap VisitScheduleDelegate::avatarFor(const QString& name, qreal ratio) const {
    // The picture shows the initials only: patients who share them share one picture.
    const QString key = avatarInitials(name) + QLatin1Char('\n') + QString::number(ratio) +
                        QLatin1Char('\n') + QString::number(static_cast<int>(currentTheme().brightness));
    return m_avatars.get(key, [&] {
        // One widget serves as the stamp for all pictures; no layout sizes it, so it is given its
        // own size hint before rendering.
        m_avatar->setName(name);
        const QSize size = m_avatar->sizeHint();
        m_avatar->resize(size);
        // Sized in device pixels and told its ratio before drawing, so the widget renders in
        // logical units: 40 px at a ratio of 1.5 fills 60 pixels.
        QPixmap drawn(size * ratio);
        drawn.setDevicePixelRatio(ratio);
        drawn.fill(Qt::transparent);
        m_avatar->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
        return drawn;
    });
}

void VisitScheduleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const AppThemeData& theme = currentTheme();
    const VisitScheduleEntity& shown = m_model.schedule(index.row());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect area = option.rect;
    const auto draw = [&](const QStaticText& text, Face face, const QColor& color, QPointF at) {
        painter->setFont(m_fonts[face]);
        painter->setPen(color);
        painter->drawStaticText(at, text);
    };

    // The start time, centred on its line.
    const int timeLeft = area.left() + 16;
    draw(lineFor(index.data(VisitSchedulesModel::TimelineRole).toString(), timeFace, 0), timeFace,
         theme.hintColor, QPointF(timeLeft, area.top() + (kTimelineHeight - m_heights[timeFace]) / 2));
    painter->setPen(QPen(theme.scheme.surface, 1, Qt::SolidLine, Qt::RoundCap));
    // The half pixel makes a 1 px line cover one pixel row; on a whole coordinate antialiasing
    // would spread it over two.
    const qreal lineY = area.top() + kTimelineHeight / 2 + 0.5;
    // After the 60 px time box (the text sits 4 px inside it) and its 4 px margin.
    painter->drawLine(QPointF(timeLeft - 4 + 60 + 4, lineY), QPointF(area.right() - 8, lineY));

    const QRect row = area.adjusted(kIndent, kTimelineHeight, 0, 0);
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = theme.scheme.onSurface;
        hover.setAlphaF(0.04f);
        painter->fillRect(row, hover);
    }
    const QRect inner = row.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    painter->drawPixmap(inner.left(), inner.top(),
                        avatarFor(shown.patientName, painter->device()->devicePixelRatioF()));

    const QColor text = theme.textTheme.body.color;
    const QStaticText distance =
        lineFor(index.data(VisitSchedulesModel::DistanceTextRole).toString(), bodyFace, 0);
    const int distanceLeft = inner.right() - static_cast<int>(std::ceil(distance.size().width()));
    draw(distance, bodyFace, text, QPointF(distanceLeft, inner.top()));

    const int left = inner.left() + kAvatarSize + kGap;
    // At least 1, because lineFor() takes 0 or less as no eliding and would draw the text in full
    // over the distance.
    const int width = std::max(1, distanceLeft - kGap - left);
    int y = inner.top();
    // Moves y down after drawing, so the calls below must stay in display order.
    const auto line = [&](const QString& value, Face face, const QColor& color) {
        draw(lineFor(value, face, width), face, color, QPointF(left, y));
        y += m_heights[face] + 2;
    };
    line(shown.patientName, nameFace, text);
    line(timeWindowFor(shown), windowFace, text);
    line(index.data(VisitSchedulesModel::StatusTextRole).toString(), bodyFace,
         index.data(VisitSchedulesModel::StatusColorRole).value<QColor>());
    // A short distance text leaves more width than sizeHint() assumed. Taking the smaller width
    // keeps the address wrapped as it was counted there; wrapped wider, it could take fewer lines
    // than the row has height for.
    for (const QString& part : addressLinesFor(shown.address, std::min(width, addressWidth(area.width())))) {
        line(part, bodyFace, text);
    }
    // Flattened because sizeHint() counts one line for the service, whatever line breaks it holds.
    line(oneLine(shown.serviceDescription), serviceFace, text);
    painter->restore();
}

} // namespace orvo
