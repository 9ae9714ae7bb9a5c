/*
 * Tests AudioRecordCubit from captured sound to the finished AAC file, with a replayed tone in
 * place of a microphone. startRecord makes a PCM file in the user's decrypted folder, the capture
 * fills it, and stopRecord ends the stream, has ffmpeg convert it and removes the PCM. ffmpeg is
 * found through PATH, so a test can put a script in front of it to record its arguments, delay it
 * or make it fail. Much of the rest checks that clear, close and stream errors leave no file
 * behind. The end covers the level calculation and the Waveform container.
 */
#include "engine/media/media_file_manager.h"
#include "features/audio/audio_record_cubit.h"
#include "features/audio/audio_test_files.h"
#include "features/audio/pcm_replay_capture.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvo {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

// Read and write for its owner, nothing for anyone else.
bool ownerOnly(const QString& path) {
    const auto permissions = QFileInfo(path).permissions();
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // In octal terms 0600 passes, 0640 fails on the group's bit and 0400 fails because the owner
    // cannot write.
    return (permissions & others) == 0 && permissions.testFlag(QFileDevice::ReadOwner) &&
           permissions.testFlag(QFileDevice::WriteOwner);
}

// Members are built in the order they are declared, so m_user has to stand before files, which
// takes its path. Recorders are locals of the tests and go before the folders do.
class AudioRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedPath = qgetenv("PATH");
        ASSERT_TRUE(m_user.isValid());
        ASSERT_TRUE(m_bin.isValid());
    }
    // GoogleTest runs this after a failed assertion too, so a script never stays on PATH for the
    // next test, when its folder is already deleted.
    void TearDown() override { qputenv("PATH", m_savedPath); }

    // An ffmpeg on PATH that writes its arguments down and then runs `body`.
    void wrapFfmpeg(const QString& body) {
        const QString script = m_bin.filePath(QStringLiteral("ffmpeg"));
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Writes one argument per line. arg() with two values fills %1 and %2 in one pass, so text
        // inside body is not replaced again, and %s is left for printf.
        file.write(
            QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n%2\n").arg(argvFile(), body).toUtf8());
        // Linux refuses to run a file that is still open for writing, so it is closed first, which
        // also flushes it.
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Put in front so that the script is found before the real tool, while the old entries
        // still serve commands such as sleep. Built from the saved value, so repeated calls do not
        // pile up.
        qputenv("PATH", m_bin.path().toUtf8() + ':' + m_savedPath);
    }
    // As the script writes this file before it runs its body, the file's existence also shows that
    // a conversion has started.
    QString argvFile() const { return m_bin.filePath(QStringLiteral("argv.txt")); }

    QStringList folderFiles() const {
        return QDir(files.userDecryptedFilesPath()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

    // Gives a recorder that is ready to start, as init has been called. The recorder owns the
    // capture; m_capture is only a view of it, valid while that recorder lives and replaced by the
    // next call.
    std::unique_ptr<AudioRecordCubit> recorder(double speed = 1.0,
                                               std::chrono::microseconds limit = AudioRecordCubit::kLimit) {
        auto capture = std::make_unique<test::PcmReplayCapture>(test::tonePcm(1.0), speed);
        m_capture = capture.get();
        auto cubit = std::make_unique<AudioRecordCubit>(std::move(capture), files, limit);
        cubit->init();
        return cubit;
    }

    // Gives an empty string unless there is exactly one file, so an unexpected second file makes
    // the checks on the path fail.
    QString onlyFile() const {
        const QStringList names = folderFiles();
        return names.size() == 1 ? QDir(files.userDecryptedFilesPath()).filePath(names.front()) : QString();
    }

    QTemporaryDir m_user;
    QTemporaryDir m_bin;
    QByteArray m_savedPath;
    MediaFileManager files{m_user.path()};
    test::PcmReplayCapture* m_capture = nullptr;
};

TEST_F(AudioRecordTest, RecordsThreeSecondsToAac) {
    // The full path is needed: a bare "ffmpeg" would find this script again. exec hands the tool's
    // exit status straight on.
    wrapFfmpeg(QStringLiteral("exec /usr/bin/ffmpeg \"$@\""));
    test::LogCapture log;
    auto cubit = recorder();
    EXPECT_EQ(cubit->state().status, AudioRecordStatus::stopped);
    cubit->startRecord();
    EXPECT_EQ(cubit->state().status, AudioRecordStatus::recording);
    // startRecord makes the file before it returns, so its name can be read without waiting.
    const QString pcm = onlyFile();
    ASSERT_TRUE(QFileInfo(pcm).fileName().startsWith(QStringLiteral("audio_record_")));
    EXPECT_TRUE(ownerOnly(pcm));
    ASSERT_TRUE(waitUntil([&] { return cubit->state().recorded >= 3s; }, 6s));

    const QString aac = await(cubit->stopRecord());
    EXPECT_EQ(cubit->state().status, AudioRecordStatus::stopped);
    EXPECT_EQ(aac, pcm + QStringLiteral(".m4a"));
    EXPECT_FALSE(QFile::exists(pcm));
    EXPECT_EQ(folderFiles(), QStringList{QFileInfo(aac).fileName()});
    EXPECT_TRUE(ownerOnly(aac));
    EXPECT_EQ(await(cubit->recordedFile()), aac);
    // The log names the recording's file when it is made and when it is converted.
    EXPECT_TRUE(log.contains(QStringLiteral("Recording to a new file: ") + pcm));
    EXPECT_TRUE(log.contains(QStringLiteral("Recording stream done, converting ") + pcm));

    EXPECT_EQ(test::probe(aac, QStringLiteral("stream=codec_name")), QStringLiteral("aac"));
    EXPECT_EQ(test::probe(aac, QStringLiteral("stream=sample_rate")), QStringLiteral("44100"));
    EXPECT_EQ(test::probe(aac, QStringLiteral("stream=channels")), QStringLiteral("2"));
    EXPECT_NEAR(test::probe(aac, QStringLiteral("format=duration")).toDouble(), 3.0, 0.1);
    EXPECT_NEAR(test::probe(aac, QStringLiteral("stream=bit_rate")).toDouble(), 192000, 20000);
    // More than 250 levels in 3 s means a reading at least every 12 ms on average.
    EXPECT_GT(cubit->state().waveform.size(), 250);
    // Index 0 is the newest level. For a steady tone the current reading equals the maximum, which
    // gives 1.
    EXPECT_FLOAT_EQ(cubit->state().waveform.at(0), 1.0F);

    QFile argv(argvFile());
    ASSERT_TRUE(argv.open(QIODevice::ReadOnly));
    // printf ends the last argument with a line break too; skipping empty parts drops the empty
    // piece behind it.
    EXPECT_EQ(QString::fromUtf8(argv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              AudioRecordCubit::conversionArguments(pcm, aac));
    EXPECT_EQ(AudioRecordCubit::conversionArguments(pcm, aac).size(), 16);
    await(cubit->close());
}

TEST_F(AudioRecordTest, PausedTimeStandsStillAndTheSameFileGrows) {
    auto cubit = recorder();
    cubit->startRecord();
    const QString pcm = onlyFile();
    ASSERT_TRUE(waitUntil([&] { return cubit->state().recorded >= 300ms; }));
    cubit->pauseRecord();
    EXPECT_EQ(cubit->state().status, AudioRecordStatus::paused);
    const auto recorded = cubit->state().recorded;
    const qint64 size = QFileInfo(pcm).size();
    // Lets 200 ms pass without a condition; neither the time nor the file may grow in it.
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(cubit->state().recorded, recorded);
    EXPECT_EQ(QFileInfo(pcm).size(), size);

    cubit->startRecord();
    EXPECT_EQ(cubit->state().status, AudioRecordStatus::recording);
    ASSERT_TRUE(waitUntil([&] { return cubit->state().recorded >= recorded + 200ms; }));
    EXPECT_LT(cubit->state().recorded, recorded + 1s);
    EXPECT_GT(QFileInfo(pcm).size(), size);
    // Resuming adds to the same PCM, so there is still one file and onlyFile's earlier path stays
    // right.
    EXPECT_EQ(folderFiles().size(), 1);
    await(cubit->clear());
}

TEST_F(AudioRecordTest, ClearingLeavesNoFile) {
    for (const bool paused : {true, false}) {
        auto cubit = recorder();
        cubit->startRecord();
        ASSERT_TRUE(waitUntil([&] { return cubit->state().recorded >= 200ms; }));
        if (paused) {
            cubit->pauseRecord();
        }
        await(cubit->clear());
        // The state is back to its default at once, while the files may need longer to go, hence
        // the wait below.
        EXPECT_EQ(cubit->state(), AudioRecordState{});
        // The conversion the stop began ends by itself, and its file goes.
        EXPECT_TRUE(waitUntil([&] { return folderFiles().isEmpty(); }, 20s))
            << folderFiles().join(' ').toStdString();
        // Cleared, it needs init before it records again.
        cubit->startRecord();
        EXPECT_EQ(cubit->state().status, AudioRecordStatus::initial);
        await(cubit->close());
    }
}

// Closed right after a clear, before the stopped stream has even ended: nothing stays, and
// the clear's discard does not wait for ever on an end that never comes.
TEST_F(AudioRecordTest, ClosingRightAfterAClearLeavesNoFile) {
    auto cubit = recorder();
    cubit->startRecord();
    ASSERT_TRUE(waitUntil([&] { return cubit->state().recorded >= 200ms; }));
    await(cubit->clear());
    await(cubit->close());
    EXPECT_TRUE(waitUntil([&] { return folderFiles().isEmpty(); }, 20s))
        << folderFiles().join(' ').toStdString();
}

// In the script, the loop over "last" runs through the arguments and leaves the final one, the
// output path, in the variable. The partial file thus lies where the finished one would.
TEST_F(AudioRecordTest, FailingFfmpegKeepsThePcmOnly) {
    // The tool leaves a partial output behind before it fails.
    wrapFfmpeg(QStringLiteral("for last; do :; done\necho partial > \"$last\"\nexit 1"));
    auto cubit = recorder();
    cubit->startRecord();
    const QString pcm = onlyFile();
    ASSERT_TRUE(waitUntil([&] { return cubit->state().recorded >= 200ms; }));
    EXPECT_ANY_THROW(await(cubit->stopRecord()));
    // The failure is kept: asking for the file later throws as well.
    EXPECT_ANY_THROW(await(cubit->recordedFile()));
    // After a failed conversion the PCM is the only copy of the sound, so it stays until it is
    // cleared.
    EXPECT_TRUE(QFile::exists(pcm));
    EXPECT_GT(QFileInfo(pcm).size(), 0);
    EXPECT_FALSE(QFile::exists(pcm + QStringLiteral(".m4a")));
    await(cubit->close());
}

TEST_F(AudioRecordTest, ClearingAfterAFailedConversionLeavesNoFile) {
    wrapFfmpeg(QStringLiteral("exit 1"));
    auto cubit = recorder();
    cubit->startRecord();
    ASSERT_TRUE(waitUntil([&] { return cubit->state().recorded >= 100ms; }));
    // The conversion begun by clearing fails here. A failure otherwise keeps the PCM, as the test
    // above shows, but a clear has to remove it all the same.
    await(cubit->clear());
    EXPECT_EQ(cubit->state().status, AudioRecordStatus::initial);
    EXPECT_TRUE(waitUntil([&] { return folderFiles().isEmpty(); })) << folderFiles().join(' ').toStdString();
    await(cubit->close());
}

// Cleared after the stop but before its conversion ended, whether the conversion then works
// or fails: nothing stays behind.
TEST_F(AudioRecordTest, ClearingWhileConvertingLeavesNoFile) {
    // A gate: the script sleeps until this file exists, so the clear is sure to fall in the middle
    // of the conversion.
    const QString release = m_bin.filePath(QStringLiteral("release"));
    for (const char* outcome : {"exec /usr/bin/ffmpeg \"$@\"", "exit 1"}) {
        // Both files are left from the round before. The old gate would let the script run
        // through, and the old argument file would end the wait for it too early.
        QFile::remove(release);
        QFile::remove(argvFile());
        wrapFfmpeg(QStringLiteral("while [ ! -e '%1' ]; do sleep 0.02; done\n%2")
                       .arg(release, QString::fromLatin1(outcome)));
        auto cubit = recorder();
        cubit->startRecord();
        ASSERT_TRUE(waitUntil([&] { return cubit->state().recorded >= 100ms; }));
        // Kept, not awaited: the stop answers only once the conversion ends.
        std::optional<Task<QString>> stopping(cubit->stopRecord());
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(argvFile()); })) << "the conversion is running";
        await(cubit->clear());
        EXPECT_EQ(cubit->state(), AudioRecordState{});
        // Opens the gate by creating an empty file; the temporary QFile closes it at once.
        QFile(release).open(QIODevice::WriteOnly);
        EXPECT_TRUE(waitUntil([&] { return folderFiles().isEmpty(); }, 20s))
            << outcome << ": " << folderFiles().join(' ').toStdString();
        // The pending stop is dropped without reading its answer, before the recorder is closed.
        stopping.reset();
        await(cubit->close());
    }
}

