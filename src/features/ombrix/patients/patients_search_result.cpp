/*
 * Shows a patient search as a stack of pages and keeps the result list in step with the cubit. A
 * state goes through render, which picks the page, hands the records to the patient model and adds
 * or removes the loading row; a concatenating proxy joins patient rows and footer rows into one
 * list. The delegate paints its buttons instead of using widgets, so mouse releases on the
 * viewport are tested against the same rectangles that painting uses. Scroll bar changes ask the
 * cubit for a further page, whose records come back through render.
 */
#include "features/ombrix/patients/patients_search_result.h"

#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "foundation/utils/string_utils.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/placeholders.h"

#include <QConcatenateTablesProxyModel>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {
namespace {

// In pixels left below the visible part. With a scroll maximum of 1000, a value of 801 leaves 199
// and asks for the next page, while 800 leaves 200 and does not.
constexpr int kLoadMoreDistance = 200;

// An unset protobuf string reads as empty, so an empty value is turned into a missing name part
// instead of being passed on as text.
std::optional<QString> text(const std::string& value) {
    return value.empty() ? std::nullopt : std::optional(QString::fromStdString(value));
}

} // namespace

QString patientDisplayName(const VcPatient& patient) {
    return StringUtils::combineFirstAndLastName(text(patient.first_name()), text(patient.last_name()),
                                                uiText(QStringLiteral("label.unknown_name")));
}

namespace {
// Whether a row would show the same; a few string compares instead of serializing each record.
bool samePaintedRow(const VcPatient& a, const VcPatient& b) {
    return a.id() == b.id() && a.first_name() == b.first_name() && a.last_name() == b.last_name() &&
           a.has_email() == b.has_email() && a.email() == b.email() &&
           a.has_mobile_number() == b.has_mobile_number() && a.mobile_number() == b.mobile_number();
}
} // namespace

// Compares the new list with the shown one from the front and picks the smallest change for the
// view: an insert, a silent replacement or a reset. With 20 rows shown and 40 records given whose
// first 20 look the same, prefix stops at 20 and rows 20 to 39 are inserted. A shorter list or a
// changed row ends in the reset.
void PatientsListModel::setPatients(const std::vector<VcPatient>& patients) {
    const std::size_t shown = m_patients.size();
    std::size_t prefix = 0;
    while (prefix < shown && prefix < patients.size() &&
           samePaintedRow(patients[prefix], m_patients[prefix])) {
        ++prefix;
    }
    // An empty model takes this path too: shown and prefix are both 0, so the first page arrives
    // as an insert of rows 0 to n - 1.
    if (prefix == shown && patients.size() > shown) {
        // A further page: only its rows are copied and told to the view, so the rows above,
        // their layout and the scroll position stay.
        beginInsertRows({}, int(shown), int(patients.size()) - 1);
        m_patients.insert(m_patients.end(), patients.begin() + std::ptrdiff_t(shown), patients.end());
        endInsertRows();
        return;
    }
    if (prefix == shown && patients.size() == shown) {
        // render passes the whole list on each state, also when just the status or the pagination
        // changed, so an unchanged list is not copied again.
        if (!sameRecords(patients, m_patients)) {
            m_patients = patients; // only unshown fields differ: no repaint
        }
        return;
    }
    // Reached when a painted row differs or the list became shorter, including an empty list after
    // a filled one. The view drops its layout here, which the paths above avoid.
    beginResetModel();
    m_patients = patients;
    endResetModel();
}

// A valid parent asks for the children of a row. A flat list has none, and returning the patient
// count there would describe a tree.
int PatientsListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_patients.size());
}

QVariant PatientsListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_patients.size())) {
        return {};
    }
    const VcPatient& patient = m_patients[std::size_t(index.row())];
    // The lines added here must stay the ones counted under lineCountRole: sizeHint reserves
    // height from that count without looking at the text.
    if (role == Qt::DisplayRole) {
        QStringList lines{patientDisplayName(patient)};
        if (patient.has_email()) {
            lines << QString::fromStdString(patient.email());
        }
        if (patient.has_mobile_number()) {
            lines << QString::fromStdString(patient.mobile_number());
        }
        return lines.join(QLatin1Char('\n'));
    }
    if (role == patientIdRole) {
        return patient.id();
    }
    // The name takes one line even when it is the unknown-name text. A patient with an e-mail and
    // a mobile number gives 1 + 1 + 1 = 3.
    if (role == lineCountRole) {
        return 1 + int(patient.has_email()) + int(patient.has_mobile_number());
    }
    return {};
}

