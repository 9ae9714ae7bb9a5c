/*
 * Holds the processing flag, the logging and the choice of toast text behind the request wrappers.
 * safeRequest() logs a failure as a warning for an HttpError and as an error for anything else,
 * then calls its error handler. For safeHandledRequest() that handler is handleError(), which has
 * errorToastText() choose the words and shows them if the screen is still on view.
 * errorToastText() in turn asks serverMessage() for a text meant for the user.
 */
#include "api/screen/network_state_mixin.h"

#include "api/apis/app_host_redirect_error.h"
#include "api/networking/networking_log.h"
#include "foundation/log/app_log.h"

namespace orvo {
namespace {

// Translation keys, so they must go out with `translate` set to true.
const QString kUnexpected = QStringLiteral("message.issue.unexpected");
const QString kServer = QStringLiteral("message.issue.server");
const QString kNetwork = QStringLiteral("message.issue.network");

// Gives nothing when the value is not an object or its "message" is missing or null; a message
// that is not a string is shown in its text form.
std::optional<QString> networkStateMixinMessageOf(const Json& error) {
    if (!error.is_object()) {
        return std::nullopt;
    }
    const auto it = error.find("message");
    if (it == error.end() || it->is_null()) {
        return std::nullopt;
    }
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : NetworkingLog::textForm(*it);
}

} // namespace

NetworkStateMixin::NetworkStateMixin(Toaster* toaster, std::function<bool()> isShown)
    : m_toaster(toaster)
    , m_isShown(std::move(isShown)) {}

NetworkStateMixin::~NetworkStateMixin() = default;

void NetworkStateMixin::startProcessing() {
    m_isProcessing.add(true);
}

void NetworkStateMixin::stopProcessing() {
    m_isProcessing.add(false);
}

void NetworkStateMixin::recordNetworkError(const HttpError& error, const QString& stackTrace) {
    AppLog::warn(QStringLiteral("Network error"), error, stackTrace);
}

void NetworkStateMixin::recordException(const std::exception_ptr& error, const QString& stackTrace) {
    AppLog::error(QStringLiteral("Network error"), error, stackTrace);
}

void NetworkStateMixin::dispose() {
    m_isProcessing.close();
}

// Nothing is returned for a body that is not a JSON object, and the caller then tries its next
// source.
std::optional<QString> NetworkStateMixin::serverMessage(const HttpResponse& response) {
    const Json* body = response.json();
    if (!body || !body->is_object()) {
        return std::nullopt;
    }
    // Once "error" is present it decides alone: if it holds no message the result is empty, and
    // "errors" is not looked at.
    if (const auto error = body->find("error"); error != body->end()) {
        return networkStateMixinMessageOf(*error);
    }
    if (const auto errors = body->find("errors");
        errors != body->end() && errors->is_array() && !errors->empty()) {
        const Json& first = errors->front();
        if (first.is_object()) {
            if (const auto error = first.find("error"); error != first.end()) {
                return networkStateMixinMessageOf(*error);
            }
        }
    }
    return std::nullopt;
}

// Rethrows the error to sort it by type, so `error` must hold an exception. For a bad response the
// sources are tried in order: status 5xx, the server's message, the error's cause, the raw body,
// and last the general server text.
ErrorToastText NetworkStateMixin::errorToastText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& http) {
        switch (http.kind()) {
        case HttpErrorKind::sendTimeout:
        case HttpErrorKind::receiveTimeout:
        case HttpErrorKind::cancel:
            return {kServer, true};
        case HttpErrorKind::connectTimeout:
        case HttpErrorKind::other:
            return {kNetwork, true};
        case HttpErrorKind::badResponse:
            break;
        }
        // Compares the first digit, so 503 stops here and its body is never shown, while 404 goes
        // on to the server's message.
        if (QString::number(http.statusCode()).startsWith(QLatin1Char('5'))) {
            return {kServer, true};
        }
        if (http.response()) {
            if (const auto message = serverMessage(*http.response())) {
                return {*message, false};
            }
        }
        if (!http.cause().isEmpty()) {
            return {http.cause(), false};
        }
        // The last resort before the general text: JSON is dumped and plain text shown as it is.
        // Any other kind of data falls through to the server key.
        if (http.response() && http.response()->hasBody()) {
            const ResponseData& data = http.response()->data;
            if (const auto* json = std::get_if<Json>(&data)) {
                return {json::dump(*json), false};
            }
            if (const auto* text = std::get_if<QString>(&data)) {
                return {*text, false};
            }
        }
        return {kServer, true};
    } catch (const AppHostRedirectError&) {
        // The servers keep naming other hosts: a server problem, not the user's.
        return {kServer, true};
    } catch (...) {
        return {kUnexpected, true};
    }
}

void NetworkStateMixin::handleError(const std::exception_ptr& error) {
    // m_isShown is tested before it is called because calling an empty std::function throws.
    if (!m_toaster || !m_isShown || !m_isShown()) {
        return;
    }
    const ErrorToastText toast = errorToastText(error);
    ToastOptions options;
    // Keys get translated here, while texts taken from the reply or the cause are shown unchanged.
    options.useTranslate = toast.translate;
    m_toaster->showFlushbarToast(FlushbarType::error, toast.text, options);
}

} // namespace orvo