TEST_F(AudioRecordTest, AStreamErrorFailsTheRecording) {
    auto cubit = recorder();
    cubit->startRecord();
    ASSERT_TRUE(waitUntil([&] { return cubit->state().recorded >= 100ms; }));
    m_capture->failNext(QStringLiteral("device gone"));
    ASSERT_TRUE(waitUntil([&] { return !m_capture->isRecording(); }));
    // The error itself removes the PCM, before a stop is asked for. That leaves nothing to
    // convert, so the stop below throws.
    EXPECT_TRUE(folderFiles().isEmpty());
    // The recorded time no longer runs on.
    const auto recorded = cubit->state().recorded;
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(cubit->state().recorded, recorded);
    EXPECT_ANY_THROW(await(cubit->stopRecord()));
    EXPECT_EQ(cubit->state().status, AudioRecordStatus::stopped);
    await(cubit->close());
}

// Like the Qt input: a broken stream still counts as recording and ends when stopped.
class EndsAfterErrorCapture : public AudioCapture {
public:
    void start(Callbacks callbacks) override {
        m_callbacks = std::move(callbacks);
        m_running = true;
    }
    void pause() override {}
    void resume() override {}
    void stop() override {
        m_running = false;
        // The end is reported from a later turn of the event loop, so stop() has returned by then.
        // m_context ties the timer to this object: if the capture is destroyed first, the call is
        // dropped.
        QTimer::singleShot(0, &m_context, [ended = m_callbacks.ended, this] {
            ended();
            // Set after the callback, so a test that waits for it knows the recorder has already
            // been told.
            m_ended = true;
        });
    }
    bool isRecording() const override { return m_running; }
    bool isPaused() const override { return false; }