// Both paint and the mouse handling call this, so the drawn and the pressed area agree as long as
// both pass the row's rectangle. For a row at (0, 0) of 400 by 56 pixels, right() is 399 and the
// centre is at y 27, so the button starts at x 399 - 16 - 114 = 269 and y 27 - 22 = 5.
QRect PatientRowDelegate::selectRect(const QRect& row) {
    constexpr int kWidth = 114;
    constexpr int kHeight = 44;
    return QRect(row.right() - 16 - kWidth, row.center().y() - kHeight / 2, kWidth, kHeight);
}

// The position depends on the translated text's width, so the metrics must belong to the font the
// row is painted with. In a row starting at x 0, a question 120 pixels wide puts the button at 16
// + 120 + 4 = 140, and a label of 70 pixels makes it 70 + 24 = 94 wide.
QRect PatientRowDelegate::createNewRect(const QRect& row, const QFontMetrics& metrics) {
    constexpr int kPadding = 12;
    constexpr int kHeight = 36;
    const int left =
        row.left() + 16 + metrics.horizontalAdvance(uiText(QStringLiteral("ombrix.cant_find_patient"))) + 4;
    return QRect(left, row.center().y() - kHeight / 2,
                 metrics.horizontalAdvance(uiText(QStringLiteral("ombrix.create_new"))) + 2 * kPadding,
                 kHeight);
}

void PatientRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    // The patient model has no answer for this role, and the invalid variant reads as 0. That is
    // how a patient row is told from a footer row, whose kinds start at 1.
    const int footer = index.data(footerKindRole).toInt();
    if (footer != 0) {
        const auto& scheme = AppTheme::instance().current().scheme;
        // The view uses one painter for its rows, so font, pen and brush are put back before
        // returning.
        painter->save();
        painter->setFont(option.font);
        painter->setPen(scheme.onSurface);
        if (footer == loadingRow) {
            painter->drawText(option.rect, Qt::AlignCenter, uiText(QStringLiteral("label.loading")));
        } else {
            const QRect button = createNewRect(option.rect, option.fontMetrics);
            painter->drawText(QRect(option.rect.left() + 16, option.rect.top(),
                                    button.left() - option.rect.left() - 16, option.rect.height()),
                              Qt::AlignVCenter | Qt::AlignLeft,
                              uiText(QStringLiteral("ombrix.cant_find_patient")));
            painter->setPen(scheme.primary);
            painter->drawText(button, Qt::AlignCenter, uiText(QStringLiteral("ombrix.create_new")));
        }
        painter->restore();
        return;
    }
    // The text keeps to 70 % of the row, clear of the button.
    QStyleOptionViewItem text = option;
    const QRect button = selectRect(option.rect);
    text.rect.setLeft(option.rect.left() + 16);
    // The nearer limit wins. In a row 400 wide starting at 0, 70 % is 280 but the button starts at
    // 269, so the text ends at 261. In a row 1000 wide the button allows 861 and the 70 % limit of
    // 700 applies.
    text.rect.setRight(std::min(option.rect.left() + option.rect.width() * 7 / 10, button.left() - 8));
    QStyledItemDelegate::paint(painter, text, index);
    const auto& scheme = AppTheme::instance().current().scheme;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    // A one-pixel pen is centred on its path, so the path is moved in by half a pixel to keep the
    // outline inside the button and on whole pixels.
    pill.addRoundedRect(QRectF(button).adjusted(0.5, 0.5, -0.5, -0.5), button.height() / 2.0,
                        button.height() / 2.0);
    painter->setPen(QPen(scheme.primary, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(pill);
    painter->setPen(scheme.primary);
    painter->drawText(button, Qt::AlignCenter, uiText(QStringLiteral("ombrix.select")));
    // A thin divider separates the rows.
    const auto& theme = AppTheme::instance().current();
    painter->setPen(QPen(theme.divider, theme.dividerThickness));
    painter->drawLine(QPointF(option.rect.left() + 16, option.rect.bottom() + 0.5),
                      QPointF(option.rect.right(), option.rect.bottom() + 0.5));
    painter->restore();
}

QSize PatientRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Long lines are elided, never wrapped, so the height follows from the line count alone, and
    // never less than the button's.
    constexpr int kVerticalPadding = 16;
    constexpr int kButtonRow = 56;
    if (index.data(footerKindRole).toInt() != 0) {
        return QSize(option.rect.width(), kButtonRow);
    }
    // With a line spacing of 17, three lines need 51 + 16 = 67 pixels. One line would need 33 and
    // gets the 56 of the button row.
    const int lines = std::max(1, index.data(PatientsListModel::lineCountRole).toInt());
    return QSize(option.rect.width(),
                 std::max(kButtonRow, lines * option.fontMetrics.lineSpacing() + kVerticalPadding));
}

