#pragma once

#include "features/settings/escalated_call_notify_cubit.h"
#include "features/settings/settings_page.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;

namespace orvo {

class Navigator;
class PrimaryButton;
class RegularTextInput;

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
