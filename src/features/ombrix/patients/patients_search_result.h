#pragma once

#include "features/ombrix/patients/patients_search_cubit.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>

class QConcatenateTablesProxyModel;
class QLabel;
class QListView;
class QStackedWidget;
class QStandardItemModel;

namespace orvo {

// One row per patient: the name, then the e-mail and the mobile number when present.
class PatientsListModel : public QAbstractListModel {
public:
    enum Role { patientIdRole = Qt::UserRole + 1, lineCountRole };
    using QAbstractListModel::QAbstractListModel;
    void setPatients(const std::vector<VcPatient>& patients);
    const std::vector<VcPatient>& patients() const { return m_patients; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<VcPatient> m_patients;
};

// A patient row drawn as the standard item, sized from its line count: a list of a thousand
// rows lays out every row on each page, and a text layout per row made that a visible stall.
class PatientRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The lines at the start, an outlined "Select" at the end; the whole row selects.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Where the row's "Select" button is drawn.
    static QRect selectRect(const QRect& row);
    // The rows under the patients: the further page loading, and the create-new row.
    enum FooterKind { loadingRow = 1, createNewRow = 2 };
    static constexpr int footerKindRole = Qt::UserRole + 10;
    // Where the create-new row's text button is drawn, after its text.
    static QRect createNewRect(const QRect& row, const QFontMetrics& metrics);
};

// The paged result list of a patient search: the found count of the search, then one list of the
// patients, a row while a further page loads, and the create-new row last, so that row is met at
// the end of the scroll. The next page is asked for when less than 200 pixels remain below the
// visible part.
class PatientsSearchResult : public QWidget {
public:
    PatientsSearchResult(PatientsSearchCubit& cubit, std::function<void(const VcPatient&)> onPatient,
                         std::function<void()> onCreateNew, QWidget* parent = nullptr);

    QListView* listView() const { return m_list; }
    QLabel* heading() const { return m_heading; }
    // The patients alone; the list's own model adds the rows under them.
    PatientsListModel* model() const { return m_model; }
    // The create-new text button in the list's viewport (empty while its row is scrolled away).
    QRect createNewRect() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render(const PatientsSearchState& state);
    void maybeLoadMore();

    PatientsSearchCubit& m_cubit;
    std::function<void(const VcPatient&)> m_onPatient;
    std::function<void()> m_onCreateNew;
    QStackedWidget* m_pages = nullptr;
    QLabel* m_heading = nullptr;
    QListView* m_list = nullptr;
    PatientsListModel* m_model = nullptr;
    QStandardItemModel* m_footer = nullptr;
    QConcatenateTablesProxyModel* m_rows = nullptr;
    StateStatus m_lastStatus = StateStatus::initial;
    bool m_loadingMoreFlag = false;
    Subscription m_subscription;

public:
    ~PatientsSearchResult() override;
};

QString patientDisplayName(const VcPatient& patient);

} // namespace orvo
