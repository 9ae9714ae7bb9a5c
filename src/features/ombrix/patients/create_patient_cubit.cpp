/*
 * Turns the text typed into the create-patient form into validated state and sends that state as a
 * single creation request. The name, e-mail and mobile setters share setField, which pairs the
 * text with its error and emits a changed copy of the state. The two contact fields depend on each
 * other: an empty one is an error only while the other is not valid, so editing one can leave the
 * other's error out of date. A listener therefore compares successive states with
 * contactsNeedRevalidation and calls revalidateContacts when it answers true.
 */
#include "features/ombrix/patients/create_patient_cubit.h"

#include "foundation/log/app_log.h"
#include "foundation/utils/regexp_utils.h"
#include "vcclient/virtual_conversations_api.h"

namespace orvo {
namespace {

// A contact that is merely missing passes. Beside a valid mobile number an empty e-mail does not
// block creation, but a half-typed "ann@" does.
bool contactAcceptable(const InputFieldValue<QString>& field) {
    return field.error != InputFieldError::notValid;
}

} // namespace

bool CreatePatientState::isValid() const {
    return nameField.isValid() && (emailField.isValid() || mobileField.isValid()) &&
           contactAcceptable(emailField) && contactAcceptable(mobileField);
}

CreatePatientCubit::CreatePatientCubit(OmbrixAuthCubit& auth, quint32 chatWidgetId)
    : Cubit<CreatePatientState>(CreatePatientState{})
    , m_auth(auth)
    , m_chatWidgetId(chatWidgetId) {}

CreatePatientCubit::~CreatePatientCubit() = default;

// Rejected text is stored together with its error, so revalidateContacts can run the same text
// again. Empty text leaves the value unset, and create then omits that contact from the request.
void CreatePatientCubit::setField(const QString& text, const std::function<bool(const QString&)>& isValid,
                                  const std::function<CreatePatientState(InputFieldValue<QString>)>& apply,
                                  bool require) {
    InputFieldValue<QString> field;
    if (!text.isEmpty()) {
        field.value = text;
        if (!isValid(text)) {
            field.error = InputFieldError::notValid;
        }
    } else if (require) {
        field.error = InputFieldError::required;
    }
    emit(apply(std::move(field)));
}

void CreatePatientCubit::setName(const QString& text) {
    setField(
        text, [](const QString& value) { return atLeastTwoWordsRegExp().hasMatch(value); },
        [this](InputFieldValue<QString> field) {
            CreatePatientState next = state();
            next.nameField = std::move(field);
            return next;
        },
        true);
}

// Whether an empty e-mail is an error depends on the mobile field at the moment of the call, and
// setMobile mirrors this.
void CreatePatientCubit::setEmail(const QString& text) {
    setField(
        text, [](const QString& value) { return emailAddressRegex().hasMatch(value); },
        [this](InputFieldValue<QString> field) {
            CreatePatientState next = state();
            next.emailField = std::move(field);
            return next;
        },
        !state().mobileField.isValid());
}

void CreatePatientCubit::setMobile(const QString& text) {
    setField(
        text, [](const QString& value) { return phoneStrictRegExp().hasMatch(value); },
        [this](InputFieldValue<QString> field) {
            CreatePatientState next = state();
            next.mobileField = std::move(field);
            return next;
        },
        !state().emailField.isValid());
}

void CreatePatientCubit::changeIsPrivate(bool value) {
    CreatePatientState next = state();
    next.isPrivate = value;
    emit(std::move(next));
}

// Typing "a" into the e-mail of an empty form changes a value while neither contact is valid, so
// the mobile field has to gain its required error. Completing the address makes a first contact
// valid, and that error has to go again. A revalidation keeps both texts, so the states it emits
// do not ask for another one.
bool CreatePatientCubit::contactsNeedRevalidation(const CreatePatientState& previous,
                                                  const CreatePatientState& next) {
    const bool noneBefore = !previous.mobileField.isValid() && !previous.emailField.isValid();
    const bool noneNow = !next.mobileField.isValid() && !next.emailField.isValid();
    const bool changed = previous.mobileField.value != next.mobileField.value ||
                         previous.emailField.value != next.emailField.value;
    return (noneBefore && (next.mobileField.isValid() || next.emailField.isValid())) || (changed && noneNow);
}

void CreatePatientCubit::revalidateContacts() {
    setMobile(state().mobileField.value.value_or(QString()));
    setEmail(state().emailField.value.value_or(QString()));
}

Task<std::optional<VcPatient>> CreatePatientCubit::create() {
    if (!state().isValid()) {
        co_return std::nullopt;
    }
    try {
        const CreatePatientState form = state();
        const QStringList parts = form.nameField.value->split(QLatin1Char(' '));
        ::orvo_protobuf::apps::vc::request::patient::Create request;
        request.set_chat_widget_id(m_chatWidgetId);
        auto* data = request.mutable_data();
        // The first part becomes the first name and the rest the last name: "Mary Ann Smith" is
        // sent as "Mary" and "Ann Smith".
        data->set_first_name(parts.first().toStdString());
        data->set_last_name(parts.mid(1).join(QLatin1Char(' ')).toStdString());
        if (form.emailField.value) {
            data->set_email(form.emailField.value->toStdString());
        }
        if (form.mobileField.value) {
            data->set_mobile_number(form.mobileField.value->toStdString());
        }
        data->set_is_private(form.isPrivate);
        const auto reply = co_await m_auth.agentChats().virtualConversationsApi().createPatient(request);
        if (reply.has_data()) {
            co_return reply.data();
        }
        co_return std::nullopt;
    } catch (const std::exception& error) {
        AppLog::warn(kCreateError, error);
        // Thrown on so that the caller can tell a failure from a reply without a patient, which
        // gives an empty result.
        throw;
    }
}

} // namespace orvo
