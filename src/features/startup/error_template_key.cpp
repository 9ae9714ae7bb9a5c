/*
 * Sorts a stored exception by rethrowing it and letting the catch clauses match its type.
 */
#include "features/startup/error_template_key.h"

#include "api/http/http_error.h"
#include "messaging/sip/sip_exceptions.h"

namespace orvo {

QString errorTemplateKey(const std::exception_ptr& error) {
    const QString network = QStringLiteral("message.error_template.network");
    const QString unknown = QStringLiteral("message.error_template.unknown");
    if (!error) {
        return unknown;
    }
    try {
        std::rethrow_exception(error);
    } catch (const SocketException&) {
        return network;
    } catch (const HttpError& http) {
        if (http.isSocketError()) {
            return network;
        }
        // The status counts only when a reply arrived: 503 gives the server key, 404 falls through
        // to unknown.
        if (http.response() && http.statusCode() >= 500) {
            return QStringLiteral("message.error_template.server");
        }
        return unknown;
    } catch (...) {
        return unknown;
    }
}

} // namespace orvo
