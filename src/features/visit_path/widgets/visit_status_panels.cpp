/*
 * Builds the three map panels with which a user clocks in and out, starts and ends visits and sees
 * the last closed clock-in. The panels read the states behind VisitPathScreenContext: render()
 * draws from them, and listeners set up in the constructors call render() again on a change. A
 * press starts a detached coroutine that obtains a position, checks the state where needed and
 * then acts on visitPath(). A panel can be destroyed while such a coroutine waits, so the panel
 * flows are static and hold the panel through a QPointer, which must be tested after a co_await
 * before it is used.
 */
#include "features/visit_path/widgets/visit_status_panels.h"

#include "features/app_services/geo_location_state_mixin.h"
#include "features/app_services/visit_path_utils.h"
#include "features/visit_path/visit_path_tracker.h"
#include "features/visit_path/visit_path_visit_logs.h"
#include "features/visit_path/widgets/visit_timer_widgets.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"
#include "foundation/utils/date_time_util.h"
#include "foundation/utils/string_utils.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/sheets/choice_sheets.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace orvo {
namespace {

// The choice by which runSetReminder recognises removal. It must stay different from the minute
// values offered there, or picking that duration would dismiss the reminder instead.
constexpr int kRemoveReminder = 0;

// The navigator is held weakly, so one that has gone by now ends the call without a dialog. The
// title and message are translation keys, not finished text.
Task<> showAlert(QPointer<Navigator> navigator, QString title, QString message) {
    if (!navigator) {
        co_return;
    }
    AlertModal::Options options;
    options.message = std::move(message);
    options.useTranslate = true;
    co_await AlertModal::show(*navigator, std::move(title), std::move(options));
}

// Gives the bell button its label. An inactive reminder yields the call to set one, whichever form
// is asked for; amountForm matters just for an active one, where true gives the plain amount and
// false the plural sentence.
QString reminderLabelText(const VisitPathReminderState& reminder, bool amountForm) {
    if (!reminder.isActive) {
        return uiText(QStringLiteral("cta.set_reminder"));
    }
    if (amountForm) {
        return uiText(QStringLiteral("label.amount_minutes"),
                      {{QStringLiteral("amount"), QString::number(reminder.duration)}});
    }
    return uiPlural(QStringLiteral("label.visit_path.reminder"), static_cast<int>(reminder.duration));
}

// HexArgb puts the alpha byte first and so keeps transparency: half-transparent white becomes
// #80ffffff, where the default name() would drop the alpha.
QString colorCss(const QColor& color) {
    return QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb));
}

} // namespace

// Rechecks the clocked-in state itself, so callers may leave their handler attached without
// testing it first. After a clock-out or without a navigator it ends before a sheet opens.
Task<> runSetReminder(VisitPathScreenContext context) {
    if (!context.clockIn().state().clockedIn || !context.navigator) {
        co_return;
    }
    ReminderSheet::Options options;
    options.removeVisible = true;
    options.values = {15, 30, 45, 60};
    const std::optional<int> choice = co_await ReminderSheet::show(
        *context.navigator, uiText(QStringLiteral("cta.visit_path.clock_out_reminder")), options);
    // An empty choice is not the same as kRemoveReminder: here the running reminder is left
    // untouched, while the value 0 dismisses it.
    if (!choice) {
        co_return;
    }
    if (*choice == kRemoveReminder) {
        context.reminder().dismissReminder();
    } else {
        context.reminder().updateReminder(*choice);
    }
}

// The callback is taken by value, so it lives in this coroutine's frame for as long as the awaited
// position task runs.
Task<> runEndVisit(VisitPathScreenContext context,
                   std::function<Task<std::optional<GeoPosition>>()> position) {
    const std::optional<VisitEntity> visiting = context.visitPath().state().visiting;
    // A patientOrvoId of -1 marks the ad-hoc visit, which is completed below without further
    // screens. Any other id, and also the lack of a running visit, goes to the completion screens,
    // and position is then never called.
    if (!visiting || visiting->patientOrvoId != -1) {
        showVisitPathCompleteVisit(context, Clock::now());
        co_return;
    }
    const std::optional<GeoPosition> at = co_await position();
    // Without a position the visit is not completed and goes on running; the user has to press
    // again.
    if (!at) {
        co_return;
    }
    // The clock is read after the wait for the position, so the visit ends at the time the
    // position arrived, not at the time of the press.
    co_await context.visitPath().completeVisit(Clock::now(), at->latitude, at->longitude, std::nullopt,
                                               std::nullopt);
}

