/*
 * Shows a bottom sheet where the user picks one of today's open scheduled visits or an ad-hoc
 * visit, and returns the choice to the awaiting caller. The widget keeps no selection of its own:
 * a tap goes through select() into the schedule holder, whose state change comes back through the
 * subscription to render(), which rebuilds the rows. close() ends the route with the chosen id or
 * an invalid QVariant, and show() turns that into an optional. The ad-hoc choice travels the same
 * way as a schedule id, under the reserved value kAdHocSelection.
 */
#include "features/visit_path/modals/visit_path_scheduled_visit_modal.h"

#include "features/visit_path/widgets/visit_path_visit_item.h"
#include "features/visit_path/widgets/visit_timer_widgets.h"
#include "foundation/async/detached.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/interaction.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvo {
namespace {

// A row that is one tap target; its labels let presses through.
class TapRow : public QAbstractButton {
public:
    explicit TapRow(QWidget* parent)
        : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Paints nothing because the child labels and the check circle make up the whole look;
    // QAbstractButton leaves this method pure virtual, so it must be defined.
    void paintEvent(QPaintEvent*) override {}
};

} // namespace

Task<std::optional<std::int64_t>> showVisitPathScheduledVisitModal(const VisitPathScreenContext& context,
                                                                   GeoPosition position) {
    return VisitPathScheduledVisitModal::show(context, position);
}

