/*
 * Drives AudioPlayerCubit, which holds the state of one audio file, together with a real
 * VoicePlayer. The tests follow one path: init takes a file and its length, play starts the shared
 * player, the position moves while waitUntil lets time pass, and close ends the holder. Several
 * holders can share a player, so some tests watch how starting one stops another. The sound files
 * are made once for the suite, while the player is new for each test. The last part checks the
 * plain mapping from player and recorder statuses to the state of the controls.
 */
#include "features/audio/audio_player_cubit.h"
#include "features/audio/audio_test_files.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace orvo {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

// GoogleTest builds a new fixture for each test, so the player starts fresh while the static
// folder stays. Holders are locals of the test bodies and are destroyed before the player they
// refer to.
class AudioPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_media = std::make_unique<QTemporaryDir>();
        // Lengths are in seconds. The two long files leave room to pause, seek and interrupt; the
        // short one reaches its end quickly.
        ASSERT_TRUE(test::makeTone(s_media->filePath(QStringLiteral("long.m4a")), 3.0));
        ASSERT_TRUE(test::makeTone(s_media->filePath(QStringLiteral("other.m4a")), 3.0));
        ASSERT_TRUE(test::makeTone(s_media->filePath(QStringLiteral("short.m4a")), 0.4));
        QFile corrupt(s_media->filePath(QStringLiteral("corrupt.m4a")));
        ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
        // Readable bytes that hold no audio, so opening the file works and decoding it does not.
        corrupt.write(QByteArray(4096, 'x'));
    }
    // Deletes the folder with its files when the suite ends instead of at static destruction.
    static void TearDownTestSuite() { s_media.reset(); }

    // The player opens files only inside this folder, and as the player is new for each test, the
    // folder must be set each time.
    void SetUp() override { player.setMediaFolder(s_media->path()); }

    // Only builds the path and does not look whether the file exists, which the missing.m4a case
    // relies on.
    static QString file(const QString& name) { return s_media->filePath(name); }

    static inline std::unique_ptr<QTemporaryDir> s_media;
    VoicePlayer player{QStringLiteral("null")};
};

TEST_F(AudioPlayerTest, PlaysPausesResumesAndSeeks) {
    AudioPlayerCubit cubit(player);
    await(cubit.init(QStringLiteral("file://") + file(QStringLiteral("long.m4a"))));
    EXPECT_EQ(cubit.state().status, AudioPlayerStatus::stopped);
    EXPECT_EQ(cubit.state().file, file(QStringLiteral("long.m4a")));
    // Counted in microseconds: 3 s is 3e6. The margin of 0.1 s allows for an encoded length that
    // is not exact.
    EXPECT_NEAR(double(cubit.state().estimated.count()), 3e6, 0.1e6);

    cubit.play();
    EXPECT_EQ(cubit.state().status, AudioPlayerStatus::playing);
    EXPECT_TRUE(player.isPlaying());
    ASSERT_TRUE(waitUntil([&] { return cubit.state().position >= 200ms; }));

    cubit.pause();
    EXPECT_EQ(cubit.state().status, AudioPlayerStatus::paused);
    EXPECT_FALSE(player.isPlaying());
    const auto paused = cubit.state().position;
    // A condition that is never true makes waitUntil run for the full time, so this is a plain
    // pause of 100 ms and its result is left unused.
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(cubit.state().position, paused);

    // Resuming the file still loaded goes on from where it was.
    cubit.play(true);
    EXPECT_EQ(cubit.state().status, AudioPlayerStatus::playing);
    EXPECT_GE(cubit.state().position, paused);

    // Ticks during a drag are dropped; the release counts on from the dragged place.
    cubit.seekingStart();
    // In a file of 3 s this leaves about 0.5 s. The 2 s limit below therefore shows that the sound
    // itself moved: from the paused place near 200 ms, about 2.8 s would still be left.
    cubit.seek(2500ms);
    waitUntil([] { return false; }, 60ms);
    EXPECT_EQ(cubit.state().position, 2500ms);
    cubit.seekingEnd();
    EXPECT_FALSE(cubit.state().seeking);
    ASSERT_TRUE(waitUntil([&] { return cubit.state().position > 2500ms; }));

    // The rest of the file plays out well before its full length.
    ASSERT_TRUE(waitUntil([&] { return cubit.state().status == AudioPlayerStatus::stopped; }, 2s));
    await(cubit.close());
}

TEST_F(AudioPlayerTest, EndOfFileStopsAtZero) {
    AudioPlayerCubit cubit(player);
    await(cubit.init(file(QStringLiteral("short.m4a"))));
    cubit.play();
    // The three conditions are awaited together, since holder and player need not change at the
    // same moment.
    ASSERT_TRUE(waitUntil([&] {
        return cubit.state().status == AudioPlayerStatus::stopped && cubit.state().position == 0us &&
               !player.isPlaying();
    }));
    // Played again, it opens from the start.
    cubit.play(true);
    EXPECT_EQ(cubit.state().status, AudioPlayerStatus::playing);
    EXPECT_EQ(player.currentFile(), file(QStringLiteral("short.m4a")));
    await(cubit.close());
}

