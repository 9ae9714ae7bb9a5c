#pragma once

#include "foundation/async/task.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

namespace orvo {

enum class BiometricType { face, fingerprint, iris, strong, weak };

// A failure the platform's local authentication reports (no device, none enrolled,
// locked out), as opposed to a plain "no".
class BiometricPlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The platform's local authentication service.
class BiometricsPlatform {
public:
    virtual ~BiometricsPlatform() = default;
    // False where the platform has no biometric service to ask at all.
    virtual bool reportsKinds() const = 0;
    virtual Task<QList<BiometricType>> availableBiometrics() = 0;
    // Whether the user passed the check; throws BiometricPlatformError.
    virtual Task<bool> authenticate(QString reason, QString fallbackTitle) = 0;
    virtual void openSecuritySettings() {}
};

// The desktop: no biometric device, so no kinds and every check refused by the platform.
class DesktopBiometricsPlatform : public BiometricsPlatform {
public:
    bool reportsKinds() const override { return false; }
    Task<QList<BiometricType>> availableBiometrics() override;
    Task<bool> authenticate(QString reason, QString fallbackTitle) override;
};

// Whether biometric unlock can be offered, and the check itself. Process-wide; the
// platform is the desktop's unless a test installs another.
class BiometricsService {
public:
    static Task<> refreshAvailableBiometrics();
    static bool hasAvailableBiometrics();
    static bool isAvailableFaceId();
    static bool isAvailableTouchId();
    static bool isAvailableStrong();
    static bool isAvailableWeak();
    static bool isBiometricUsableToUnlock();
    static QList<BiometricType> availableBiometricTypes();

    // Whether the user passed the check. A platform error asks `notEnrolledPrompt`
    // (the screens' confirmation "open the security settings?") and answers false.
    static Task<bool> authenticate(bool useAnalogOnFail = true, bool usePinOnFail = false);

    // The screens' question shown after a platform error; true opens the settings.
    using NotEnrolledPrompt = std::function<Task<bool>()>;
    static void setNotEnrolledPrompt(NotEnrolledPrompt prompt);

    static void setPlatform(std::shared_ptr<BiometricsPlatform> platform);
    static BiometricsPlatform& platform();
    static void resetForTesting();
};

} // namespace orvo
