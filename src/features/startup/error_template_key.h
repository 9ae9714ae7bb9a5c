#pragma once

#include <QString>

#include <exception>

namespace orvo {

// The translation key that describes a failure to the user: a connection failure
// (a socket error, also inside an HTTP request) is "message.error_template.network",
// an HTTP reply of status 500 or above "message.error_template.server", anything
// else "message.error_template.unknown".
QString errorTemplateKey(const std::exception_ptr& error);

} // namespace orvo
