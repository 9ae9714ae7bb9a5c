/*
 * Lets an agent find a patient to start a conversation with, either in a searchable list or
 * through a form of search criteria. Both forms drive one PatientsSearchCubit owned by the
 * new-chat screen. In the criteria form the agent adds and removes rows, and pressing Search
 * validates them, copies the values to m_saver, starts the search and pushes a results screen that
 * shares the cubit. Sheets, dialogs and pages are awaited in detached coroutines, which hold the
 * screen through a QPointer and test it before touching it again. Pressing a patient or the create
 * entry leads on to further pages.
 */
#include "features/ombrix/patients/ombrix_new_chat_screen.h"

#include "features/ombrix/patients/patients_search_result.h"
#include "foundation/async/detached.h"
#include "foundation/state/retire.h"
#include "foundation/time/clock.h"
#include "foundation/utils/regexp_utils.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/frames/screen_frames.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/action_sheet.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/placeholders.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

// Chips left to right in lines as wide as the widget, 13 pixels apart, lines 4 pixels apart;
// a chip wider than a line gets a line of its own.
class ChipWrapLayout : public QLayout {
public:
    explicit ChipWrapLayout(QWidget* parent)
        : QLayout(parent) {}
    // A QLayout subclass has to delete its own items. takeAt answers null once the list is empty,
    // which ends the loop.
    ~ChipWrapLayout() override {
        while (QLayoutItem* item = takeAt(0)) {
            delete item;
        }
    }
    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    // Qt walks a layout by raising the index until it gets null, so an index out of range must not
    // fail; value() answers null there.
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A trial run of arrange that moves nothing. The height depends on how many lines the chips
    // need at this width, so Qt has to ask for it.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override { return minimumSize(); }
    // The widest and the tallest chip set the minimum, so any single chip fits on a line. Heights
    // of further lines come from heightForWidth.
    QSize minimumSize() const override {
        QSize size;
        for (const QLayoutItem* item : m_items) {
            size = size.expandedTo(item->minimumSize());
        }
        const QMargins m = contentsMargins();
        return size + QSize(m.left() + m.right(), m.top() + m.bottom());
    }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

    static constexpr int kSpacing = 13;
    static constexpr int kRunSpacing = 4;

private:
    // Measures, and with `place` also positions, in one routine, so the height reported and the
    // lines drawn cannot disagree. With no margins, a width of 200 and chips 90, 90 and 50 wide
    // and 28 high, the second starts at 103 and ends at 193. The third would start at 206, so it
    // wraps to y = 32, and the height is 60.
    int arrange(const QRect& rect, bool place) const {
        const QRect area = rect.marginsRemoved(contentsMargins());
        int x = area.left();
        int y = area.top();
        int lineHeight = 0;
        for (QLayoutItem* item : m_items) {
            const QSize hint = item->sizeHint();
            // The first test keeps a chip at the start of a line from wrapping, however wide it
            // is. QRect::right() is one less than the true edge, hence the + 1.
            if (x > area.left() && x + hint.width() > area.right() + 1) {
                x = area.left();
                y += lineHeight + kRunSpacing;
                lineHeight = 0;
            }
            if (place) {
                item->setGeometry(QRect(QPoint(x, y), hint));
            }
            x += hint.width() + kSpacing;
            lineHeight = std::max(lineHeight, hint.height());
        }
        const QMargins m = contentsMargins();
        // y already includes the top margin, so only the bottom one is added.
        return y + lineHeight - rect.top() + m.bottom();
    }

    QList<QLayoutItem*> m_items;
};

