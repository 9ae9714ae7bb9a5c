#pragma once

#include "features/ombrix/patients/create_patient_cubit.h"
#include "features/ombrix/patients/ombrix_start_context.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QAbstractButton;

namespace orvo {

class OrvoTextField;

class LabeledSwitcher;

// The dialling codes the mobile-number field offers, the first being the default.
struct PhoneCountry {
    const char* name;
    const char* dialCode;
};
const std::vector<PhoneCountry>& phoneCountries();

// The create-patient form: the name, the mobile number with its country, the e-mail address
// and the private switch; Create is enabled while the form is valid. A created patient goes
// on to `onCreated` (the start screen in this route's place).
class CreatePatientScreen : public QWidget {
public:
    static inline const QString kRouteName = QStringLiteral("CreatePatient");

    CreatePatientScreen(OmbrixStartContext context, quint32 chatWidgetId,
                        std::function<void(const VcPatient&)> onCreated, QWidget* parent = nullptr);
    ~CreatePatientScreen() override;

    CreatePatientCubit& cubit() { return *m_cubit; }
    OrvoTextField* nameField() const { return m_name; }
    QComboBox* countryBox() const { return m_country; }
    OrvoTextField* mobileField() const { return m_mobile; }
    OrvoTextField* emailField() const { return m_email; }
    QLabel* nameError() const { return m_nameError; }
    QLabel* mobileError() const { return m_mobileError; }
    QLabel* emailError() const { return m_emailError; }
    LabeledSwitcher* privateSwitch() const { return m_private; }
    QAbstractButton* createButton() const { return m_create; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void render(const CreatePatientState& state);
    void fitCreateButton();
    void reportMobile();
    void handleCreatePressed();

    OmbrixStartContext m_context;
    std::unique_ptr<CreatePatientCubit> m_cubit;
    std::function<void(const VcPatient&)> m_onCreated;
    OrvoTextField* m_name = nullptr;
    QComboBox* m_country = nullptr;
    OrvoTextField* m_mobile = nullptr;
    OrvoTextField* m_email = nullptr;
    QLabel* m_nameError = nullptr;
    QLabel* m_mobileError = nullptr;
    QLabel* m_emailError = nullptr;
    LabeledSwitcher* m_private = nullptr;
    QAbstractButton* m_create = nullptr;
    QLabel* m_processing = nullptr;
    QPointer<QWidget> m_window; // whose resizes the create button follows
    CreatePatientState m_previous;
    bool m_busy = false;
    Subscription m_subscription;
};

} // namespace orvo
