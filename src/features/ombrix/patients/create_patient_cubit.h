#pragma once

#include "domain/values/small_values.h"
#include "features/ombrix/ombrix_auth_cubit.h"
#include "features/ombrix/patients/patients_search_cubit.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

struct CreatePatientState {
    InputFieldValue<QString> nameField;
    InputFieldValue<QString> emailField;
    InputFieldValue<QString> mobileField;
    bool isPrivate = false;

    // A name of two words and a valid e-mail or mobile number; a contact field that holds a
    // rejected value blocks creation even beside a valid one, so no malformed value is sent.
    bool isValid() const;
    bool operator==(const CreatePatientState&) const = default;
};

// The create-patient form: validates the name and the two contact fields as they are typed
// and creates the patient in the chat widget selected when the form opened.
class CreatePatientCubit : public Cubit<CreatePatientState> {
public:
    static inline const QString kCreateError = QStringLiteral("Create patient error.");

    CreatePatientCubit(OmbrixAuthCubit& auth, quint32 chatWidgetId);
    ~CreatePatientCubit() override;

    void setName(const QString& text);
    void setEmail(const QString& text);
    void setMobile(const QString& text);
    void changeIsPrivate(bool value);
    // Nothing while the form is not valid, or when the reply carries no patient. A failure is
    // logged and thrown on.
    Task<std::optional<VcPatient>> create();

    // The re-validation of the contact pair between two states: true when one contact just
    // became valid while neither was, or a contact changed and neither is valid now.
    static bool contactsNeedRevalidation(const CreatePatientState& previous, const CreatePatientState& next);
    // Re-runs both contact setters with their current values.
    void revalidateContacts();

private:
    void setField(const QString& text, const std::function<bool(const QString&)>& isValid,
                  const std::function<CreatePatientState(InputFieldValue<QString>)>& apply, bool require);

    OmbrixAuthCubit& m_auth;
    quint32 m_chatWidgetId;
};

} // namespace orvo
