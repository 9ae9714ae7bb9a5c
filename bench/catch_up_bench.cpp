// The catch-up's decryption worker (one thread of its own, one item outstanding,
// as the batch processing drives it) beside raw libcrypto decryptions of the same
// blocks on every core. Both decrypt a 700-byte envelope: three 256-byte blocks
// under a 2048-bit key; items per second are comparable side by side.
#include "foundation/crypto/base64_lines.h"
#include "foundation/crypto/crypto_util.h"
#include "messaging/catchup/orvo_sip_catch_up_processor.h"

#include <QCoro/QCoroTask>
#include <QThread>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "support/qt_bench_main.h"
#include "support/rsa_pem.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct Fixture {
    std::unique_ptr<orvo::CryptoUtil> crypto;
    QString privatePem;
    QString publicPem;
    QString cipherText;
    QByteArray cipher;
};

Fixture& fixture() {
    static Fixture f = [] {
        Fixture out;
        EVP_PKEY* key = EVP_RSA_gen(2048);
        out.privatePem = pemOf(key, true);
        out.publicPem = pemOf(key, false);
        out.crypto = std::make_unique<orvo::CryptoUtil>(out.publicPem, out.privatePem);
        EVP_PKEY_free(key);
        QString body = QStringLiteral(
            R"({"Message":{"Type":"u2u","Command":"extended-im","Subject":"text","Data":{"text":")");
        while (body.size() < 690) {
            body += QStringLiteral("Patient in bed 12 needs a review. ");
        }
        body.truncate(694);
        body += QStringLiteral("\"}}}");
        out.cipherText = out.crypto->encryptToBase64(body);
        out.cipher = orvo::Base64Lines::decode(out.cipherText);
        return out;
    }();
    return f;
}

void BM_CatchUpWorkerDecryptOneAtATime(benchmark::State& state) {
    auto& f = fixture();
    orvo::OrvoSipCatchUpProcessor worker;
    QCoro::waitFor(worker.start(f.privatePem, f.publicPem));
    orvo::OrvoSipCatchUpProcessorItem item;
    item.packet.callId = QStringLiteral("bench");
    item.packet.contentType = QStringLiteral("application/octet-stream");
    item.packet.body = f.cipherText;
    item.packet.contentLength = f.cipherText.size();
    item.receivedAt = QDateTime::currentDateTime();
    item.sender = orvo::BaseOrvoContact{QStringLiteral("1002"), orvo::OrvoContactType::user};
    item.recipient = orvo::BaseOrvoContact{QStringLiteral("1001"), orvo::OrvoContactType::user};
    item.keyPair =
        orvo::ContactKeyPairEntity{std::nullopt, 1001, f.privatePem, f.publicPem, QStringLiteral("h")};
    for (auto _ : state) {
        orvo::SipJsonMessage message = QCoro::waitFor(worker.scheduleProcessMessage(item));
        benchmark::DoNotOptimize(message);
    }
    worker.stop();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CatchUpWorkerDecryptOneAtATime)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RawEvpDecryptAllCores(benchmark::State& state) {
    auto& f = fixture();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, f.crypto->privateKey().pkey(), nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    unsigned char out[256];
    for (auto _ : state) {
        for (qsizetype at = 0; at < f.cipher.size(); at += 256) {
            size_t length = sizeof out;
            EVP_PKEY_decrypt(ctx, out, &length,
                             reinterpret_cast<const unsigned char*>(f.cipher.constData() + at), 256);
            benchmark::DoNotOptimize(out);
        }
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawEvpDecryptAllCores)
    ->Unit(benchmark::kMicrosecond)
    ->Threads(QThread::idealThreadCount())
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    fixture(); // the key is made before any timing, on one thread
    return orvo::bench::runQtBenchmarks(argc, argv);
}
