/*
 * Shows the EMR upload flow as three screens over one `EmrPatientsCubit`: the search form, the
 * patients found and the confirmation with the upload button. The search screen owns the cubit and
 * the other two hold a reference, so they must be gone before it. Input goes to the cubit's
 * setters, the cubit emits a state, and the `render` of each listening screen brings its widgets
 * in line with it. `open` pushes the first screen, a search with hits the second, and Confirm
 * there the third. Dialogs and sheets run in detached coroutines that hold their screen by
 * `QPointer` and test it after the wait.
 */
#include "features/visit_path/emr/emr_search_screens.h"

#include "foundation/async/detached.h"
#include "foundation/state/retire.h"
#include "foundation/time/clock.h"
#include "foundation/utils/regexp_utils.h"
#include "foundation/utils/string_utils.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/input/orvo_text_field.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/action_sheet.h"
#include "ui/sheets/pellary_list_sheet.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/color_extension.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"
#include "ui/widgets/tap_areas.h"

#include <QCalendarWidget>
#include <QDate>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

// The order is that of the rows in the "more filters" sheet, and the count is the form size at
// which `render` hides that button. A criterion left out here cannot be added by the user.
constexpr SearchPatientsCriteria kAllCriteria[] = {
    SearchPatientsCriteria::lastName,    SearchPatientsCriteria::firstName,
    SearchPatientsCriteria::mrn,         SearchPatientsCriteria::dob,
    SearchPatientsCriteria::zipCode,     SearchPatientsCriteria::mobileNumber,
    SearchPatientsCriteria::emailAddress};

// Chips in lines as wide as the widget, each line centred; a chip wider than a line gets
// a line of its own.
class CentredWrapLayout : public QLayout {
public:
    explicit CentredWrapLayout(QWidget* parent)
        : QLayout(parent) {}
    // A `QLayout` subclass has to delete its own items. The chips' widgets are not touched, as
    // they belong to their parent widget.
    ~CentredWrapLayout() override {
        while (QLayoutItem* item = takeAt(0)) {
            delete item;
        }
    }
    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    // `value` gives null past the end, which Qt relies on when it walks a layout until no item
    // comes back.
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override {
        // Null for a bad index ends the emptying loops in the destructor and in
        // `EmrSearchResults::render`.
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of the same line breaking that `setGeometry` uses, so the height asked for matches
    // the lines drawn later. The zero height of the rectangle does not matter, as `arrange` reads
    // only its left, top and width.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override { return minimumSize(); }
    // Room for the widest and the tallest chip on one line. The extra height for more lines comes
    // from `heightForWidth`.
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

private:
    static constexpr int kGap = 8;

    // Returns the height needed including margins, and moves the chips only if `place` is true.
    // With no margins, a width of 300 and chips 120, 100 and 90 wide and 30 high, the first line
    // holds two (120 + 8 + 100 = 228; a third would make 326). It starts at x = (300 - 228) / 2 =
    // 36, the second line at 105. The tops are 0 and 38, and the result is 76 - 8 = 68.
    int arrange(const QRect& rect, bool place) const {
        const QRect area = rect.marginsRemoved(contentsMargins());
        int top = area.top();
        int index = 0;
        while (index < m_items.size()) {
            // One line: as many chips as fit, then centred in the width.
            int end = index;
            int lineWidth = 0;
            int lineHeight = 0;
            while (end < m_items.size()) {
                const QSize hint = m_items[end]->sizeHint();
                const int next = lineWidth == 0 ? hint.width() : lineWidth + kGap + hint.width();
                // The first chip of a line is accepted whatever its width. Without `end > index` a
                // chip wider than the area would leave the line empty and the outer loop would
                // never advance.
                if (end > index && next > area.width()) {
                    break;
                }
                lineWidth = next;
                lineHeight = std::max(lineHeight, hint.height());
                ++end;
            }
            if (place) {
                // An overlong line would give a negative offset; it starts at the left edge
                // instead, and its chip is cut to the area's width below.
                int x = area.left() + std::max(0, (area.width() - lineWidth) / 2);
                for (int i = index; i < end; ++i) {
                    const QSize hint = m_items[i]->sizeHint();
                    const int width = std::min(hint.width(), area.width());
                    m_items[i]->setGeometry(
                        QRect(x, top + (lineHeight - hint.height()) / 2, width, hint.height()));
                    x += width + kGap;
                }
            }
            top += lineHeight + kGap;
            index = end;
        }
        const QMargins m = contentsMargins();
        // Each line added a gap after itself, so the last one is taken off again. Without chips
        // there was none, and only the margins count.
        return m_items.isEmpty() ? m.top() + m.bottom() : top - kGap - area.top() + m.top() + m.bottom();
    }

    QList<QLayoutItem*> m_items;
};

QString emrSearchScreensLabelKey(SearchPatientsCriteria criterion) {
    // Text keys:
    // {label.placeholder.emr.search_criteria,cta.emr.search_criteria.options}.{lastName,firstName,mrn,dob,zipCode,mobileNumber,emailAddress}
    return QStringLiteral("label.placeholder.emr.search_criteria.") + toName(criterion);
}

// The criterion's leading icon; the two name criteria share one.
char16_t criterionIcon(SearchPatientsCriteria criterion) {
    // A new criterion needs a case here, otherwise it shows the person icon of the fallback below.
    switch (criterion) {
    case SearchPatientsCriteria::lastName:
    case SearchPatientsCriteria::firstName:
        return MaterialIcon::person;
    case SearchPatientsCriteria::mrn:
        return MaterialIcon::assignmentInd;
    case SearchPatientsCriteria::dob:
        return 0xe935; // calendar_today
    case SearchPatientsCriteria::zipCode:
        return MaterialIcon::place;
    case SearchPatientsCriteria::mobileNumber:
        return MaterialIcon::phone;
    case SearchPatientsCriteria::emailAddress:
        return MaterialIcon::email;
    }
    return MaterialIcon::person;
}

QString digitsOf(const QString& text) {
    QString digits;
    for (const QChar c : text) {
        // `isDigit` also accepts the digits of other scripts, so the range check keeps 0 to 9
        // only. The zip pattern in `validateRow` expects those as well.
        if (c.isDigit() && c.unicode() < 128) {
            digits.append(c);
        }
    }
    return digits;
}

// 12345-6789: a dash after the fifth digit from six digits on.
QString zipFormatted(const QString& text) {
    // Starting from the bare digits makes a second pass harmless: "12345-6789" comes out
    // unchanged, and "12345-" turns back into "12345" when the sixth digit is deleted. Digits
    // after the ninth are dropped.
    const QString digits = digitsOf(text).left(9);
    return digits.size() > 5 ? digits.left(5) + QLatin1Char('-') + digits.mid(5) : digits;
}

// 123-456-7890.
QString phoneFormatted(const QString& text) {
    const QString digits = digitsOf(text).left(10);
    QString out;
    for (int i = 0; i < digits.size(); ++i) {
        // The dash goes in before the fourth and the seventh digit, so it appears only once a
        // digit follows: "555" stays as it is, "5551" becomes "555-1".
        if (i == 3 || i == 6) {
            out.append(QLatin1Char('-'));
        }
        out.append(digits[i]);
    }
    return out;
}

QPushButton* textButton(const QString& text, bool bold, QWidget* parent = nullptr) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    if (bold) {
        QFont font = button->font();
        font.setBold(true);
        button->setFont(font);
    }
    return button;
}

