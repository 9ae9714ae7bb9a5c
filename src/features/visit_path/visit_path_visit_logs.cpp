#include "features/visit_path/visit_path_visit_logs.h"

#include "features/visit_path/visit_path_cubit.h"
#include "features/visit_path/widgets/visit_timer_widgets.h"
#include "ui/frames/screen_frames.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvo {

VisitPathVisitLogs::VisitPathVisitLogs(VisitPathCubit& visitPath, Navigator& navigator, QWidget* parent)
    : QWidget(parent)
    , m_visitPath(visitPath) {
    auto* segments = new QWidget();
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    const QColor color = currentTheme().scheme.secondary;
    auto* clockIn =
        new LabelButton(uiText(QStringLiteral("cta.visit_path.clock_in")), color, true, true, segments);
    auto* visits =
        new LabelButton(uiText(QStringLiteral("cta.visit_path.visits")), color, false, true, segments);
    m_clockIn = clockIn;
    m_visits = visits;
    clockIn->setOnPressed([this] { setSegment(kClockInSegment); });
    visits->setOnPressed([this] { setSegment(kVisitsSegment); });
    segmentRow->addWidget(clockIn);
    segmentRow->addWidget(visits);

    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_list = new QWidget();
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(16, 8, 16, 8);
    m_rows->setSpacing(0);
    scroll->setWidget(m_list);

    ScreenScaffold::Options frame;
    frame.body = scroll;
    frame.titleView = segments;
    frame.navigator = &navigator;
    auto* scaffold = new ScreenScaffold(frame, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scaffold);

    setSegment(kClockInSegment);
    m_state = visitPath.listen([this](const VisitPathState& state) { render(state); });
}

void VisitPathVisitLogs::show(Navigator& navigator, VisitPathCubit& visitPath) {
    navigator.push(
        RouteSettings{kRouteName, std::nullopt}, [&] { return new VisitPathVisitLogs(visitPath, navigator); },
        RouteKind::modalPage);
}

QAbstractButton* VisitPathVisitLogs::segmentButton(const QString& segment) const {
    return segment == kVisitsSegment ? m_visits : m_clockIn;
}

QList<QWidget*> VisitPathVisitLogs::rows() const {
    QList<QWidget*> out;
    for (int i = 0; i < m_rows->count(); ++i) {
        if (auto* item = qobject_cast<VisitLogItem*>(m_rows->itemAt(i)->widget())) {
            out << item;
        }
    }
    return out;
}

void VisitPathVisitLogs::setSegment(const QString& segment) {
    m_segment = segment;
    static_cast<LabelButton*>(m_clockIn)->setSelected(segment == kClockInSegment);
    static_cast<LabelButton*>(m_visits)->setSelected(segment == kVisitsSegment);
    render(m_visitPath.state());
}

void VisitPathVisitLogs::render(const VisitPathState& state) {
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_empty = nullptr;
    std::vector<std::pair<QDateTime, std::optional<QDateTime>>> spans;
    if (m_segment == kClockInSegment) {
        for (const ClockInEntity& period : state.history) {
            spans.emplace_back(period.clockInLocal(), period.clockOutLocal());
        }
    } else {
        for (const VisitEntity& visit : state.visitLogs) {
            spans.emplace_back(visit.visitStartLocal(), visit.visitEndLocal());
        }
    }
    if (spans.empty()) {
        auto* empty = new QLabel(uiText(QStringLiteral("label.history_empty")), m_list);
        empty->setTextFormat(Qt::PlainText);
        empty->setAlignment(Qt::AlignCenter);
        const TextStyle& title = currentTheme().textTheme.screenTitle;
        empty->setFont(title.font());
        m_empty = empty;
        m_rows->addStretch();
        m_rows->addWidget(empty);
        m_rows->addStretch();
        return;
    }
    bool first = true;
    for (const auto& [start, end] : spans) {
        if (!first) {
            auto* divider = new QFrame(m_list);
            divider->setFrameShape(QFrame::HLine);
            divider->setStyleSheet(
                QStringLiteral("color: %1;").arg(currentTheme().divider.name(QColor::HexArgb)));
            m_rows->addWidget(divider);
        }
        first = false;
        m_rows->addWidget(new VisitLogItem(start, end, 16.0, true, m_list));
    }
    m_rows->addStretch();
}

} // namespace orvo
