/*
 * Drives the static SoundManager with a real MpvSoundPlayer and judges it by two things: the file
 * mpv reports as current and the log records captured meanwhile. The fixture installs the player
 * and the log sink before each test and removes both afterwards, because they are shared by the
 * whole process. A sound may start after the call returns, so tests poll for it for up to three
 * seconds, while log records are checked directly.
 */
#include "domain/sounds/sound_manager.h"

#include "foundation/log/app_log.h"
#include "support/test_support.h"

#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

namespace orvo {
namespace {

class SoundManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto player = std::make_unique<MpvSoundPlayer>(QStringLiteral("null"));
        // The sounds last 0.2-0.4 s: slowed, each stays seen as playing on a loaded machine.
        player->setSpeedForTesting(0.1);
        // Taken before the move, which leaves the unique_ptr empty. The manager holds the player
        // from then on, so this pointer is for use only until TearDown replaces it.
        m_player = player.get();
        SoundManager::setPlayer(std::move(player));
        AppLog::setRecordSinkForTesting([this](AppLogLevel, const QString& record) { m_records << record; });
    }
    // The sink captures this fixture, so it must be gone before the fixture is destroyed. Removing
    // it first also keeps records logged while the player is being replaced out of m_records.
    void TearDown() override {
        AppLog::setRecordSinkForTesting({});
        SoundManager::setPlayer(nullptr);
    }
    // The asset name mpv is playing now ("send.m4a"), empty when idle.
    QString playing() const {
        // Read once, so that the empty check and the name come from the same moment even if mpv
        // goes idle in between.
        const QString path = m_player->currentPath();
        // Drops everything up to the first underscore of the file name and keeps any later ones:
        // "x_send.m4a" gives "send.m4a".
        return path.isEmpty() ? QString() : QFileInfo(path).fileName().section(QLatin1Char('_'), 1);
    }
    // Gives the position of the first record containing the text, or -1. Records are appended as
    // they are logged, so comparing two positions compares their order in time.
    int indexOf(const QString& text) const {
        for (int i = 0; i < m_records.size(); ++i) {
            if (m_records[i].contains(text)) {
                return i;
            }
        }
        return -1;
    }

    MpvSoundPlayer* m_player = nullptr;
    QStringList m_records;
};

struct PreferenceCase {
    SoundPreferenceKey key;
    SoundPreferenceVolumeLevel volume;
    const char* asset;
    // On mpv's scale of 0 to 100, so it is the level's fraction times 100: medium, 0.45, is
    // expected as 45.
    double mpvVolume;
};

class SoundPreferenceTest : public SoundManagerTest, public ::testing::WithParamInterface<PreferenceCase> {};

