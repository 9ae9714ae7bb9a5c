#pragma once

#include "domain/json/json.h"
#include "features/settings/report_error_cubit.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QStackedWidget;

namespace orvo {

class Navigator;
class PrimaryButton;
class RegularPasswordInput;
class RegularTextInput;

// The path the user chose for a saved archive, or none when the dialog was cancelled.
using ReportSavePathChooser =
    std::function<Task<std::optional<QString>>(Navigator&, QString title, QString proposedName)>;

// The error report: identity fields by form, subject and description, the database
// option, Send and Save logs. Renders its holder; the holder does the work.
class SettingsSupportReportError : public QWidget {
    Q_OBJECT
public:
    static inline const QString kRouteName = QStringLiteral("SettingsSupportReportError");

    struct Actions {
        // Leaves the screen: true after a send or a save.
        std::function<void(bool done)> close;
        // Runs after a send, before the screen closes.
        std::function<void()> onReportSent;
        ReportSavePathChooser chooseSavePath;
    };

    SettingsSupportReportError(std::unique_ptr<ReportErrorCubit> cubit, Actions actions, Navigator& navigator,
                               QWidget* parent = nullptr);
    ~SettingsSupportReportError() override;

    // The full page: with the session's account, or without an account (start-up
    // failure, with `onReportSent`). Completes with true after a send or a save.
    static Task<std::optional<bool>> route(Navigator& navigator, std::unique_ptr<ReportErrorCubit> cubit,
                                           ReportSavePathChooser chooseSavePath,
                                           std::function<void()> onReportSent = {});
    // The modal page for an account picked on this device before any session (its holder
    // made with `isOutsideSession`).
    static Task<std::optional<bool>> routeModal(Navigator& navigator, std::unique_ptr<ReportErrorCubit> cubit,
                                                ReportSavePathChooser chooseSavePath);
    // {"sessionUser": the account's id as text, or null}.
    static Json routeArguments(const std::optional<AppUserEntity>& user);

    ReportErrorCubit& cubit() { return *m_cubit; }
    PrimaryButton* sendButton() const { return m_send; }
    QWidget* saveButton() const { return m_save; }
    RegularTextInput* emailInput() const { return m_email; }
    RegularPasswordInput* passwordInput() const { return m_password; }
    RegularTextInput* subjectInput() const { return m_subject; }
    RegularTextInput* descriptionInput() const { return m_description; }
    QCheckBox* includeDatabaseBox() const { return m_includeDatabase; }
    bool isProcessing() const { return m_processing; }

private:
    void render(const ReportErrorState& state);
    void setProcessing(bool processing);
    void renderSend();
    Task<> sendPressed();
    Task<> savePressed();
    void showFailure(std::exception_ptr failure);

    std::unique_ptr<ReportErrorCubit> m_cubit;
    Actions m_actions;
    Navigator& m_navigator;
    RegularTextInput* m_email = nullptr;
    RegularPasswordInput* m_password = nullptr;
    RegularTextInput* m_subject = nullptr;
    RegularTextInput* m_description = nullptr;
    QCheckBox* m_includeDatabase = nullptr;
    QStackedWidget* m_actionArea = nullptr;
    PrimaryButton* m_send = nullptr;
    QWidget* m_save = nullptr;
    QLabel* m_activity = nullptr;
    bool m_processing = false;
    Subscription m_state;
};

} // namespace orvo