    // Leaves m_running as it is: the stream reports an error and still counts as recording.
    void fail(const QString& error) { m_callbacks.error(error); }
    bool ended() const { return m_ended; }

private:
    Callbacks m_callbacks;
    QObject m_context;
    bool m_running = false;
    bool m_ended = false;
};

TEST_F(AudioRecordTest, AStreamEndingAfterItsErrorConvertsNothing) {
    wrapFfmpeg(QStringLiteral("exit 0"));
    test::LogCapture log;
    auto owned = std::make_unique<EndsAfterErrorCapture>();
    EndsAfterErrorCapture* capture = owned.get();
    AudioRecordCubit cubit(std::move(owned), files);
    cubit.init();
    cubit.startRecord();
    capture->fail(QStringLiteral("device gone"));
    EXPECT_TRUE(folderFiles().isEmpty());
    EXPECT_ANY_THROW(await(cubit.stopRecord()));
    ASSERT_TRUE(waitUntil([&] { return capture->ended(); }));
    EXPECT_FALSE(log.contains(QStringLiteral("Converting audio with command")))
        << "ffmpeg ran on the removed PCM";
    EXPECT_TRUE(folderFiles().isEmpty());
    await(cubit.close());
}

TEST_F(AudioRecordTest, NoInputDeviceStartsNothing) {
    AudioRecordCubit cubit(std::make_unique<test::MissingCapture>(), files);
    cubit.init();
    // The error comes straight out of startRecord, and the status stays as init left it.
    EXPECT_THROW(cubit.startRecord(), std::runtime_error);
    EXPECT_EQ(cubit.state().status, AudioRecordStatus::stopped);
    EXPECT_TRUE(folderFiles().isEmpty());
    EXPECT_ANY_THROW(await(cubit.recordedFile()));
    await(cubit.close());
}

