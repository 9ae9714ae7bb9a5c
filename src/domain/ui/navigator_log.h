#pragma once

#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// A route as the navigator logger sees it: its name and its arguments, the
// latter already turned into JSON (values JSON cannot hold as their text form).
struct LoggedRoute {
    std::optional<QString> name;
    std::optional<Json> arguments;
};

// A copy of route arguments with the values of "password", "access_token" and
// "refresh_token" replaced by "<SECRET>" in every map at any depth (lists included).
Json redactRouteArguments(const Json& arguments);

// The log line of a push: "PUSH Route", " from <previous>" (with " { <args> }"
// when it has arguments) when the previous route has a name, " to <route>"
// (with " { <args> } "), then the stack trace. Arguments are redacted.
QString navigatorPushMessage(const LoggedRoute& route, const std::optional<LoggedRoute>& previousRoute,
                             const QString& stackTrace);

// The log line of a pop: "POP Route", " from <route>" when it has a name,
// " to <below>" (null when there is none or it has no name), a line break and
// the stack trace.
QString navigatorPopMessage(const LoggedRoute& route, const std::optional<LoggedRoute>& previousRoute,
                            const QString& stackTrace);

} // namespace orvo
