// The recorder's PCM writer on its own thread: chunks land in order and complete at finish;
// a disk that refuses them is reported once, on the given context's thread.
#include "features/audio/pcm_file_writer.h"

#include "support/test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(PcmFileWriterTest, ChunksLandInOrderAndTheFileIsCompleteAtFinish) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("take.pcm"));
    QObject context;
    int failures = 0;
    std::shared_ptr<PcmFileWriter> writer = PcmFileWriter::open(path, &context, [&] { ++failures; });
    ASSERT_TRUE(writer);
    QByteArray expected;
    for (int i = 0; i < 500; ++i) {
        const QByteArray chunk(1764, char(i % 251));
        expected += chunk;
        writer->write(chunk);
    }
    EXPECT_TRUE(test::await(writer->finish()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), expected);
    EXPECT_EQ(failures, 0);
}

TEST(PcmFileWriterTest, ARefusedWriteIsReportedOnceOnTheContextsThread) {
    QObject context;
    int failures = 0;
    bool onCreatingThread = false;
    std::shared_ptr<PcmFileWriter> writer = PcmFileWriter::open(QStringLiteral("/dev/full"), &context, [&] {
        ++failures;
        onCreatingThread = QThread::currentThread() == context.thread();
        // The owner may let go of the writer from here.
        writer.reset();
    });
    ASSERT_TRUE(writer);
    // Larger than the file's buffer, so each write reaches the device at once.
    const QByteArray chunk(64 * 1024, 'x');
    writer->write(chunk);
    writer->write(chunk);
    ASSERT_TRUE(test::waitUntil([&] { return failures > 0; }));
    test::drainEvents();
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(onCreatingThread);
    EXPECT_FALSE(writer) << "the writer was let go from the callback";
}

TEST(PcmFileWriterTest, AFolderThatCannotTakeTheFileGivesNoWriter) {
    QObject context;
    EXPECT_FALSE(PcmFileWriter::open(QStringLiteral("/nonexistent/take.pcm"), &context, [] {}));
}

} // namespace
} // namespace orvo