TEST_F(AudioRecordTest, ClosingWhileRecordingLeavesNoFile) {
    auto cubit = recorder();
    cubit->startRecord();
    ASSERT_TRUE(waitUntil([&] { return cubit->state().recorded >= 100ms; }));
    await(cubit->close());
    // Checked without a wait: once close has been awaited, the folder must already be empty.
    EXPECT_TRUE(folderFiles().isEmpty());
}

// At a limit of a minute, not the application's ten: the same stop, a tenth of the audio.
TEST_F(AudioRecordTest, StopsAndConvertsByItselfAtItsLimit) {
    constexpr double kRate = 60.0;
    constexpr std::chrono::microseconds kLimit = 60s;
    auto cubit = recorder(kRate, kLimit);
    // Clock and replay run at the same 60-fold rate, so the limit of a minute takes about one real
    // second and the shown time agrees with the sound written. With only one of them sped up, the
    // two would part.
    cubit->setClockRateForTesting(kRate);
    cubit->startRecord();
    const QString pcm = onlyFile();
    ASSERT_TRUE(waitUntil([&] { return cubit->state().status == AudioRecordStatus::stopped; }, 30s));
    EXPECT_GE(cubit->state().recorded, kLimit);
    // The margin of 10 s of recorded time is only about 0.17 s of real time at this rate.
    EXPECT_LT(cubit->state().recorded, kLimit + 10s);
    // The test never calls stopRecord; this waits for the conversion that the limit started.
    const QString aac = await(cubit->recordedFile());
    EXPECT_FALSE(QFile::exists(pcm));
    EXPECT_NEAR(test::probe(aac, QStringLiteral("format=duration")).toDouble(), 60.0, 10.0);
    await(cubit->close());
}

