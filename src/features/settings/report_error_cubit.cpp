/*
 * Runs the error report form: it keeps the typed texts, checks them, builds an archive and either
 * uploads it or copies it to a file. Sending validates first, then obtains a network client, then
 * builds the archive and uploads it; saving skips the validation and the client. form() decides
 * which fields are checked and which credentials sign in. Archive building, upload and sign-in
 * come in through ReportErrorServices. A failure in any of these steps is kept in m_lastFailure,
 * which both sendReport() and saveReport() clear at their start.
 */
#include "features/settings/report_error_cubit.h"

#include "api/apis/support_api.h"
#include "api/networking/networking.h"
#include "auth/auth_bloc.h"
#include "database/logs/app_log_utils.h"
#include "domain/device/device_info_service.h"
#include "features/app_services/in_app_modal_provider.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/regexp_utils.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/widgets/interaction.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace orvo {
namespace {

constexpr int kMinimumPasswordLength = 6;

// Writes the copy beside the target and moves it in place only when complete, so a
// failed copy leaves an earlier file of that name as it was.
bool copyArchive(const QString& from, const QString& to) {
    QFile source(from);
    QSaveFile target(to);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray chunk;
    // Reads at most 1 MiB (1 << 20 bytes) at a time, so a big archive need not fit in memory. A
    // 2.5 MiB file takes three chunks, then an empty read ends the loop.
    while (!(chunk = source.read(1 << 20)).isEmpty()) {
        if (target.write(chunk) != chunk.size()) {
            target.cancelWriting();
            return false;
        }
    }
    // An empty read can mean the end or a read error, so the error is checked before commit() puts
    // the target in place. Without that check a truncated copy could replace an earlier file.
    return source.error() == QFileDevice::NoError && target.commit();
}

} // namespace

ReportErrorState ReportErrorState::copyWith(std::optional<bool> includeDatabase_,
                                            std::optional<Optional<QString>> activityMessage_,
                                            std::optional<bool> showEmailError_,
                                            std::optional<bool> showPasswordError_,
                                            std::optional<bool> showSubjectError_,
                                            std::optional<bool> showDescriptionError_) const {
    ReportErrorState next = *this;
    next.includeDatabase = includeDatabase_.value_or(includeDatabase);
    next.activityMessage = Optional<QString>::apply(activityMessage_, activityMessage);
    next.showEmailError = showEmailError_.value_or(showEmailError);
    next.showPasswordError = showPasswordError_.value_or(showPasswordError);
    next.showSubjectError = showSubjectError_.value_or(showSubjectError);
    next.showDescriptionError = showDescriptionError_.value_or(showDescriptionError);
    return next;
}

ReportErrorServices ReportErrorServices::standard(AuthBloc& auth) {
    // Takes the archive and upload from standalone() and replaces the other two services. The
    // absent host is used only by the sign-in that is replaced here.
    ReportErrorServices services = standalone(std::nullopt);
    // Both lambdas hold `auth` by reference, so it must outlive the services and a cubit using
    // them. The status is read on each call, so a session that ends while the form is open yields
    // null from then on.
    services.sessionClient = [&auth]() -> std::shared_ptr<Networking> {
        if (!isAuthorizedOrPrepared(auth.state().status)) {
            return nullptr;
        }
        return Networking::instance();
    };
    services.authorize = [&auth](QString identifier, std::int64_t orvoId,
                                 QString password) -> Task<std::shared_ptr<Networking>> {
        co_return co_await auth.authorizeNetworking(identifier, orvoId, password);
    };
    return services;
}