// m_locations reads m_context.geocoder, so m_context has to stay declared before it in the class.
VisitPathScheduledVisitModal::VisitPathScheduledVisitModal(VisitPathScreenContext context,
                                                           GeoPosition position, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_position(position)
    , m_locations(std::make_unique<ScheduleLocations>(m_context.geocoder)) {
    setObjectName(QStringLiteral("visitPathScheduledVisitModal"));
    followThemedBackground(this, [](const AppThemeData& theme) { return theme.dialogBackground; });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* title = new QLabel(uiText(QStringLiteral("label.title.scheduled_visit")), this);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(visitPathFont(18, 700));
    layout->addWidget(title);

    m_adHoc = new TapRow(this);
    auto* adHoc = new QHBoxLayout(m_adHoc);
    auto* icon = new QLabel(m_adHoc);
    // The tint comes from the theme, so the pixmap is built inside the theme callback; the device
    // pixel ratio keeps it sharp on dense screens.
    followTheme(icon, [icon](const AppThemeData& theme) {
        icon->setPixmap(AppIcons::pixmap(VisitPathIcon::locationPin, 24, theme.scheme.secondary,
                                         icon->devicePixelRatioF()));
    });
    adHoc->addWidget(icon);
    auto* texts = new QVBoxLayout();
    auto* adHocTitle =
        new QLabel(uiText(QStringLiteral("message.visit_path.start_adhoc_visit.title")), m_adHoc);
    adHocTitle->setFont(visitPathFont(16, 700));
    auto* adHocText =
        new QLabel(uiText(QStringLiteral("message.visit_path.start_adhoc_visit.message")), m_adHoc);
    adHocText->setWordWrap(true);
    texts->addWidget(adHocTitle);
    texts->addWidget(adHocText);
    // The stretch gives the texts all spare width, which pushes the check circle that render()
    // appends to the far edge.
    adHoc->addLayout(texts, 1);
    connect(m_adHoc, &QAbstractButton::clicked, this,
            [this] { select(VisitPathScheduleState::kAdHocSelection); });
    layout->addWidget(m_adHoc);

    m_progress = new QWidget(this);
    auto* progress = new QHBoxLayout(m_progress);
    auto* bar = new QProgressBar(m_progress);
    // Equal minimum and maximum turn the bar into a busy indicator, as the load reports no
    // progress value.
    bar->setRange(0, 0);
    bar->setFixedWidth(40);
    progress->addWidget(bar);
    progress->addWidget(
        new QLabel(uiText(QStringLiteral("label.visit_path.requesting_schedules")), m_progress), 1);
    layout->addWidget(m_progress);

    auto* noSchedules = new QPushButton(uiText(QStringLiteral("cta.no_schedules")), this);
    noSchedules->setFlat(true);
    m_noSchedules = noSchedules;
    // Closes without a choice, so the caller gets the same empty result as after a tap outside.
    connect(m_noSchedules, &QAbstractButton::clicked, this, [this] { close(std::nullopt); });
    layout->addWidget(m_noSchedules);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The rows take the width left beside the vertical scroll bar.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because setWidget() below hands it to the scroll area, which then
    // owns it.
    m_list = new QWidget();
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(m_list);
    layout->addWidget(scroll, 1);

    m_start = new VisitPillButton(uiText(QStringLiteral("cta.visit_path.start_visit")), &ColorScheme::primary,
                                  &ColorScheme::onPrimary, this);
    m_start->setMinimumHeight(48);
    layout->addWidget(m_start);

    // Subscribed only after all widgets exist, since render() uses them without null checks. The
    // direct call below draws the current state without waiting for a change.
    m_state = m_context.schedule().listen([this](const VisitPathScheduleState& state) { render(state); });
    render(m_context.schedule().state());
    // Today's schedules; the load clears any earlier choice first.
    runDetached(m_context.schedule().loadVisitSchedules(),
                QStringLiteral("Loading the visit schedules failed"));
}

// Defined here because the header only forward-declares ScheduleLocations, and unique_ptr needs
// the complete type to delete it.
VisitPathScheduledVisitModal::~VisitPathScheduledVisitModal() = default;

Task<std::optional<std::int64_t>> VisitPathScheduledVisitModal::show(VisitPathScreenContext context,
                                                                     GeoPosition position) {
    if (!context.navigator) {
        co_return std::nullopt;
    }
    QPointer<Navigator> navigator = context.navigator;
    // Capturing by reference works across the wait because the parameters live in the coroutine
    // frame.
    const auto content = [&]() -> QWidget* { return new VisitPathScheduledVisitModal(context, position); };
    RoutePtr route =
        navigator->push(RouteSettings{kRouteName, std::nullopt}, content, RouteKind::popup, [](Route& r) {
            r.barrierDismissible = true;
            r.barrierColor = QColor(0, 0, 0, 80);
            // Centres the sheet on the bottom edge and leaves at least 40 px free above it. A
            // 1000x800 window gives 400x560 at (300, 240); a 360x500 window gives 360x460 at (0,
            // 40).
            r.contentGeometry = [](QSize window) {
                const int width = std::min(kWidth, window.width());
                const int height = std::min(560, window.height() - 40);
                return QRect((window.width() - width) / 2, window.height() - height, width, height);
            };
        });
    if (!route) {
        co_return std::nullopt;
    }
    const QVariant value = co_await route->result;
    // An invalid value means that the route ended without a choice. It is tested before the
    // conversion because toLongLong() would turn it into 0, which would look like an id.
    if (!value.isValid()) {
        co_return std::nullopt;
    }
    co_return value.toLongLong();
}

QList<VisitPathVisitItem*> VisitPathScheduledVisitModal::rows() const {
    QList<VisitPathVisitItem*> out;
    for (int i = 0; i < m_rows->count(); ++i) {
        // The trailing stretch has no widget, so the cast yields null and the stretch is skipped.
        if (auto* row = qobject_cast<VisitPathVisitItem*>(m_rows->itemAt(i)->widget())) {
            out << row;
        }
    }
    return out;
}

bool VisitPathScheduledVisitModal::adHocChecked() const {
    return m_context.schedule().state().selectedScheduleId == VisitPathScheduleState::kAdHocSelection;
}

void VisitPathScheduledVisitModal::render(const VisitPathScheduleState& state) {
    // The check circle is replaced on each render, and deleting the old one also takes it out of
    // the row's layout. Its first value is null, which delete accepts.
    delete m_adHocCheck;
    m_adHocCheck =
        new CircleCheckBox(state.selectedScheduleId == VisitPathScheduleState::kAdHocSelection, m_adHoc);
    // Lets a press on the circle reach the row, so the whole row stays one tap target.
    m_adHocCheck->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_adHoc->layout()->addWidget(m_adHocCheck);
    m_adHoc->setMinimumHeight(m_adHoc->layout()->sizeHint().height());

    // takeAt() hands over the layout item but not its widget, so both are deleted. For the
    // stretch, widget() is null and only the item goes.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    std::vector<VisitScheduleEntity> open;
    for (const VisitScheduleEntity& schedule : state.todaySchedules) {
        if (!schedule.completed) {
            open.push_back(schedule);
        }
    }
    m_progress->setVisible(state.status == StateStatus::request);
    // Depends on the open visits, not on all of today's: three schedules that are all completed
    // still bring up this button. It stays hidden during loading and after a failure.
    m_noSchedules->setVisible(state.status == StateStatus::success && open.empty());
    if (state.status == StateStatus::success) {
        const std::optional<VisitEntity>& running = m_context.visitPath().state().visiting;
        for (const VisitScheduleEntity& schedule : open) {
            VisitPathVisitItem::Options options;
            options.selectionMode = true;
            options.selected = state.selectedScheduleId == schedule.id;
            // The id is captured by value because `schedule` refers into the local `open`, which
            // is gone by the time of a tap.
            options.onTap = [this, id = schedule.id] { select(id); };
            options.runningVisitId = running ? std::optional<std::int64_t>(running->visitId) : std::nullopt;
            options.currentPosition = m_position;
            options.locations = m_locations.get();
            m_rows->addWidget(new VisitPathVisitItem(schedule, std::move(options), m_list));
        }
    }
    // Keeps the rows at the top when they don't fill the sheet; it must come last, after the rows.
    m_rows->addStretch();
    if (state.selectedScheduleId) {
        m_start->setColors(&ColorScheme::primary, &ColorScheme::onPrimary);
        // Reads the selection at the moment of the press instead of capturing it here.
        m_start->setOnPressed([this] { close(m_context.schedule().state().selectedScheduleId); });
    } else {
        m_start->setColors(Qt::transparent, Qt::gray);
        // Without a selection the button stays visible but greyed, and the empty handler replaces
        // the one from an earlier render.
        m_start->setOnPressed({});
    }
}

// Toggles within a single selection: with 7 selected, a tap on 12 selects 12, and a second tap on
// 12 clears it. The ad-hoc row shares this selection, so choosing it deselects a schedule.
void VisitPathScheduledVisitModal::select(std::int64_t value) {
    const std::optional<std::int64_t> current = m_context.schedule().state().selectedScheduleId;
    runDetached(m_context.schedule().updateState(current == value ? std::nullopt
                                                                  : std::optional<std::int64_t>(value)),
                QStringLiteral("Selecting a scheduled visit failed"));
}

void VisitPathScheduledVisitModal::close(std::optional<std::int64_t> choice) {
    if (!m_context.navigator) {
        return;
    }
    m_context.navigator->removeRouteOf(this, choice ? QVariant::fromValue<qlonglong>(*choice) : QVariant());
}

} // namespace orvo