struct LevelCase {
    double current;
    double maximum;
    float level;
};

class WaveformLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(WaveformLevel, FromReading) {
    const auto [current, maximum, level] = GetParam();
    EXPECT_FLOAT_EQ(AudioRecordCubit::levelOf(AudioLevel{current, maximum}), level);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The expected values fit (current + 60) / (maximum + 60), kept between 0 and 1: for -30 and -20
// that is 30 / 40 = 0.75. When the maximum is -60 or lower, or not a number, 0 takes its place:
// -30 and -60 give 30 / 60 = 0.5. A current reading that is not a number, or is minus infinity,
// gives 0.
INSTANTIATE_TEST_SUITE_P(Readings, WaveformLevel,
                         ::testing::Values(LevelCase{-20, -20, 1.0F}, LevelCase{-30, -20, 0.75F},
                                           LevelCase{-60, -60, 0.0F}, LevelCase{-70, -70, 0.0F},
                                           LevelCase{-30, -60, 0.5F}, LevelCase{-90, -10, 0.0F},
                                           LevelCase{0, -80, 1.0F}, LevelCase{-kInf, -kInf, 0.0F},
                                           LevelCase{kNan, -20, 0.0F}, LevelCase{kNan, kNan, 0.0F},
                                           LevelCase{-30, kNan, 0.5F}));

TEST(Waveform, NewestFirstAndCopiesStayApart) {
    Waveform empty;
    const Waveform one = empty.prepended(0.1F);
    Waveform many = one;
    // Levels go in at the front, so the last one added, 9999 / 10000, is at index 0 and the first
    // one, 0.1, has moved to index 10000.
    for (int i = 0; i < 10000; ++i) {
        many = many.prepended(float(i) / 10000.0F);
    }
    EXPECT_EQ(many.size(), 10001);
    EXPECT_FLOAT_EQ(many.at(0), 9999.0F / 10000.0F);
    EXPECT_FLOAT_EQ(many.at(10000), 0.1F);
    // An older copy that grows takes its own levels; the newer one keeps its own.
    const Waveform branch = one.prepended(0.9F);
    EXPECT_EQ(branch.size(), 2);
    EXPECT_FLOAT_EQ(branch.at(0), 0.9F);
    // Index 9999 holds the first level of the loop, 0, right next to the 0.1 both copies share.
    // The branch's 0.9 would show up here if the two wrote to the same place.
    EXPECT_FLOAT_EQ(many.at(9999), 0.0F);
    EXPECT_FLOAT_EQ(one.at(0), 0.1F);
    EXPECT_EQ(one.size(), 1);

    EXPECT_EQ(empty, Waveform{});
    // Equality goes by the levels and not by how a copy came about: this one is built apart from
    // the branch.
    EXPECT_EQ(branch, Waveform{}.prepended(0.1F).prepended(0.9F));
    EXPECT_NE(branch, Waveform{}.prepended(0.1F).prepended(0.8F));
    EXPECT_NE(one, many);
}

} // namespace
} // namespace orvo
