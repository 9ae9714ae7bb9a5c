#pragma once

#include "foundation/errors/exception.h"

namespace orvo {

// The session has no stored SIP server settings, so the chat engine cannot start.
class NoSipInfoException : public Exception {
public:
    QString toString() const override {
        return QStringLiteral("NoSipInfoException: SIP info is missing. Cannot initialize ChatManager");
    }
};

} // namespace orvo
