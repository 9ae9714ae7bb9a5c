#pragma once

#include "features/security/lock_screen_parts.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QWidget>

#include <functional>
#include <memory>

class QPushButton;

namespace orvo {

class CircleButton;

enum class BiometricIntent { update, firstRun, pinSet };

inline bool isSkipAllowed(BiometricIntent intent) {
    return intent != BiometricIntent::update;
}

// Turns biometric unlock on or off after a biometric check on this device; from
// the first-run set-up it may be skipped. When the device has lost its biometric kinds,
// the settings' entry points at the system's settings and closes.
class LockBiometric : public QWidget {
    Q_OBJECT
public:
    static constexpr RouteName kRoute{"BiometricScreen"};
    LockBiometric(LockScreenHolders holders, BiometricIntent intent, bool isBiometricsEnabled = false,
                  std::optional<QString> subtitle = std::nullopt, QWidget* parent = nullptr);
    ~LockBiometric() override;

    // Runs when the screen closes itself (after its navigator pop).
    std::function<void()> onClosed;
    bool isBiometricAuthenticated() const { return m_authenticated; }
    QWidget* tile() const { return m_tile; }
    CircleButton* submitButton() const { return m_submit; }
    QPushButton* skipButton() const { return m_skip; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    Task<> checkBiometrics();
    Task<> authenticate();
    void handlePressed();
    void close();
    void refreshTile();

    LockScreenHolders m_holders;
    BiometricIntent m_intent;
    bool m_isBiometricsEnabled;
    qint64 m_orvoId = -1;
    bool m_authenticated = false;
    bool m_checked = false;
    QWidget* m_tile = nullptr;
    CircleButton* m_submit = nullptr;
    QPushButton* m_skip = nullptr;
};

} // namespace orvo
