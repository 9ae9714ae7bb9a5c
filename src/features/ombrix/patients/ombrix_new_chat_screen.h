#pragma once

#include "features/ombrix/patients/ombrix_start_context.h"
#include "features/ombrix/patients/patients_search_cubit.h"
#include "ui/navigation/navigator.h"

#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace orvo {

class ClampedLabel;
class DropdownLikeButton;
class OrvoTextField;

class PatientsSearchResult;
class SearchToolbar;

// The optional criteria of a patient search, in the order the criteria sheet offers them.
enum class OmbrixSearchCriteria { firstName, mrn, dob, zipcode, mobile, email };
QString toName(OmbrixSearchCriteria criterion);

// What the criteria form saved; a value saved for a criterion removed later stays.
struct OmbrixSearchFormSaver {
    std::optional<QString> lastName;
    std::map<OmbrixSearchCriteria, QString> values;
};

// The settings row of a patient search: the EMR database choice (while the feature is on)
// and the switch for the agent's own patients.
class PatientsSearchSettingsRow : public QWidget {
public:
    PatientsSearchSettingsRow(PatientsSearchCubit& cubit, const OmbrixStartContext& context, bool searchAgain,
                              QWidget* parent = nullptr);
    DropdownLikeButton* databaseButton() const { return m_database; }
    ClampedLabel* databaseLabel() const { return m_databaseLabel; }
    QCheckBox* myPatients() const { return m_myPatients; }

private:
    void render(const PatientsSearchState& state);

    PatientsSearchCubit& m_cubit;
    DropdownLikeButton* m_database = nullptr;
    ClampedLabel* m_databaseLabel = nullptr;
    QCheckBox* m_myPatients = nullptr;
    Subscription m_subscription;
};

// The new-conversation screen of the selected chat widget: in the list form a search field
// over the paged patients, in the criteria form (EMR integration) the last name and further
// criteria and a Search action that opens the criteria results.
class OmbrixNewChatScreen : public QWidget {
public:
    static constexpr RouteName kBirthDatePickerRoute{"OmbrixBirthDatePicker"};
    static constexpr RouteName kDeleteCriterionRoute{"DeleteCriterionDialog"};
    static inline const QString kRouteName = QStringLiteral("OmbrixNewChatScreen");

    OmbrixNewChatScreen(OmbrixStartContext context, quint32 chatWidgetId, bool emrMode,
                        QWidget* parent = nullptr);
    ~OmbrixNewChatScreen() override;

    PatientsSearchCubit& cubit() { return *m_cubit; }
    SearchToolbar* searchToolbar() const { return m_toolbar; }
    PatientsSearchResult* results() const { return m_results; }
    OrvoTextField* lastNameField() const { return m_lastName; }
    QLabel* lastNameError() const { return m_lastNameError; }
    QPushButton* searchAction() const { return m_search; }
    PatientsSearchSettingsRow* settingsRow() const { return m_settingsRow; }
    QPushButton* moreFiltersButton() const { return m_moreFilters; }
    OrvoTextField* criterionField(OmbrixSearchCriteria criterion) const;
    const std::vector<OmbrixSearchCriteria>& criteria() const { return m_criteria; }
    const OmbrixSearchFormSaver& saver() const { return m_saver; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildListForm();
    QWidget* buildCriteriaForm();
    void addCriterion(OmbrixSearchCriteria criterion);
    void removeCriterion(OmbrixSearchCriteria criterion);
    void rebuildCriteria();
    void handlePatientPressed(const VcPatient& patient);
    void handleCreateNewPressed();
    void handleMoreFiltersPressed();
    void handleSearchPressed();
    void handleBirthDate();

    OmbrixStartContext m_context;
    std::unique_ptr<PatientsSearchCubit> m_cubit;
    SearchToolbar* m_toolbar = nullptr;
    PatientsSearchResult* m_results = nullptr;
    OrvoTextField* m_lastName = nullptr;
    QLabel* m_lastNameError = nullptr;
    QPushButton* m_search = nullptr;
    PatientsSearchSettingsRow* m_settingsRow = nullptr;
    QPushButton* m_moreFilters = nullptr;
    QVBoxLayout* m_criteriaRows = nullptr;
    std::vector<OmbrixSearchCriteria> m_criteria;
    std::map<OmbrixSearchCriteria, QWidget*> m_rows;
    OmbrixSearchFormSaver m_saver;
    Subscription m_subscription;
};

// The results of a criteria search: the criteria as chips over the shared result list.
class OmbrixCriteriaSearchScreen : public QWidget {
public:
    static inline const QString kRouteName = QStringLiteral("OmbrixPatientsScreen");

    OmbrixCriteriaSearchScreen(PatientsSearchCubit& cubit, const OmbrixStartContext& context,
                               const OmbrixSearchFormSaver& saver,
                               std::function<void(const VcPatient&)> onPatient,
                               std::function<void()> onCreateNew, QWidget* parent = nullptr);
    // One chip per filled criterion, the last name first.
    const std::vector<QLabel*>& chips() const { return m_chips; }
    PatientsSearchResult* results() const { return m_results; }

private:
    void render(const PatientsSearchState& state);

    PatientsSearchCubit& m_cubit;
    QStackedWidget* m_pages = nullptr;
    std::vector<QLabel*> m_chips;
    PatientsSearchResult* m_results = nullptr;
    Subscription m_subscription;
};

} // namespace orvo