// A criterion chip: its label in a light weight, then the value in semi-bold.
QLabel* criterionChip(const QString& label, const QString& value, QWidget* parent) {
    // The label is rich text, so both strings are escaped and a typed "<" shows as itself. They go
    // into a single arg call, so a "%2" inside a value is not taken for a placeholder.
    auto* chip = new QLabel(QStringLiteral("<span style=\"font-weight:300\">%1: </span>"
                                           "<span style=\"font-weight:600\">%2</span>")
                                .arg(label.toHtmlEscaped(), value.toHtmlEscaped()),
                            parent);
    chip->setObjectName(QStringLiteral("OmbrixChip"));
    chip->setTextFormat(Qt::RichText);
    chip->setContentsMargins(12, 6, 12, 6);
    const auto& theme = AppTheme::instance().current();
    chip->setStyleSheet(QStringLiteral("QLabel#OmbrixChip { background: %1; border-radius: 14px; }")
                            .arg(theme.scheme.surfaceVariant.name()));
    return chip;
}

// The order here is the order of the rows in the criteria sheet.
constexpr OmbrixSearchCriteria kAllCriteria[] = {
    OmbrixSearchCriteria::firstName, OmbrixSearchCriteria::mrn,    OmbrixSearchCriteria::dob,
    OmbrixSearchCriteria::zipcode,   OmbrixSearchCriteria::mobile, OmbrixSearchCriteria::email};
// Must equal the length of kAllCriteria, because rebuildCriteria uses it to tell when nothing is
// left to add.
constexpr int kCriteriaCount = 6;

QString criterionKey(OmbrixSearchCriteria criterion) {
    // Text keys: ombrix.{firstName,mrn,dob,zipcode,mobile,email}
    return QStringLiteral("ombrix.") + toName(criterion);
}

// The label of a chip for a saved criterion, as the criteria results name it.
QString chipLabelKey(OmbrixSearchCriteria criterion) {
    // These keys differ from criterionKey for the zip code, mobile and e-mail, so the two
    // functions cannot replace each other.
    switch (criterion) {
    case OmbrixSearchCriteria::firstName:
        return QStringLiteral("ombrix.firstName");
    case OmbrixSearchCriteria::mrn:
        return QStringLiteral("ombrix.mrn");
    case OmbrixSearchCriteria::dob:
        return QStringLiteral("ombrix.dob");
    case OmbrixSearchCriteria::zipcode:
        return QStringLiteral("ombrix.zip");
    case OmbrixSearchCriteria::mobile:
        return QStringLiteral("ombrix.mobile_field");
    case OmbrixSearchCriteria::email:
        return QStringLiteral("ombrix.invite_email");
    }
    return {};
}

// Each criterion has its own icon; the last name, always asked, shares the first name's.
char16_t criterionIcon(OmbrixSearchCriteria criterion) {
    switch (criterion) {
    case OmbrixSearchCriteria::firstName:
        return MaterialIcon::person;
    case OmbrixSearchCriteria::mrn:
        return MaterialIcon::assignmentInd;
    case OmbrixSearchCriteria::dob:
        return MaterialIcon::event;
    case OmbrixSearchCriteria::zipcode:
        return MaterialIcon::place;
    case OmbrixSearchCriteria::mobile:
        return MaterialIcon::smartphone;
    case OmbrixSearchCriteria::email:
        return MaterialIcon::email;
    }
    return MaterialIcon::person;
}

// A criterion's entry: one line with the criterion's icon before its text.
OrvoTextField* criterionEntry(QWidget* parent, const QString& name, const QString& hint, char16_t icon) {
    OrvoTextField* field = oneLineEntry(parent, 22);
    // Fixed, so a criterion's row takes no more height than its controls need.
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    field->setObjectName(name);
    field->setPlaceholderText(hint);
    field->setLeadingIcon(AppIcons::icon(icon, 16, field->palette().color(QPalette::PlaceholderText)), 16);
    return field;
}

// Used both to write the picked date and to read it back when the picker opens again, so the two
// must stay the same. 7 March 1980 is "03/07/1980".
const QString kBirthDateFormat = QStringLiteral("MM/dd/yyyy");