TEST_F(AudioPlayerTest, StartingOneStopsTheOther) {
    AudioPlayerCubit first(player);
    AudioPlayerCubit second(player);
    await(first.init(file(QStringLiteral("long.m4a"))));
    await(second.init(file(QStringLiteral("other.m4a"))));
    first.play();
    // Waits for a position above zero, so that the reset to zero further down can be seen.
    ASSERT_TRUE(waitUntil([&] { return first.state().position >= 100ms; }));

    second.play();
    // The interruption ran before the second file opened.
    EXPECT_EQ(first.state().status, AudioPlayerStatus::stopped);
    EXPECT_EQ(first.state().position, 0us);
    EXPECT_EQ(second.state().status, AudioPlayerStatus::playing);
    EXPECT_EQ(player.currentFile(), file(QStringLiteral("other.m4a")));
    // Gives late ticks of the first file time to arrive; they must not bring it back to playing.
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(first.state().status, AudioPlayerStatus::stopped);
    EXPECT_EQ(second.state().status, AudioPlayerStatus::playing);

    // Resuming the first after the other was opened starts it again from the start.
    first.play(true);
    // play(true) goes on from the old place only while its file is still loaded. Here other.m4a
    // took its place, so the position is zero, and the second holder is interrupted in turn.
    EXPECT_EQ(first.state().position, 0us);
    EXPECT_EQ(second.state().status, AudioPlayerStatus::stopped);
    EXPECT_EQ(player.currentFile(), file(QStringLiteral("long.m4a")));
    await(first.close());
    await(second.close());
}

TEST_F(AudioPlayerTest, CallsOutOfTurnChangeNothing) {
    AudioPlayerCubit cubit(player);
    test::LogCapture logs;
    // Before init there is no file: the call is logged and the state stays equal to a default one.
    cubit.play();
    EXPECT_TRUE(logs.contains(QStringLiteral("Player file is not set! Play is impossible!")));
    EXPECT_EQ(cubit.state(), AudioPlayerState{});

    await(cubit.init(file(QStringLiteral("long.m4a"))));
    // Without seekingStart a seek is ignored, so the position stays at zero.
    cubit.seek(1s);
    EXPECT_EQ(cubit.state().position, 0us);
    cubit.seekingEnd();
    EXPECT_TRUE(logs.contains(QStringLiteral("Player ignore since was not seeking!")));

    cubit.play();
    cubit.pause();
    // Stop while the player is paused only logs.
    cubit.stop();
    EXPECT_EQ(cubit.state().status, AudioPlayerStatus::paused);
    EXPECT_TRUE(logs.contains(QStringLiteral("Player is not playing or paused!")));

    // The same file again stays initial.
    await(cubit.init(file(QStringLiteral("long.m4a"))));
    // The first init of this file ended at stopped; repeating it with the same path ends at
    // initial.
    EXPECT_EQ(cubit.state().status, AudioPlayerStatus::initial);
    await(cubit.close());
}

TEST_F(AudioPlayerTest, AFileWithoutDurationStillPlays) {
    ASSERT_TRUE(test::makeUnmeasuredTone(file(QStringLiteral("unmeasured.mka")), 1.0));
    // Makes sure that the file really has no stated length; otherwise the test would pass without
    // trying the case.
    ASSERT_EQ(test::probe(file(QStringLiteral("unmeasured.mka")), QStringLiteral("format=duration")),
              QStringLiteral("N/A"));

    AudioPlayerCubit cubit(player);
    await(cubit.init(file(QStringLiteral("unmeasured.mka"))));
    EXPECT_EQ(cubit.state().status, AudioPlayerStatus::stopped);
    // An unknown length is shown as zero, so the position may run past it, and the end has to come
    // from the player rather than from comparing the two.
    EXPECT_EQ(cubit.state().estimated, 0us);
    cubit.play();
    // The position counts on while the sound plays, then the end stops it at zero.
    ASSERT_TRUE(waitUntil([&] { return cubit.state().position >= 30ms; }));
    EXPECT_EQ(cubit.state().status, AudioPlayerStatus::playing);
    ASSERT_TRUE(waitUntil(
        [&] { return cubit.state().status == AudioPlayerStatus::stopped && cubit.state().position == 0us; }));
    await(cubit.close());
}

