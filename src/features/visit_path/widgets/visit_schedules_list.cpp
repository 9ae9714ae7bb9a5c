#include "features/visit_path/widgets/visit_schedules_list.h"

#include "features/visit_path/widgets/visit_path_visit_item.h"
#include "foundation/time/clock.h"
#include "foundation/utils/date_time_util.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/interaction.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPointer>
#include <QTextLayout>

namespace orvo {
namespace {

constexpr int kPadding = 8;
constexpr int kAvatarSize = 40;
constexpr int kGap = 12;
constexpr int kAddressLines = 4;

QString oneLine(QString text) {
    return text.replace(QLatin1String("\r\n"), QLatin1String(" "))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
}

QFont rowFont(double size, bool bold) {
    // The row uses four faces; each is made once.
    static QHash<int, QFont> fonts;
    const int key = static_cast<int>(size * 10) * 2 + (bold ? 1 : 0);
    if (const auto kept = fonts.constFind(key); kept != fonts.constEnd()) {
        return *kept;
    }
    return *fonts.insert(key, appFont(QStringLiteral("Metropolis"), size, bold ? 700 : 400));
}

QString timeWindow(const VisitScheduleEntity& schedule) {
    return uiText(
        QStringLiteral("cta.time_from_to"),
        {{QStringLiteral("timeFrom"), DateTimeUtil::formatTimeAmPm(schedule.expectedStartTimeLocal())},
         {QStringLiteral("timeTo"), DateTimeUtil::formatTimeAmPm(schedule.expectedEndTimeLocal())}});
}

// The address wrapped to `width`, at most four lines, the last one cut with an ellipsis.
QStringList addressLines(const QString& address, int width) {
    QStringList lines;
    if (address.isEmpty() || width <= 0) {
        return lines;
    }
    const QString text = oneLine(address);
    const QFont font = rowFont(14, false);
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
        if (lines.size() == kAddressLines - 1) {
            lines << QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

int lineHeight(double size, bool bold) {
    return QFontMetrics(rowFont(size, bold)).height();
}

int distanceWidth(const QString& text) {
    return QFontMetrics(rowFont(14, false)).horizontalAdvance(text);
}

// The address's width in a row of `width`, with room for the widest distance text, so a
// distance that arrives later never changes a row's height.
int addressWidth(int width) {
    const QString widest =
        uiText(QStringLiteral("label.distance"), {{QStringLiteral("distance"), QStringLiteral("000.0")}});
    return width - VisitScheduleDelegate::kIndent - 2 * kPadding - kAvatarSize - 2 * kGap -
           distanceWidth(widest);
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
    , m_locations(locations) {}

int VisitSchedulesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_schedules.size());
}

VisitSchedulesModel::Shown& VisitSchedulesModel::shown(int row) const {
    Shown& kept = m_shown.at(static_cast<std::size_t>(row));
    const VisitScheduleEntity& visit = schedule(row);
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

void VisitSchedulesModel::setSchedules(std::vector<VisitScheduleEntity> schedules) {
    beginResetModel();
    m_schedules = std::move(schedules);
    m_shown.assign(m_schedules.size(), Shown{});
    endResetModel();
}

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

QString VisitSchedulesModel::distanceText(int row) const {
    QString value = QStringLiteral("0.0");
    const QString address = schedule(row).address;
    QPointer<const VisitSchedulesModel> self(this);
    // A lookup that ends later redraws the rows of its address.
    const std::optional<GeoPosition> location = m_locations.locationOf(address, [self, address] {
        if (!self) {
            return;
        }
        auto* model = const_cast<VisitSchedulesModel*>(self.data());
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
            value = QString::number(metersToRoundedMiles(*meters), 'f', 1);
        }
    }
    return uiText(QStringLiteral("label.distance"), {{QStringLiteral("distance"), value}});
}

VisitScheduleDelegate::VisitScheduleDelegate(const VisitSchedulesModel& model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
    , m_avatar(std::make_unique<AppLabeledAvatar>(kAvatarSize)) {}

VisitScheduleDelegate::~VisitScheduleDelegate() = default;

QSize VisitScheduleDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const VisitScheduleEntity& shown = m_model.schedule(index.row());
    const int width = addressWidth(rowWidth(option));
    const int texts = lineHeight(18, true) + lineHeight(16, false) + lineHeight(14, false) +
                      static_cast<int>(addressLinesFor(shown.address, width).size()) * lineHeight(14, false) +
                      lineHeight(14, true);
    const int gaps = 2 * (shown.address.isEmpty() ? 3 : 4);
    return {rowWidth(option), kTimelineHeight + 2 * kPadding + std::max(kAvatarSize, texts + gaps) + 8};
}

const QStringList& VisitScheduleDelegate::addressLinesFor(const QString& address, int width) const {
    const QString key = QString::number(width) + QLatin1Char('\n') + address;
    if (const auto kept = m_addressLines.constFind(key); kept != m_addressLines.constEnd()) {
        return *kept;
    }
    if (m_addressLines.size() > 2048) {
        m_addressLines.clear();
    }
    return *m_addressLines.insert(key, addressLines(address, width));
}

const QString& VisitScheduleDelegate::timeWindowFor(const VisitScheduleEntity& schedule) const {
    const QString key = QStringLiteral("%1 %2 %3")
                            .arg(schedule.id)
                            .arg(schedule.expectedStartTime.toMSecsSinceEpoch())
                            .arg(schedule.expectedEndTime.toMSecsSinceEpoch());
    if (const auto kept = m_timeWindows.constFind(key); kept != m_timeWindows.constEnd()) {
        return *kept;
    }
    if (m_timeWindows.size() > 2048) {
        m_timeWindows.clear();
    }
    return *m_timeWindows.insert(key, timeWindow(schedule));
}

QPixmap VisitScheduleDelegate::avatarFor(const QString& name, qreal ratio) const {
    // The picture shows the initials only: patients who share them share one picture.
    const QString key = avatarInitials(name) + QLatin1Char('\n') + QString::number(ratio) +
                        QLatin1Char('\n') + QString::number(static_cast<int>(currentTheme().brightness));
    if (const auto kept = m_avatars.constFind(key); kept != m_avatars.constEnd()) {
        return *kept;
    }
    if (m_avatars.size() > 512) {
        m_avatars.clear();
    }
    m_avatar->setName(name);
    const QSize size = m_avatar->sizeHint();
    m_avatar->resize(size);
    QPixmap drawn(size * ratio);
    drawn.setDevicePixelRatio(ratio);
    drawn.fill(Qt::transparent);
    m_avatar->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    m_avatars.insert(key, drawn);
    return drawn;
}

void VisitScheduleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const AppThemeData& theme = currentTheme();
    const VisitScheduleEntity& shown = m_model.schedule(index.row());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect area = option.rect;

    // The start time and its line.
    QFont timeFont(QStringLiteral("Metropolis"));
    setLogicalPixelSize(timeFont, 12);
    timeFont.setWeight(QFont::Medium);
    painter->setFont(timeFont);
    painter->setPen(theme.hintColor);
    const QRect timeBox(area.left() + 16, area.top(), 56, kTimelineHeight);
    painter->drawText(timeBox, Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(VisitSchedulesModel::TimelineRole).toString());
    painter->setPen(QPen(theme.scheme.surface, 1, Qt::SolidLine, Qt::RoundCap));
    const qreal lineY = area.top() + kTimelineHeight / 2 + 0.5;
    painter->drawLine(QPointF(timeBox.right() + 4, lineY), QPointF(area.right() - 8, lineY));

    const QRect row = area.adjusted(kIndent, kTimelineHeight, 0, 0);
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = theme.scheme.onSurface;
        hover.setAlphaF(0.04f);
        painter->fillRect(row, hover);
    }
    const QRect inner = row.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    painter->drawPixmap(inner.left(), inner.top(),
                        avatarFor(shown.patientName, painter->device()->devicePixelRatioF()));

    const QString distance = index.data(VisitSchedulesModel::DistanceTextRole).toString();
    const QColor text = theme.textTheme.body.color;
    painter->setFont(rowFont(14, false));
    painter->setPen(text);
    const int distanceLeft = inner.right() - distanceWidth(distance);
    painter->drawText(QRect(distanceLeft, inner.top(), distanceWidth(distance) + 1, lineHeight(14, false)),
                      Qt::AlignLeft | Qt::AlignTop, distance);

    const int left = inner.left() + kAvatarSize + kGap;
    const int width = std::max(1, distanceLeft - kGap - left);
    int y = inner.top();
    const auto line = [&](const QString& value, double size, bool bold, const QColor& color) {
        const QFont font = rowFont(size, bold);
        painter->setFont(font);
        painter->setPen(color);
        const int height = QFontMetrics(font).height();
        painter->drawText(QRect(left, y, width, height), Qt::AlignLeft | Qt::AlignTop,
                          QFontMetrics(font).elidedText(value, Qt::ElideRight, width));
        y += height + 2;
    };
    line(shown.patientName, 18, true, text);
    line(timeWindowFor(shown), 16, false, text);
    line(index.data(VisitSchedulesModel::StatusTextRole).toString(), 14, false,
         index.data(VisitSchedulesModel::StatusColorRole).value<QColor>());
    for (const QString& part : addressLinesFor(shown.address, std::min(width, addressWidth(area.width())))) {
        line(part, 14, false, text);
    }
    line(oneLine(shown.serviceDescription), 14, true, text);
    painter->restore();
}

} // namespace orvo