// The birth-date picker: dates from 1 January 1900 to today, opened on `initial`; a tap on a date
// answers it, a tap beside the picker answers nothing.
Task<std::optional<QDate>> pickBirthDate(Navigator& navigator, QDate initial) {
    auto* calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("birthDatePicker"));
    calendar->setMinimumDate(QDate(1900, 1, 1));
    calendar->setMaximumDate(Clock::now().date());
    // An empty field gives an invalid date, and the calendar then keeps its own default selection.
    if (initial.isValid()) {
        calendar->setSelectedDate(initial);
    }
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setAutoFillBackground(true);
    const RoutePtr route = navigator.push(
        OmbrixNewChatScreen::kBirthDatePickerRoute.settings(), calendar, RouteKind::dialog, [](Route& r) {
            r.barrierDismissible = true;
            r.contentGeometry = [](QSize window) {
                const QSize size(360, 300);
                // Centres the picker: in a window of 800 by 600 it sits at (220, 150).
                return QRect(
                    QPoint((window.width() - size.width()) / 2, (window.height() - size.height()) / 2), size);
            };
        });
    QPointer<Navigator> guard(&navigator);
    // The calendar is also the connection's context, so the connection ends with it. Removing the
    // route with the date as its result is what resumes the wait below.
    QObject::connect(calendar, &QCalendarWidget::clicked, calendar, [guard, raw = route.get()](QDate date) {
        if (guard) {
            guard->removeRoute(raw, QVariant(date));
        }
    });
    Completion<QVariant> closed = route->result;
    const QVariant answer = co_await closed;
    // A route closed without a date gives an invalid variant, which becomes an empty result.
    co_return answer.isValid() ? std::optional<QDate>(answer.toDate()) : std::nullopt;
}

// Hidden until handleSearchPressed finds an error for its field.
QLabel* errorLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    label->hide();
    return label;
}

} // namespace

// These names serve twice: criterionKey appends them to "ombrix." to form a text key, and
// addCriterion uses them as the entry's object name. Renaming one therefore also changes which
// text is looked up.
QString toName(OmbrixSearchCriteria criterion) {
    switch (criterion) {
    case OmbrixSearchCriteria::firstName:
        return QStringLiteral("firstName");
    case OmbrixSearchCriteria::mrn:
        return QStringLiteral("mrn");
    case OmbrixSearchCriteria::dob:
        return QStringLiteral("dob");
    case OmbrixSearchCriteria::zipcode:
        return QStringLiteral("zipcode");
    case OmbrixSearchCriteria::mobile:
        return QStringLiteral("mobile");
    case OmbrixSearchCriteria::email:
        return QStringLiteral("email");
    }
    return {};
}

// The row keeps a reference to the cubit, which must outlive it. The database button exists only
// if the context supplies emrFeature and it answers true, so render has to test for the button.
PatientsSearchSettingsRow::PatientsSearchSettingsRow(PatientsSearchCubit& cubit,
                                                     const OmbrixStartContext& context, bool searchAgain,
                                                     QWidget* parent)
    : QWidget(parent)
    , m_cubit(cubit) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 4, 16, 4);
    if (context.emrFeature && context.emrFeature()) {
        // The chosen database on one line, cut at the end, in the colour of plain text.
        m_databaseLabel = new ClampedLabel(QString(), this, 1);
        m_databaseLabel->setToolTipWhenCut(false);
        DropdownLikeButton::Look look;
        look.foregroundOf = [](const AppThemeData& theme) { return theme.scheme.onSurface; };
        m_database = new DropdownLikeButton(m_databaseLabel, false, look, this);
        m_database->setObjectName(QStringLiteral("emrDatabaseButton"));
        row->addWidget(m_database, 1, Qt::AlignLeft);
        Navigator* navigator = context.navigator;
        m_database->setOnPressed([this, navigator] {
            ActionSheetSpec spec;
            spec.title = uiText(QStringLiteral("ombrix.choose_db"));
            for (int i = 1; i <= 5; ++i) {
                const QString name = QStringLiteral("EMR Database %1").arg(i);
                spec.rows.append(ActionSheetRow(name, name));
            }
            spec.cancel = ActionSheetRow(uiText(QStringLiteral("cta.cancel")), {}, true);
            spec.settings.name = QStringLiteral("SelectEmrDatabaseSheet");
            // The sheet's description and the navigator are passed as parameters, so they live in
            // the coroutine's frame while the sheet is open. A sheet closed without a choice
            // leaves the selected database as it was.
            runDetached(
                [](QPointer<PatientsSearchSettingsRow> self, Navigator* nav,
                   ActionSheetSpec sheet) -> Task<> {
                    const QVariant chosen = co_await showActionSheet(*nav, sheet);
                    if (self && chosen.isValid()) {
                        self->m_cubit.selectDatabase(chosen.toString());
                    }
                }(this, navigator, spec),
                QStringLiteral("The EMR database sheet failed"));
        });
    }
    row->addStretch();
    m_myPatients = new QCheckBox(uiText(QStringLiteral("ombrix.my_patients")), this);
    // Puts the box to the right of its text.
    m_myPatients->setLayoutDirection(Qt::RightToLeft);
    row->addWidget(m_myPatients);
    // clicked fires for the user's press but not for setChecked, so render can update the box
    // without switching the filter again. The criteria form passes false for searchAgain and the
    // results screen passes true.
    connect(m_myPatients, &QCheckBox::clicked, this,
            [this, searchAgain] { m_cubit.switchOnlyMyPatients(searchAgain); });
    m_subscription = m_cubit.listen([this](const PatientsSearchState& state) { render(state); });
    // Shows the current choices at once, which matters on the results screen, where a database has
    // already been chosen.
    render(m_cubit.state());
}

