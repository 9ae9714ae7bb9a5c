#pragma once

#include "features/visit_path/emr/emr_patients_cubit.h"
#include "ui/navigation/navigator.h"

#include <QWidget>

#include <map>
#include <memory>
#include <optional>

class QLabel;
class QListView;
class QPushButton;
class QStandardItemModel;
class QVBoxLayout;

namespace orvo {

class OrvoTextField;

class Navigator;
class SlidingSwitch;

// The EMR patient search: the cloud-store target, the my-patients switch and the criteria
// form; Search opens the results. Owns the flow's holder for as long as its route lives.
class EmrSearchPatients : public QWidget {
public:
    static constexpr RouteName kBirthDatePickerRoute{"EmrBirthDatePicker"};
    static inline const QString kRouteName = QStringLiteral("EmrPatientSearch");

    EmrSearchPatients(Navigator& navigator, std::unique_ptr<EmrPatientsCubit> cubit,
                      QWidget* parent = nullptr);
    ~EmrSearchPatients() override;

    // Pushes the search for the holder's file and waits: true once an upload has started, false after
    // Cancel, nothing after a back action.
    static Task<std::optional<bool>> open(Navigator& navigator, std::unique_ptr<EmrPatientsCubit> cubit);

    EmrPatientsCubit& cubit() { return *m_cubit; }
    QPushButton* searchAction() const { return m_search; }
    QWidget* cancelAction() const { return m_cancel; }
    QPushButton* targetButton() const { return m_target; }
    SlidingSwitch* myPatients() const { return m_myPatients; }
    QLabel* myPatientsLabel() const { return m_myPatientsLabel; }
    QPushButton* moreFilters() const { return m_moreFilters; }
    OrvoTextField* field(SearchPatientsCriteria criterion) const;
    QLabel* fieldError(SearchPatientsCriteria criterion) const;

private:
    struct Row {
        QWidget* widget = nullptr;
        OrvoTextField* field = nullptr;
        QLabel* error = nullptr;
    };
    void render(const EmrPatientsState& state);
    void syncRows(const EmrPatientsState& state);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void handleBirthDate();
    bool validate();
    bool validateRow(SearchPatientsCriteria criterion, Row& row);
    void handleSearch();
    void handleTarget();
    void handleMoreFilters();
    void focusAfter(SearchPatientsCriteria criterion);

    Navigator& m_navigator;
    std::unique_ptr<EmrPatientsCubit> m_cubit;
    QPushButton* m_search = nullptr;
    QWidget* m_progress = nullptr;
    QWidget* m_cancel = nullptr;
    QPushButton* m_target = nullptr;
    SlidingSwitch* m_myPatients = nullptr;
    QLabel* m_myPatientsLabel = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QPushButton* m_moreFilters = nullptr;
    std::map<SearchPatientsCriteria, Row> m_fields;
    Subscription m_subscription;
};

// The found patients under the criteria as removable tags; Confirm goes on to the upload.
class EmrSearchResults : public QWidget {
public:
    static inline const QString kRouteName = QStringLiteral("EmrSearchResults");

    EmrSearchResults(Navigator& navigator, EmrPatientsCubit& cubit, QWidget* parent = nullptr);

    QPushButton* confirmAction() const { return m_confirm; }
    QListView* list() const { return m_list; }
    QLabel* heading() const { return m_heading; }
    QWidget* tags() const { return m_tags; }

private:
    void render(const EmrPatientsState& state);

    Navigator& m_navigator;
    EmrPatientsCubit& m_cubit;
    QPushButton* m_confirm = nullptr;
    QWidget* m_tags = nullptr;
    QLabel* m_heading = nullptr;
    QListView* m_list = nullptr;
    QStandardItemModel* m_model = nullptr;
    Subscription m_subscription;
};

// The chosen patient over the file, the upload type and tag when offered, and Upload, which
// starts the upload and closes the whole flow.
class EmrUploadConfirmation : public QWidget {
public:
    static inline const QString kRouteName = QStringLiteral("EmrUploadConfirmation");

    EmrUploadConfirmation(Navigator& navigator, EmrPatientsCubit& cubit, QWidget* parent = nullptr);

    QPushButton* uploadAction() const { return m_upload; }
    QPushButton* typeButton() const { return m_type; }
    OrvoTextField* tagField() const { return m_tag; }
    QLabel* patientName() const { return m_name; }
    QWidget* preview() const { return m_preview; }

private:
    void render(const EmrPatientsState& state);

    Navigator& m_navigator;
    EmrPatientsCubit& m_cubit;
    QPushButton* m_upload = nullptr;
    QWidget* m_progress = nullptr;
    QLabel* m_name = nullptr;
    QWidget* m_preview = nullptr;
    QLabel* m_dob = nullptr;
    QPushButton* m_type = nullptr;
    OrvoTextField* m_tag = nullptr;
    Subscription m_subscription;
};

// "MM/dd/yyyy" of a birth date as the EMR gives it (a year or a year and month stay as they are).
QString emrBirthDate(const QString& birthDate);

} // namespace orvo