// Holds the finished birth date line, label included, which `EmrSearchResults::render` stores and
// the delegate only draws.
constexpr int kBirthDateRole = Qt::UserRole + 1;

// A found patient: the name over the birth date, a round check mark at the end while the patient
// is the chosen one, and a thin divider under the row.
class PatientRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // A fixed height, so `paint` can place both lines and the mark without measuring the
        // patient.
        return {option.rect.width(), 64};
    }
    // The base class is not called, so the view's own selection colour and check box do not
    // appear. The check state stored in the model alone decides whether a row looks chosen.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const AppThemeData& theme = currentTheme();
        // The view uses one painter for many rows, so the font, pen and render hint set here must
        // not leak into the next.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect.adjusted(16, 0, -16, 0);
        const int mark = 24;
        const QRect check(row.right() - mark, row.center().y() - mark / 2, mark, mark);
        // Keeps the text clear of the mark. In a row 400 wide starting at 0, the content runs from
        // 16 to 383, the mark starts at 359 and the text ends at 347.
        const QRect text = row.adjusted(0, 8, -(mark + 12), -8);
        QFont name(theme.fontFamily);
        name.setPixelSize(18);
        painter->setFont(name);
        painter->setPen(theme.scheme.onSurface);
        const QFontMetrics nameMetrics(name);
        painter->drawText(QRect(text.left(), text.top(), text.width(), nameMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          nameMetrics.elidedText(isolatedText(index.data(Qt::DisplayRole).toString()),
                                                 Qt::ElideRight, text.width()));
        QFont birth(theme.fontFamily);
        birth.setPixelSize(14);
        painter->setFont(birth);
        painter->setPen(theme.hintColor);
        painter->drawText(QRect(text.left(), text.top() + nameMetrics.height() + 2, text.width(),
                                QFontMetrics(birth).height()),
                          Qt::AlignLeft | Qt::AlignVCenter, index.data(kBirthDateRole).toString());
        CircleCheckBox::paint(*painter, check.topLeft(),
                              index.data(Qt::CheckStateRole).toInt() == Qt::Checked);
        painter->setPen(QPen(theme.divider, theme.dividerThickness));
        // `bottom()` is the last pixel row inside the rectangle. Half a pixel further is its
        // middle, where a pen one pixel wide fills this row instead of blurring over two.
        painter->drawLine(QPointF(option.rect.left(), option.rect.bottom() + 0.5),
                          QPointF(option.rect.right(), option.rect.bottom() + 0.5));
        painter->restore();
    }
};

// The birth-date picker: the dates from 1 January 1900 to today, opened on `initial`; a tap on a
// date answers it, a tap outside answers nothing.
Task<std::optional<QDate>> pickBirthDate(Navigator& navigator, QDate initial) {
    // Has no parent here; it is handed to the navigator as the content of the dialog route.
    auto* calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("birthDatePicker"));
    calendar->setMinimumDate(QDate(1900, 1, 1));
    calendar->setMaximumDate(Clock::now().date());
    calendar->setSelectedDate(initial);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setAutoFillBackground(true);
    const RoutePtr route = navigator.push(
        EmrSearchPatients::kBirthDatePickerRoute.settings(), calendar, RouteKind::dialog, [](Route& r) {
            r.barrierDismissible = true;
            r.contentGeometry = [](QSize window) {
                const QSize size(360, 300);
                // Centres the picker in the window: for 1000 by 800 its top left corner is at 320,
                // 250.
                return QRect(
                    QPoint((window.width() - size.width()) / 2, (window.height() - size.height()) / 2), size);
            };
        });
    QPointer<Navigator> guard(&navigator);
    // The calendar is the context object, so the connection ends with it. The navigator is guarded
    // separately, since nothing here ties its lifetime to the calendar's.
    QObject::connect(calendar, &QCalendarWidget::clicked, calendar, [guard, raw = route.get()](QDate date) {
        if (guard) {
            // The date travels as the route's result and is read below; it is the only way this
            // dialog gives a valid answer.
            guard->removeRoute(raw, QVariant(date));
        }
    });
    Completion<QVariant> closed = route->result;
    // `navigator` is a reference that may not last through this wait, so it is not used after it.
    const QVariant answer = co_await closed;
    co_return answer.isValid() ? std::optional<QDate>(answer.toDate()) : std::nullopt;
}

} // namespace

