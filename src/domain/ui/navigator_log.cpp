/*
 * Builds the log text for route pushes and pops. The push text dumps arguments as JSON from a
 * redacted copy, so the caller's arguments stay unchanged; the pop text leaves arguments out
 * altogether.
 */
#include "domain/ui/navigator_log.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace orvo {
namespace {

constexpr std::array<std::string_view, 3> kSecretKeys{"password", "access_token", "refresh_token"};

// Walks the tree depth first and changes it in place, which is why the public function hands it a
// copy. A matching key loses its whole value, even an object or a list, and is not descended into.
// Other scalars end the recursion.
void redactInPlace(Json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& key = it.key();
            if (std::find(kSecretKeys.begin(), kSecretKeys.end(), key) != kSecretKeys.end()) {
                *it = "<SECRET>";
            } else {
                redactInPlace(*it);
            }
        }
    } else if (value.is_array()) {
        for (Json& item : value) {
            redactInPlace(item);
        }
    }
}

QString argumentsText(const Json& arguments) {
    return json::dump(redactRouteArguments(arguments));
}

QString nameOrNull(const std::optional<QString>& name) {
    return name.value_or(QStringLiteral("null"));
}

} // namespace

Json redactRouteArguments(const Json& arguments) {
    Json copy = arguments;
    redactInPlace(copy);
    return copy;
}

QString navigatorPushMessage(const LoggedRoute& route, const std::optional<LoggedRoute>& previousRoute,
                             const QString& stackTrace) {
    QString message = QStringLiteral("PUSH Route");
    // Without a previous name the whole "from" part is dropped, its arguments included, while a
    // missing target name is printed as null.
    if (previousRoute && previousRoute->name) {
        message += QStringLiteral(" from ") + *previousRoute->name;
        if (previousRoute->arguments) {
            message +=
                QStringLiteral(" { ") + argumentsText(*previousRoute->arguments) + QStringLiteral(" }");
        }
    }
    message += QStringLiteral(" to ") + nameOrNull(route.name);
    if (route.arguments) {
        message += QStringLiteral(" { ") + argumentsText(*route.arguments) + QStringLiteral(" } ");
    }
    return message + stackTrace;
}

QString navigatorPopMessage(const LoggedRoute& route, const std::optional<LoggedRoute>& previousRoute,
                            const QString& stackTrace) {
    QString message = QStringLiteral("POP Route");
    if (route.name) {
        message += QStringLiteral(" from ") + *route.name;
    }
    // On a pop the previous route is the one that comes back into view, so it fills the "to" part.
    message += QStringLiteral(" to ") + nameOrNull(previousRoute ? previousRoute->name : std::nullopt) +
               QStringLiteral("\n");
    return message + stackTrace;
}

} // namespace orvo
