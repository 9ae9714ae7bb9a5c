#pragma once

#include "domain/json/json.h"

#include <QString>

namespace orvo {

// The identifier and the verification code the user received.
struct VerifyIdentifierRequest {
    QString identifier;
    QString verificationKey;

    Json toMap() const {
        return Json{{"identifier", identifier.toStdString()},
                    {"verification_key", verificationKey.toStdString()}};
    }
};

} // namespace orvo
