/*
 * Supplies RSA key pairs and in-memory doubles for the chat engine, contacts, keys and catch-up
 * that a session depends on. The doubles keep their prepared answers and their call records in
 * public fields, so a test sets them directly and reads them back afterwards. Their coroutines
 * await nothing, so a call finishes without the event loop having to turn.
 */
#pragma once

#include "database/entities/contact_key_pair_entity.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/errors/argument_error.h"
#include "messaging/session/orvo_sip_dependencies.h"
#include "support/test_keys.h"

#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <vector>

namespace orvo::test {

// An RSA key pair made by the openssl tool.
struct PemPair {
    QString privatePem;
    QString publicPem;
    // Taken over the PEM text, so a different line end or trailing newline gives a different hash
    // for the same key.
    QString hash() const { return CryptoUtil::generateMd5(publicPem); }
    // The owner is a mere label here: one pair gives the same hash whichever id it is filed under.
    ContactKeyPairEntity entity(qint64 owner) const {
        return {std::nullopt, owner, privatePem, publicPem, hash()};
    }
};

// The pair the tool made for `name`, kept for the build folder.
inline PemPair keptPemPair(const QString& name, int bits = 2048) {
    const KeptKeyPair kept = keptRsaPair(name, bits);
    return {kept.privatePem, kept.publicPem};
}

// Three pairs: the user's current and earlier keys and a peer's.
struct SessionKeys {
    PemPair own;
    PemPair ownEarlier;
    PemPair peer;
};

inline const SessionKeys& sessionKeys() {
    // Built on the first call and kept until the process ends, so later tests reuse the pairs and
    // the reference stays valid. The distinct names are what keep the three pairs apart.
    static const SessionKeys keys{keptPemPair(QStringLiteral("session-own")),
                                  keptPemPair(QStringLiteral("session-own-earlier")),
                                  keptPemPair(QStringLiteral("session-peer"))};
    return keys;
}

class FakeChatEngine : public OrvoSipChatEngine {
public:
    bool instance = true;
    SipConnectionStatus published = SipConnectionStatus::connected;
    std::vector<std::pair<QString, QDateTime>> marked; // uuid, server time

    bool hasInstance() const override { return instance; }
    SipConnectionStatus publishedConnectionStatus() const override { return published; }
    Task<> markMessageSent(ChatMessageEntity message, QDateTime serverReceivedAt) override {
        marked.emplace_back(message.uuid, serverReceivedAt);
        co_return;
    }
};

struct ContactLookup {
    qint64 id;
    OrvoContactType fallbackType;
    std::optional<QString> nameHint;
    bool loadIfDeletedOrFailed;
    bool enableDeleted;
    bool enableFailed;
};

class FakeContacts : public OrvoSipContacts {
public:
    std::map<qint64, BaseOrvoContact> known;
    std::vector<qint64> failing; // throw ContactException
    std::vector<ContactLookup> lookups;

    Task<std::optional<BaseOrvoContact>> getBaseContact(qint64 orvoId, OrvoContactType fallbackType,
                                                        std::optional<QString> nameHint,
                                                        bool loadIfDeletedOrFailed, bool enableDeleted,
                                                        bool enableFailed) override {
        // Recorded before the failure check, so lookups that throw are listed too.
        lookups.push_back(
            {orvoId, fallbackType, nameHint, loadIfDeletedOrFailed, enableDeleted, enableFailed});
        // failing is checked before known, so an id in both throws. Thrown inside a coroutine, the
        // exception surfaces where the task is awaited.
        if (std::find(failing.begin(), failing.end(), orvoId) != failing.end()) {
            throw ContactException(QStringLiteral("not found"));
        }
        const auto it = known.find(orvoId);
        if (it == known.end()) {
            // An unknown id is no error: id 77 gives a contact with the id "77" and the caller's
            // fallback type.
            co_return BaseOrvoContact{QString::number(orvoId), fallbackType};
        }
        co_return BaseOrvoContact(it->second);
    }
};

class FakeKeys : public OrvoSipKeys {
public:
    std::map<qint64, ContactKeyPairEntity> pairs; // by owner
    std::vector<ContactKeyPairEntity> stored;     // earlier pairs
    // Affects getContactKeyPair alone; stored pairs are still found while it is set.
    bool fail = false;
    int contactLookups = 0;
    int storedLookups = 0;

    Task<ContactKeyPairEntity> getContactKeyPair(qint64 orvoId, OrvoContactType, bool, QString) override {
        // Counted before either throw, so failed attempts show up in the number.
        ++contactLookups;
        if (fail) {
            throw StateError(QStringLiteral("keys API failed"));
        }
        const auto it = pairs.find(orvoId);
        if (it == pairs.end()) {
            throw StateError(QStringLiteral("no key pair"));
        }
        co_return ContactKeyPairEntity(it->second);
    }
    Task<std::optional<ContactKeyPairEntity>> getStoredKeyPair(qint64 orvoId, QString xHash) override {
        ++storedLookups;
        for (const ContactKeyPairEntity& pair : stored) {
            // Owner and hash must both match, and the first match wins. No match is an empty
            // result here, where getContactKeyPair throws.
            if (pair.orvoId == orvoId && pair.xHash == xHash) {
                co_return pair;
            }
        }
        co_return std::nullopt;
    }
    // Hands the user back unchanged and touches neither the counters nor fail.
    Task<AppUserEntity> fetchKeyPair(AppUserEntity user, QString) override { co_return user; }
};

class FakeCatchUp : public OrvoSipCatchUp {
public:
    std::vector<std::pair<QString, bool>> runs; // "api"/"local", syncConversationStatuses
    int interrupts = 0;
    // Set by the test; neither a run nor interrupt() changes it.
    bool inProgress = false;

    Task<> apiCatchUp(bool sync) override {
        runs.emplace_back(QStringLiteral("api"), sync);
        co_return;
    }
    Task<> localCatchUp(bool sync) override {
        runs.emplace_back(QStringLiteral("local"), sync);
        co_return;
    }
    void interrupt() override { ++interrupts; }
    bool isInProgress() const override { return inProgress; }
};

} // namespace orvo::test
