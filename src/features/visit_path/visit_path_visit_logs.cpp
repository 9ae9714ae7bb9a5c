/*
 * Builds the screen that lists past clock-ins or visits under a two-segment switch. SegmentTrack
 * paints the frame and the sliding fill, while the labels on top take the presses and call
 * setSegment, which moves the fill, marks the labels and renders the rows. The cubit's listener
 * calls the same render, so a press and a state change both rebuild the list from scratch.
 */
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
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace orvo {

// The two-segment control's frame and the fill under the selected segment, which slides to
// a newly selected one over 250 ms.
class SegmentTrack : public QWidget {
public:
    explicit SegmentTrack(ThemeColor color, QWidget* parent)
        : QWidget(parent)
        , m_color(std::move(color))
        , m_slide(new QVariantAnimation(this)) {
        m_slide->setDuration(kSlideMs);
        m_slide->setEasingCurve(QEasingCurve::InOutCubic);
        // A step of the slide only asks for a repaint; painting then reads the position through
        // fill().
        connect(m_slide, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
    void select(QWidget* segment, bool animated) {
        m_target = segment;
        // The segments are children of this widget, so their geometry is already in the
        // coordinates it paints in.
        const QRectF to = segment->geometry();
        // Without a fill so far there is nothing to slide from, so it is set at once.
        if (!animated || m_fill.isEmpty()) {
            m_slide->stop();
            m_fill = to;
        } else {
            m_slide->stop();
            m_slide->setStartValue(fill());
            m_slide->setEndValue(to);
            // Holds the end position from the start, as fill() reads the animation only while it
            // runs and m_fill afterwards. Between segments 80 wide, the fill's left edge goes from
            // 0 through 40 at 125 ms to 80 at 250 ms.
            m_fill = to;
            m_slide->start();
        }
        update();
    }
    QRectF fill() const {
        return m_slide->state() == QAbstractAnimation::Running ? m_slide->currentValue().toRectF() : m_fill;
    }

protected:
    // Qt hands a resize to the layout before the widget, so the segment already has its new
    // geometry here. A running slide would still head for the old one, so it is stopped and the
    // fill set directly.
    void resizeEvent(QResizeEvent*) override {
        if (m_target != nullptr) {
            m_slide->stop();
            m_fill = m_target->geometry();
        }
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QColor color = m_color.now();
        painter.setBrush(color);
        painter.drawRoundedRect(fill().adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.setPen(QPen(color, 1));
        painter.setBrush(Qt::NoBrush);
        // Half a pixel in on each side keeps the 1-pixel line inside the widget: at a width of 200
        // the path runs from 0.5 to 199.5 and the line covers 0 to 200.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

private:
    static constexpr int kSlideMs = 250;
    ThemeColor m_color;
    QVariantAnimation* m_slide;
    QRectF m_fill;
    QPointer<QWidget> m_target;
};

VisitPathVisitLogs::VisitPathVisitLogs(VisitPathCubit& visitPath, Navigator& navigator, QWidget* parent)
    : QWidget(parent)
    , m_visitPath(visitPath) {
    // A theme role, read at each paint: the segments follow changes of the theme.
    const ThemeColor color = &ColorScheme::secondary;
    auto* segments = new SegmentTrack(color, nullptr);
    m_track = segments;
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    // Unframed labels over the track, which draws the frame and the sliding fill.
    auto* clockIn =
        new LabelButton(uiText(QStringLiteral("cta.visit_path.clock_in")), color, true, false, segments);
    auto* visits =
        new LabelButton(uiText(QStringLiteral("cta.visit_path.visits")), color, false, false, segments);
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

    // Needs the track, both labels and the row layout, so it comes after they are made. It renders
    // the current state itself, so the list is filled without waiting for a change.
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
        // Stretches have no widget, and dividers and the empty label fail the cast. Three entries
        // give three rows, though the layout then holds six items: three rows, two dividers and a
        // stretch.
        if (auto* item = qobject_cast<VisitLogItem*>(m_rows->itemAt(i)->widget())) {
            out << item;
        }
    }
    return out;
}

QRectF VisitPathVisitLogs::segmentFill() const {
    return m_track->fill();
}

void VisitPathVisitLogs::setSegment(const QString& segment) {
    // Compared before m_segment is overwritten. Pressing the segment that is already selected
    // places the fill without a slide.
    const bool changed = segment != m_segment;
    m_segment = segment;
    m_track->select(segmentButton(segment), changed);
    // The casts rely on the constructor having made both buttons as LabelButton.
    static_cast<LabelButton*>(m_clockIn)->setSelected(segment == kClockInSegment);
    static_cast<LabelButton*>(m_visits)->setSelected(segment == kVisitsSegment);
    // Comes last because render picks its rows by m_segment.
    render(m_visitPath.state());
}

void VisitPathVisitLogs::render(const VisitPathState& state) {
    // takeAt only detaches an item, so the item and its widget are both deleted here. For a
    // stretch the widget is null and that delete does nothing.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The label it may have pointed to was deleted with the rows above.
    m_empty = nullptr;
    // Clock-ins and visits are both reduced to a start and an optional end, so one loop below can
    // draw either.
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
        // The stretches above and below keep the label in the middle of the height.
        m_rows->addStretch();
        m_rows->addWidget(empty);
        m_rows->addStretch();
        return;
    }
    bool first = true;
    for (const auto& [start, end] : spans) {
        // A divider goes in front of each row but the first, so none follows the last row.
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
    // Takes the height left over below a short list, so the rows stay together at the top.
    m_rows->addStretch();
}

} // namespace orvo