void PatientsSearchSettingsRow::render(const PatientsSearchState& state) {
    if (m_database) {
        m_databaseLabel->setText(
            state.selectedEmrDatabase.value_or(uiText(QStringLiteral("ombrix.choose_db"))));
    }
    m_myPatients->setChecked(state.onlyMyPatients);
}

// emrMode selects the criteria form with a Search action; otherwise the list form is built and
// m_search stays null. context.auth must not be null, since the cubit is created from it.
OmbrixNewChatScreen::OmbrixNewChatScreen(OmbrixStartContext context, quint32 chatWidgetId, bool emrMode,
                                         QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_cubit(std::make_unique<PatientsSearchCubit>(*m_context.auth, chatWidgetId)) {
    setObjectName(kRouteName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ScreenScaffold::Options options;
    options.title = uiText(QStringLiteral("ombrix.start_a_conversation"));
    options.navigator = m_context.navigator;
    if (emrMode) {
        m_search = new QPushButton(uiText(QStringLiteral("ombrix.search")));
        m_search->setFlat(true);
        QFont bold = m_search->font();
        bold.setBold(true);
        m_search->setFont(bold);
        connect(m_search, &QPushButton::clicked, this, [this] { handleSearchPressed(); });
        options.actions = {m_search};
        options.body = buildCriteriaForm();
    } else {
        options.body = buildListForm();
    }
    layout->addWidget(new ScreenScaffold(std::move(options), this));
    m_subscription = m_cubit->listen([this](const PatientsSearchState& state) {
        if (m_search) {
            // Search needs a database, so the button becomes usable once the settings row has
            // stored one in the cubit.
            m_search->setEnabled(state.selectedEmrDatabase.has_value());
        }
    });
    if (m_search) {
        m_search->setEnabled(false);
    }
    // The list form opens with the first page of all patients unless the configuration asks
    // the agent to search the EMR first.
    if (!(m_context.emrIntegrationSwitch && m_context.emrIntegrationSwitch())) {
        // The configuration switch decides this on its own, whichever form emrMode has selected.
        runDetached(m_cubit->search(QString()), PatientsSearchCubit::kSearchError);
    }
}

OmbrixNewChatScreen::~OmbrixNewChatScreen() {
    m_subscription.cancel();
    // The holder is closed after the screen's views, which listen to it, are gone.
    retire(std::move(m_cubit));
}

// Typing goes through the cubit's debounceSearch instead of starting a search directly. The
// results view shares the cubit and reports presses back to this screen.
QWidget* OmbrixNewChatScreen::buildListForm() {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    m_toolbar = new SearchToolbar(body);
    m_toolbar->setHint(uiText(QStringLiteral("ombrix.search_patients_placeholder")));
    m_toolbar->onChanged = [this](const QString& text) { m_cubit->debounceSearch(text); };
    column->addWidget(m_toolbar);
    m_results = new PatientsSearchResult(
        *m_cubit, [this](const VcPatient& patient) { handlePatientPressed(patient); },
        [this] { handleCreateNewPressed(); }, body);
    column->addWidget(m_results, 1);
    return body;
}

// The last name has a fixed field outside m_rows, because it is required and cannot be removed.
// m_criteriaRows is a nested layout, so rows added later land between that field and the More
// filters button.
QWidget* OmbrixNewChatScreen::buildCriteriaForm() {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    m_settingsRow = new PatientsSearchSettingsRow(*m_cubit, m_context, false, body);
    column->addWidget(m_settingsRow);
    auto* scroll = new QScrollArea(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget(scroll);
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(16, 8, 16, 8);
    rows->addWidget(new QLabel(uiText(QStringLiteral("ombrix.last_name")), form));
    m_lastName = criterionEntry(form, QStringLiteral("lastName"), uiText(QStringLiteral("ombrix.last_name")),
                                criterionIcon(OmbrixSearchCriteria::firstName));
    rows->addWidget(m_lastName);
    m_lastNameError = errorLabel(form);
    rows->addWidget(m_lastNameError);
    m_criteriaRows = new QVBoxLayout;
    rows->addLayout(m_criteriaRows);
    m_moreFilters = new QPushButton(uiText(QStringLiteral("ombrix.more_filters")), form);
    m_moreFilters->setFlat(true);
    connect(m_moreFilters, &QPushButton::clicked, this, [this] { handleMoreFiltersPressed(); });
    rows->addWidget(m_moreFilters, 0, Qt::AlignLeft);
    rows->addStretch();
    scroll->setWidget(form);
    column->addWidget(scroll, 1);
    return body;
}

// Finds the entry by type, which works because a row holds one OrvoTextField. Null means the
// criterion has no row at present.
OrvoTextField* OmbrixNewChatScreen::criterionField(OmbrixSearchCriteria criterion) const {
    const auto it = m_rows.find(criterion);
    return it == m_rows.end() ? nullptr : it->second->findChild<OrvoTextField*>();
}

void OmbrixNewChatScreen::addCriterion(OmbrixSearchCriteria criterion) {
    // A criterion has at most one row. The sheet offers only missing ones, but two sheets answered
    // in turn could still ask for the same one.
    if (m_rows.count(criterion) != 0) {
        return;
    }
    // m_criteria and m_rows describe the same set and change together here and in removeCriterion;
    // the sheet and the More filters button read the first, validation the second.
    m_criteria.push_back(criterion);
    auto* row = new QWidget;
    auto* grid = new QVBoxLayout(row);
    grid->setContentsMargins(0, 4, 0, 0);
    grid->addWidget(new QLabel(uiText(criterionKey(criterion)), row));
    auto* line = new QHBoxLayout;
    OrvoTextField* field =
        criterionEntry(row, toName(criterion), uiText(criterionKey(criterion)), criterionIcon(criterion));
    if (criterion == OmbrixSearchCriteria::dob) {
        // Picked, never typed: a press opens the date picker.
        field->setReadOnly(true);
        // Mouse events of a scrolling text widget arrive at its viewport, so a filter on the field
        // itself would miss the press.
        field->viewport()->installEventFilter(this);
    }
    line->addWidget(field, 1);
    auto* remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("delete"));
    remove->setIcon(AppIcons::icon(MaterialIcon::delete_, 22, remove->palette().color(QPalette::WindowText)));
    remove->setIconSize(QSize(22, 22));
    remove->setAutoRaise(true);
    line->addWidget(remove);
    grid->addLayout(line);
    auto* error = errorLabel(row);
    // The row also contains a caption label, so handleSearchPressed finds this one by its name.
    error->setObjectName(QStringLiteral("error"));
    grid->addWidget(error);
    // Captures the criterion and not the row, so the answer is applied to whatever row exists when
    // the dialog closes.
    connect(remove, &QToolButton::clicked, this, [this, criterion] {
        runDetached(
            [](QPointer<OmbrixNewChatScreen> self, Navigator* navigator,
               OmbrixSearchCriteria which) -> Task<> {
                // A tap beside the dialog does not close it: the agent answers.
                auto* dialog =
                    new AlertDialog(uiText(QStringLiteral("ombrix.delete_search_criteria")),
                                    uiText(QStringLiteral("ombrix.sure_delete_criteria")),
                                    {DialogAction{uiText(QStringLiteral("cta.cancel")), false, false, false},
                                     DialogAction{uiText(QStringLiteral("cta.delete")), true, true, true}});
                const QVariant answer =
                    co_await showAlertDialog(*navigator, kDeleteCriterionRoute.settings(), dialog, false);
                // Cancel, or a dialog closed without an answer, converts to false and keeps the
                // row.
                if (answer.toBool() && self) {
                    self->removeCriterion(which);
                }
            }(this, m_context.navigator, criterion),
            QStringLiteral("The criterion confirmation failed"));
    });
    m_rows[criterion] = row;
    m_criteriaRows->addWidget(row);
    rebuildCriteria();
}

void OmbrixNewChatScreen::removeCriterion(OmbrixSearchCriteria criterion) {
    const auto it = m_rows.find(criterion);
    // The row may already be gone, for instance after an earlier confirmation for the same
    // criterion.
    if (it == m_rows.end()) {
        return;
    }
    // Deletion waits for the event loop, so the row is hidden to disappear at once. Dropping it
    // from the map also stops criterionField from finding it in the meantime.
    it->second->deleteLater();
    it->second->hide();
    m_rows.erase(it);
    std::erase(m_criteria, criterion);
    rebuildCriteria();
}

void OmbrixNewChatScreen::rebuildCriteria() {
    // With all six criteria in use, 6 < 6 is false and the button hides; removing one brings it
    // back.
    m_moreFilters->setVisible(int(m_criteria.size()) < kCriteriaCount);
}

void OmbrixNewChatScreen::handleMoreFiltersPressed() {
    ActionSheetSpec spec;
    spec.title = uiText(QStringLiteral("ombrix.select_criteria"));
    spec.titleColor = QColor(0x8F, 0x8F, 0x8F);
    spec.titlePixelSize = 13;
    for (const OmbrixSearchCriteria criterion : kAllCriteria) {
        // Criteria that already have a row are left out. The enum value travels as an int and is
        // cast back when the sheet answers.
        if (std::find(m_criteria.begin(), m_criteria.end(), criterion) == m_criteria.end()) {
            spec.rows.append(ActionSheetRow(uiText(criterionKey(criterion)), int(criterion)));
        }
    }
    spec.cancel = ActionSheetRow(uiText(QStringLiteral("cta.cancel")), {}, true);
    spec.settings.name = QStringLiteral("SearchCriteriaActionSheet");
    runDetached(
        [](QPointer<OmbrixNewChatScreen> self, Navigator* navigator, ActionSheetSpec sheet) -> Task<> {
            const QVariant chosen = co_await showActionSheet(*navigator, sheet);
            if (self && chosen.isValid()) {
                self->addCriterion(OmbrixSearchCriteria(chosen.toInt()));
            }
        }(this, m_context.navigator, spec),
        QStringLiteral("The criteria sheet failed"));
}

bool OmbrixNewChatScreen::eventFilter(QObject* watched, QEvent* event) {
    // Looked up for each event because the birth-date row comes and goes; without it the event
    // goes straight to the base class.
    OrvoTextField* dob = criterionField(OmbrixSearchCriteria::dob);
    if (dob != nullptr && watched == dob->viewport() && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        handleBirthDate();
        // Consumes the release, so the read-only field does not handle it as well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Requires the birth-date row to exist, which eventFilter has just checked.
void OmbrixNewChatScreen::handleBirthDate() {
    const QDate shown =
        QDate::fromString(criterionField(OmbrixSearchCriteria::dob)->toPlainText(), kBirthDateFormat);
    runDetached(
        [](QPointer<OmbrixNewChatScreen> self, Navigator* navigator, QDate initial) -> Task<> {
            const std::optional<QDate> picked = co_await pickBirthDate(*navigator, initial);
            if (!self || !picked) {
                co_return;
            }
            // Looked up again, because the row could have been removed while the picker was open.
            if (OrvoTextField* field = self->criterionField(OmbrixSearchCriteria::dob)) {
                field->setPlainText(picked->toString(kBirthDateFormat));
            }
        }(this, m_context.navigator, shown),
        QStringLiteral("The birth-date picker failed"));
}

// Checks the whole form before giving up, so all the errors appear together and not one per press.
// Connected only in the criteria form, where m_lastName exists.
void OmbrixNewChatScreen::handleSearchPressed() {
    bool valid = true;
    // Also hides the label of a field that has been corrected since the last press.
    const auto mark = [&valid](QLabel* label, const std::optional<QString>& error) {
        label->setVisible(error.has_value());
        if (error) {
            label->setText(*error);
            valid = false;
        }
    };
    const QString lastName = m_lastName->toPlainText();
    // A last name made only of spaces counts as empty.
    mark(m_lastNameError,
         lastName.trimmed().isEmpty()
             ? std::optional(uiText(QStringLiteral("message.form.field_empty"),
                                    {{QStringLiteral("field"), uiText(QStringLiteral("ombrix.last_name"))}}))
             : std::nullopt);
    for (const auto& [criterion, row] : m_rows) {
        const QString value = row->findChild<OrvoTextField*>()->toPlainText();
        std::optional<QString> error;
        // Mobile and e-mail are optional, so their format is checked only when something was
        // typed. The other criteria get no format check here.
        if (criterion == OmbrixSearchCriteria::mobile && !value.isEmpty() && !phoneRegExp().hasMatch(value)) {
            error = uiText(QStringLiteral("ombrix.input_errors.number_not_valid"));
        }
        if (criterion == OmbrixSearchCriteria::email && !value.isEmpty() &&
            !emailAddressRegex().hasMatch(value)) {
            error = uiText(QStringLiteral("ombrix.input_errors.email_not_valid"));
        }
        mark(row->findChild<QLabel*>(QStringLiteral("error")), error);
    }
    if (!valid) {
        return;
    }
    m_saver.lastName = lastName;
    for (const auto& [criterion, row] : m_rows) {
        // Empty values are copied too; the results screen makes no chip for them.
        m_saver.values[criterion] = row->findChild<OrvoTextField*>()->toPlainText();
    }
    // Only the last name is sent; the other criteria show as chips.
    runDetached(m_cubit->search(lastName), PatientsSearchCubit::kSearchError);
    // The results screen works on this screen's cubit by reference and sends its presses back
    // here, so this screen has to stay alive beneath it.
    auto* screen = new OmbrixCriteriaSearchScreen(
        *m_cubit, m_context, m_saver, [this](const VcPatient& patient) { handlePatientPressed(patient); },
        [this] { handleCreateNewPressed(); });
    m_context.navigator->push(RouteSettings{OmbrixCriteriaSearchScreen::kRouteName, Json::object()}, screen,
                              RouteKind::modalPage);
}

void OmbrixNewChatScreen::handlePatientPressed(const VcPatient& patient) {
    runDetached(pushOmbrixStartConversation(m_context, patient, false),
                QStringLiteral("The start screen failed"));
}

void OmbrixNewChatScreen::handleCreateNewPressed() {
    // The context is copied into the coroutine, so the page can still be opened and awaited if
    // this screen goes away.
    runDetached(
        [](QPointer<OmbrixNewChatScreen> self, OmbrixStartContext context) -> Task<> {
            co_await pushCreatePatient(context);
            // A patient just created can appear in the list.
            if (self) {
                // Repeats the last search text whether or not a patient was created, since the
                // page's outcome is not examined.
                runDetached(self->m_cubit->search(self->m_cubit->state().search),
                            PatientsSearchCubit::kSearchError);
            }
        }(this, m_context),
        QStringLiteral("The create-patient screen failed"));
}

// Builds three pages whose order render relies on: 0 is progress, 1 the error and 2 the content.
// The saver is read only here, so the chips keep the values of the search that opened the screen.
OmbrixCriteriaSearchScreen::OmbrixCriteriaSearchScreen(PatientsSearchCubit& cubit,
                                                       const OmbrixStartContext& context,
                                                       const OmbrixSearchFormSaver& saver,
                                                       std::function<void(const VcPatient&)> onPatient,
                                                       std::function<void()> onCreateNew, QWidget* parent)
    : QWidget(parent)
    , m_cubit(cubit) {
    setObjectName(kRouteName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget;
    auto* progress = new QLabel(uiText(QStringLiteral("label.loading")), m_pages);
    progress->setAlignment(Qt::AlignCenter);
    m_pages->addWidget(progress);
    m_pages->addWidget(new ErrorPlaceholder(std::nullopt, std::nullopt, {}, m_pages));
    auto* content = new QWidget(m_pages);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new PatientsSearchSettingsRow(cubit, context, true, content));
    auto* chipBox = new QWidget(content);
    auto* chipLines = new ChipWrapLayout(chipBox);
    chipLines->setContentsMargins(16, 8, 16, 4);
    // The last name always gets a chip, as the form does not search without one.
    m_chips.push_back(criterionChip(uiText(QStringLiteral("ombrix.last_name")),
                                    saver.lastName.value_or(QString()), chipBox));
    // A fixed order, so the chips do not depend on the order in which the agent added the
    // criteria.
    for (const OmbrixSearchCriteria criterion :
         {OmbrixSearchCriteria::firstName, OmbrixSearchCriteria::mrn, OmbrixSearchCriteria::dob,
          OmbrixSearchCriteria::zipcode, OmbrixSearchCriteria::mobile, OmbrixSearchCriteria::email}) {
        const auto value = saver.values.find(criterion);
        if (value != saver.values.end() && !value->second.isEmpty()) {
            m_chips.push_back(criterionChip(uiText(chipLabelKey(criterion)), value->second, chipBox));
        }
    }
    for (QLabel* chip : m_chips) {
        chipLines->addWidget(chip);
    }
    column->addWidget(chipBox);
    auto* more = new QPushButton(uiText(QStringLiteral("ombrix.more_filters")), content);
    more->setFlat(true);
    // Copied out of the context because the lambda below outlives the constructor's reference
    // parameter.
    Navigator* navigator = context.navigator;
    // Goes back to the form beneath, where the criteria rows are still in place.
    connect(more, &QPushButton::clicked, this, [navigator] { navigator->maybePop(); });
    column->addWidget(more, 0, Qt::AlignLeft);
    m_results = new PatientsSearchResult(cubit, std::move(onPatient), std::move(onCreateNew), content);
    column->addWidget(m_results, 1);
    m_pages->addWidget(content);
    ScreenScaffold::Options options;
    options.title = uiText(QStringLiteral("ombrix.start_conversation"));
    options.navigator = navigator;
    options.body = m_pages;
    layout->addWidget(new ScreenScaffold(std::move(options), this));
    m_subscription = m_cubit.listen([this](const PatientsSearchState& state) { render(state); });
    // The search was started before this screen was built, so the page is chosen from the current
    // state without waiting for the next change.
    render(m_cubit.state());
}

// Any status other than failure or success, including one before the first request, shows the
// progress page.
void OmbrixCriteriaSearchScreen::render(const PatientsSearchState& state) {
    m_pages->setCurrentIndex(state.status == StateStatus::failure   ? 1
                             : state.status == StateStatus::success ? 2
                                                                    : 0);
}

} // namespace orvo