PatientsSearchResult::PatientsSearchResult(PatientsSearchCubit& cubit,
                                           std::function<void(const VcPatient&)> onPatient,
                                           std::function<void()> onCreateNew, QWidget* parent)
    : QWidget(parent)
    , m_cubit(cubit)
    , m_onPatient(std::move(onPatient))
    , m_onCreateNew(std::move(onCreateNew)) {
    setObjectName(QStringLiteral("PatientsSearchResult"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);
    // The pages must be added in this order because render selects them by number: 0 nothing, 1
    // loading, 2 error, 3 results.
    m_pages->addWidget(new QWidget(m_pages)); // initial: nothing
    auto* progress = new QLabel(uiText(QStringLiteral("label.loading")), m_pages);
    progress->setAlignment(Qt::AlignCenter);
    m_pages->addWidget(progress);
    m_pages->addWidget(new ErrorPlaceholder(std::nullopt, std::nullopt, {}, m_pages));
    auto* results = new QWidget(m_pages);
    auto* column = new QVBoxLayout(results);
    column->setContentsMargins(0, 0, 0, 0);
    m_heading = new QLabel(results);
    m_heading->setContentsMargins(16, 8, 16, 8);
    QFont headingFont = m_heading->font();
    headingFont.setBold(true);
    m_heading->setFont(headingFont);
    column->addWidget(m_heading);
    m_list = new QListView(results);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSpacing(4);
    // The further page is asked for 200 pixels before the end: the scroll bar must count pixels,
    // not rows, or every scrollable page would ask for the next at once.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setItemDelegate(new PatientRowDelegate(m_list));
    m_model = new PatientsListModel(m_list);
    // One column, like the patient model: the concatenating proxy offers no more columns than its
    // narrowest source has.
    m_footer = new QStandardItemModel(0, 1, m_list);
    auto* createRow = new QStandardItem(uiText(QStringLiteral("ombrix.cant_find_patient")));
    // This row stays for the widget's lifetime, so the footer holds one row, or two while a page
    // loads. render relies on that count.
    createRow->setData(PatientRowDelegate::createNewRow, PatientRowDelegate::footerKindRole);
    createRow->setEditable(false);
    m_footer->appendRow(createRow);
    m_rows = new QConcatenateTablesProxyModel(m_list);
    // Source order is row order. With the patients first, a proxy row below the patient count is
    // also the index into the patient vector, which eventFilter uses directly.
    m_rows->addSourceModel(m_model);
    m_rows->addSourceModel(m_footer);
    m_list->setModel(m_rows);
    column->addWidget(m_list, 1);
    m_pages->addWidget(results);
    // Only the row's drawn "Select" button chooses the patient; rows are not selectable.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // Mouse events of an item view arrive at its viewport, not at the view itself.
    m_list->viewport()->installEventFilter(this);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { maybeLoadMore(); });
    // Added rows or a resize can bring the end closer without moving the scroll value, so the
    // range is watched as well.
    connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { maybeLoadMore(); });
    const auto applyTheme = [this] {
        QPalette palette = m_list->palette();
        palette.setColor(QPalette::Base, AppTheme::instance().current().scaffoldBackground);
        m_list->setPalette(palette);
    };
    applyTheme();
    connect(&AppTheme::instance(), &AppTheme::changed, this, applyTheme);
    // render touches the pages, the heading and both models, so listening starts after all of them
    // exist. The state already present is drawn by the direct call.
    m_subscription = m_cubit.listen([this](const PatientsSearchState& state) { render(state); });
    render(m_cubit.state());
}

