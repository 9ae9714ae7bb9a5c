/*
 * Decrypts and parses caught-up messages on a private thread pool and hands the results back to
 * the awaiting coroutine. start must have completed before scheduleProcessMessage is called, since
 * the parsed key pair it leaves in m_crypto is what marks the processor as running. Each scheduled
 * item goes through processItem on the pool, and failures come back as text that is thrown again
 * on the awaiting side. stop drains the pool and drops the keys, after which start may be called
 * again.
 */
#include "messaging/catchup/orvo_sip_catch_up_processor.h"

#include "domain/json/json.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/errors/argument_error.h"

#include <QCoro/QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace orvo {
namespace {

// What crosses back from the worker: the message, or the reason it failed.
struct WorkerReply {
    // Left unset on failure; its absence, not the error text, is what scheduleProcessMessage
    // tests.
    std::optional<SipJsonMessage> message;
    QString error;
};

} // namespace

// An absent argument keeps the current value, so a field can be replaced here but not cleared.
OrvoSipCatchUpProcessorItem
OrvoSipCatchUpProcessorItem::copyWith(std::optional<ContactKeyPairEntity> newKeyPair,
                                      std::optional<BaseOrvoContact> newRecipient,
                                      std::optional<BaseOrvoContact> newSender) const {
    OrvoSipCatchUpProcessorItem copy = *this;
    if (newKeyPair) {
        copy.keyPair = std::move(newKeyPair);
    }
    if (newRecipient) {
        copy.recipient = std::move(newRecipient);
    }
    if (newSender) {
        copy.sender = std::move(newSender);
    }
    return copy;
}

OrvoSipCatchUpProcessor::OrvoSipCatchUpProcessor()
    : m_pool(std::make_unique<QThreadPool>()) {
    // A single thread makes queued items run one after another, in the order they were scheduled.
    m_pool->setMaxThreadCount(1);
    m_pool->setObjectName(QStringLiteral("OrvoSipCatchUpProcessor"));
}

OrvoSipCatchUpProcessor::~OrvoSipCatchUpProcessor() {
    stop();
}

Task<> OrvoSipCatchUpProcessor::start(QString privateKeyPem, QString publicKeyPem) {
    // A restart first waits for queued work and drops the old keys, so the processor counts as not
    // running until the new pair is parsed.
    stop();
    // Both keys are parsed once, on the worker.
    QFuture<std::shared_ptr<const CryptoUtil>> parsed =
        QtConcurrent::run(m_pool.get(), [publicKeyPem, privateKeyPem]() -> std::shared_ptr<const CryptoUtil> {
            try {
                return std::make_shared<const CryptoUtil>(publicKeyPem, privateKeyPem);
            } catch (...) {
                // A parse failure crosses the future as a null pointer and becomes an exception
                // only after the await.
                return nullptr;
            }
        });
    std::shared_ptr<const CryptoUtil> crypto = co_await parsed;
    if (!crypto) {
        throw OrvoSipCatchUpProcessorException(QStringLiteral("The key pair of the user cannot be read"));
    }
    m_crypto = std::move(crypto);
}

Task<SipJsonMessage> OrvoSipCatchUpProcessor::scheduleProcessMessage(OrvoSipCatchUpProcessorItem item) {
    if (!m_crypto) {
        throw StateError(QStringLiteral("The catch-up processor is not running"));
    }
    // The task holds its own reference to the keys, so it does not depend on the member staying
    // set while it runs.
    std::shared_ptr<const CryptoUtil> crypto = m_crypto;
    QFuture<WorkerReply> future = QtConcurrent::run(m_pool.get(), [crypto, item = std::move(item)] {
        WorkerReply reply;
        try {
            // All exceptions are caught inside the task and reduced to text, so the awaiting side
            // sees one exception type whatever went wrong.
            reply.message = processItem(*crypto, item);
        } catch (const Exception& error) {
            reply.error = error.toString();
        } catch (const std::exception& error) {
            reply.error = QString::fromUtf8(error.what());
        } catch (...) {
            reply.error = QStringLiteral("Unknown error");
        }
        return reply;
    });
    WorkerReply reply = co_await future;
    if (!reply.message) {
        throw OrvoSipCatchUpProcessorException(reply.error);
    }
    // The explicit move is needed because the message is a part of reply, which would otherwise be
    // copied.
    co_return std::move(*reply.message);
}

void OrvoSipCatchUpProcessor::stop() {
    // Blocks the calling thread until the pool is idle; the keys are released only afterwards. The
    // pool itself is kept for a later start.
    if (m_pool) {
        m_pool->waitForDone();
    }
    m_crypto.reset();
}

SipJsonMessage OrvoSipCatchUpProcessor::processItem(const CryptoUtil& crypto,
                                                    const OrvoSipCatchUpProcessorItem& item) {
    const SipPacket& packet = item.packet;
    const bool encrypted = packet.isEncrypted();
    QString text = packet.body.value_or(QString());
    // The user's own key pair (crypto) does the decryption call, while the private key passed in
    // comes from the item. A plain packet skips this block and needs no key pair.
    if (encrypted) {
        if (!item.keyPair || !item.keyPair->privateKey) {
            throw OrvoSipCatchUpProcessorException(
                QStringLiteral("The SIP Packet (") + packet.callId +
                QStringLiteral(") is encrypted but the private key is missing."));
        }
        try {
            text = crypto.decryptFromBase64WithKey(text, *item.keyPair->privateKey);
        } catch (const Exception& error) {
            throw OrvoSipCatchUpProcessorException(error.toString());
        }
    }
    Json decoded = json::parseOrDiscarded(text);
    // The order matters: the text must have parsed to an object before "Message" is looked up, and
    // that member must be an object too before its fields are read.
    if (decoded.is_discarded() || !decoded.is_object() || !decoded.contains("Message") ||
        !decoded["Message"].is_object()) {
        throw OrvoSipCatchUpProcessorException(QStringLiteral("The body of ") + packet.callId +
                                               QStringLiteral(" is not a JSON envelope"));
    }
    const Json& envelope = decoded["Message"];
    // Checked up front so that the string reads below cannot meet a missing or differently typed
    // field; {"Type": 5} is refused here.
    for (const char* key : {"Type", "Command", "Subject"}) {
        if (!envelope.contains(key) || !envelope[key].is_string()) {
            throw OrvoSipCatchUpProcessorException(QStringLiteral("The envelope of ") + packet.callId +
                                                   QStringLiteral(" has no text ") + QLatin1String(key));
        }
    }
    // The recipient is dereferenced below, so it must be present by now. Missing parties are
    // reported only for a body that decrypted and parsed.
    if (!item.sender || !item.recipient) {
        throw OrvoSipCatchUpProcessorException(QStringLiteral("The parties of ") + packet.callId +
                                               QStringLiteral(" are not known"));
    }
    SipJsonMessage message;
    message.callId = packet.callId;
    message.receivedAt = item.receivedAt;
    message.sender = item.sender;
    message.recipient = *item.recipient;
    message.type = QString::fromStdString(envelope["Type"].get<std::string>());
    message.command = QString::fromStdString(envelope["Command"].get<std::string>());
    message.subject = QString::fromStdString(envelope["Subject"].get<std::string>());
    // Data is optional, unlike the three text fields: without it the message carries a null value.
    message.data = envelope.contains("Data") ? envelope["Data"] : Json();
    message.headers = packet.headers.value_or(SipHeaders());
    // Must stay last: envelope is a reference into decoded, and moving decoded away ends its use.
    message.payload = std::move(decoded);
    return message;
}

} // namespace orvo
