/*
 * Checks base64 encoding and decoding against the system's base64 tool on random bytes, against
 * fixed valid and invalid texts, and through the tolerant thumbnail reader, whose failures are
 * read back from the log file. The first test feeds randomBytes both to the encoder and, by
 * runTool, to the tool; it needs a tool that knows -w and is skipped where none is found. The
 * thumbnail test flushes the log before each reading, so that what was logged is in the file.
 */
#include "foundation/log/app_log.h"
#include "foundation/utils/base64_util.h"
#include "foundation/utils/format_exception.h"
#include "support/test_support.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace orvo {
namespace {

QByteArray randomBytes(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes) {
        // The bound is exclusive, so b takes values from 0 to 255.
        b = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    return bytes;
}

QByteArray runTool(const QString& program, const QStringList& arguments, const QByteArray& input,
                   int* exitCode) {
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    // Closing the channel gives the tool its end of input; without it the tool would wait for more
    // bytes until the 10 s limit below.
    process.closeWriteChannel();
    process.waitForFinished(10000);
    *exitCode = process.exitCode();
    return process.readAllStandardOutput();
}

TEST(Base64UtilTest, encodingMatchesTheBase64ToolWith64CharacterLines) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("base64"));
    if (tool.isEmpty()) {
        GTEST_SKIP() << "the base64 tool is not installed";
    }
    // 48 bytes make exactly 64 characters, one full line, and 49 make 68, which wraps. Sizes 1, 2
    // and 3 end in two, one and no padding characters.
    for (const int size : {0, 1, 2, 3, 47, 48, 49, 95, 96, 97, 256, 1000}) {
        const QByteArray bytes = randomBytes(size);
        int exitCode = -1;
        const QByteArray reference =
            runTool(tool, {QStringLiteral("-w"), QStringLiteral("64")}, bytes, &exitCode);
        ASSERT_EQ(exitCode, 0);
        const QString ours = Base64Util::encode(bytes);
        if (size <= 48) {
            // One line, without the tool's final line break.
            EXPECT_FALSE(ours.contains(QLatin1Char('\n'))) << size;
            // For empty input the tool prints nothing at all, so only the other sizes get the line
            // break added.
            EXPECT_EQ(size == 0 ? ours.toLatin1() : ours.toLatin1() + '\n', reference) << size;
        } else {
            EXPECT_EQ(ours.toLatin1(), reference) << size;
        }
        EXPECT_EQ(Base64Util::decode(ours), bytes) << size;
        EXPECT_EQ(Base64Util::decode(QString::fromLatin1(reference)), bytes) << size;
    }
    EXPECT_EQ(Base64Util::encode(QByteArray(48, 'x')).size(), 64);
    const QString wrapped = Base64Util::encode(QByteArray(49, 'x'));
    // 68 characters of base64: a line of 64 and a line of 4, each with its "\n".
    EXPECT_EQ(wrapped.size(), 68 + 2);
    EXPECT_EQ(wrapped.indexOf(QLatin1Char('\n')), 64);
    EXPECT_EQ(wrapped.lastIndexOf(QLatin1Char('\n')), 69);
    EXPECT_EQ(wrapped.count(QLatin1Char('\n')), 2);
}

TEST(Base64UtilTest, decodingIsStrict) {
    const QList<std::pair<QString, QByteArray>> valid = {
        {QStringLiteral("QUJD"), "ABC"},   {QStringLiteral("QUI=\n"), "AB"}, {QStringLiteral("QQ=="), "A"},
        {QStringLiteral("QU\nJD"), "ABC"}, {QString(), QByteArray()},
    };
    for (const auto& [text, bytes] : valid) {
        EXPECT_EQ(Base64Util::decode(text), bytes) << text.toStdString();
    }
    // Rejected are missing or surplus padding, data after padding, spaces, tabs and carriage
    // returns, the "-_" alphabet and non-ASCII letters. Only "\n" may stand between characters.
    for (const char* text : {"QUI", "QQ=", "Q===", "QU JD", "QUJD====", "QU=D", "-_8=", "QUJDRA==QUJD",
                             "QUJD\r", "QUJ\xc3\xa9", "====", "QU\tJ"}) {
        EXPECT_THROW(Base64Util::decode(QString::fromUtf8(text)), FormatException) << text;
    }
}

TEST(Base64UtilTest, thumbnailsAreReadTolerantlyAndFailuresLoggedByLength) {
    test::ScratchSupportDir support;
    AppLog::initialize();
    EXPECT_EQ(Base64Util::decodeThumbnail(QStringLiteral(" QU\tJD\n QQ==\r\n")), QByteArray("ABC"
                                                                                            "A"));
    EXPECT_EQ(Base64Util::decodeThumbnail(std::nullopt), std::nullopt);
    // Blank text counts as no picture: the result is empty, and nothing is logged.
    EXPECT_EQ(Base64Util::decodeThumbnail(QStringLiteral(" \n")), std::nullopt);
    AppLog::flushLogsFile();
    const QString quiet = test::readText(support.file(QStringLiteral("logs/app_log_00.txt")));
    EXPECT_FALSE(quiet.contains(QStringLiteral("Picture encoding error")));

    EXPECT_EQ(Base64Util::decodeThumbnail(QStringLiteral("iVBO Rw0K @@")), std::nullopt);
    AppLog::flushLogsFile();
    const QString log = test::readText(support.file(QStringLiteral("logs/app_log_00.txt")));
    AppLog::resetForTesting();
    EXPECT_TRUE(log.contains(QStringLiteral("WARN"))) << log.toStdString();
    // The length leaves out white space: 4 + 4 + 2 characters make 10, though the text has 12.
    EXPECT_TRUE(log.contains(QStringLiteral("Picture encoding error for image data: 10 characters")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("FormatException: ")));
    EXPECT_FALSE(log.contains(QStringLiteral("iVBO")));
}

} // namespace
} // namespace orvo
