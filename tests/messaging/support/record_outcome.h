#pragma once

#include "foundation/errors/error_text.h"
#include "messaging/sip/sip_packet.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <vector>

namespace orvo::test {

// Records how a detached send ended: "<name>: <status>" or "<name>: <error>".
inline QCoro::Task<> recordOutcome(QCoro::Task<SipPacket> task, std::vector<QString>* log, QString name) {
    try {
        const SipPacket response = co_await std::move(task);
        log->push_back(name + QStringLiteral(": ") + QString::number(response.statusCode));
    } catch (...) {
        log->push_back(name + QStringLiteral(": ") + errorText(std::current_exception()));
    }
}

} // namespace orvo::test
