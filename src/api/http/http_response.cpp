/*
 * Reads the body variant: text() copies out text alone, and hasBody() checks text and bytes for
 * length.
 */
#include "api/http/http_response.h"

namespace orvo {

QString HttpResponse::text() const {
    if (const auto* text = std::get_if<QString>(&data)) {
        return *text;
    }
    return {};
}

bool HttpResponse::hasBody() const {
    if (const auto* text = std::get_if<QString>(&data)) {
        return !text->isEmpty();
    }
    if (const auto* bytes = std::get_if<QByteArray>(&data)) {
        return !bytes->isEmpty();
    }
    // JSON counts as a body even when it is null or an empty object.
    return true;
}

} // namespace orvo