ReportErrorServices ReportErrorServices::standalone(std::optional<QString> appHost) {
    ReportErrorServices services;
    services.createReport = [](bool includeDatabase,
                               std::optional<std::int64_t> orvoId) -> Task<ErrorReportArchive> {
        co_return co_await AppLogUtils::createErrorReport(includeDatabase, orvoId);
    };
    services.upload = [](QString path, QString body, QString subject,
                         std::shared_ptr<Networking> client) -> Task<> {
        (void)co_await SupportAPI::sendErrorReport(path, body, subject, client);
    };
    services.sessionClient = []() -> std::shared_ptr<Networking> { return nullptr; };
    // A coroutine lambda reads its captures through the lambda object, not from its own frame. The
    // std::function holding it must therefore stay alive while the task runs.
    services.authorize = [appHost](QString identifier, std::int64_t orvoId,
                                   QString password) -> Task<std::shared_ptr<Networking>> {
        co_return co_await AuthBloc::authorizeNetworkingAt(identifier, orvoId, password, appHost);
    };
    return services;
}

ReportErrorCubit::ReportErrorCubit(std::optional<AppUserEntity> user, bool isOutsideSession,
                                   ReportErrorServices services)
    : Cubit<ReportErrorState>(ReportErrorState{.sessionUser = std::move(user)})
    , m_isOutsideSession(isOutsideSession)
    , m_services(std::move(services)) {
    if (!m_services.createReport || !m_services.upload || !m_services.sessionClient ||
        !m_services.authorize) {
        throw StateError(QStringLiteral("The error report needs its archive, upload and sign-in services"));
    }
}

// The outside-session flag matters only when there is a user; without one the form is accountless
// whatever the flag says.
ReportErrorForm ReportErrorCubit::form() const {
    if (!state().sessionUser) {
        return ReportErrorForm::accountless;
    }
    return m_isOutsideSession ? ReportErrorForm::chosenAccount : ReportErrorForm::inSession;
}

void ReportErrorCubit::setSubject(const QString& text) {
    m_subject = text;
    // The arguments of copyWith are positional: the fifth is showSubjectError, and each
    // std::nullopt before it keeps its field. The text itself lives outside the state.
    emit(state().copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt, false));
}

void ReportErrorCubit::setDescription(const QString& text) {
    m_description = text;
    emit(state().copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false));
}

void ReportErrorCubit::setEmail(const QString& text) {
    m_email = text;
    emit(state().copyWith(std::nullopt, std::nullopt, false));
}

void ReportErrorCubit::setPassword(const QString& text) {
    m_password = text;
    emit(state().copyWith(std::nullopt, std::nullopt, std::nullopt, false));
}

void ReportErrorCubit::showSubjectError() {
    emit(state().copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt, true));
}

void ReportErrorCubit::showDescriptionError() {
    emit(state().copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true));
}

void ReportErrorCubit::showEmailError() {
    emit(state().copyWith(std::nullopt, std::nullopt, true));
}

void ReportErrorCubit::showPasswordError() {
    emit(state().copyWith(std::nullopt, std::nullopt, std::nullopt, true));
}

// Blanks count as text: nothing is trimmed.
bool ReportErrorCubit::validate() {
    // The first failed check ends the run, so a run shows at most one toast. In session only
    // subject and description count; a chosen account adds the password, and an accountless form
    // the e-mail as well.
    const ReportErrorForm current = form();
    if (current == ReportErrorForm::accountless) {
        if (m_email.isEmpty()) {
            showEmailError();
            presentError(ReportErrorType::emptyEmail);
            return false;
        }
        if (!emailAddressRegex().hasMatch(m_email)) {
            showEmailError();
            presentError(ReportErrorType::invalidEmail);
            return false;
        }
    }
    if (current != ReportErrorForm::inSession) {
        if (m_password.isEmpty()) {
            presentError(ReportErrorType::emptyPassword);
            showPasswordError();
            return false;
        }
        // Five characters fail and six pass. The empty case is caught above to get its own
        // message.
        if (m_password.size() < kMinimumPasswordLength) {
            presentError(ReportErrorType::passwordShort);
            showPasswordError();
            return false;
        }
    }
    if (m_subject.isEmpty()) {
        presentError(ReportErrorType::emptySubject);
        showSubjectError();
        return false;
    }
    if (m_description.isEmpty()) {
        presentError(ReportErrorType::emptyDescription);
        showDescriptionError();
        return false;
    }
    return true;
}

