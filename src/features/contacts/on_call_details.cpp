/*
 * Builds the screen for one on-call group, with a calendar above the list for the selected day,
 * and a modal page for that day's notes. Two cubits hold the data: one supplies the dates to mark,
 * the other the selected day's entries, its notes and the current group. Calendar signals only ask
 * a cubit for data; the cubits' state listeners then redraw through renderCalendar and renderDay.
 * The start button lies outside the layouts, so its place is computed by hand whenever the body is
 * resized or shown and after each redraw of the day.
 */
#include "features/contacts/on_call_details.h"

#include "features/contacts/on_call_events_cubit.h"
#include "features/contacts/on_call_override_cubit.h"
#include "features/contacts/on_call_utils.h"
#include "foundation/async/detached.h"
#include "foundation/state/retire.h"
#include "foundation/time/clock.h"
#include "foundation/utils/date_time_util.h"
#include "ui/frames/screen_frames.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/placeholders.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QTextCharFormat>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

// Cycles through three backgrounds by list position, so rows 0 and 3 share a colour and row 4
// takes the second one (4 % 3 = 1).
QColor rowColor(std::size_t position) {
    switch (position % 3) {
    case 0:
        return QColor::fromRgb(0xF9EDD8);
    case 1:
        return QColor::fromRgb(0xCFECFF);
    default:
        return QColor::fromRgb(0xDAF6F4);
    }
}

QString dayTitle(const QDateTime& day) {
    return uiText(QStringLiteral("label.section.today_oncall_groups"),
                  {{QStringLiteral("date"), DateTimeUtil::formatFullDateWith2Commas(day)}});
}

} // namespace

void NotesModal::show(Navigator& navigator, QStringList notes, const QDateTime& date) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    if (notes.isEmpty()) {
        EmptyPlaceholder::Options empty;
        empty.title = uiText(QStringLiteral("label.placeholder.no_notes_oncall"));
        column->addWidget(new EmptyPlaceholder(std::move(empty)));
    } else {
        for (const QString& note : notes) {
            // The column is empty only before the first note, so dividers appear between notes and
            // not above the first: two notes give label, divider, label.
            if (column->count() > 0) {
                auto* divider = new QFrame;
                divider->setFrameShape(QFrame::HLine);
                divider->setObjectName(QStringLiteral("notesDivider"));
                column->addWidget(divider);
            }
            auto* label = new QLabel(note);
            // Keeps a note that contains markup from being interpreted as rich text; its
            // characters are shown as typed.
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            column->addWidget(label);
        }
        column->addStretch();
    }
    ScreenScaffold::Options frame;
    frame.body = body;
    frame.title = DateTimeUtil::formatFullDateWith2Commas(date);
    frame.navigator = &navigator;
    // The route's arguments carry the same date and notes as the page, the date as ISO text.
    // Without notes the array is present but empty.
    Json arguments{{"selectedDate", date.toString(Qt::ISODate).toStdString()}, {"notes", Json::array()}};
    for (const QString& note : notes) {
        arguments["notes"].push_back(note.toStdString());
    }
    navigator.push(
        kRoute.settings(arguments), [&] { return new ScreenScaffold(frame); }, RouteKind::modalPage);
}