// Only the first ten characters are parsed, which cuts off a time part: "1980-02-14T00:00:00Z"
// becomes "02/14/1980". Text that is no such date, an empty one included, is returned unchanged.
QString emrBirthDate(const QString& birthDate) {
    const QDate date = QDate::fromString(birthDate.left(10), QStringLiteral("yyyy-MM-dd"));
    return date.isValid() ? date.toString(QStringLiteral("MM/dd/yyyy")) : birthDate;
}

// Builds the fixed parts only. The criteria rows come from the first `render`, so the order at the
// end matters: listen, render, then focus.
EmrSearchPatients::EmrSearchPatients(Navigator& navigator, std::unique_ptr<EmrPatientsCubit> cubit,
                                     QWidget* parent)
    : QWidget(parent)
    , m_navigator(navigator)
    , m_cubit(std::move(cubit)) {
    setObjectName(kRouteName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_search = textButton(uiText(QStringLiteral("cta.emr.search")), true);
    m_progress = new ScreenActionProgressIndicator;
    auto* actions = new QWidget;
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->addWidget(m_progress);
    actionRow->addWidget(m_search);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(16, 4, 16, 4);
    m_target = textButton(QString(), false, body);
    m_target->setObjectName(QStringLiteral("emrTarget"));
    // The drop-down mark after the name.
    m_target->setLayoutDirection(Qt::RightToLeft);
    m_target->setIcon(AppIcons::icon(MaterialIcon::arrowDropDown, 24, currentTheme().scheme.onSurface));
    m_target->setIconSize(QSize(24, 24));
    // Absolute: the button is laid out right to left (its mark after the name), the row is not.
    toolbar->addWidget(m_target, 1, Qt::AlignLeft | Qt::AlignAbsolute);
    // Without this filter `m_myPatients` and its label are not created, which is why `render`
    // tests the pointer.
    if (m_cubit->state().myPatientsOnlyFilter) {
        // The label and the switch are one tap area: a tap on the label toggles the switch.
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(8, 0, 0, 0);
        m_myPatientsLabel = new QLabel(uiText(QStringLiteral("cta.emr.my_patients")), row);
        m_myPatientsLabel->setTextFormat(Qt::PlainText);
        m_myPatients = new SlidingSwitch(row);
        m_myPatients->setChecked(m_cubit->state().myPatientsOnly);
        rowLayout->addWidget(m_myPatientsLabel);
        rowLayout->addWidget(m_myPatients);
        auto* area = new AdvancedInkWell(row, body);
        area->onTap = [this] {
            // `render` disables the switch and its label during a search but not the tap area, so
            // the state has to be asked here.
            if (m_myPatients->isEnabled()) {
                m_myPatients->toggle();
            }
        };
        toolbar->addWidget(area);
        connect(m_myPatients, &QAbstractButton::toggled, this,
                [this](bool on) { m_cubit->setMyPatients(on); });
    }
    column->addLayout(toolbar);
    auto* scroll = new QScrollArea(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget(scroll);
    auto* formColumn = new QVBoxLayout(form);
    formColumn->setContentsMargins(16, 8, 16, 8);
    m_rows = new QVBoxLayout;
    formColumn->addLayout(m_rows);
    m_moreFilters = textButton(uiText(QStringLiteral("cta.emr.more_filters")), false, form);
    formColumn->addWidget(m_moreFilters, 0, Qt::AlignLeft);
    formColumn->addStretch();
    scroll->setWidget(form);
    column->addWidget(scroll, 1);

    ScreenScaffold::Options options;
    options.title = uiText(QStringLiteral("label.title.emr.search_patient"));
    options.leading = new QLabel(uiText(QStringLiteral("cta.cancel")));
    options.onBack = [this] {
        // Cancelled before the route goes, so a running search does not report to a screen that is
        // closing. The answer false sets this button apart from the back action in `open`, which
        // gives none.
        m_cubit->cancelSearchPatient();
        m_navigator.removeRoute(m_navigator.topRoute(), false);
    };
    options.automaticLeading = false;
    options.actions = {actions};
    options.body = body;
    auto* scaffold = new ScreenScaffold(std::move(options), this);
    m_cancel = scaffold->leadingControl();
    layout->addWidget(scaffold);

    connect(m_search, &QPushButton::clicked, this, [this] { handleSearch(); });
    connect(m_target, &QPushButton::clicked, this, [this] { handleTarget(); });
    connect(m_moreFilters, &QPushButton::clicked, this, [this] { handleMoreFilters(); });
    // Listening delivers later states only, hence the explicit `render` of the current one right
    // after.
    m_subscription = m_cubit->listen([this](const EmrPatientsState& state) { render(state); });
    render(m_cubit->state());
    // The field exists only after `render` has made the rows from the form, which starts out with
    // a last name entry.
    if (OrvoTextField* lastName = field(SearchPatientsCriteria::lastName)) {
        lastName->setFocus();
    }
}

EmrSearchPatients::~EmrSearchPatients() {
    // The subscription goes first: a cancelled search still emits a final state if the cubit is
    // open, and `render` must not run on a widget being destroyed.
    m_subscription.cancel();
    m_cubit->cancelSearchPatient();
    // The cubit is handed over instead of deleted on the spot, as an upload started from the
    // confirmation may still be running on it.
    retire(std::move(m_cubit));
}

// Gives the route's answer: a bool if it was closed with one, nothing if it was closed without or
// if no route came back from `push`.
Task<std::optional<bool>> EmrSearchPatients::open(Navigator& navigator,
                                                  std::unique_ptr<EmrPatientsCubit> cubit) {
    const MediaFileEntity& file = cubit->state().mediaFile;
    const Json arguments{{"mediaFile", file.id ? Json(*file.id) : Json(nullptr)},
                         {"myPatientsOnlyFilter", cubit->state().myPatientsOnlyFilter}};
    // The unique pointer is moved into the screen below; this plain one is kept for starting
    // `load`.
    EmrPatientsCubit* holder = cubit.get();
    QPointer<EmrSearchPatients> guard;
    const auto screen = [&]() -> QWidget* {
        auto* built = new EmrSearchPatients(navigator, std::move(cubit));
        guard = built;
        // Started once the screen is built and listening, so it shows the progress from the first
        // state on.
        runDetached(holder->load(), QStringLiteral("Loading the EMR targets failed"));
        return built;
    };
    const RoutePtr route = navigator.push(
        RouteSettings{kRouteName, arguments}, screen, RouteKind::modalPage, [&guard](Route& r) {
            // The back action cancels the running search and closes without an answer.
            r.onPopAttempt = [guard = guard] {
                if (guard) {
                    guard->m_cubit->cancelSearchPatient();
                    guard->m_navigator.removeRoute(guard->m_navigator.topRoute());
                }
            };
        });
    if (!route) {
        co_return std::nullopt;
    }
    Completion<QVariant> closed = route->result;
    const QVariant answer = co_await closed;
    co_return answer.isValid() ? std::optional(answer.toBool()) : std::nullopt;
}

// Null when the criterion is not in the form at the moment. A row can vanish while a dialog is
// open, so callers look it up anew after a wait instead of keeping the pointer.
OrvoTextField* EmrSearchPatients::field(SearchPatientsCriteria criterion) const {
    const auto it = m_fields.find(criterion);
    return it == m_fields.end() ? nullptr : it->second.field;
}

QLabel* EmrSearchPatients::fieldError(SearchPatientsCriteria criterion) const {
    const auto it = m_fields.find(criterion);
    return it == m_fields.end() ? nullptr : it->second.error;
}

// Brings the rows in line with the form: rows whose criterion has left go, new criteria get a row
// at the end. Existing rows are not written to, which keeps the cursor in place while the user
// types, as each keystroke changes the state and leads back here.
void EmrSearchPatients::syncRows(const EmrPatientsState& state) {
    for (auto it = m_fields.begin(); it != m_fields.end();) {
        if (!state.formValue(it->first)) {
            it->second.widget->hide();
            // Deleted later because the state can change while an event of this very row is being
            // handled. It leaves the map at once, so `field` and `validate` no longer see it.
            it->second.widget->deleteLater();
            it = m_fields.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [criterion, text] : state.form) {
        if (m_fields.count(criterion) != 0) {
            continue;
        }
        Row row;
        row.widget = new QWidget;
        auto* rowColumn = new QVBoxLayout(row.widget);
        rowColumn->setContentsMargins(0, 4, 0, 0);
        auto* line = new QHBoxLayout;
        row.field = oneLineEntry(row.widget, 22);
        // Fixed, so a criterion's row takes no more height than its controls need.
        row.field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row.field->setObjectName(toName(criterion));
        row.field->setPlaceholderText(uiText(emrSearchScreensLabelKey(criterion)));
        // Set before `textChanged` is connected. The handler looks the field up in `m_fields`,
        // where this row is entered only at the end.
        row.field->setPlainText(text);
        row.field->setLeadingIcon(AppIcons::icon(criterionIcon(criterion), 16, currentTheme().hintColor), 16);
        line->addWidget(row.field, 1);
        // A copy for the handlers, since `criterion` refers into the emitted state, which they
        // outlive.
        const SearchPatientsCriteria which = criterion;
        if (criterion == SearchPatientsCriteria::dob) {
            // Picked, never typed: a tap opens the date picker.
            row.field->setReadOnly(true);
            // On the viewport, because that is where a scrolling text edit receives its mouse
            // events.
            row.field->viewport()->installEventFilter(this);
        } else if (criterion == SearchPatientsCriteria::zipCode) {
            row.field->setInputFormatter(&zipFormatted);
        } else if (criterion == SearchPatientsCriteria::mobileNumber) {
            row.field->setInputFormatter(&phoneFormatted);
        }
        // At once, so a search pressed right after typing sends what was typed.
        connect(row.field, &QPlainTextEdit::textChanged, this, [this, which] {
            const QString shown = field(which)->toPlainText();
            // Emits a state and so runs `render` before the next line. The row is looked up again
            // afterwards for that reason.
            m_cubit->setFormValue(which, shown);
            // A field that was refused is checked again as it is edited, so its message goes once
            // the text is valid.
            const auto it = m_fields.find(which);
            if (it != m_fields.end() && it->second.error->isVisible()) {
                validateRow(which, it->second);
            }
        });
        row.field->onSubmitted = [this, which] { focusAfter(which); };
        // The last name row has no remove button, as `search` refuses a form without that entry.
        if (criterion != SearchPatientsCriteria::lastName) {
            auto* remove = new QToolButton(row.widget);
            remove->setObjectName(QStringLiteral("delete"));
            AppIcons::apply(remove, MaterialIcon::close, 20, currentTheme().hintColor);
            remove->setAccessibleName(uiText(QStringLiteral("cta.delete")));
            remove->setAutoRaise(true);
            line->addWidget(remove);
            connect(remove, &QToolButton::clicked, this, [this, which] {
                // The lambda captures nothing and gets its values as arguments, because a
                // coroutine copies its parameters into its frame, while captures would die with
                // the temporary lambda at its first wait. The other detached lambdas here are
                // written the same way.
                runDetached(
                    [](QPointer<EmrSearchPatients> self, SearchPatientsCriteria criterion) -> Task<> {
                        DeleteConfirmationDialog::Options options;
                        options.title = QStringLiteral("message.emr.search_criteria_delete.title");
                        options.message = QStringLiteral("message.emr.search_criteria_delete.message");
                        options.useTranslate = true;
                        const bool confirmed =
                            co_await DeleteConfirmationDialog::show(self->m_navigator, options);
                        // The screen may have closed while the question was open.
                        if (confirmed && self) {
                            self->m_cubit->removeFormValue(criterion);
                        }
                    }(this, which),
                    QStringLiteral("The criterion confirmation failed"));
            });
        }
        rowColumn->addLayout(line);
        row.error = new QLabel(row.widget);
        row.error->setStyleSheet(QStringLiteral("color: #D32F2F;"));
        row.error->hide();
        rowColumn->addWidget(row.error);
        m_rows->addWidget(row.widget);
        m_fields[criterion] = row;
    }
}

// Follows the form's order, which is also the order of the rows. Enter in the last row leaves the
// focus where it is.
void EmrSearchPatients::focusAfter(SearchPatientsCriteria criterion) {
    const auto& form = m_cubit->state().form;
    for (auto it = form.begin(); it != form.end(); ++it) {
        if (it->first == criterion) {
            if (std::next(it) != form.end()) {
                if (OrvoTextField* next = field(std::next(it)->first)) {
                    next->setFocus(Qt::TabFocusReason);
                }
            }
            return;
        }
    }
}

void EmrSearchPatients::render(const EmrPatientsState& state) {
    const bool processing = state.status == StateStatus::request;
    // First, so rows created for this state also get their enabled state in the loop below.
    syncRows(state);
    m_search->setVisible(!processing);
    m_progress->setVisible(processing);
    // Without a target `search` would only fail, so the button waits for `load` or the target
    // sheet to provide one.
    m_search->setEnabled(state.pellary.has_value());
    m_target->setText(state.pellary ? StringUtils::overflow(state.pellary->name)
                                    : uiText(QStringLiteral("cta.emr.choose_emr")));
    m_target->setEnabled(!processing);
    if (m_myPatients) {
        m_myPatients->setEnabled(!processing);
        m_myPatientsLabel->setEnabled(!processing);
        // `setChecked` would emit `toggled`, which calls `setMyPatients` and would emit another
        // state from inside this render.
        const QSignalBlocker quiet(m_myPatients);
        m_myPatients->setChecked(state.myPatientsOnly);
    }
    for (auto& [criterion, row] : m_fields) {
        row.field->setEnabled(!processing);
    }
    // Hidden once all criteria are in the form, as the sheet would then have nothing to offer.
    m_moreFilters->setVisible(state.form.size() < std::size(kAllCriteria));
    m_moreFilters->setEnabled(!processing);
}

bool EmrSearchPatients::eventFilter(QObject* watched, QEvent* event) {
    // Looked up for each event, since the birth date row comes and goes with its criterion.
    OrvoTextField* dob = field(SearchPatientsCriteria::dob);
    if (dob != nullptr && watched == dob->viewport() && dob->isEnabled() &&
        event->type() == QEvent::MouseButtonRelease) {
        handleBirthDate();
        // The release is consumed, so the text edit does not act on it as well. While a search
        // runs the field is disabled and the picker stays shut.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Opens the picker on the date in the field, or on today if the field is empty or holds no date.
void EmrSearchPatients::handleBirthDate() {
    const QDate shown =
        QDate::fromString(field(SearchPatientsCriteria::dob)->toPlainText(), QStringLiteral("MM/dd/yyyy"));
    runDetached(
        [](QPointer<EmrSearchPatients> self, QDate initial) -> Task<> {
            const std::optional<QDate> picked = co_await pickBirthDate(self->m_navigator, initial);
            if (!self || !picked) {
                co_return;
            }
            // The row may have been removed while the picker was open, even though the screen is
            // still there.
            OrvoTextField* dob = self->field(SearchPatientsCriteria::dob);
            if (dob == nullptr) {
                co_return;
            }
            const QString text = picked->toString(QStringLiteral("MM/dd/yyyy"));
            dob->setPlainText(text);
            self->m_cubit->setFormValue(SearchPatientsCriteria::dob, text);
        }(this, shown.isValid() ? shown : Clock::now().date()),
        QStringLiteral("The birth-date picker failed"));
}

bool EmrSearchPatients::validate() {
    bool valid = true;
    for (auto& [criterion, row] : m_fields) {
        // `validateRow` stands on the left so that it runs for each row. The other way round, the
        // first bad field would stop the check and later ones would show no message.
        valid = validateRow(criterion, row) && valid;
    }
    return valid;
}

bool EmrSearchPatients::validateRow(SearchPatientsCriteria criterion, Row& row) {
    // Five digits, or five, a dash and four: "12345" and "12345-6789" pass, "12345-67" does not.
    // `\z` is the very end, while `$` would also accept a line break after the digits.
    static const QRegularExpression kZip(QStringLiteral("\\A\\d{5}(?:-\\d{4})?\\z"));
    const QString text = row.field->toPlainText();
    const QString label = uiText(emrSearchScreensLabelKey(criterion));
    std::optional<QString> error;
    // A birth date may stay empty, because the field is filled by the picker and cannot be typed
    // into.
    const bool empty = criterion == SearchPatientsCriteria::dob ? false : text.isEmpty();
    if (empty) {
        error = uiText(QStringLiteral("message.form.field_empty"), {{QStringLiteral("field"), label}});
    } else if ((criterion == SearchPatientsCriteria::zipCode && !kZip.match(text).hasMatch()) ||
               (criterion == SearchPatientsCriteria::emailAddress && !emailAddressRegex().hasMatch(text))) {
        error = uiText(QStringLiteral("message.form.incorrect_data"),
                       {{QStringLiteral("field"), label}, {QStringLiteral("value"), text}});
    }
    row.error->setVisible(error.has_value());
    row.error->setText(error.value_or(QString()));
    // Shows or clears the row's message as a side effect, so calling it on a corrected field is
    // enough to remove the old text.
    return !error;
}

// Searches, then opens the result screen or tells that nobody was found.
void EmrSearchPatients::handleSearch() {
    if (!validate()) {
        return;
    }
    runDetached(
        [](QPointer<EmrSearchPatients> self) -> Task<> {
            // Fetched while the screen is certain to exist. After the wait `cubit` may be used
            // only once `self` has been tested, as the screen owns it.
            EmrPatientsCubit* cubit = self->m_cubit.get();
            Navigator& navigator = self->m_navigator;
            const bool ok = co_await cubit->search();
            // A failed search has already shown its own dialog, so there is nothing to add.
            if (!ok || !self) {
                co_return;
            }
            if (cubit->state().searchPatients.isEmpty()) {
                AlertModal::Options options;
                options.message = QStringLiteral("message.emr.search_result_empty.message");
                options.useTranslate = true;
                co_await AlertModal::show(navigator, QStringLiteral("message.emr.search_result_empty.title"),
                                          options);
                co_return;
            }
            navigator.push(
                RouteSettings{EmrSearchResults::kRouteName, std::nullopt},
                [&] { return new EmrSearchResults(navigator, *cubit); }, RouteKind::modalPage);
        }(this),
        EmrPatientsCubit::kSearchError);
}

// Works on a copy of the targets, so the sheet's answer is matched against the list it offered
// even if the state changes meanwhile.
void EmrSearchPatients::handleTarget() {
    const QList<PellaryDetails> targets = m_cubit->state().pellaryList;
    runDetached(
        [](QPointer<EmrSearchPatients> self, QList<PellaryDetails> list) -> Task<> {
            Navigator& navigator = self->m_navigator;
            if (list.isEmpty()) {
                AlertModal::Options options;
                options.message = QStringLiteral("message.emr.no_connected_emr.message");
                options.useTranslate = true;
                co_await AlertModal::show(navigator, QStringLiteral("message.emr.no_connected_emr.title"),
                                          options);
                co_return;
            }
            // The shared target sheet, also for a single target, so its default can be set.
            QList<PellaryTarget> offered;
            for (const PellaryDetails& target : list) {
                offered << PellaryTarget{target.name, target.orvoId};
            }
            PellaryListSheet::Options options;
            options.showWithSingleItemOnly = true;
            const std::optional<PellaryTarget> chosen =
                co_await PellaryListSheet::show(navigator, offered, self->m_cubit->defaultStore(), options);
            if (!self || !chosen) {
                co_return;
            }
            for (const PellaryDetails& target : list) {
                // The sheet answers with name and id only, so the full details are found again by
                // id.
                if (target.orvoId == chosen->id) {
                    self->m_cubit->setPellary(target);
                }
            }
        }(this, targets),
        QStringLiteral("The target sheet failed"));
}

// Offers the criteria not yet in the form. Choosing one adds it with an empty text, and the next
// `render` creates its row: with lastName and dob in the form, five are offered.
void EmrSearchPatients::handleMoreFilters() {
    ActionSheetSpec spec;
    spec.title = uiText(QStringLiteral("cta.emr.search_criteria.title"));
    for (const SearchPatientsCriteria criterion : kAllCriteria) {
        if (!m_cubit->state().formValue(criterion)) {
            spec.rows.append(
                ActionSheetRow(uiText(QStringLiteral("cta.emr.search_criteria.options.") + toName(criterion)),
                               int(criterion)));
        }
    }
    spec.cancel = ActionSheetRow(uiText(QStringLiteral("cta.cancel")), {}, true);
    spec.settings.name = QStringLiteral("EmrSearchPatientsCriteriaSheet");
    runDetached(
        [](QPointer<EmrSearchPatients> self, ActionSheetSpec sheet) -> Task<> {
            const QVariant chosen = co_await showActionSheet(self->m_navigator, sheet);
            if (self && chosen.isValid()) {
                self->m_cubit->setFormValue(SearchPatientsCriteria(chosen.toInt()), QString());
            }
        }(this, spec),
        QStringLiteral("The criteria sheet failed"));
}

// Holds the search screen's cubit by reference and shares its state: a criterion removed here also
// loses its row on that screen.
EmrSearchResults::EmrSearchResults(Navigator& navigator, EmrPatientsCubit& cubit, QWidget* parent)
    : QWidget(parent)
    , m_navigator(navigator)
    , m_cubit(cubit) {
    setObjectName(kRouteName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_confirm = textButton(uiText(QStringLiteral("cta.confirm")), true);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    m_tags = new QWidget(body);
    auto* wrap = new CentredWrapLayout(m_tags);
    wrap->setContentsMargins(16, 8, 16, 0);
    column->addWidget(m_tags);
    auto* more = textButton(uiText(QStringLiteral("cta.emr.more_filters")), false, body);
    column->addWidget(more, 0, Qt::AlignHCenter);
    m_heading = new QLabel(body);
    m_heading->setContentsMargins(16, 4, 16, 4);
    QFont headingFont = m_heading->font();
    headingFont.setBold(true);
    headingFont.setPixelSize(16);
    m_heading->setFont(headingFont);
    column->addWidget(m_heading);
    m_list = new QListView(body);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setItemDelegate(new PatientRowDelegate(m_list));
    m_model = new QStandardItemModel(m_list);
    m_list->setModel(m_model);
    column->addWidget(m_list, 1);
    ScreenScaffold::Options options;
    options.title = uiText(QStringLiteral("label.title.emr.search_results"));
    options.leading = new QLabel(uiText(QStringLiteral("cta.back")));
    // Goes back through `maybePop`, as "more filters" does: the form is edited on the search
    // screen underneath, which still has its rows.
    options.onBack = [this] { m_navigator.maybePop(); };
    options.automaticLeading = false;
    options.actions = {m_confirm};
    options.body = body;
    layout->addWidget(new ScreenScaffold(std::move(options), this));
    connect(more, &QPushButton::clicked, this, [this] { m_navigator.maybePop(); });
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        // The route's back handler gets plain pointers instead of `this`, because it belongs to
        // the confirmation's route and needs only the cubit and the navigator.
        EmrPatientsCubit* cubit = &m_cubit;
        Navigator* navigator = &m_navigator;
        m_navigator.push(
            RouteSettings{EmrUploadConfirmation::kRouteName, std::nullopt},
            [&] { return new EmrUploadConfirmation(m_navigator, m_cubit); }, RouteKind::modalPage,
            [cubit, navigator](Route& r) {
                // Leaving while an upload runs stops it; closing by Upload is no leaving.
                r.onPopAttempt = [cubit, navigator] {
                    if (cubit->state().status == StateStatus::request) {
                        cubit->cancelUploadFile();
                    }
                    // Removes the route whether or not an upload was stopped; without this the
                    // back action would leave the confirmation open.
                    navigator->removeRoute(navigator->topRoute());
                };
            });
    });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        const auto& patients = m_cubit.state().searchPatients;
        // Row numbers match `searchPatients` because `render` appends the rows in that order. The
        // check covers an index from a list that has become shorter.
        if (index.isValid() && index.row() < patients.size()) {
            m_cubit.setSelectedPatient(patients[index.row()]);
        }
    });
    m_subscription = m_cubit.listen([this](const EmrPatientsState& state) { render(state); });
    render(m_cubit.state());
}

// Builds the chips and rows anew for each state, so nothing worth keeping may live in them. The
// chosen patient, for one, is read from the state and not from the view's selection.
void EmrSearchResults::render(const EmrPatientsState& state) {
    QLayout* tagRow = m_tags->layout();
    while (QLayoutItem* item = tagRow->takeAt(0)) {
        // A layout item does not own its widget, so both are deleted; removing just the item would
        // leave the old chip on the screen.
        delete item->widget();
        delete item;
    }
    for (const auto& [criterion, text] : state.form) {
        // A rounded chip: the criterion, ": ", the text in bold, then a small round remove mark;
        // a press anywhere on it removes the criterion.
        auto* tag = new QPushButton(m_tags);
        tag->setObjectName(QStringLiteral("tag_") + toName(criterion));
        tag->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 15px; }")
                               .arg(styleSheetColor(currentTheme().hintColor)));
        auto* chipRow = new QHBoxLayout(tag);
        chipRow->setContentsMargins(12, 4, 8, 4);
        auto* chipText = new QLabel(tag);
        chipText->setTextFormat(Qt::RichText);
        chipText->setText(uiText(QStringLiteral("cta.emr.search_criteria.options.") + toName(criterion),
                                 {{QStringLiteral("value"), text}})
                              .toHtmlEscaped() +
                          QStringLiteral(": <b>") + text.toHtmlEscaped() + QStringLiteral("</b>"));
        // Lets the press through to the button underneath; the label would otherwise take it. The
        // remove mark below is treated alike.
        chipText->setAttribute(Qt::WA_TransparentForMouseEvents);
        chipRow->addWidget(chipText);
        auto* remove = new QLabel(tag);
        AppIcons::apply(remove, MaterialIcon::cancel, 18);
        remove->setAttribute(Qt::WA_TransparentForMouseEvents);
        chipRow->addWidget(remove);
        tag->setMinimumHeight(30);
        // A push button derives its size from its own text, which is empty here, not from a layout
        // inside it. The minimum width makes the chip as wide as its labels and gives
        // `CentredWrapLayout` a usable size.
        tag->setMinimumWidth(chipRow->sizeHint().width());
        const SearchPatientsCriteria which = criterion;
        connect(tag, &QPushButton::clicked, this, [this, which] {
            m_cubit.removeFormValue(which);
            // The result is not needed: patients found arrive through `render`, and a failure
            // shows its own dialog. An empty result simply empties the list.
            runDetached([](EmrPatientsCubit* cubit) -> Task<> { co_await cubit->search(); }(&m_cubit),
                        EmrPatientsCubit::kSearchError);
        });
        tagRow->addWidget(tag);
    }
    m_heading->setText(QString::number(state.searchPatients.size()) + QStringLiteral(" Search results"));
    m_model->clear();
    for (const SearchPatient& patient : state.searchPatients) {
        auto* item = new QStandardItem(EmrPatientsCubit::displayName(patient));
        item->setData(uiText(QStringLiteral("cta.emr.dob"),
                             {{QStringLiteral("value"), emrBirthDate(patient.birthDate)}}),
                      kBirthDateRole);
        item->setEditable(false);
        // The check state set next is only data for `PatientRowDelegate`. A click on the mark must
        // not toggle it, as choosing a patient goes through the cubit.
        item->setCheckable(false);
        // Compared by id, since each search delivers new patient objects.
        item->setData(state.patient && state.patient->id == patient.id ? Qt::Checked : Qt::Unchecked,
                      Qt::CheckStateRole);
        m_model->appendRow(item);
    }
    // `uploadFileToEmr` throws without a patient, so the way to the confirmation opens only after
    // one is chosen.
    m_confirm->setEnabled(state.patient.has_value());
}

