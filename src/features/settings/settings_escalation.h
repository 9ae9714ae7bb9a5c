#pragma once

#include "domain/settings/escalated_call_notify.h"
#include "domain/values/state_status.h"
#include "features/settings/settings_page.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;

namespace orvo {

class Navigator;
class PrimaryButton;
class RegularTextInput;

struct EscalatedCallNotifyState {
    StateStatus status = StateStatus::initial;
    EscalatedCallNotify escalatedCallNotify;
    bool operator==(const EscalatedCallNotifyState&) const = default;
};

// The user's escalated-call notification settings as the server holds them, with the
// last loaded or saved copy kept in the secure store for when there is no connection.
class EscalatedCallNotifyCubit : public Cubit<EscalatedCallNotifyState> {
public:
    struct Api {
        std::function<Task<EscalatedCallNotify>()> get;
        std::function<Task<>(EscalatedCallNotify)> put;
        static Api server();
    };
    explicit EscalatedCallNotifyCubit(Api api = Api::server());

    Task<> load();
    // Sends the record, then keeps its copy; errors reach the caller.
    Task<> update(bool weekdays, bool weekends, bool weeknights, QString number);

private:
    Api m_api;
};

// Empty, or an optional plus, optionally "+9" or "09", then 10 to 12 digits.
bool isValidEscalationNumber(const QString& text);

// The escalation page: the number and the three periods, saved together.
class SettingsEscalation : public SettingsPage {
    Q_OBJECT
public:
    SettingsEscalation(std::unique_ptr<EscalatedCallNotifyCubit> cubit, Navigator& navigator,
                       bool showTitleBar, QWidget* parent = nullptr);
    ~SettingsEscalation() override;

    EscalatedCallNotifyCubit& cubit() const { return *m_cubit; }
    RegularTextInput* numberInput() const { return m_number; }
    QAbstractButton* weekdaysSwitch() const { return m_weekdays; }
    QAbstractButton* weekendsSwitch() const { return m_weekends; }
    QAbstractButton* weeknightsSwitch() const { return m_weeknights; }
    PrimaryButton* saveButton() const { return m_save; }
    // The small spinner beside Save while a save runs.
    QWidget* savingIndicator() const { return m_saving; }

private:
    void render();
    void renderSave();
    Task<> handleSavePressed();

    std::unique_ptr<EscalatedCallNotifyCubit> m_cubit;
    Navigator& m_navigator;
    RegularTextInput* m_number = nullptr;
    QAbstractButton* m_weekdays = nullptr;
    QAbstractButton* m_weekends = nullptr;
    QAbstractButton* m_weeknights = nullptr;
    QWidget* m_cover = nullptr;
    QWidget* m_rows = nullptr;
    PrimaryButton* m_save = nullptr;
    QWidget* m_saving = nullptr;
    bool m_processing = false;
    // Save waits for a successful load: an empty form never overwrites the server's record.
    bool m_loaded = false;
    Subscription m_subscription;
};

} // namespace orvo
