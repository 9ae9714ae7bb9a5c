// RSA decryption of one message body (a 700-byte envelope: three 256-byte
// blocks under a 2048-bit key) through CryptoUtil, beside raw libcrypto
// decryptions of the same three blocks on the same key with a prepared context.
#include "foundation/crypto/base64_lines.h"
#include "foundation/crypto/crypto_util.h"

#include <QCoreApplication>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "support/qt_bench_main.h"
#include "support/rsa_pem.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Inputs shared by both benchmarks, so they decrypt the same ciphertext under the same key; cipher
// is cipherText with its base64 already decoded.
struct Fixture {
    std::unique_ptr<orvo::CryptoUtil> crypto;
    QString cipherText;
    QByteArray cipher;
    QString body;
};

// Built once, on the first call, and before either timed loop starts, so key generation and
// encryption are not measured.
Fixture& fixture() {
    static Fixture f = [] {
        Fixture out;
        EVP_PKEY* key = EVP_RSA_gen(2048);
        out.crypto = std::make_unique<orvo::CryptoUtil>(pemOf(key, false), pemOf(key, true));
        EVP_PKEY_free(key);
        out.body = QStringLiteral("{\"Message\":{\"Type\":\"chat\",\"Command\":\"message\",\"Subject\":"
                                  "\"Ward 4 handover\",\"Data\":");
        // The opening text is 81 characters and each pass adds 67, so ten passes reach 751;
        // cutting to 698 and adding the two braces gives exactly 700. All of it is ASCII, so
        // characters equal UTF-8 bytes. PKCS#1 v1.5 padding leaves 245 bytes per 256-byte block,
        // hence three blocks.
        while (out.body.size() < 690) {
            out.body +=
                QStringLiteral("\"Patient in bed 12 needs a review of the evening medication list.\",");
        }
        out.body.truncate(698);
        out.body += QStringLiteral("}}");
        out.cipherText = out.crypto->encryptToBase64(out.body);
        out.cipher = orvo::Base64Lines::decode(out.cipherText);
        return out;
    }();
    return f;
}

void BM_CryptoUtilDecryptMessageBody(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        QString plain = f.crypto->decryptFromBase64(f.cipherText);
        benchmark::DoNotOptimize(plain);
    }
    // Checked outside the timed loop, so the comparison adds nothing to the measured time.
    if (f.crypto->decryptFromBase64(f.cipherText) != f.body) {
        state.SkipWithError("round trip failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CryptoUtilDecryptMessageBody)->Unit(benchmark::kMicrosecond);

void BM_RawEvpDecryptSameBlocks(benchmark::State& state) {
    auto& f = fixture();
    // The context is created and configured once, leaving only the block decryptions in the loop.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, f.crypto->privateKey().pkey(), nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    unsigned char out[256];
    for (auto _ : state) {
        for (qsizetype at = 0; at < f.cipher.size(); at += 256) {
            // Reset for each block because the call reads it as the buffer capacity and overwrites
            // it with the plaintext length.
            size_t length = sizeof out;
            EVP_PKEY_decrypt(ctx, out, &length,
                             reinterpret_cast<const unsigned char*>(f.cipher.constData() + at), 256);
            benchmark::DoNotOptimize(out);
        }
    }
    EVP_PKEY_CTX_free(ctx);
    // One item is a whole message, not a block, which keeps the rate comparable with the
    // CryptoUtil benchmark.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawEvpDecryptSameBlocks)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return orvo::bench::runQtBenchmarks(argc, argv);
}
