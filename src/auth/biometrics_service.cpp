/*
 * Answers which biometrics are available from a cached list and runs the check through a
 * replaceable platform object. refreshAvailableBiometrics fills the list, and the isAvailable
 * methods only read it, so they report nothing until a refresh has succeeded. authenticate does
 * not consult the list: it asks the platform directly and turns standard exceptions into false.
 * Both coroutines hold their own reference to the platform, since it may be replaced while they
 * wait.
 */
#include "auth/biometrics_service.h"

#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"

namespace orvo {

namespace {
struct Globals {
    std::shared_ptr<BiometricsPlatform> platform = std::make_shared<DesktopBiometricsPlatform>();
    QList<BiometricType> available;
    BiometricsService::NotEnrolledPrompt prompt;
};
Globals& globals() {
    static Globals g;
    return g;
}

QString translated(const QString& key) {
    return Translations::hasInstance() ? Translations::instance()->tr(key) : key;
}
} // namespace

Task<QList<BiometricType>> DesktopBiometricsPlatform::availableBiometrics() {
    co_return QList<BiometricType>{};
}

Task<bool> DesktopBiometricsPlatform::authenticate(QString reason, QString fallbackTitle) {
    (void)reason;
    (void)fallbackTitle;
    throw BiometricPlatformError("No biometric device on this computer");
    // Never reached, but it makes this body a coroutine, so the throw above goes to the Task's
    // promise instead of leaving the call directly.
    co_return false;
}

Task<> BiometricsService::refreshAvailableBiometrics() {
    if (!platform().reportsKinds()) {
        AppLog::info(QStringLiteral("Biometric refresh ignored on desktop"));
        co_return;
    }
    const auto platformRef = globals().platform;
    globals().available = co_await platformRef->availableBiometrics();
}

QList<BiometricType> BiometricsService::availableBiometricTypes() {
    return globals().available;
}
bool BiometricsService::hasAvailableBiometrics() {
    return !globals().available.isEmpty();
}
bool BiometricsService::isAvailableFaceId() {
    return globals().available.contains(BiometricType::face);
}
bool BiometricsService::isAvailableTouchId() {
    return globals().available.contains(BiometricType::fingerprint);
}
bool BiometricsService::isAvailableStrong() {
    return globals().available.contains(BiometricType::strong);
}
bool BiometricsService::isAvailableWeak() {
    return globals().available.contains(BiometricType::weak);
}
// Iris counts as available but not as usable: a list holding only iris makes
// hasAvailableBiometrics true and this false.
bool BiometricsService::isBiometricUsableToUnlock() {
    return hasAvailableBiometrics() &&
           (isAvailableFaceId() || isAvailableTouchId() || isAvailableStrong() || isAvailableWeak());
}

Task<bool> BiometricsService::authenticate(bool useAnalogOnFail, bool usePinOnFail) {
    // With the defaults (true, false) the key is cta.use_password; usePinOnFail has an effect only
    // together with useAnalogOnFail.
    const QString fallback = useAnalogOnFail && usePinOnFail ? translated(QStringLiteral("cta.use_pin"))
                             : useAnalogOnFail               ? translated(QStringLiteral("cta.use_password"))
                                                             : translated(QStringLiteral("cta.ok"));
    const auto platformRef = globals().platform;
    bool platformFailed = false;
    try {
        co_return co_await platformRef->authenticate(translated(QStringLiteral("label.please_authenticate")),
                                                     fallback);
    } catch (const BiometricPlatformError& e) {
        AppLog::warn(QStringLiteral("Platform exception on authenticate biometrics."), e);
        // co_await is not allowed inside a catch handler, so the flag carries the failure out to
        // the prompt below. Other exceptions leave it false and ask nothing.
        platformFailed = true;
    } catch (const std::exception& e) {
        AppLog::error(QStringLiteral("Authenticate Biometrics error."), e);
    }
    if (platformFailed && globals().prompt) {
        // A copy, so the callable outlives the wait even if setNotEnrolledPrompt replaces the
        // stored one.
        const auto prompt = globals().prompt;
        const bool open = co_await prompt();
        if (open) {
            platformRef->openSecuritySettings();
        }
    }
    co_return false;
}

void BiometricsService::setNotEnrolledPrompt(NotEnrolledPrompt prompt) {
    globals().prompt = std::move(prompt);
}
// Null brings the desktop platform back. The list is emptied because it described the previous
// platform.
void BiometricsService::setPlatform(std::shared_ptr<BiometricsPlatform> platform) {
    globals().platform = platform ? std::move(platform) : std::make_shared<DesktopBiometricsPlatform>();
    globals().available.clear();
}
BiometricsPlatform& BiometricsService::platform() {
    return *globals().platform;
}
void BiometricsService::resetForTesting() {
    globals() = Globals{};
}

} // namespace orvo