QString ReportErrorCubit::errorMessage(ReportErrorType type) {
    const auto field = [](const char* key) { return uiText(QLatin1String(key)); };
    const QString empty = QStringLiteral("message.form.field_empty");
    switch (type) {
    case ReportErrorType::emptyEmail:
        return uiText(empty, {{QStringLiteral("field"), field("label.placeholder.email")}});
    case ReportErrorType::invalidEmail:
        return uiText(QStringLiteral("message.form.invalid_input"),
                      {{QStringLiteral("field"), field("label.placeholder.email")}});
    case ReportErrorType::emptyPassword:
        return uiText(empty, {{QStringLiteral("field"), field("label.placeholder.password")}});
    case ReportErrorType::passwordShort:
        return uiText(QStringLiteral("message.form.cannot_be_shorter"),
                      {{QStringLiteral("field"), field("label.placeholder.password")},
                       {QStringLiteral("value"), QString::number(kMinimumPasswordLength)}});
    case ReportErrorType::emptySubject:
        return uiText(empty, {{QStringLiteral("field"), field("label.placeholder.subject")}});
    case ReportErrorType::emptyDescription:
        break;
    }
    return uiText(empty, {{QStringLiteral("field"), field("label.placeholder.description")}});
}

void ReportErrorCubit::presentError(ReportErrorType type) {
    FlushbarOptions options;
    // errorMessage() has already translated the text, so the toast must not treat it as a key.
    options.useTranslate = false;
    const QString text = errorMessage(type);
    // Runs detached so that validate() can answer without waiting for the toast. The text is
    // captured by value because the lambda may run after this method has returned.
    runDetached(InAppModalProvider::show<void>([text, options](Navigator& navigator) -> Task<> {
                    co_await showFlushbarToast(navigator, FlushbarType::error, text, options);
                }),
                QStringLiteral("Showing the report form's error failed"));
}

void ReportErrorCubit::updateActivityMessage(std::optional<QString> key) {
    // Wrapped in Optional so that an absent key clears the message; a bare std::nullopt would mean
    // keeping it.
    emit(state().copyWith(std::nullopt, Optional<QString>(std::move(key))));
}

void ReportErrorCubit::toggleIncludeDatabase() {
    emit(state().copyWith(!state().includeDatabase));
}

Task<std::optional<ErrorReportArchive>> ReportErrorCubit::prepareReportArchive(bool validateForm,
                                                                               bool forSave) {
    AppLog::info(QStringLiteral("Validating report sending form"));
    if (validateForm && !validate()) {
        AppLog::info(QStringLiteral("Report sending form is not valid. Abort sending report"));
        co_return std::nullopt;
    }
    AppLog::info(QStringLiteral("Report sending form is valid. Preparing report"));
    updateActivityMessage(QStringLiteral("label.error_report.prepare_archive"));
    std::optional<ErrorReportArchive> archive;
    // The exception is parked here so that the code after the try clears the activity message on
    // success and failure alike.
    std::exception_ptr failure;
    try {
        if (!DeviceInfoService::isInitialised()) {
            (void)co_await DeviceInfoService::initialize();
        }
        AppLog::info(QStringLiteral("Creating error report and sending it to the server"));
        const std::optional<AppUserEntity>& user = state().sessionUser;
        // The database goes in only when there is a user, the option is on, and this is not a save
        // from the chosen-account form. With a chosen account and the option on, sending gives
        // true and saving gives false.
        const bool includeDatabase =
            user && state().includeDatabase && !(forSave && form() == ReportErrorForm::chosenAccount);
        const std::optional<std::int64_t> orvoId =
            user ? std::optional<std::int64_t>(user->orvoId) : std::nullopt;
        ErrorReportArchive built = co_await m_services.createReport(includeDatabase, orvoId);
        archive.emplace(std::move(built));
        AppLog::info(QStringLiteral("Error report created successfully: ") + archive->path());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLog::error(QStringLiteral("Error while creating error report"), failure);
        m_lastFailure = failure;
        // The archive may already be set if the failure came after it was built; the reset keeps
        // the rule that a failure returns none.
        archive.reset();
    }
    updateActivityMessage(std::nullopt);
    co_return archive;
}