TEST_P(SoundPreferenceTest, PlaysThePreferencesAssetAtItsVolume) {
    const PreferenceCase c = GetParam();
    SoundPreference preference = SoundPreference::initial(c.key);
    // Overrides the key's initial volume, so the level under test comes from the case:
    // incomingMessagesNormal starts at medium but is played at high, hence 100.
    preference.volume = c.volume;
    SoundManager::playSoundPreference(preference);
    EXPECT_TRUE(test::waitUntil([&] { return playing() == QLatin1String(c.asset); }, std::chrono::seconds(3)))
        << playing().toStdString();
    EXPECT_DOUBLE_EQ(m_player->lastVolume(), c.mpvVolume);
    EXPECT_GE(indexOf(QStringLiteral("Play sound preference: \"SoundPreference(")), 0);
    EXPECT_GE(indexOf(QStringLiteral("Play assets sound: \":/assets/sounds/")), 0);
    // Playback errors are logged rather than thrown, so their absence from the log has to be
    // checked separately.
    EXPECT_EQ(indexOf(QStringLiteral("Error playing sound")), -1);
    EXPECT_EQ(indexOf(QStringLiteral("Error stopping player")), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Preferences, SoundPreferenceTest,
    ::testing::Values(PreferenceCase{SoundPreferenceKey::incomingMessagesNormal,
                                     SoundPreferenceVolumeLevel::high, "ruvidevir.m4a", 100},
                      PreferenceCase{SoundPreferenceKey::incomingMessagesUrgent,
                                     SoundPreferenceVolumeLevel::medium, "urgent.m4a", 45},
                      PreferenceCase{SoundPreferenceKey::otherSendMessage, SoundPreferenceVolumeLevel::low,
                                     "send.m4a", 5},
                      // Mute still stops and starts the player, at volume 0.
                      PreferenceCase{SoundPreferenceKey::otherAcknowledged, SoundPreferenceVolumeLevel::mute,
                                     "acknowledge.m4a", 0}));

TEST_F(SoundManagerTest, ASecondSoundTenMillisecondsLaterReplacesTheFirst) {
    SoundManager::playAssetSound(QStringLiteral("urgent"), 1.0);
    // At a tenth of normal speed even a 0.2 s sound lasts about 2 s, so after 10 ms the first has
    // not simply run out; the second must replace it.
    QThread::msleep(10);
    SoundManager::playAssetSound(QStringLiteral("send"), 1.0);
    // An ASSERT, because the sampling below means nothing until the second sound has been seen
    // playing.
    ASSERT_TRUE(
        test::waitUntil([&] { return playing() == QStringLiteral("send.m4a"); }, std::chrono::seconds(3)));
    // The first never comes back while the second plays.
    for (int i = 0; i < 10; ++i) {
        QThread::msleep(10);
        // Ten samples over about 100 ms. Idle is accepted, but the first sound's name is not.
        const QString now = playing();
        EXPECT_TRUE(now.isEmpty() || now == QStringLiteral("send.m4a")) << now.toStdString();
    }
}

TEST_F(SoundManagerTest, VibrationIsLoggedBeforeTheSoundPlays) {
    const SoundPreference urgent = SoundPreference::initial(SoundPreferenceKey::incomingMessagesUrgent);
    // Guards the premise: without vibration in the initial preference there would be no record to
    // look for.
    ASSERT_TRUE(urgent.vibration);
    SoundManager::playSoundPreference(urgent);
    const int vibrate = indexOf(QStringLiteral("Ignore vibrate since it is desktop platform"));
    const int play = indexOf(QStringLiteral("Play assets sound: "));
    // A missing record gives -1, which would pass the order check below, so the vibration record
    // has to be found first. A missing play record makes that check fail by itself.
    ASSERT_GE(vibrate, 0);
    EXPECT_LT(vibrate, play);
}

// Every sound the sound settings offer plays from an asset of its name, one after another
// as a person previewing them hears them.
TEST_F(SoundManagerTest, EverySoundTheSettingsOfferPlaysFromItsAsset) {
    for (const char* name : {"ruvidevir", "send", "acknowledge", "urgent", "pager", "horn", "bamboo",
                             "chopsticks", "droplet", "star", "zing"}) {
        // Starts each sound with an empty log, so an error is reported against the sound that
        // caused it.
        m_records.clear();
        SoundManager::playAssetSound(QString::fromLatin1(name), 1.0);
        const QString asset = QString::fromLatin1(name) + QStringLiteral(".m4a");
        EXPECT_TRUE(test::waitUntil([&] { return playing() == asset; }, std::chrono::seconds(3))) << name;
        EXPECT_EQ(indexOf(QStringLiteral("Error playing sound")), -1) << name;
    }
}

TEST_F(SoundManagerTest, AMissingAssetOnlyLogsErrorPlayingSound) {
    // A missing asset must not reach the caller as an exception. The log shows that the failure
    // came from playing, not from stopping the player or setting the audio context.
    EXPECT_NO_THROW(SoundManager::playAssetSound(QStringLiteral("no_such_sound"), 1.0));
    EXPECT_GE(indexOf(QStringLiteral("Error playing sound")), 0);
    EXPECT_EQ(indexOf(QStringLiteral("Error stopping player")), -1);
    EXPECT_EQ(indexOf(QStringLiteral("Error setting audio context")), -1);
}

} // namespace
} // namespace orvo
