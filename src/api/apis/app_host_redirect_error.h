#pragma once

#include "foundation/errors/exception.h"

#include <QString>

namespace orvo {

// A sign-in whose reply named another organisation host a second time: the
// redirect is followed once, never in a loop.
class AppHostRedirectError : public Exception {
public:
    explicit AppHostRedirectError(QString host)
        : m_host(std::move(host)) {}
    const QString& host() const { return m_host; }
    QString toString() const override {
        return QStringLiteral("AppHostRedirectError: the server redirected the sign-in again, to ") + m_host;
    }

private:
    QString m_host;
};

} // namespace orvo
