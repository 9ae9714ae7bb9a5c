#pragma once

#include "features/settings/settings_support_report_error.h"

#include "domain/contacts/avatar.h"
#include "features/settings/settings_page.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QStackedWidget;

namespace orvo {

class AuthBloc;
class Navigator;
class PrimaryButton;
class RegularTextInput;
class SettingsListItem;
class SupportCubit;

// A count shown as a row's value: the small spinner until the first value arrives.
class SettingsCountRow;

// The message statistics: nine live counts of the user database, followed by its own
// holder for as long as it is shown.
class SettingsSupportMessages : public QWidget {
    Q_OBJECT
public:
    SettingsSupportMessages(std::unique_ptr<SupportCubit> cubit, std::int64_t userId,
                            std::function<void()> onBack, QWidget* parent = nullptr);
    ~SettingsSupportMessages() override;
    // The value text of a row ("" while it loads).
    QString valueOf(const QString& titleKey) const;
    QStringList rowTitles() const;

private:
    std::unique_ptr<SupportCubit> m_cubit;
    std::vector<SettingsCountRow*> m_rows;
    Subscription m_states;
};

// The feedback form: "cta.send" is enabled while the feedback text is not blank.
class SettingsSupportSendFeedback : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<Task<>(QString message, QString subject)> send;
        std::function<void()> onSent;
        std::function<void()> onBack;
    };
    SettingsSupportSendFeedback(const QString& userName, const std::optional<Avatar>& avatar, Actions actions,
                                Navigator& navigator, QWidget* parent = nullptr);
    ~SettingsSupportSendFeedback() override;

    RegularTextInput* subjectInput() const { return m_subject; }
    RegularTextInput* feedbackInput() const { return m_feedback; }
    PrimaryButton* sendButton() const { return m_send; }
    // The user's picture beside the greeting.
    QWidget* greetingAvatar() const { return m_avatar; }

private:
    void renderSend();
    Task<> sendPressed();

    Actions m_actions;
    Navigator& m_navigator;
    RegularTextInput* m_subject = nullptr;
    RegularTextInput* m_feedback = nullptr;
    PrimaryButton* m_send = nullptr;
    QWidget* m_avatar = nullptr;
    bool m_processing = false;
};

// The thanks after a sent feedback: a check and the thanks text under a bar whose back runs `onBack`.
QWidget* feedbackThanksPage(std::function<void()> onBack, QWidget* parent = nullptr);

struct SupportPageDependencies {
    AuthBloc& auth;
    QString appVersion;
    QString logsDir;
    // Opens a local folder with the desktop (never through a shell).
    std::function<bool(const QUrl&)> openFolder;
    std::function<Task<>(QString message, QString subject)> sendFeedback;
    ReportErrorServices reportServices = {};
    ReportSavePathChooser chooseSavePath = {};
};

// The support page: version, feedback, the messaging connection with its connect and
// disconnect, the log folder and the user database's counts. Its screens open inside it.
class SettingsSupport : public SettingsPage {
    Q_OBJECT
public:
    SettingsSupport(SupportPageDependencies dependencies, Navigator& navigator, bool showTitleBar,
                    QWidget* parent = nullptr);
    ~SettingsSupport() override;

    PrimaryButton* connectionButton() const { return m_connection; }
    SettingsListItem* serverStatusRow() const { return m_serverStatus; }
    QLabel* serverStatusDescriptor() const { return m_statusSubtitle; }
    QString serverStatusText() const;
    QString countOf(const QString& titleKey) const;
    QWidget* currentScreen() const;
    void openStatistics();
    void openFeedback();
    void openReportError();
    void showList();

private:
    void renderConnection();

    SupportPageDependencies m_dependencies;
    Navigator& m_navigator;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_list = nullptr;
    SettingsListItem* m_serverStatus = nullptr;
    QLabel* m_statusSubtitle = nullptr;
    PrimaryButton* m_connection = nullptr;
    std::unique_ptr<SupportCubit> m_cubit;
    std::vector<SettingsCountRow*> m_counts;
    Subscription m_states;
};

} // namespace orvo
