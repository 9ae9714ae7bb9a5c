#pragma once

#include "api/http/http_error.h"
#include "api/networking/networking.h"
#include "api/responses/identifier_info_response.h"
#include "foundation/async/task.h"

#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace orvo {

class AuthBloc;
class LocalSecurityBloc;
class LockBloc;
class Navigator;
class SecuritySettingsCubit;

// What every sign-in screen is built with. The composition root makes one.
struct SignInContext {
    AuthBloc* authBloc = nullptr;
    // The app host ("host[:port]") the screens' clients use; absent: the server
    // chosen by the identifier's domain (the stand-in's random port in tests).
    std::optional<QString> appHost;
    // Runs the hidden version gesture of the sign-in frame, given that frame; absent: nothing.
    std::function<void(QWidget& frame)> onVersionGesture;
    // The composition root's policy holder and lock decision. With both, the
    // password step leaves once the policy is loaded and the lock decision allows
    // the home screen, and shows the policy-failure dialog when the policy cannot
    // be loaded; without them it leaves as soon as the session is authorized.
    SecuritySettingsCubit* securitySettings = nullptr;
    LockBloc* lock = nullptr;
    // The identifier screen's kept-accounts holder is built over the local security
    // record holder, the policy holder above and this app configuration load.
    LocalSecurityBloc* localSecurity = nullptr;
    std::function<Task<>(qint64 orvoId, std::shared_ptr<Networking> networking)> loadAppConfig;
    // Drops the configuration a kept account's tile loaded, when its password step
    // is left without signing in; absent: nothing to drop.
    std::function<void()> resetAppConfig;
    // The loaded app configuration's brand logo address, read as each screen is built;
    // absent: the product's own logo.
    std::function<std::optional<QString>()> brandLogoUrl;

    std::shared_ptr<Networking> clientFor(const QString& identifier) const {
        return Networking::fromIdentifier(identifier, std::nullopt, appHost);
    }
};

// The translated text of a key (the compiled-in English file when start-up has
// not installed translations).
QString signInText(const QString& key, const QMap<QString, QString>& params = {});
QString signInPlural(const QString& key, qint64 count);

// The server's "error"."message" of a failed request, when its answer holds one.
std::optional<QString> serverErrorMessage(const HttpError& error);

// An e-mail address or a phone number that the identifier step accepts.
bool isValidIdentifier(const QString& text);

} // namespace orvo
