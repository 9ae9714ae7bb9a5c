#include "foundation/crypto/aes_file_worker.h"

#include "foundation/crypto/crypto_error.h"
#include "foundation/crypto/openssl_support.h"
#include "foundation/platform/staged_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <openssl/crypto.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace orvo::aes_worker {

namespace {

constexpr int kKeyBytes = 32;
constexpr int kIvBytes = 16;

// One pass over the file in fixed slices: read, cipher, hash and write through
// the same two buffers. Reading whole files into fresh buffers cost a page fault
// per 4 KiB page and made large attachments several times slower than the cipher.
constexpr qsizetype kSlice = 1 << 20;

struct DigestCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using DigestCtxPtr = std::unique_ptr<EVP_MD_CTX, DigestCtxFree>;

// Hashes the slices on a thread of its own, in the order given, while the caller
// ciphers the next one: MD5 is slower than AES here, and one after the other the
// checksum cost as much again as the cipher. A slice stays untouched by the caller
// until `wait` says it is hashed.
class DigestPipe {
public:
    explicit DigestPipe(EVP_MD_CTX* digest)
        : m_digest(digest)
        , m_thread([this] { run(); }) {}
    ~DigestPipe() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    DigestPipe(const DigestPipe&) = delete;
    DigestPipe& operator=(const DigestPipe&) = delete;

    // Waits for the slice before, then hands this one over.
    void add(const unsigned char* data, std::size_t size) {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_data == nullptr; });
        m_data = data;
        m_size = size;
        m_wake.notify_all();
    }
    // Waits until every slice handed over is hashed; false when one failed.
    bool wait() {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_data == nullptr; });
        return m_ok;
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || m_data != nullptr; });
            if (m_data == nullptr) {
                return;
            }
            const unsigned char* data = m_data;
            const std::size_t size = m_size;
            lock.unlock();
            const bool ok = EVP_DigestUpdate(m_digest, data, size) == 1;
            lock.lock();
            m_ok = m_ok && ok;
            m_data = nullptr;
            m_wake.notify_all();
        }
    }

    EVP_MD_CTX* m_digest;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    const unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_ok = true;
    bool m_stopping = false;
    std::thread m_thread; // last: started once the rest exists
};

