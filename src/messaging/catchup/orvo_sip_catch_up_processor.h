#pragma once

#include "database/entities/contact_key_pair_entity.h"
#include "domain/contacts/base_orvo_contact.h"
#include "foundation/async/task.h"
#include "foundation/errors/exception.h"
#include "messaging/session/sip_json_message.h"
#include "messaging/sip/sip_packet.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

class QThreadPool;

namespace orvo {

class CryptoUtil;

// One caught-up MESSAGE on its way to the decryption worker.
struct OrvoSipCatchUpProcessorItem {
    SipPacket packet;
    QDateTime receivedAt;
    std::optional<BaseOrvoContact> sender;
    std::optional<BaseOrvoContact> recipient;
    // Absent for plain packets; its private key decrypts the body.
    std::optional<ContactKeyPairEntity> keyPair;

    OrvoSipCatchUpProcessorItem copyWith(std::optional<ContactKeyPairEntity> newKeyPair,
                                         std::optional<BaseOrvoContact> newRecipient = std::nullopt,
                                         std::optional<BaseOrvoContact> newSender = std::nullopt) const;
};

class OrvoSipCatchUpProcessorException : public Exception {
public:
    explicit OrvoSipCatchUpProcessorException(QString message)
        : m_message(std::move(message)) {}
    QString toString() const override {
        return QStringLiteral("OrvoSipCatchUpProcessorException: ") + m_message;
    }

private:
    QString m_message;
};

// The catch-up's RSA decryption and envelope parsing, off the interface thread.
// One worker thread of its own handles the items one after another in arrival
// order; every value crosses by copy (the items in, the messages out), and the
// worker keeps its own parsed copy of the user's key pair.
class OrvoSipCatchUpProcessor {
public:
    OrvoSipCatchUpProcessor();
    ~OrvoSipCatchUpProcessor();
    OrvoSipCatchUpProcessor(const OrvoSipCatchUpProcessor&) = delete;
    OrvoSipCatchUpProcessor& operator=(const OrvoSipCatchUpProcessor&) = delete;

    // Parses the pair on the worker; throws CryptoError when it cannot be read.
    Task<> start(QString privateKeyPem, QString publicKeyPem);
    // The decrypted envelope; throws OrvoSipCatchUpProcessorException with what the
    // worker reported. Throws StateError before start or after stop.
    Task<SipJsonMessage> scheduleProcessMessage(OrvoSipCatchUpProcessorItem item);
    // Waits for the outstanding item, then ends the worker.
    void stop();
    bool isRunning() const { return m_crypto != nullptr; }

    // The worker's step, also usable on any thread: decrypts and parses one item with
    // the given key pair holder. Throws OrvoSipCatchUpProcessorException.
    static SipJsonMessage processItem(const CryptoUtil& crypto, const OrvoSipCatchUpProcessorItem& item);

private:
    std::unique_ptr<QThreadPool> m_pool;
    std::shared_ptr<const CryptoUtil> m_crypto;
};

} // namespace orvo
