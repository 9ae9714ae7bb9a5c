#pragma once

#include "foundation/errors/exception.h"

#include <QString>

namespace orvo {

// The socket closed while a request waited for its response.
class SipConnectionLostException : public Exception {
public:
    explicit SipConnectionLostException(QString message)
        : m_message(std::move(message)) {}
    const QString& message() const { return m_message; }
    QString toString() const override { return QStringLiteral("SipConnectionLostException: ") + m_message; }

private:
    QString m_message;
};

// A disconnect was asked for while a connect was still in progress.
class SIPDisconnectDuringConnectingException : public Exception {
public:
    QString toString() const override {
        return QStringLiteral("SIPDisconnectDuringConnectingException: SIP disconnect was triggered during "
                              "connecting process");
    }
};

// The REGISTER was not answered in time.
class SipRegistrationTimeoutException : public Exception {
public:
    explicit SipRegistrationTimeoutException(QString message)
        : m_message(std::move(message)) {}
    const QString& message() const { return m_message; }
    QString toString() const override {
        return QStringLiteral("SipRegistrationTimeoutException: ") + m_message;
    }

private:
    QString m_message;
};

// An operation did not finish in time ("Request has timed out" for a request
// that waited too long for its response).
class TimeoutException : public Exception {
public:
    explicit TimeoutException(QString message)
        : m_message(std::move(message)) {}
    const QString& message() const { return m_message; }
    QString toString() const override { return QStringLiteral("TimeoutException: ") + m_message; }

private:
    QString m_message;
};

// The socket failed: it could not connect, or an open connection broke.
class SocketException : public Exception {
public:
    explicit SocketException(QString message)
        : m_message(std::move(message)) {}
    const QString& message() const { return m_message; }
    QString toString() const override { return QStringLiteral("SocketException: ") + m_message; }

private:
    QString m_message;
};

// The TLS handshake failed, a certificate that fails verification included.
class HandshakeException : public Exception {
public:
    explicit HandshakeException(QString message)
        : m_message(std::move(message)) {}
    const QString& message() const { return m_message; }
    QString toString() const override { return QStringLiteral("HandshakeException: ") + m_message; }

private:
    QString m_message;
};

} // namespace orvo
