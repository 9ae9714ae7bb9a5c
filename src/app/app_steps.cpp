#include "app/app_steps.h"

#include "app/app_window.h"
#include "auth/auth_bloc.h"
#include "auth/biometrics_service.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "domain/exceptions/typed_exceptions.h"
#include "foundation/connectivity/connectivity_service.h"
#include "foundation/env/app_env.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/private_files.h"
#include "foundation/platform/secure_storage.h"
#include "messaging/connectivity/network_information_reader.h"
#include "ui/input/clipboard_service.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include <memory>

namespace orvo {

QString SecureStoreUnavailableError::toString() const {
    if (m_locked) {
        return QStringLiteral("The desktop's keyring is locked (") + m_reason +
               QStringLiteral("). Restart and unlock it when it asks for its password.");
    }
    return QStringLiteral("The desktop's secret service is not available (") + m_reason +
           QStringLiteral("). Start a keyring that provides it, for example gnome-keyring-daemon "
                          "--unlock --components=secrets inside the desktop's D-Bus session, then restart.");
}

namespace {

QString sizeText(double width, double height) {
    return QStringLiteral("Size(%1, %2)").arg(width, 0, 'f', 1).arg(height, 0, 'f', 1);
}

struct LaunchState {
    bool isFirstLaunch = false;
};

} // namespace

std::vector<AppInitStep> defaultStartupSteps(AppInitializationCubit&, AppWindow& window) {
    // Before any step writes a file: the profile is the user's alone.
    PrivateFiles::restrictNewFiles();
    // The logs opened before the steps made the profile's folders under the process's
    // own umask: they are narrowed now (the organization's folder above it too).
    const QString profile = AppEnv::supportDir();
    if (!profile.isEmpty() && QFileInfo(profile).isDir()) {
        PrivateFiles::restrictFolder(profile);
        const QFileInfo parent(QFileInfo(profile).absolutePath());
        if (!QCoreApplication::organizationName().isEmpty() &&
            parent.fileName() == QCoreApplication::organizationName()) {
            PrivateFiles::restrictFolder(parent.absoluteFilePath());
        }
    }
    auto launch = std::make_shared<LaunchState>();
    std::vector<AppInitStep> steps;
    // Secrets live only in the desktop's secret service: no service, no start.
    steps.push_back(makeStep(QStringLiteral("secure store"), true, []() -> Task<> {
        try {
            co_await UserStoreManager::storage()->containsKey(QStringLiteral("orvo.probe"));
        } catch (const SecureStorageLockedError& e) {
            throw SecureStoreUnavailableError(e.toString(), true);
        } catch (const SecureStorageError& e) {
            throw SecureStoreUnavailableError(e.toString());
        }
    }));
    steps.push_back(makeStep(QStringLiteral("user store"), true, [launch]() -> Task<> {
        const bool first = co_await UserStoreManager::checkFirstLaunch();
        launch->isFirstLaunch = first;
        co_await UserStoreManager::ensureInitialized(first);
    }));
    steps.push_back(makeStep(QStringLiteral("device"), true, []() -> Task<> {
        const DeviceInfo info = co_await DeviceInfoService::initialize();
        AppLog::info(QStringLiteral("Device UUID: ") + info.deviceId);
    }));
    steps.push_back(makeStep(QStringLiteral("orientation"), false, [&window]() -> Task<> {
        if (window.screen() == nullptr) {
            throw std::runtime_error("no screen");
        }
        // The window's own view, as the layout sees it, not the whole screen.
        const double ratio = window.devicePixelRatioF();
        const QSize logical = window.size();
        AppLog::info(QStringLiteral("Device physical size: ") +
                     sizeText(logical.width() * ratio, logical.height() * ratio) +
                     QStringLiteral("; device viewport: ") + sizeText(logical.width(), logical.height()));
        co_return;
    }));
    steps.push_back(makeStep(
        QStringLiteral("database"), true,
        [launch, &window]() -> Task<> {
            co_await DatabaseService::ensureInitialized(launch->isFirstLaunch,
                                                        [&window] { return window.confirmDatabaseReset(); });
        },
        [](std::exception_ptr failure) -> AsyncAction {
            try {
                std::rethrow_exception(failure);
            } catch (const DatabaseServiceException&) {
                return []() -> Task<> {
                    co_await DatabaseService::ensureInitialized(false, {}, true);
                    co_await DatabaseService::closeAppDatabase();
                };
            } catch (...) {
                return {};
            }
        }));
    steps.push_back(makeStep(QStringLiteral("connectivity"), false, []() -> Task<> {
        co_await ConnectivityService::initialize(std::make_shared<NetworkInformationReader>());
        // After an offline sign-in the auth layer asks this probe when the server is back.
        ConnectivityService::setServerProbe(&AuthBloc::probeServer);
    }));
    steps.push_back(makeStep(QStringLiteral("biometrics"), false,
                             []() -> Task<> { co_await BiometricsService::refreshAvailableBiometrics(); }));
    // The kept copy of the last text copied inside the application never outlives a
    // run, nor a session: it goes now and at every sign-out.
    steps.push_back(makeStep(QStringLiteral("clipboard"), false, []() -> Task<> {
        ClipboardService::cleanCopiedValue();
        ClipboardService::clearOnSignOut();
        co_return;
    }));
    return steps;
}

} // namespace orvo
