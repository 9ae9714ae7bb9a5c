/*
 * Builds the screen that lists scheduled visits for a chosen day and starts one when its row is
 * tapped. The constructor lays out the header, the folding calendar and a stack with a progress
 * page and a list page, then subscribes to the schedule and visit-path states and asks for the
 * selected day. Schedule states go through render, which fills the badge, the calendar dots and
 * the list model; visit-path states and the fetched position only refresh the existing rows. Work
 * that waits for dialogs or the position runs in static coroutines that hold the screen weakly,
 * because it may close in the meantime.
 */
#include "features/visit_path/visit_path_visit_schedules.h"

#include "features/app_services/geo_location_state_mixin.h"
#include "features/visit_path/widgets/visit_calendar_strip.h"
#include "features/visit_path/widgets/visit_path_visit_item.h"
#include "features/visit_path/widgets/visit_schedules_list.h"
#include "features/visit_path/widgets/visit_timer_widgets.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/plural_helpers.h"
#include "foundation/i18n/translations.h"
#include "foundation/time/clock.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include <memory>

namespace orvo {
namespace {

// The English pattern of a CLDR skeleton applied to a date.
QString formatSkeleton(const QDate& date, const char* skeleton) {
    // ICU calls do nothing once status holds a failure, so one status runs through the whole setup
    // and is checked at two points. A failure at either point falls back to the ISO date, so the
    // header is not left blank.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale english("en");
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(english, status));
    if (U_FAILURE(status) || !generator) {
        return date.toString(Qt::ISODate);
    }
    // The skeleton only names the wanted fields; the generator picks their order and punctuation.
    // For "yMMMMd" in English that is the full month name, the day, a comma and the year.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    icu::SimpleDateFormat format(pattern, english, status);
    if (U_FAILURE(status)) {
        return date.toString(Qt::ISODate);
    }
    // The instant below is noon UTC, so the format must use GMT as well. With the machine's own
    // zone, a large offset could move the printed date to a neighbouring day.
    format.setTimeZone(*icu::TimeZone::getGMT());
    icu::UnicodeString text;
    format.format(static_cast<UDate>(QDateTime(date, QTime(12, 0), Qt::UTC).toMSecsSinceEpoch()), text);
    // ICU and Qt both store UTF-16, so the buffer can be read as QChar. The length is passed
    // because the ICU buffer need not end in a null.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// A header area that is one tap target; its labels let presses through.
class TapArea : public QAbstractButton {
public:
    explicit TapArea(QWidget* parent)
        : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so it has to be overridden. Nothing is drawn
    // here since the child labels paint themselves.
    void paintEvent(QPaintEvent*) override {}
};

} // namespace

void showVisitPathVisitSchedules(const VisitPathScreenContext& context) {
    VisitPathVisitSchedules::show(context);
}

VisitPathVisitSchedules::VisitPathVisitSchedules(VisitPathScreenContext context, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_selected(Clock::now().date())
    , m_locations(std::make_unique<ScheduleLocations>(m_context.geocoder)) {
    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QFrame(body);
    header->setFixedHeight(50);
    // The style sheet below selects by this object name, which keeps the borders on the header
    // itself and off the labels inside it.
    header->setObjectName(QStringLiteral("visitSchedulesHeader"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 0, 16, 0);
    m_toggle = new TapArea(header);
    auto* toggleRow = new QHBoxLayout(m_toggle);
    toggleRow->setContentsMargins(0, 0, 0, 0);
    m_dateLabel = new QLabel(m_toggle);
    m_dateLabel->setFont(visitPathFont(16, 600));
    auto* arrow = new QLabel(m_toggle);
    // The header's colours follow a switch between light and dark.
    const auto paintHeader = [this, header, arrow] {
        const AppThemeData& now = currentTheme();
        header->setStyleSheet(
            QStringLiteral("#visitSchedulesHeader { border-top: 1px solid %1; border-bottom: 1px "
                           "solid %1; }")
                .arg(now.divider.name(QColor::HexArgb)));
        m_dateLabel->setStyleSheet(
            QStringLiteral("color: %1;").arg(now.scheme.primary.name(QColor::HexArgb)));
        arrow->setPixmap(
            AppIcons::pixmap(VisitPathIcon::arrowDown, 24, now.scheme.primary, devicePixelRatioF()));
    };
    // Called once by hand, because the signal connected next reports only later theme changes.
    paintHeader();
    connect(&AppTheme::instance(), &AppTheme::changed, this, paintHeader);
    toggleRow->addWidget(m_dateLabel);
    toggleRow->addWidget(arrow);
    // The date label is still empty here, so the size hint alone would be narrow. The floor of 200
    // by 40 gives the tap area a usable size whatever the text.
    m_toggle->setMinimumSize(toggleRow->sizeHint().expandedTo(QSize(200, 40)));
    headerRow->addWidget(m_toggle);
    headerRow->addStretch();
    m_badge = new QLabel(header);
    // The badge text carries a bold tag around the count, so render has to escape the translated
    // part.
    m_badge->setTextFormat(Qt::RichText);
    m_badge->setStyleSheet(
        QStringLiteral("background: #2E7D32; color: white; border-radius: 12px; padding: 4px 10px;"));
    headerRow->addWidget(m_badge);
    column->addWidget(header);

    m_calendar = new VisitCalendarStrip(m_selected, body);
    // The calendar starts folded away; a tap on the date header shows or hides it.
    m_calendar->setVisible(false);
    m_calendar->setOnSelected([this](QDate date) { selectDate(date); });
    connect(m_toggle, &QAbstractButton::clicked, this,
            [this] { m_calendar->setVisible(!m_calendar->isVisible()); });
    column->addWidget(m_calendar);

    // The order in which pages are added is a contract: index 0 is progress and index 1 is the
    // list. isLoading and render both rely on these numbers.
    m_pages = new QStackedWidget(body);
    auto* progress = new QWidget();
    auto* progressLayout = new QVBoxLayout(progress);
    auto* bar = new QProgressBar(progress);
    // An empty range turns the bar into a busy indicator without a percentage.
    bar->setRange(0, 0);
    bar->setFixedWidth(120);
    progressLayout->addWidget(bar, 0, Qt::AlignCenter);
    m_pages->addWidget(progress);
    m_model = new VisitSchedulesModel(*m_locations, this);
    m_list = new QListView();
    m_list->setObjectName(QStringLiteral("visitSchedulesList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setModel(m_model);
    // A view does not take ownership of its delegate, so the list is given as parent and deletes
    // it.
    m_list->setItemDelegate(new VisitScheduleDelegate(*m_model, m_list));
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // Without tracking, the list would get mouse moves only while a button is held.
    m_list->setMouseTracking(true);
    m_list->setContentsMargins(16, 8, 16, 8);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) {
            // The tapped schedule is copied into the coroutine's parameter, so a reload while a
            // dialog is open cannot change which visit is started.
            runDetached(press(this, m_context, m_model->schedule(index.row())),
                        QStringLiteral("Starting a scheduled visit failed"));
        }
    });
    m_pages->addWidget(m_list);
    column->addWidget(m_pages, 1);

    auto* refresh = new QToolButton();
    const auto paintRefresh = [this, refresh] {
        refresh->setIcon(QIcon(AppIcons::pixmap(VisitPathIcon::refresh, 24, currentTheme().appBarActionIcon,
                                                devicePixelRatioF())));
    };
    paintRefresh();
    connect(&AppTheme::instance(), &AppTheme::changed, this, paintRefresh);
    refresh->setAutoRaise(true);
    m_refresh = refresh;
    connect(refresh, &QToolButton::clicked, this, [this] { loadSchedules(); });
    ScreenScaffold::Options frame;
    frame.body = body;
    frame.title = uiText(QStringLiteral("label.title.visit_schedules"));
    frame.actions = {refresh};
    frame.navigator = m_context.navigator.data();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ScreenScaffold(frame, this));

    // Started only after the model exists, because a position that arrives at once leads straight
    // to refreshRows, which uses m_model.
    runDetached(fetchPosition(this, m_context),
                QStringLiteral("The position for the visit schedules failed"));
    m_dateLabel->setText(formatSkeleton(m_selected, "yMMMMd"));
    m_scheduleState =
        m_context.schedule().listen([this](const VisitPathScheduleState& state) { render(state); });
    // Starting or ending a visit changes the status of rows but not which rows there are, so the
    // list is refreshed and not refilled.
    m_visitPathState = m_context.visitPath().listen([this](const VisitPathState&) { refreshRows(); });
    // Draws the state held at this moment before a load for the selected day is requested.
    render(m_context.schedule().state());
    loadSchedules();
}

// Defined here, where ScheduleLocations is complete; the header only declares it, and the
// unique_ptr needs the full type to delete it.
VisitPathVisitSchedules::~VisitPathVisitSchedules() = default;

void VisitPathVisitSchedules::show(VisitPathScreenContext context) {
    if (!context.navigator) {
        return;
    }
    // The navigator pointer is copied out first, because the builder passed to push moves context
    // into the new screen.
    QPointer<Navigator> navigator = context.navigator;
    navigator->push(
        RouteSettings{kRouteName, std::nullopt},
        [&] { return new VisitPathVisitSchedules(std::move(context)); }, RouteKind::modalPage,
        [](Route& route) { route.barrierDismissible = true; });
}

std::vector<QDateTime>
VisitPathVisitSchedules::getEventList(const std::vector<VisitScheduleEntity>& schedules) {
    std::vector<QDateTime> days;
    for (const VisitScheduleEntity& schedule : schedules) {
        const QDateTime start = schedule.expectedStartTimeLocal();
        // Compares by local calendar day and ignores the time. Visits on Monday at 9:00, Monday at
        // 14:00 and Tuesday at 10:00 give two entries, Monday 9:00 and Tuesday 10:00.
        const bool known = std::any_of(days.begin(), days.end(),
                                       [&](const QDateTime& day) { return day.date() == start.date(); });
        if (!known) {
            days.push_back(start);
        }
    }
    return days;
}

void VisitPathVisitSchedules::loadSchedules() {
    runDetached(m_context.schedule().loadVisitSchedules(m_selected),
                QStringLiteral("Loading the visit schedules failed"));
}

bool VisitPathVisitSchedules::isLoading() const {
    return m_pages->currentIndex() == 0;
}

// Called by the calendar after it has marked the day itself, so only the label and the filtered
// list are left to update. Later refreshes load this day too, since loadSchedules reads
// m_selected.
void VisitPathVisitSchedules::selectDate(QDate date) {
    m_selected = date;
    m_dateLabel->setText(formatSkeleton(date, "yMMMMd"));
    // Filters what is loaded; no request.
    runDetached(m_context.schedule().updateCurrentList(date),
                QStringLiteral("Filtering the visit schedules failed"));
}

void VisitPathVisitSchedules::render(const VisitPathScheduleState& state) {
    // A failure adds a toast but does not end the method: the list page is still shown with the
    // schedules the state holds.
    if (state.status == StateStatus::failure && m_context.navigator) {
        runDetached(showFlushbarToast(*m_context.navigator, FlushbarType::error,
                                      QStringLiteral("message.visit_path.load_visit_schedules_error"), {}),
                    QStringLiteral("The schedules error toast failed"));
    }
    // The badge counts the selected day's list, while the calendar dots below come from everything
    // loaded.
    const int count = static_cast<int>(state.todaySchedules.size());
    m_badge->setText(QStringLiteral("<b>%1</b> %2")
                         .arg(count)
                         .arg(uiPlural(QStringLiteral("label.day_visits.results"), count).toHtmlEscaped()));
    QSet<QDate> days;
    for (const QDateTime& day : getEventList(state.visitSchedules)) {
        days.insert(day.date());
    }
    m_calendar->setEvents(days);
    // While a request runs, the progress page covers the list and the model keeps its old rows.
    // The badge and the dots have already been updated by then.
    if (state.status == StateStatus::request) {
        m_pages->setCurrentIndex(0);
        return;
    }
    m_pages->setCurrentIndex(1);
    m_model->setSchedules(state.todaySchedules);
    // The new rows also need the running visit and the position, which are not part of the
    // schedule state.
    refreshRows();
}

void VisitPathVisitSchedules::refreshRows() {
    // With no visit running, an empty id is passed on, so a visit that has ended is cleared from
    // the rows as well.
    const std::optional<VisitEntity>& running = m_context.visitPath().state().visiting;
    m_model->refresh(running ? std::optional<std::int64_t>(running->visitId) : std::nullopt, m_position);
}

Task<> VisitPathVisitSchedules::fetchPosition(QPointer<VisitPathVisitSchedules> self,
                                              VisitPathScreenContext context) {
    GeoLocationStateMixin geo(*context.navigator);
    const std::optional<GeoPosition> position = co_await geo.getCurrentGeolocation(false);
    // The screen may have closed during the wait, which leaves self null. When no position comes
    // back, m_position keeps its earlier value.
    if (self && position) {
        self->m_position = position;
        self->refreshRows();
    }
}

// Runs the tap on a row from checks to start: an active visit or a completed schedule ends in an
// alert, otherwise the user confirms, the screen closes, the position is read and the visit
// starts. It is static and owns copies of its arguments, so it can go on after the screen is
// destroyed.
Task<> VisitPathVisitSchedules::press(QPointer<VisitPathVisitSchedules> self, VisitPathScreenContext context,
                                      VisitScheduleEntity schedule) {
    QPointer<Navigator> navigator = context.navigator;
    if (!navigator) {
        co_return;
    }
    AlertModal::Options alert;
    alert.useTranslate = true;
    // This check comes before the completed one, so during an active visit a completed row also
    // gives the active-visit alert.
    if (context.clockIn().state().visitingActive) {
        alert.message = QStringLiteral("message.visit_path.another_visit_active.message");
        co_await AlertModal::show(*navigator, QStringLiteral("message.visit_path.another_visit_active.title"),
                                  alert);
        co_return;
    }
    if (schedule.completed) {
        alert.message = QStringLiteral("message.visit_path.visit_is_completed.message");
        co_await AlertModal::show(*navigator, QStringLiteral("message.visit_path.visit_is_completed.title"),
                                  alert);
        co_return;
    }
    ConfirmationOptions options;
    // The patient's name goes into the translated message; when no translations are set up the
    // message stays empty and only the title asks the question.
    options.message = Translations::hasInstance()
                          ? pluralString(*Translations::instance(),
                                         QStringLiteral("message.visit_path.start_scheduled_visit.message"),
                                         schedule.patientName)
                          : QString();
    options.positiveActionText = uiText(QStringLiteral("cta.visit_path.start_visit"));
    options.negativeActionText = uiText(QStringLiteral("cta.cancel"));
    const bool confirmed = co_await showConfirmationDialog(
        *navigator, uiText(QStringLiteral("message.visit_path.start_scheduled_visit.title")), options);
    if (!confirmed) {
        co_return;
    }
    // The screen closes at once; the visit starts without it.
    if (self && navigator) {
        // Removing the route can destroy the screen, so the steps after this use context and
        // schedule and leave self alone.
        navigator->removeRouteOf(self);
    }
    GeoLocationStateMixin geo(*navigator);
    const std::optional<GeoPosition> position = co_await geo.getCurrentGeolocation(true);
    // Without a position startVisit is not called, and by this point the screen has already been
    // closed.
    if (!position) {
        co_return;
    }
    co_await context.visitPath().startVisit(position->latitude, position->longitude, schedule.patientId,
                                            schedule.id);
}

} // namespace orvo
