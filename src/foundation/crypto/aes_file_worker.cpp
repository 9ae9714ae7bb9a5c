#include "foundation/crypto/aes_file_worker.h"

#include "foundation/crypto/crypto_error.h"
#include "foundation/crypto/openssl_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <openssl/crypto.h>

namespace orvo::aes_worker {

namespace {

constexpr int kKeyBytes = 32;
constexpr int kIvBytes = 16;

QString md5Hex(const QByteArray& bytes) {
    return openssl::hexDigest(EVP_md5(), bytes);
}

bool readAll(const QString& path, QByteArray& out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    out = file.readAll();
    return file.error() == QFileDevice::NoError;
}

// Writes the whole file through a temporary, so a failed write leaves no torn file.
QString writeAll(const QString& path, const QByteArray& bytes) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        return QStringLiteral("Cannot create folder ") + folder;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        return QStringLiteral("Cannot write file ") + path + QStringLiteral(": ") + file.errorString();
    }
    return {};
}

// AES-256-CBC with PKCS#7 padding; throws CryptoError with libcrypto's text.
QByteArray runCipher(const QByteArray& input, const QByteArray& key, const QByteArray& iv, bool encrypt) {
    openssl::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                          reinterpret_cast<const unsigned char*>(key.constData()),
                          reinterpret_cast<const unsigned char*>(iv.constData()), encrypt ? 1 : 0) != 1) {
        throw CryptoError(openssl::takeErrors(QStringLiteral("Cannot start AES")));
    }
    QByteArray output(input.size() + EVP_CIPHER_CTX_get_block_size(ctx.get()), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    const auto* in = reinterpret_cast<const unsigned char*>(input.constData());
    qsizetype written = 0;
    // EVP_CipherUpdate takes an int length: feed large inputs in slices.
    constexpr qsizetype kSlice = 1 << 30;
    for (qsizetype at = 0; at < input.size(); at += kSlice) {
        int produced = 0;
        const int length = static_cast<int>(std::min(kSlice, input.size() - at));
        if (EVP_CipherUpdate(ctx.get(), out + written, &produced, in + at, length) != 1) {
            throw CryptoError(openssl::takeErrors(QStringLiteral("AES failed")));
        }
        written += produced;
    }
    int produced = 0;
    if (EVP_CipherFinal_ex(ctx.get(), out + written, &produced) != 1) {
        throw CryptoError(openssl::takeErrors(QStringLiteral("AES padding check failed")));
    }
    output.truncate(written + produced);
    return output;
}

Outcome failed(Outcome::Failure failure, QString error) {
    return Outcome{failure, std::move(error), {}};
}

} // namespace

Outcome encryptFile(QString source, QString destination, QByteArray key, QByteArray iv) {
    QByteArray plain;
    if (!readAll(source, plain)) {
        return failed(Outcome::Failure::read, QStringLiteral("Failed to read file content"));
    }
    QByteArray cipher;
    try {
        cipher = runCipher(plain, key, iv, true);
    } catch (const CryptoError& e) {
        return failed(Outcome::Failure::cipher, e.message());
    }
    OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
    if (QString error = writeAll(destination, cipher); !error.isEmpty()) {
        return failed(Outcome::Failure::write, error);
    }
    return Outcome{Outcome::Failure::none, {}, md5Hex(cipher)};
}

Outcome decryptFile(QString source, QString destination, QString keyString) {
    QByteArray cipher;
    if (!readAll(source, cipher)) {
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
    QByteArray plain;
    try {
        plain = runCipher(cipher, key.decoded, iv.decoded, false);
    } catch (const CryptoError& e) {
        return failed(Outcome::Failure::cipher, e.message());
    }
    OPENSSL_cleanse(key.decoded.data(), static_cast<size_t>(key.decoded.size()));
    if (QString error = writeAll(destination, plain); !error.isEmpty()) {
        return failed(Outcome::Failure::write, error);
    }
    return Outcome{Outcome::Failure::none, {}, md5Hex(plain)};
}

} // namespace orvo::aes_worker