// The session's client when it is usable, else one signed in for the report. The
// password serves only this sign-in.
Task<std::shared_ptr<Networking>> ReportErrorCubit::client() {
    const std::optional<AppUserEntity> user = state().sessionUser;
    if (form() == ReportErrorForm::inSession) {
        // A null client is no failure: the session is merely not usable, and the switch below
        // signs in with the user's stored password.
        if (std::shared_ptr<Networking> session = m_services.sessionClient()) {
            AppLog::info(QStringLiteral("Reusing existing networking instance for sending report"));
            co_return session;
        }
    }
    AppLog::info(QStringLiteral("Authorizing networking for sending report"));
    switch (form()) {
    case ReportErrorForm::inSession:
        // form() gives this case only for a state with a user, so `user` holds a value here and in
        // the next case. The throw ends up in sendReport()'s catch, which turns it into false.
        if (user->password.isEmpty()) {
            throw StateError(QStringLiteral("No password is kept to sign in for the report"));
        }
        co_return co_await m_services.authorize(user->email, user->orvoId, user->password);
    case ReportErrorForm::chosenAccount:
        co_return co_await m_services.authorize(user->email, user->orvoId, m_password);
    case ReportErrorForm::accountless:
        break;
    }
    // Without an account there is no orvoId to pass, so 0 takes its place beside the typed e-mail
    // and password.
    co_return co_await m_services.authorize(m_email, 0, m_password);
}

Task<bool> ReportErrorCubit::sendReport() {
    // Cleared first, so a false with no lastFailure() means the form was invalid, and a false with
    // one means that a later step failed.
    m_lastFailure = nullptr;
    if (!validate()) {
        co_return false;
    }
    std::exception_ptr failure;
    try {
        // The client comes before the archive, so a failed sign-in costs no archive building.
        const std::shared_ptr<Networking> networking = co_await client();
        std::optional<ErrorReportArchive> archive = co_await prepareReportArchive(false);
        if (!archive) {
            co_return false;
        }
        updateActivityMessage(QStringLiteral("label.error_report.send_report"));
        // The archive object is held in this scope until the upload has finished, since the upload
        // works from its path.
        co_await m_services.upload(archive->path(), m_description, m_subject, networking);
        updateActivityMessage(std::nullopt);
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    AppLog::error(QStringLiteral("Error while sending error report"), failure);
    m_lastFailure = failure;
    updateActivityMessage(std::nullopt);
    co_return false;
}

Task<ReportErrorCubit::SaveOutcome> ReportErrorCubit::saveReport(ChooseSavePath choosePath) {
    m_lastFailure = nullptr;
    // The form is not validated, since a save uses neither the subject, the description nor a
    // sign-in. The second argument marks a save, which leaves out the database for a chosen
    // account.
    std::optional<ErrorReportArchive> archive = co_await prepareReportArchive(false, true);
    if (!archive) {
        co_return SaveOutcome::failed;
    }
    std::exception_ptr failure;
    try {
        if (QFile::exists(archive->path())) {
            if (!choosePath) {
                throw StateError(QStringLiteral("No save dialog is available for the report"));
            }
            const std::optional<QString> path = co_await choosePath(QFileInfo(archive->path()).fileName());
            if (!path) {
                AppLog::info(QStringLiteral("User cancelled saving the report"));
                // Cancelling is no failure: lastFailure() stays null.
                co_return SaveOutcome::cancelled;
            }
            // The chosen path stays out of the log: it may name the user's own folders.
            AppLog::info(QStringLiteral("Saving report..."));
            // A false result is turned into an exception so that it takes the same path as other
            // failures: logged, kept and reported as failed.
            if (!copyArchive(archive->path(), *path)) {
                throw StateError(QStringLiteral("The report could not be written to the chosen file"));
            }
            AppLog::info(QStringLiteral("Report saved successfully!"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLog::error(QStringLiteral("Error occurred during report sending"), failure);
        m_lastFailure = failure;
        co_return SaveOutcome::failed;
    }
    co_return SaveOutcome::saved;
}

} // namespace orvo