// AES-256-CBC (PKCS#7 padding) from `source` to `destination`, with the MD5 of
// the bytes written when `options.checksum` asks for it.
Outcome runCipher(const QString& source, const QString& destination, const QByteArray& key,
                  const QByteArray& iv, bool encrypt, WriteOptions options) {
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly)) {
        return Outcome{Outcome::Failure::read, QStringLiteral("Failed to read file content"), {}};
    }
    openssl::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    DigestCtxPtr digest(EVP_MD_CTX_new());
    if (!ctx || !digest ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                          reinterpret_cast<const unsigned char*>(key.constData()),
                          reinterpret_cast<const unsigned char*>(iv.constData()), encrypt ? 1 : 0) != 1 ||
        EVP_DigestInit_ex(digest.get(), EVP_md5(), nullptr) != 1) {
        return Outcome{Outcome::Failure::cipher, openssl::takeErrors(QStringLiteral("Cannot start AES")), {}};
    }
    const QString folder = QFileInfo(destination).absolutePath();
    if (!QDir().mkpath(folder)) {
        return Outcome{Outcome::Failure::write, QStringLiteral("Cannot create folder ") + folder, {}};
    }
    // A working copy is not flushed: it is made again from the copy it came from.
    StagedFile output(destination, options.durable);
    auto writeFailure = [&] {
        return Outcome{Outcome::Failure::write,
                       QStringLiteral("Cannot write file ") + destination + QStringLiteral(": ") +
                           output.errorString(),
                       {}};
    };
    if (!output.open()) {
        return writeFailure();
    }
    QByteArray in(kSlice, Qt::Uninitialized);
    // Two output slices: one is hashed while the next is ciphered into the other.
    QByteArray outs[2] = {QByteArray(kSlice + EVP_MAX_BLOCK_LENGTH, Qt::Uninitialized),
                          QByteArray(kSlice + EVP_MAX_BLOCK_LENGTH, Qt::Uninitialized)};
    Outcome result;
    {
        std::optional<DigestPipe> pipe;
        if (options.checksum) {
            pipe.emplace(digest.get());
        }
        int current = 0;
        auto put = [&](int produced) {
            const QByteArray& out = outs[current];
            if (!output.write(out.constData(), produced)) {
                return false;
            }
            if (pipe) {
                pipe->add(reinterpret_cast<const unsigned char*>(out.constData()),
                          static_cast<size_t>(produced));
            }
            current ^= 1;
            return true;
        };
        for (;;) {
            const qint64 read = input.read(in.data(), kSlice);
            if (read < 0) {
                result = Outcome{Outcome::Failure::read, QStringLiteral("Failed to read file content"), {}};
                break;
            }
            // This slice's buffer was handed over two slices ago, and the last `add`
            // waited until it was hashed.
            auto* outData = reinterpret_cast<unsigned char*>(outs[current].data());
            int produced = 0;
            if (read == 0) {
                if (EVP_CipherFinal_ex(ctx.get(), outData, &produced) != 1) {
                    result = Outcome{Outcome::Failure::cipher,
                                     openssl::takeErrors(QStringLiteral("AES padding check failed")),
                                     {}};
                } else if (!put(produced)) {
                    result = writeFailure();
                }
                break;
            }
            if (EVP_CipherUpdate(ctx.get(), outData, &produced,
                                 reinterpret_cast<const unsigned char*>(in.constData()),
                                 static_cast<int>(read)) != 1) {
                result =
                    Outcome{Outcome::Failure::cipher, openssl::takeErrors(QStringLiteral("AES failed")), {}};
                break;
            }
            if (!put(produced)) {
                result = writeFailure();
                break;
            }
        }
        if (pipe && !pipe->wait() && result.failure == Outcome::Failure::none) {
            result =
                Outcome{Outcome::Failure::cipher, openssl::takeErrors(QStringLiteral("Digest failed")), {}};
        }
    }
    // Plain bytes of a decryption stay in these buffers until they are freed.
    OPENSSL_cleanse(in.data(), static_cast<size_t>(in.size()));
    for (QByteArray& out : outs) {
        OPENSSL_cleanse(out.data(), static_cast<size_t>(out.size()));
    }
    if (result.failure != Outcome::Failure::none) {
        output.cancel();
        return result;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (options.checksum && EVP_DigestFinal_ex(digest.get(), md, &length) != 1) {
        output.cancel();
        return Outcome{Outcome::Failure::cipher, openssl::takeErrors(QStringLiteral("Digest failed")), {}};
    }
    if (!output.commit()) {
        return writeFailure();
    }
    if (options.checksum) {
        result.checksum = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(md), static_cast<qsizetype>(length)).toHex());
    }
    return result;
}

Outcome failed(Outcome::Failure failure, QString error) {
    return Outcome{failure, std::move(error), {}};
}

} // namespace

Outcome encryptFile(QString source, QString destination, QByteArray key, QByteArray iv) {
    Outcome outcome = runCipher(source, destination, key, iv, true, WriteOptions{});
    OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
    return outcome;
}

Outcome decryptFile(QString source, QString destination, QString keyString, WriteOptions options) {
    if (!QFileInfo(source).isReadable()) {
        return failed(Outcome::Failure::read, QStringLiteral("Failed to read file content"));
    }
    const QStringList parts = keyString.split(QLatin1Char('|'));
    if (parts.size() != 2) {
        return failed(Outcome::Failure::key, QStringLiteral("Wrong key passed"));
    }
    auto decode = [](QString part) {
        part.remove(QLatin1Char('\n'));
        return QByteArray::fromBase64Encoding(part.toLatin1(), QByteArray::Base64Encoding |
                                                                   QByteArray::AbortOnBase64DecodingErrors);
    };
    auto key = decode(parts[0]);
    const auto iv = decode(parts[1]);
    // A key or IV of another length would make libcrypto read past the buffer.
    if (!key || !iv || key.decoded.size() != kKeyBytes || iv.decoded.size() != kIvBytes) {
        return failed(Outcome::Failure::key, QStringLiteral("Wrong key passed"));
    }
    Outcome outcome = runCipher(source, destination, key.decoded, iv.decoded, false, options);
    OPENSSL_cleanse(key.decoded.data(), static_cast<size_t>(key.decoded.size()));
    return outcome;
}

} // namespace orvo::aes_worker