// Reads the choices from the shared cubit and adds type and tag. The flow starts the upload from
// here and closes while it runs.
EmrUploadConfirmation::EmrUploadConfirmation(Navigator& navigator, EmrPatientsCubit& cubit, QWidget* parent)
    : QWidget(parent)
    , m_navigator(navigator)
    , m_cubit(cubit) {
    setObjectName(kRouteName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_upload = textButton(uiText(QStringLiteral("cta.upload")), true);
    m_progress = new ScreenActionProgressIndicator;
    auto* actions = new QWidget;
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->addWidget(m_progress);
    actionRow->addWidget(m_upload);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 12);
    // The header: the patient (and the type and tag rows) on a box with a divider under it.
    auto* header = new QFrame(body);
    header->setObjectName(QStringLiteral("emrUploadHeader"));
    // The rule names the frame's object name, so the border is drawn on the header alone and the
    // labels inside do not inherit it.
    header->setStyleSheet(QStringLiteral("#emrUploadHeader { border-bottom: 1px solid %1; }")
                              .arg(currentTheme().divider.name(QColor::HexArgb)));
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 12);
    column->addWidget(header);
    m_name = new QLabel(header);
    QFont nameFont = m_name->font();
    nameFont.setBold(true);
    nameFont.setPixelSize(30);
    m_name->setFont(nameFont);
    headerColumn->addWidget(m_name);
    m_dob = new QLabel(header);
    QFont dobFont = m_dob->font();
    dobFont.setPixelSize(18);
    m_dob->setFont(dobFont);
    headerColumn->addWidget(m_dob);
    // Otherwise `m_type` and `m_tag` are not created and nothing on this screen sets them, so by
    // default the uploaded file is named by its milliseconds and extension only.
    if (m_cubit.state().uploadTypeAndTagVisible) {
        headerColumn->addWidget(new QLabel(uiText(QStringLiteral("cta.emr.choose_type")), header));
        m_type = new QPushButton(header);
        m_type->setObjectName(QStringLiteral("uploadType"));
        headerColumn->addWidget(m_type);
        m_tag = oneLineEntry(header, 22);
        m_tag->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_tag->setObjectName(QStringLiteral("uploadTag"));
        m_tag->setPlaceholderText(uiText(QStringLiteral("label.placeholder.emr.upload_tag")));
        // Letters, digits, blank, "_" and "-", ten at most: the tag becomes part of a file name.
        m_tag->setInputFormatter([](const QString& text) {
            // Characters not allowed are skipped and do not count towards the ten: "Scan #12
            // (left)" becomes "Scan 12 le".
            QString kept;
            for (const QChar c : text) {
                const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                                     (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                                     (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                                     c == QLatin1Char(' ') || c == QLatin1Char('_') || c == QLatin1Char('-');
                if (allowed && kept.size() < 10) {
                    kept += c;
                }
            }
            return kept;
        });
        headerColumn->addWidget(m_tag);
        connect(m_tag, &QPlainTextEdit::textChanged, this,
                [this] { m_cubit.setUploadTag(m_tag->toPlainText()); });
        connect(m_type, &QPushButton::clicked, this, [this] {
            ActionSheetSpec spec;
            for (const EmrUploadType type : kEmrUploadTypes) {
                // Text keys:
                // cta.emr.upload_type.{wound,insurance,preAuthorization,image,referral,facesheet,prescription,consent,other}
                spec.rows.append(
                    ActionSheetRow(uiText(QStringLiteral("cta.emr.upload_type.") + toName(type)), int(type)));
            }
            spec.cancel = ActionSheetRow(uiText(QStringLiteral("cta.cancel")), {}, true);
            spec.settings.name = QStringLiteral("EmrUploadTypeSheet");
            runDetached(
                [](QPointer<EmrUploadConfirmation> self, Navigator* nav, ActionSheetSpec sheet) -> Task<> {
                    const QVariant chosen = co_await showActionSheet(*nav, sheet);
                    if (self && chosen.isValid()) {
                        // Turns the row's number back into the type; closing the sheet without a
                        // choice keeps the type set before.
                        self->m_cubit.setUploadType(EmrUploadType(chosen.toInt()));
                    }
                }(this, &m_navigator, spec),
                QStringLiteral("The upload type sheet failed"));
        });
    }
    m_preview = m_cubit.makeFilePreview(m_navigator);
    if (m_preview == nullptr) {
        // A flow given no viewer names the file.
        auto* file = new QLabel;
        // Only the last part of the path is shown, without its folders.
        setOutsideText(file, QFileInfo(m_cubit.state().mediaFile.fileName).fileName());
        file->setAlignment(Qt::AlignCenter);
        file->setFrameShape(QFrame::StyledPanel);
        m_preview = file;
    }
    m_preview->setParent(body);
    column->addWidget(m_preview, 1);
    ScreenScaffold::Options options;
    options.title = uiText(QStringLiteral("label.title.emr.upload_to_emr"));
    options.navigator = &m_navigator;
    options.actions = {actions};
    options.body = body;
    layout->addWidget(new ScreenScaffold(std::move(options), this));
    connect(m_upload, &QPushButton::clicked, this, [this] {
        // The upload runs on after the flow has closed; closing by Upload cancels nothing.
        runDetached(m_cubit.uploadFileToEmr(), QStringLiteral("The EMR upload failed"));
        m_navigator.popUntilRouteName(EmrSearchPatients::kRouteName, true, true);
    });
    m_subscription = m_cubit.listen([this](const EmrPatientsState& state) { render(state); });
    render(m_cubit.state());
}

// Upload gives way to the progress indicator while the status is `request`, so it cannot be
// pressed a second time.
void EmrUploadConfirmation::render(const EmrPatientsState& state) {
    const bool processing = state.status == StateStatus::request;
    m_upload->setVisible(!processing);
    m_progress->setVisible(processing);
    // The patient is optional in the state, so both header lines fall back to empty text.
    setOutsideText(m_name, state.patient ? EmrPatientsCubit::displayName(*state.patient) : QString());
    m_dob->setText(state.patient ? uiText(QStringLiteral("cta.emr.dob"),
                                          {{QStringLiteral("value"), emrBirthDate(state.patient->birthDate)}})
                                 : QString());
    if (m_type) {
        // Without a chosen type the button has no text, and `emrFileName` leaves the type out of
        // the name.
        m_type->setText(state.uploadType
                            ? uiText(QStringLiteral("cta.emr.upload_type.") + toName(*state.uploadType))
                            : QString());
    }
}

} // namespace orvo
