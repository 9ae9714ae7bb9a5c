#pragma once

#include "database/app/app_user_entity.h"
#include "domain/ui/interface_enums.h"
#include "domain/values/optional.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class AuthBloc;
class ErrorReportArchive;
class Networking;

// Who the report is for: the unlocked session's account, an account picked on this
// device before any session, or no account at all (typed e-mail and password).
enum class ReportErrorForm { inSession, chosenAccount, accountless };

struct ReportErrorState {
    std::optional<AppUserEntity> sessionUser;
    bool includeDatabase = false;
    // Translation key of the running step.
    std::optional<QString> activityMessage;
    bool showEmailError = false;
    bool showPasswordError = false;
    bool showSubjectError = false;
    bool showDescriptionError = false;

    bool operator==(const ReportErrorState&) const = default;

    ReportErrorState copyWith(std::optional<bool> includeDatabase = std::nullopt,
                              std::optional<Optional<QString>> activityMessage = std::nullopt,
                              std::optional<bool> showEmailError = std::nullopt,
                              std::optional<bool> showPasswordError = std::nullopt,
                              std::optional<bool> showSubjectError = std::nullopt,
                              std::optional<bool> showDescriptionError = std::nullopt) const;
};

// What the report needs from outside: building the archive, uploading it, the
// session's client and a sign-in for a client of its own.
struct ReportErrorServices {
    std::function<Task<ErrorReportArchive>(bool includeDatabase, std::optional<std::int64_t> orvoId)>
        createReport;
    std::function<Task<>(QString archivePath, QString body, QString subject,
                         std::shared_ptr<Networking> client)>
        upload;
    // The session's client while the session is authorized, else null.
    std::function<std::shared_ptr<Networking>()> sessionClient;
    std::function<Task<std::shared_ptr<Networking>>(QString identifier, std::int64_t orvoId,
                                                    QString password)>
        authorize;

    // The real ones: the logs' archive, /report_error, the process-wide client and
    // `auth`'s sign-in of a client that is not made process-wide.
    static ReportErrorServices standard(AuthBloc& auth);
    // Before any session exists: no session client, sign-ins at `appHost`.
    static ReportErrorServices standalone(std::optional<QString> appHost);
};

// The error report form: its texts as typed, the marks of fields that failed the
// checks, and the building and sending of the archive.
class ReportErrorCubit : public Cubit<ReportErrorState> {
public:
    // `isOutsideSession` is true for an account picked before any session.
    ReportErrorCubit(std::optional<AppUserEntity> user, bool isOutsideSession, ReportErrorServices services);

    ReportErrorForm form() const;

    // A change of a field clears that field's mark.
    void setSubject(const QString& text);
    void setDescription(const QString& text);
    void setEmail(const QString& text);
    void setPassword(const QString& text);
    const QString& subject() const { return m_subject; }
    const QString& description() const { return m_description; }
    const QString& email() const { return m_email; }

    // Checks the form in its order, marks and toasts the first failure.
    bool validate();
    void showSubjectError();
    void showDescriptionError();
    void showEmailError();
    void showPasswordError();
    void presentError(ReportErrorType type);
    void updateActivityMessage(std::optional<QString> key);
    void toggleIncludeDatabase();

    // The archive (its type in database/logs/app_log_utils.h), or nothing when the form is not valid (when
    // asked to check) or building failed. `forSave`: the chosen-account form saves the logs only.
    Task<std::optional<ErrorReportArchive>> prepareReportArchive(bool validateForm = false,
                                                                 bool forSave = false);
    // Builds the archive and copies it to the path `choosePath` gives for its proposed file
    // name; a failure is logged and kept in `lastFailure`. The chosen-account form saves the
    // logs only. The archive is gone either way.
    using ChooseSavePath = std::function<Task<std::optional<QString>>(QString proposedName)>;
    enum class SaveOutcome { saved, cancelled, failed };
    Task<SaveOutcome> saveReport(ChooseSavePath choosePath);
    // True when the report went out. A failure is logged and kept in `lastFailure`;
    // the archive is gone either way.
    Task<bool> sendReport();
    std::exception_ptr lastFailure() const { return m_lastFailure; }

    // The toast text of a failed check, translated.
    static QString errorMessage(ReportErrorType type);

private:
    Task<std::shared_ptr<Networking>> client();

    bool m_isOutsideSession;
    ReportErrorServices m_services;
    QString m_subject;
    QString m_description;
    QString m_email;
    QString m_password;
    std::exception_ptr m_lastFailure;
};

} // namespace orvo