// --- VisitMapClockInStatus

VisitMapClockInStatus::VisitMapClockInStatus(VisitPathScreenContext context,
                                             std::function<void()> afterClockIn, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_afterClockIn(std::move(afterClockIn)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    // The toolbar and the column below are two faces of the same panel. Both are built once, and
    // render() shows one of them at a time, depending on whether a visit runs.
    m_toolbar = new VisitPathTimerToolbar(m_context.reminder(), this);
    layout->addWidget(m_toolbar);
    m_column = new QWidget(this);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_timer = new VisitTimerDisplay(false, m_column);
    column->addWidget(m_timer);
    // Theme roles throughout: the panel follows changes of the theme while it shows.
    m_clockButton = new VisitPillButton(QString(), &ColorScheme::secondary, Qt::white, m_column);
    m_clockButton->setMinimumHeight(52);
    column->addWidget(m_clockButton);
    auto* actions = new QHBoxLayout();
    m_reminderAction = new VisitActionButton(VisitPathIcon::bell, QString(), false, Qt::gray, m_column);
    m_visitLogAction =
        new VisitActionButton(VisitPathIcon::visitLog, uiText(QStringLiteral("cta.visit_path.visit_log")),
                              false, &ColorScheme::secondary, m_column);
    // Captures a copy of the context rather than the panel, and tests the navigator at the press,
    // as it may have gone since the panel was built.
    m_visitLogAction->setOnPressed([context = m_context] {
        if (context.navigator) {
            VisitPathVisitLogs::show(*context.navigator, context.visitPath());
        }
    });
    actions->addStretch();
    actions->addWidget(m_reminderAction);
    actions->addSpacing(40);
    actions->addWidget(m_visitLogAction);
    actions->addStretch();
    column->addLayout(actions);
    layout->addWidget(m_column);
    // The first render comes before the subscriptions, so the labels, handlers and visibility left
    // empty above are filled without waiting for a state change.
    render();
    // The callbacks capture this, so the subscriptions are kept as members and share the life of
    // the panel. Dropping the reminder one would leave the bell label stale until the next
    // clock-in change.
    m_clockInState = m_context.clockIn().listen([this](const VisitPathClockInState&) { render(); });
    m_reminderState = m_context.reminder().listen([this](const VisitPathReminderState&) { render(); });
}

// Chooses between the toolbar, used while a visit runs, and the full column. It reads the states
// afresh on every call and can be called at any time after construction.
void VisitMapClockInStatus::render() {
    const VisitPathClockInState& state = m_context.clockIn().state();
    const QString label = uiText(state.clockedIn ? QStringLiteral("cta.visit_path.clock_out")
                                                 : QStringLiteral("cta.visit_path.clock_in"));
    m_toolbar->setVisible(state.visitingActive);
    m_column->setVisible(!state.visitingActive);
    if (state.visitingActive) {
        VisitPathTimerToolbar::Options options;
        options.buttonLabel = label;
        options.active = state.clockedIn;
        // This handler stays attached while the panel is busy, unlike the one of the large button;
        // the test at the top of pressClock() is what stops a second flow here.
        options.onPressed = [this] { pressClock(); };
        m_toolbar->configure(state.clockInDuration, std::move(options));
        // The column is hidden now, so its widgets may keep old values. They are brought up to
        // date by the render that follows the end of the visit.
        return;
    }
    // A clocked-out user sees 00:00:00 rather than the duration of the previous clock-in.
    m_timer->setDuration(state.clockedIn ? state.clockInDuration : std::chrono::milliseconds(0));
    m_timer->setActive(state.clockedIn);
    m_clockButton->setText(label);
    // An empty handler also disables a VisitPillButton, so the button fades and ignores presses
    // until setBusy(false) renders again.
    m_clockButton->setOnPressed(m_busy ? std::function<void()>() : [this] { pressClock(); });
    const VisitPathReminderState& reminder = m_context.reminder().state();
    m_reminderAction->setLabel(reminderLabelText(reminder, false));
    // VisitActionButton does not disable itself for an empty handler, so the clocked-out case
    // needs both the gray colour and the removal of the handler.
    if (state.clockedIn) {
        m_reminderAction->setColor(&ColorScheme::secondary);
        m_reminderAction->setOnPressed([context = m_context] {
            runDetached(runSetReminder(context), QStringLiteral("The clock-out reminder sheet failed"));
        });
    } else {
        m_reminderAction->setColor(Qt::gray);
        m_reminderAction->setOnPressed({});
    }
}

// Changes the flag and renders at once, because the handler of the large button depends on it. A
// flow that sets true has to reach a matching false on each way out.
void VisitMapClockInStatus::setBusy(bool busy) {
    m_busy = busy;
    render();
}

// The direction is decided from the state at the moment of the press, not from the label on the
// button. The busy test allows one clock-in or clock-out flow at a time.
void VisitMapClockInStatus::pressClock() {
    if (m_busy) {
        return;
    }
    if (m_context.clockIn().state().clockedIn) {
        runDetached(clockOutFlow(this, m_context), QStringLiteral("Clocking out from the map failed"));
    } else {
        runDetached(clockInFlow(this, m_context), QStringLiteral("Clocking in from the map failed"));
    }
}

// Runs from the press to the end of the busy period. The context is a copy, so clocking in still
// goes ahead when the panel is destroyed during the wait; just the callback and the busy flag are
// then skipped.
Task<> VisitMapClockInStatus::clockInFlow(QPointer<VisitMapClockInStatus> self,
                                          VisitPathScreenContext context) {
    self->setBusy(true);
    GeoLocationStateMixin geo(*context.navigator);
    const std::optional<GeoPosition> position = co_await geo.getCurrentGeolocation(true);
    if (position) {
        // Started without waiting for it: the callback below runs and the busy flag is cleared
        // while the clock-in may still be under way. Its outcome reaches the panel through the
        // clock-in state.
        runDetached(context.visitPath().clockIn(position->latitude, position->longitude),
                    QStringLiteral("Clocking in failed"));
        if (self && self->m_afterClockIn) {
            self->m_afterClockIn();
        }
    }
    // Tested a second time because the callback is foreign code and may have closed the panel.
    // This also clears the busy flag when no position was obtained.
    if (self) {
        self->setBusy(false);
    }
}

// Passes three gates in order: a valid location, no running visit, and a confirmation if the
// distress state is on. The states are read after the wait for the position, so a visit started
// meanwhile still blocks the clock-out.
Task<> VisitMapClockInStatus::clockOutFlow(QPointer<VisitMapClockInStatus> self,
                                           VisitPathScreenContext context) {
    self->setBusy(true);
    // Each way out below calls this, or the clock button would stay disabled. Capturing self by
    // reference works because both live in the frame of this coroutine.
    const auto done = [&self] {
        if (self) {
            self->setBusy(false);
        }
    };
    GeoLocationStateMixin geo(*context.navigator);
    const std::optional<GeoPosition> position = co_await geo.getCurrentGeolocation(false);
    // The position is dereferenced further down, so an empty one has to end here, before the other
    // gates.
    if (!VisitPathUtils::isValidLocation(position)) {
        done();
        co_return;
    }
    if (context.clockIn().state().visitingActive) {
        // The busy flag is cleared before the alert opens, so the panel behind it is usable again
        // however long the alert stays. The same order is kept for the distress dialog.
        done();
        co_await showAlert(context.navigator, QStringLiteral("message.visit_path.visit_active.title"),
                           QStringLiteral("message.visit_path.visit_active.message"));
        co_return;
    }
    if (context.sos().state().distress) {
        done();
        // The navigator was present at the start, but it is a weak pointer and a co_await lies
        // between, so it is tested again before it is dereferenced for the dialog.
        if (!context.navigator) {
            co_return;
        }
        DeleteConfirmationDialog::Options options;
        options.title = QStringLiteral("message.visit_path.distress_on.title");
        options.message = QStringLiteral("message.visit_path.distress_on.message");
        options.cancelText = QStringLiteral("cta.cancel");
        options.confirmText = QStringLiteral("cta.visit_path.clock_out");
        options.useTranslate = true;
        const bool confirmed =
            co_await DeleteConfirmationDialog::show(*context.navigator, std::move(options));
        // Declining leaves the user clocked in and changes nothing. The position used is the one
        // from before the dialog; it is not asked for again.
        if (confirmed) {
            runDetached(context.visitPath().clockOut(position->latitude, position->longitude),
                        QStringLiteral("Clocking out failed"));
        }
        co_return;
    }
    runDetached(context.visitPath().clockOut(position->latitude, position->longitude),
                QStringLiteral("Clocking out failed"));
    done();
}

// --- VisitMapRecentLog

VisitMapRecentLog::VisitMapRecentLog(VisitPathScreenContext context, QWidget* parent)
    : QFrame(parent)
    , m_context(std::move(context))
    , m_layout(new QVBoxLayout(this)) {
    // The style sheet in render() selects by this name, so the background and the rounded corners
    // apply to the card and not to the labels inside it.
    setObjectName(QStringLiteral("visitMapRecentLog"));
    m_layout->setContentsMargins(16, 8, 16, 8);
    render();
    // Two states feed this panel: the visit path state decides whether there is an entry to show,
    // the clock-in state decides its background.
    m_clockInState = m_context.clockIn().listen([this](const VisitPathClockInState&) { render(); });
    m_visitPathState = m_context.visitPath().listen([this](const VisitPathState&) { render(); });
}

// Rebuilds the entry on each call instead of changing it, since a VisitLogItem receives its times
// in its constructor.
void VisitMapRecentLog::render() {
    const VisitPathState& state = m_context.visitPath().state();
    delete m_item;
    // Must follow the delete: when nothing is shown the function returns below, and a stale
    // pointer would then be handed out by item() and deleted again on the next call.
    m_item = nullptr;
    // All three conditions are needed: history is read after a successful load, back() requires a
    // non-empty list, and a running visit gives the space to the other panel.
    const bool shown = state.status == StateStatus::success && !state.history.empty() && !state.visiting;
    setVisible(shown);
    if (!shown) {
        return;
    }
    const ClockInEntity& last = state.history.back();
    m_item = new VisitLogItem(last.clockInLocal(), last.clockOutLocal(), std::nullopt, false, this);
    m_layout->addWidget(m_item);
    // The card background is drawn for a clocked-out user. While clocked in, the empty style sheet
    // takes away the background set by an earlier render.
    const bool card = !m_context.clockIn().state().clockedIn;
    setStyleSheet(card ? QStringLiteral("#visitMapRecentLog { background: %1; border-top-left-radius: 16px; "
                                        "border-top-right-radius: 16px; }")
                             .arg(currentTheme().card.name(QColor::HexArgb))
                       : QString());
}

// --- VisitMapVisitingStatus

VisitMapVisitingStatus::VisitMapVisitingStatus(VisitPathScreenContext context, QWidget* parent)
    : QFrame(parent)
    , m_context(std::move(context)) {
    setObjectName(QStringLiteral("visitMapVisitingStatus"));
    // Theme roles throughout: the panel follows changes of the theme while it shows.
    followThemedStyleSheet(this, [](const AppThemeData& theme) {
        return QStringLiteral("#visitMapVisitingStatus { background: %1; border-top-left-radius: 16px; "
                              "border-top-right-radius: 16px; }")
            .arg(theme.scheme.secondary.name(QColor::HexArgb));
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    // Groups what belongs to a running visit, so one setVisible() in render() hides it. The button
    // is added to the outer layout instead, since it also has to start a visit when none runs.
    m_visiting = new QWidget(this);
    auto* visiting = new QVBoxLayout(m_visiting);
    visiting->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(uiText(QStringLiteral("label.visit_path.visit_timer")), m_visiting);
    caption->setAlignment(Qt::AlignCenter);
    followThemedStyleSheet(caption,
                           [](const AppThemeData& theme) { return colorCss(theme.scheme.onSecondary); });
    visiting->addWidget(caption);
    m_timer = new VisitTimerDisplay(false, m_visiting);
    // Needed for the colour as well as the bold weight: VisitTimerDisplay uses the colour from
    // setColor() just while it is active.
    m_timer->setActive(true);
    m_timer->setColor(&ColorScheme::onSecondary);
    visiting->addWidget(m_timer);

    m_scheduleBox = new QFrame(m_visiting);
    m_scheduleBox->setObjectName(QStringLiteral("visitScheduleBox"));
    m_scheduleBox->setStyleSheet(QStringLiteral(
        "#visitScheduleBox { background: #0B2A4A; border-radius: 12px; } QLabel { color: white; }"));
    auto* box = new QVBoxLayout(m_scheduleBox);
    // maxLines serves as a switch for word wrap and sets no limit on the lines: 1 keeps the text
    // on one line, while 2 and 4 act alike. Plain text format keeps schedule data from being read
    // as markup.
    const auto line = [&](int maxLines, bool bold) {
        auto* label = new QLabel(m_scheduleBox);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(maxLines > 1);
        QFont font = label->font();
        font.setBold(bold);
        label->setFont(font);
        box->addWidget(label);
        return label;
    };
    m_patient = line(1, true);
    m_service = line(2, false);
    m_times = line(2, false);
    m_address = line(4, false);
    visiting->addWidget(m_scheduleBox);

    auto* actions = new QHBoxLayout();
    m_reminderAction =
        new VisitActionButton(VisitPathIcon::bell, QString(), true, &ColorScheme::onSecondary, m_visiting);
    // Set once and never removed, as the panel is hidden for a clocked-out user and runSetReminder
    // tests the state again. The label is filled by render().
    m_reminderAction->setOnPressed([context = m_context] {
        runDetached(runSetReminder(context), QStringLiteral("The clock-out reminder sheet failed"));
    });
    m_visitLogAction =
        new VisitActionButton(VisitPathIcon::visitLog, uiText(QStringLiteral("cta.visit_path.visit_log")),
                              true, &ColorScheme::onSecondary, m_visiting);
    m_visitLogAction->setOnPressed([context = m_context] {
        if (context.navigator) {
            VisitPathVisitLogs::show(*context.navigator, context.visitPath());
        }
    });
    actions->addStretch();
    actions->addWidget(m_reminderAction);
    actions->addSpacing(24);
    actions->addWidget(m_visitLogAction);
    actions->addStretch();
    visiting->addLayout(actions);
    layout->addWidget(m_visiting);

    // Drawn inverted: the card itself is in the secondary colour.
    m_button = new VisitPillButton(QString(), &ColorScheme::onSecondary, &ColorScheme::secondary, this);
    m_button->setMinimumHeight(52);
    layout->addWidget(m_button);
    render();
    m_clockInState = m_context.clockIn().listen([this](const VisitPathClockInState&) { render(); });
    // The schedule state matters as well as the visit: a schedule list that arrives after the
    // visit has started makes the schedule box appear through this listener.
    m_scheduleState = m_context.schedule().listen([this](const VisitPathScheduleState&) { render(); });
    m_visitPathState = m_context.visitPath().listen([this](const VisitPathState&) { render(); });
    m_reminderState = m_context.reminder().listen([this](const VisitPathReminderState&) { render(); });
}

// Three outcomes: hidden when clocked out, just the start button when clocked in, and timer,
// schedule box, actions and end button while a visit runs.
void VisitMapVisitingStatus::render() {
    const VisitPathClockInState& state = m_context.clockIn().state();
    setVisible(state.clockedIn);
    if (!state.clockedIn) {
        return;
    }
    m_visiting->setVisible(state.visitingActive);
    if (state.visitingActive) {
        m_timer->setDuration(state.visitingDuration);
        const std::optional<VisitEntity>& visit = m_context.visitPath().state().visiting;
        const std::vector<VisitScheduleEntity>& schedules = m_context.schedule().state().visitSchedules;
        const VisitScheduleEntity* schedule = nullptr;
        // A visitId of -1 belongs to a visit without a schedule, so the search is skipped. For
        // other ids the pointer refers into the state's own vector and is used before this
        // function returns.
        if (visit && visit->visitId != -1) {
            for (const VisitScheduleEntity& s : schedules) {
                if (s.id == visit->visitId) {
                    schedule = &s;
                    break;
                }
            }
        }
        // The box is hidden both for an ad-hoc visit and for a scheduled one whose id is not in
        // the loaded list; the timer shows either way.
        m_scheduleBox->setVisible(schedule != nullptr);
        if (schedule != nullptr) {
            setOutsideText(m_patient, StringUtils::overflow(schedule->patientName));
            m_service->setVisible(!schedule->serviceDescription.isEmpty());
            m_service->setText(StringUtils::overflow(schedule->serviceDescription));
            // The date is that of the expected start, so a schedule that runs past midnight shows
            // the day on which it begins.
            m_times->setText(StringUtils::overflow(uiText(
                QStringLiteral("label.visit_path_clock_in_log"),
                {{QStringLiteral("from"), DateTimeUtil::formatTimeAmPm(schedule->expectedStartTimeLocal())},
                 {QStringLiteral("till"), DateTimeUtil::formatTimeAmPm(schedule->expectedEndTimeLocal())},
                 {QStringLiteral("date"),
                  DateTimeUtil::formatShortMonthDateCommaYear(schedule->expectedStartTimeLocal())}})));
            m_address->setText(schedule->address);
        }
        m_reminderAction->setLabel(reminderLabelText(m_context.reminder().state(), true));
    }
    m_button->setText(uiText(state.visitingActive ? QStringLiteral("cta.visit_path.end_visit")
                                                  : QStringLiteral("cta.visit_path.start_visit")));
    // One button serves both directions, so its handler is replaced on each render together with
    // its text.
    if (state.visitingActive) {
        m_button->setOnPressed([context = m_context] {
            runDetached(runEndVisit(context,
                                    [context]() -> Task<std::optional<GeoPosition>> {
                                        GeoLocationStateMixin geo(*context.navigator);
                                        co_return co_await geo.getCurrentGeolocation(false);
                                    }),
                        QStringLiteral("Ending the visit failed"));
        });
    } else {
        m_button->setOnPressed([this] {
            runDetached(startVisitFlow(this, m_context), QStringLiteral("Starting a visit failed"));
        });
    }
}

// Takes the user from the press to a started visit: position, choice in the modal, then startVisit
// with either ad-hoc or scheduled ids. Giving up at a step leaves the state as it was.
Task<> VisitMapVisitingStatus::startVisitFlow(QPointer<VisitMapVisitingStatus> self,
                                              VisitPathScreenContext context) {
    GeoLocationStateMixin geo(*context.navigator);
    const std::optional<GeoPosition> position = co_await geo.getCurrentGeolocation(true);
    // A destroyed panel and a lacking position share this exit; the logged part tells them apart,
    // since null stands for no position.
    if (!self || !position) {
        AppLog::warn(
            QStringLiteral("Widget not mounted or no location available. ") +
            (position ? loggedPosition(position->latitude, position->longitude) : QStringLiteral("null")));
        co_return;
    }
    const std::optional<std::int64_t> choice = co_await showVisitPathScheduledVisitModal(context, *position);
    if (!choice) {
        co_return;
    }
    // Tested before the search below, because this value is a marker rather than the id of a
    // schedule.
    if (*choice == VisitPathScheduleState::kAdHocSelection) {
        // An ad-hoc visit takes a new position after the modal closes, and without one it does not
        // start. A scheduled visit uses the position from before the modal.
        const std::optional<GeoPosition> adHoc = co_await geo.getCurrentGeolocation(true);
        if (adHoc) {
            co_await context.visitPath().startVisit(adHoc->latitude, adHoc->longitude, -1, -1);
        }
        co_return;
    }
    // The list is read after the modal has closed, so it may differ from the one the modal showed.
    // An id that is no longer in it ends the flow without starting a visit.
    for (const VisitScheduleEntity& schedule : context.schedule().state().todaySchedules) {
        if (schedule.id == *choice) {
            co_await context.visitPath().startVisit(position->latitude, position->longitude,
                                                    schedule.patientId, schedule.id);
            // Leaving at once matters: the state may have changed during the co_await, so neither
            // the loop nor the schedule reference may be used after it.
            co_return;
        }
    }
}

} // namespace orvo