PatientsSearchResult::~PatientsSearchResult() = default;

// Handles releases on the two painted buttons and consumes them; a release elsewhere in a row goes
// on to the base class. Positions and row rectangles are both in viewport coordinates.
bool PatientsSearchResult::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        const QModelIndex index = m_list->indexAt(at);
        if (mouse->button() == Qt::LeftButton && index.isValid() &&
            index.data(PatientRowDelegate::footerKindRole).toInt() == PatientRowDelegate::createNewRow &&
            createNewRect().contains(at)) {
            m_onCreateNew();
            return true;
        }
        if (mouse->button() == Qt::LeftButton && index.isValid() &&
            index.row() < int(m_model->patients().size()) &&
            PatientRowDelegate::selectRect(m_list->visualRect(index)).contains(at)) {
            // The callback receives a reference to the model's own record, which holds just until
            // setPatients changes the vector.
            m_onPatient(m_model->patients()[std::size_t(index.row())]);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PatientsSearchResult::render(const PatientsSearchState& state) {
    switch (state.status) {
    case StateStatus::initial:
        m_pages->setCurrentIndex(0);
        break;
    case StateStatus::request:
        m_pages->setCurrentIndex(1);
        break;
    case StateStatus::failure:
        m_pages->setCurrentIndex(2);
        break;
    case StateStatus::success:
        m_pages->setCurrentIndex(3);
        break;
    }
    // The heading keeps the total reported with the first page of the search.
    if (m_lastStatus == StateStatus::request && state.status == StateStatus::success) {
        // m_lastStatus still holds the previous status here, which is why it is updated after this
        // test. States of later pages go from success to success and leave the heading alone.
        m_heading->setText(Translations::instance()->plural(QStringLiteral("ombrix.search_results.found"),
                                                            state.pagination.itemsAmount));
    }
    m_lastStatus = state.status;
    m_model->setPatients(state.searchResult);
    const bool loadingShown = m_footer->rowCount() == 2;
    if (state.pagination.isLoadingMore && !loadingShown) {
        auto* loading = new QStandardItem(uiText(QStringLiteral("label.loading")));
        loading->setData(PatientRowDelegate::loadingRow, PatientRowDelegate::footerKindRole);
        loading->setEditable(false);
        // Inserted at 0 so that it sits between the patients and the create-new row; the removal
        // below counts on the same place.
        m_footer->insertRow(0, loading);
    } else if (!state.pagination.isLoadingMore && loadingShown) {
        m_footer->removeRow(0);
    }
}

// The create-new row is the last one of the joined model. The visibility test gives an empty
// rectangle, which contains no point, so a row scrolled away cannot be hit.
QRect PatientsSearchResult::createNewRect() const {
    const QModelIndex last = m_rows->index(m_rows->rowCount() - 1, 0);
    const QRect row = m_list->visualRect(last);
    if (!row.intersects(m_list->viewport()->rect())) {
        return {};
    }
    return PatientRowDelegate::createNewRect(row, m_list->fontMetrics());
}

void PatientsSearchResult::maybeLoadMore() {
    const QScrollBar* bar = m_list->verticalScrollBar();
    // A maximum of 0 means that the rows fit the view and nothing can be scrolled. The flag stops
    // the many signals of one scroll movement from starting a request each.
    if (bar->maximum() <= 0 || bar->maximum() - bar->value() >= kLoadMoreDistance || m_loadingMoreFlag ||
        m_cubit.state().status != StateStatus::success) {
        return;
    }
    m_loadingMoreFlag = true;
    // The pointer is a parameter, not a capture: a parameter is kept in the coroutine's frame,
    // while the lambda object is gone once this statement ends. It turns null if the widget is
    // deleted during the load, and the flag is then left alone.
    runDetached(
        [](QPointer<PatientsSearchResult> self) -> Task<> {
            co_await self->m_cubit.loadMore();
            if (self) {
                self->m_loadingMoreFlag = false;
            }
        }(this),
        PatientsSearchCubit::kSearchError);
}

} // namespace orvo