OnCallDetails::OnCallDetails(OnCallGroupEntity group, Navigator& navigator, Options options, QWidget* parent)
    : QWidget(parent)
    , m_navigator(navigator)
    , m_options(std::move(options))
    , m_events(std::make_unique<OnCallEventsCubit>(group))
    , m_overrides(std::make_unique<OnCallOverrideCubit>(group)) {
    setObjectName(QStringLiteral("OnCallDetails"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    m_calendarLoading = new QProgressBar(body);
    // An empty range turns the bar into a busy indicator without a percentage.
    m_calendarLoading->setRange(0, 0);
    m_calendarLoading->setFixedHeight(3);
    m_calendarLoading->setTextVisible(false);
    column->addWidget(m_calendarLoading);
    m_calendar = new QCalendarWidget(body);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // Set before selectionChanged is connected, so this does not request the day; the explicit
    // getOverrides call at the end of the constructor does.
    m_calendar->setSelectedDate(Clock::now().date());
    column->addWidget(m_calendar);
    auto* dayArea = new QWidget(body);
    m_dayHost = new QVBoxLayout(dayArea);
    m_dayHost->setContentsMargins(0, 0, 0, 0);
    column->addWidget(dayArea, 1);

    QList<QWidget*> actions;
    auto* info = new QToolButton;
    followThemedIcon(info, MaterialIcon::groups, 24,
                     [](const AppThemeData& theme) { return theme.appBarActionIcon; });
    connect(info, &QToolButton::clicked, this, [this] {
        // The group is read from the cubit at the moment of the click, so the callback gets its
        // current version and not the one passed to the constructor. Without a callback the click
        // does nothing.
        if (m_options.openGroupDetails) {
            m_options.openGroupDetails(m_overrides->state().onCallGroup);
        }
    });
    actions.append(info);
    m_groupDetails = info;
    ScreenScaffold::Options frame;
    frame.body = body;
    frame.title = uiText(QStringLiteral("label.title.onCall"), {{QStringLiteral("department"), group.name}});
    frame.actions = actions;
    frame.automaticLeading = m_options.ownRoute;
    frame.navigator = &navigator;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ScreenScaffold(frame));

    // Floats over the day's list, centred at the foot of the body; shown or hidden with each
    // stored version of the group (renderDay).
    if (m_options.startConversation) {
        // Parented to the body but added to no layout, which lets it overlap the list. m_start and
        // m_body are set only here, so both stay null when no conversation callback was given, and
        // placeStart then returns at once.
        auto* start = new PrimaryButton(uiText(QStringLiteral("cta.startConversation")),
                                        PrimaryButton::Style::primary, body);
        start->setOnPressed([this] { pressStart(); });
        m_start = start;
        m_body = body;
        body->installEventFilter(this);
    }

    connect(m_calendar, &QCalendarWidget::selectionChanged, this, [this] {
        // The calendar yields only a date, so the current time of day is added. renderDay compares
        // just the date part when it decides whether the day is today.
        m_overrides->getOverrides(QDateTime(m_calendar->selectedDate(), Clock::now().time()));
    });
    connect(m_calendar, &QCalendarWidget::currentPageChanged, this, [this](int year, int month) {
        // A turned page is requested by its first day at midnight, for example 1 April 00:00 for
        // April. The selected date stays as it is, so the day's list is not reloaded.
        m_events->getEvents(QDateTime(QDate(year, month, 1), QTime(0, 0)));
    });
    // The days' keyboard cursor follows a page turned by the arrows to the same day number,
    // drawn much like a choice while the days hold the focus, although the rows stay on the
    // selected date. A page turned by the arrows away from the selected date therefore takes
    // the focus off the days; turning pages from the keyboard keeps it.
    for (const char* arrow : {"qt_calendar_prevmonth", "qt_calendar_nextmonth"}) {
        // The arrows are the calendar widget's own children, found by object name; if one is not
        // found, the step is skipped for it.
        if (auto* button = m_calendar->findChild<QToolButton*>(QLatin1String(arrow))) {
            connect(button, &QToolButton::clicked, this, [this] {
                const QDate selected = m_calendar->selectedDate();
                // With 15 March selected, turning to April goes on to clear the focus, while an
                // arrow click that lands back on March leaves it alone.
                if (selected.year() == m_calendar->yearShown() &&
                    selected.month() == m_calendar->monthShown()) {
                    return;
                }
                if (auto* days = m_calendar->findChild<QAbstractItemView*>()) {
                    days->clearFocus();
                }
            });
        }
    }
    // The listeners are attached before the first requests so that no resulting state is missed.
    // The two direct render calls below draw the initial states without depending on a delivery.
    m_eventsState = m_events->listen([this](const OnCallEventsState&) { renderCalendar(); });
    m_overridesState = m_overrides->listen([this](const OnCallOverrideState&) { renderDay(); });
    m_events->getEvents(Clock::now());
    m_overrides->getOverrides(Clock::now());
    renderCalendar();
    renderDay();
}

OnCallDetails::~OnCallDetails() {
    // Both listeners call render methods on this widget, so they are cancelled before the cubits
    // are handed over to be retired.
    m_eventsState.cancel();
    m_overridesState.cancel();
    retire(std::move(m_events), std::move(m_overrides));
}

void OnCallDetails::renderCalendar() {
    const OnCallEventsState& state = m_events->state();
    m_calendarLoading->setVisible(state.status != StateStatus::success);
    // The calendar keeps a format per date until it is replaced, so the days marked last time are
    // reset first. Otherwise a day whose shift was removed would stay bold and underlined.
    for (const QDate& date : m_marked) {
        m_calendar->setDateTextFormat(date, QTextCharFormat());
    }
    m_marked.clear();
    QTextCharFormat marked;
    marked.setFontWeight(QFont::Bold);
    marked.setForeground(currentTheme().primaryColor);
    marked.setFontUnderline(true);
    for (const QDateTime& mark : state.events) {
        m_calendar->setDateTextFormat(mark.date(), marked);
        m_marked.push_back(mark.date());
    }
}

// Rebuilds the whole day section from the cubit's state instead of updating it in place. One of
// three layouts results: the group has no shifts, the day has no entries, or there is a scrolling
// list of entries.
void OnCallDetails::renderDay() {
    if (m_day != nullptr) {
        m_dayHost->removeWidget(m_day);
        // Deferred deletion keeps the old section alive until control returns to the event loop,
        // so a redraw started from one of its own handlers does not destroy the sender.
        m_day->deleteLater();
    }
    const OnCallOverrideState& state = m_overrides->state();
    const QDateTime now = Clock::now();
    const bool today = state.selectedDate.date() == now.date();
    if (m_start != nullptr) {
        const OnCallGroupEntity& group = state.onCallGroup;
        // Needs either permission and at least two members: a group with one member hides the
        // button even if both permissions are granted. It is decided before the list is built,
        // because the spacing under the last row depends on it.
        m_start->setVisible((group.canCreateGroupMessage() || group.canCreateBroadcast()) &&
                            group.members.size() > 1);
    }
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QWidget* notesButton = nullptr;
    if (!state.notes.isEmpty()) {
        auto* button = new QToolButton;
        button->setObjectName(QStringLiteral("OnCallNotesButton"));
        AppIcons::apply(button, MaterialIcon::description, 20, currentTheme().appBarActionIcon);
        connect(button, &QToolButton::clicked, this, [this] {
            // Notes and date are read when the button is pressed, so the page shows the cubit's
            // state at that moment.
            NotesModal::show(m_navigator, m_overrides->state().notes, m_overrides->state().selectedDate);
        });
        notesButton = button;
    }
    if (state.onCallGroup.shifts.empty()) {
        column->addWidget(new OnCallSectionHeader(dayTitle(now)));
        EmptyPlaceholder::Options empty;
        empty.title = uiText(QStringLiteral("label.no_oncalls_today"));
        column->addWidget(new EmptyPlaceholder(std::move(empty)), 1);
    } else if (state.overrides.empty()) {
        column->addWidget(new OnCallSectionHeader(
            today ? dayTitle(now) : DateTimeUtil::formatFullDateWith2Commas(state.selectedDate),
            notesButton));
        EmptyPlaceholder::Options empty;
        empty.title = uiText(today ? QStringLiteral("label.placeholder.no_members_oncall")
                                   : QStringLiteral("label.placeholder.no_one_oncall"));
        column->addWidget(new EmptyPlaceholder(std::move(empty)), 1);
    } else {
        // The header and the warning row are the list's first entry and scroll with it.
        auto* list = new QWidget;
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->addWidget(new OnCallSectionHeader(
            today ? dayTitle(now) : DateTimeUtil::formatFullDateWith2Commas(state.selectedDate),
            notesButton));
        if (!state.isAnybodyOnCall) {
            rows->addWidget(new NoOneIsOnCallWidget(now));
        }
        for (std::size_t i = 0; i < state.overrides.size(); ++i) {
            const ShiftOverride& entry = state.overrides[i];
            OnCallScheduleItem::Row row;
            row.memberOrvoId = entry.memberId;
            row.start = entry.day;
            row.end = entry.getEndDate();
            row.startTime = entry.startTime;
            row.endTime = entry.endTime;
            row.note = OnCallUtils::memberNote(state.onCallGroup.notes, entry.memberId);
            row.background = rowColor(i);
            // Two labels per row: the role, where any type other than primary reads as backup, and
            // then the shift's own name and colour.
            row.labels = {entry.labelType == LabelType::primary
                              ? AppointmentLabel{uiText(QStringLiteral("label.primary")), LabelType::primary}
                              : AppointmentLabel{uiText(QStringLiteral("label.backup")), LabelType::backup},
                          AppointmentLabel{uiText(entry.shiftType()), entry.shiftColor()}};
            rows->addWidget(new OnCallScheduleItem(std::move(row), m_options.members));
        }
        // Room under the last row, so it scrolls clear of the floating button.
        if (m_start != nullptr && !m_start->isHidden()) {
            // The button's height plus a margin above and below it: a 40 pixel button gives 40 + 2
            // * 16 = 72. The condition asks isHidden because isVisible would also be false while a
            // parent is not shown yet, as during the constructor's first render.
            rows->addSpacing(m_start->sizeHint().height() + 2 * kStartMargin);
        }
        rows->addStretch();
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(list);
        column->addWidget(scroll, 1);
    }
    m_day = section;
    m_dayHost->addWidget(section);
    placeStart();
}

void OnCallDetails::placeStart() {
    if (m_start == nullptr || m_body == nullptr) {
        return;
    }
    const QSize hint = m_start->sizeHint();
    // Centred horizontally and kStartMargin above the foot: in a 400 by 600 body, a 200 by 40
    // button lands at x = 100 and y = 600 - 40 - 16 = 544.
    m_start->setGeometry((m_body->width() - hint.width()) / 2,
                         m_body->height() - hint.height() - kStartMargin, hint.width(), hint.height());
    // Keeps the button above its siblings in the body, so the day's list cannot cover it.
    m_start->raise();
}

// Follows the body's size, since no layout moves the button. The event is only observed and still
// goes to the base class.
bool OnCallDetails::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_body && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        placeStart();
    }
    return QWidget::eventFilter(watched, event);
}

void OnCallDetails::pressStart() {
    // A second press within 2 s starts nothing.
    if (m_busy) {
        return;
    }
    m_busy = true;
    // Passing this as the timer's context drops the callback if the widget is destroyed within the
    // two seconds.
    QTimer::singleShot(2000, this, [this] { m_busy = false; });
    // Called without a check for an empty function, because the button that leads here is created
    // only when the callback is set.
    m_options.startConversation(m_overrides->state().onCallGroup);
}

} // namespace orvo
