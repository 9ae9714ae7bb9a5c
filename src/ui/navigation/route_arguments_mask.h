#pragma once

#include "domain/json/json.h"

#include <QString>

namespace orvo {

// Whether a route argument's key must never reach the log: a key naming a
// password, PIN, secret, token, code or key (as one of its words: "access_token",
// "pinCode", "apiKey"), or the message-content keys "text" and "message".
bool isMaskedRouteArgumentKey(const QString& key);

// A copy with the value of every masked key replaced by "<SECRET>", in every
// map at any depth (lists included).
Json maskRouteArguments(const Json& arguments);

} // namespace orvo