TEST_F(AudioPlayerTest, AnUnplayableFileStopsWithoutCountingOn) {
    for (const QString& name : {QStringLiteral("corrupt.m4a"), QStringLiteral("missing.m4a")}) {
        AudioPlayerCubit cubit(player);
        await(cubit.init(file(name)));
        EXPECT_EQ(cubit.state().status, AudioPlayerStatus::stopped) << name.toStdString();
        EXPECT_EQ(cubit.state().estimated, 0us);
        cubit.play();
        // Stopped already held before play, so this accepts a play that never starts as well as
        // one that ends at once.
        ASSERT_TRUE(waitUntil([&] { return cubit.state().status == AudioPlayerStatus::stopped; }))
            << name.toStdString();
        EXPECT_FALSE(player.isPlaying());
        await(cubit.close());
    }
}

TEST_F(AudioPlayerTest, OpensNothingOutsideTheMediaFolder) {
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("outside.m4a"));
    // A sound that would play, so a refusal can only be due to where it lies.
    ASSERT_TRUE(test::makeTone(outside, 0.5));
    // A link inside the folder to a file outside it is outside too.
    const QString link = file(QStringLiteral("link.m4a"));
    ASSERT_TRUE(QFile::link(outside, link));
    // Three ways out of the folder: the plain path, the link and a path with "..". The last works
    // because both temporary folders have the same parent: from /tmp/a it reads
    // /tmp/a/../b/outside.m4a.
    for (const QString& path :
         {outside, link,
          file(QStringLiteral("../")) + QDir(elsewhere.path()).dirName() + QStringLiteral("/outside.m4a")}) {
        AudioPlayerCubit cubit(player);
        await(cubit.init(path));
        cubit.play();
        EXPECT_NE(cubit.state().status, AudioPlayerStatus::playing) << path.toStdString();
        EXPECT_FALSE(player.isPlaying());
        await(cubit.close());
    }
    // The media folder is shared by the suite, so the link must not stay for later tests.
    QFile::remove(link);
}

TEST_F(AudioPlayerTest, ClosedHolderIgnoresInterruptions) {
    AudioPlayerCubit other(player);
    await(other.init(file(QStringLiteral("other.m4a"))));
    {
        // Held by pointer in a block of its own so that it is destroyed before the other holder
        // plays; an interruption that still reached it then would touch a dead object.
        auto closed = std::make_unique<AudioPlayerCubit>(player);
        await(closed->init(file(QStringLiteral("long.m4a"))));
        closed->play();
        await(closed->close());
        EXPECT_FALSE(player.isPlaying());
        AudioPlayerCubit::interruptPlaying(0);
        // Closing stopped the player but left the last status standing. An interruption that got
        // through would have changed it to stopped.
        EXPECT_EQ(closed->state().status, AudioPlayerStatus::playing);
    }
    // A destroyed holder is no longer told.
    other.play();
    EXPECT_EQ(other.state().status, AudioPlayerStatus::playing);
    await(other.close());
}

// The recorder's mapping also takes the state the controls had before, which is why a case carries
// both.
struct ControlsCase {
    AudioRecordStatus record;
    PlaybackControlsState before;
    PlaybackControlsState after;
};

TEST(PlaybackControls, MapsStatuses) {
    EXPECT_EQ(controlsStateFor(AudioPlayerStatus::playing), PlaybackControlsState::playing);
    EXPECT_EQ(controlsStateFor(AudioPlayerStatus::paused), PlaybackControlsState::playingPaused);
    EXPECT_EQ(controlsStateFor(AudioPlayerStatus::initial), PlaybackControlsState::playingStopped);
    EXPECT_EQ(controlsStateFor(AudioPlayerStatus::stopped), PlaybackControlsState::playingStopped);
    // An initial recorder leaves the controls as they were: playingPaused in, playingPaused out.
    // The other three statuses give a recording state of their own.
    for (const auto& [record, before, after] :
         {ControlsCase{AudioRecordStatus::recording, PlaybackControlsState::initial,
                       PlaybackControlsState::recording},
          ControlsCase{AudioRecordStatus::paused, PlaybackControlsState::recording,
                       PlaybackControlsState::recordingPaused},
          ControlsCase{AudioRecordStatus::stopped, PlaybackControlsState::recording,
                       PlaybackControlsState::recordingStopped},
          ControlsCase{AudioRecordStatus::initial, PlaybackControlsState::playingPaused,
                       PlaybackControlsState::playingPaused}}) {
        EXPECT_EQ(controlsStateFor(record, before), after);
    }
    // A stopped state still belongs to its side: playingStopped counts as playing and
    // recordingStopped as recording.
    EXPECT_TRUE(isPlayingState(PlaybackControlsState::playingStopped));
    EXPECT_FALSE(isPlayingState(PlaybackControlsState::recording));
    EXPECT_TRUE(isRecordingState(PlaybackControlsState::recordingStopped));
    EXPECT_FALSE(isRecordingState(PlaybackControlsState::initial));
}

} // namespace
} // namespace orvo
