// AES-256-CBC encryption and decryption of one attachment file through CryptoUtil
// (as the media store does it), beside the openssl command on the same file with the
// same key. ORVO_BENCH_FILE_MB sets the size (20 unless given; 100 for the figures).
#include "foundation/crypto/crypto_util.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "support/qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Compares file encryption and decryption done in this process with the openssl command, all over
// one random plain file. The first call to fixture() creates that file, encrypts it once through
// CryptoUtil and keeps the resulting key both as returned and in the form the command takes. The
// four benchmarks share this state and only read its inputs, each writing to its own output file
// in the same temporary folder, so they can run alone or in any order.
struct Fixture {
    std::unique_ptr<QTemporaryDir> dir;
    QString plain;
    QString encrypted;
    QString key;
    QString keyHex;
    QString ivHex;
    qint64 bytes = 0;
};

Fixture& fixture() {
    static Fixture f = [] {
        Fixture out;
        out.dir = std::make_unique<QTemporaryDir>();
        out.plain = out.dir->filePath(QStringLiteral("plain.bin"));
        out.encrypted = out.dir->filePath(QStringLiteral("ours.enc"));
        // An unset, non-numeric, zero or negative value falls back to 20.
        const qint64 megabytes = qEnvironmentVariableIntValue("ORVO_BENCH_FILE_MB") > 0
                                     ? qEnvironmentVariableIntValue("ORVO_BENCH_FILE_MB")
                                     : 20;
        // These are binary megabytes: 20 << 20 is 20,971,520 bytes. The size is therefore a
        // multiple of 4, and fillRange below leaves no uninitialized tail.
        out.bytes = megabytes << 20;
        QByteArray data(out.bytes, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
        QFile file(out.plain);
        file.open(QIODevice::WriteOnly);
        file.write(data);
        file.close();
        out.key = QCoro::waitFor(orvo::CryptoUtil::aesEncryptFile(out.plain, out.encrypted)).key;
        // The key string holds two base64 fields separated by '|', the AES key and then the IV.
        // openssl's -K and -iv take hex, so a 32-byte key becomes 64 digits.
        const QStringList parts = out.key.split(QLatin1Char('|'));
        out.keyHex = QString::fromLatin1(QByteArray::fromBase64(parts[0].trimmed().toLatin1()).toHex());
        out.ivHex = QString::fromLatin1(QByteArray::fromBase64(parts[1].trimmed().toLatin1()).toHex());
        return out;
    }();
    return f;
}

void runOpenssl(bool decrypt, const QString& in, const QString& out) {
    const Fixture& f = fixture();
    QStringList arguments{QStringLiteral("enc")};
    if (decrypt) {
        arguments << QStringLiteral("-d");
    }
    arguments << QStringLiteral("-aes-256-cbc") << QStringLiteral("-K") << f.keyHex << QStringLiteral("-iv")
              << f.ivHex << QStringLiteral("-in") << in << QStringLiteral("-out") << out;
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    // -1 lifts QProcess's default limit of 30 seconds, so a large file is waited for to the end.
    openssl.waitForFinished(-1);
}

void BM_OurEncryptFile(benchmark::State& state) {
    Fixture& f = fixture();
    const QString out = f.dir->filePath(QStringLiteral("bench.enc"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(QCoro::waitFor(orvo::CryptoUtil::aesEncryptFile(f.plain, out)));
    }
    state.SetBytesProcessed(state.iterations() * f.bytes);
}
BENCHMARK(BM_OurEncryptFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslEncCommand(benchmark::State& state) {
    Fixture& f = fixture();
    const QString out = f.dir->filePath(QStringLiteral("openssl.enc"));
    for (auto _ : state) {
        runOpenssl(false, f.plain, out);
    }
    state.SetBytesProcessed(state.iterations() * f.bytes);
}
// The encryption runs in a child process, whose work this process's CPU time would miss; real time
// counts it, process start included.
BENCHMARK(BM_OpensslEncCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OurDecryptFile(benchmark::State& state) {
    Fixture& f = fixture();
    const QString out = f.dir->filePath(QStringLiteral("bench.dec"));
    for (auto _ : state) {
        // Decrypts the copy fixture() made, because f.key belongs to that file and not to
        // bench.enc.
        benchmark::DoNotOptimize(QCoro::waitFor(orvo::CryptoUtil::aesDecryptFile(f.encrypted, out, f.key)));
    }
    state.SetBytesProcessed(state.iterations() * f.bytes);
}
BENCHMARK(BM_OurDecryptFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslDecCommand(benchmark::State& state) {
    Fixture& f = fixture();
    const QString out = f.dir->filePath(QStringLiteral("openssl.dec"));
    for (auto _ : state) {
        runOpenssl(true, f.encrypted, out);
    }
    state.SetBytesProcessed(state.iterations() * f.bytes);
}
BENCHMARK(BM_OpensslDecCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return orvo::bench::runQtBenchmarks(argc, argv);
}
