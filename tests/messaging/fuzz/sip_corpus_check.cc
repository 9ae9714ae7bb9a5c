// Feeds every file named on the command line (a folder stands for the files in
// it) through the SIP fuzz entry point. Exits non-zero when an input crashes
// (the sanitizer aborts) or takes more than 100 ms.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    QStringList files;
    for (int i = 1; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        if (QFileInfo(path).isDir()) {
            for (const QFileInfo& entry : QDir(path).entryInfoList(QDir::Files, QDir::Name)) {
                files << entry.filePath();
            }
        } else {
            files << path;
        }
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: sip_corpus_check <file or folder>...\n");
        return 2;
    }
    int slow = 0;
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 2;
        }
        const QByteArray bytes = file.readAll();
        QElapsedTimer timer;
        timer.start();
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                               static_cast<std::size_t>(bytes.size()));
        const qint64 ms = timer.elapsed();
        if (ms > 100) {
            std::fprintf(stderr, "SLOW: %s took %lld ms\n", qPrintable(path), static_cast<long long>(ms));
            ++slow;
        }
    }
    std::printf("%lld inputs checked\n", static_cast<long long>(files.size()));
    return slow == 0 ? 0 : 1;
}
