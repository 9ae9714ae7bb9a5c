#include "foundation/platform/short_sound_player.h"

#include "support/test_support.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace orvo {
namespace {

bool mpvLoaded() {
    void* handle = ::dlopen("libmpv.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    ::dlclose(handle);
    return true;
}

// Each test runs in its own process (ctest), so this one sees the process as it starts.
TEST(MpvSoundPlayerTest, OpensTheMediaLibraryOnlyWithTheFirstPlayer) {
    EXPECT_FALSE(mpvLoaded()) << "libmpv is loaded before any player exists";
    MpvSoundPlayer player(QStringLiteral("null"));
    EXPECT_TRUE(mpvLoaded());
    // The sound lasts 0.2 s: slowed, it stays seen as playing on a loaded machine.
    player.setSpeedForTesting(0.1);
    player.play(QStringLiteral(":/assets/sounds/send.m4a"), 0.45);
    EXPECT_TRUE(test::waitUntil(
        [&] { return QFileInfo(player.currentPath()).fileName().endsWith(QStringLiteral("send.m4a")); },
        std::chrono::seconds(3)))
        << player.currentPath().toStdString();
    EXPECT_DOUBLE_EQ(player.lastVolume(), 45);
    player.stop();
}

struct UnusableLibraryCase {
    const char* name;
    const char* file;
    const char* reason;
};

class UnusableMediaLibraryTest : public ::testing::TestWithParam<UnusableLibraryCase> {};

// A missing or wrong library is a clear error from the constructor, every time it is
// asked for, and never a crash.
TEST_P(UnusableMediaLibraryTest, ConstructorThrowsNamingTheLibrary) {
    const UnusableLibraryCase c = GetParam();
    // libmpv stays loaded once a player opened it; in a process where one already did,
    // there is nothing left to check.
    const bool loadedBefore = mpvLoaded();
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            MpvSoundPlayer player(QStringLiteral("null"), QString::fromLatin1(c.file));
            ADD_FAILURE() << "a player was made over " << c.file;
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(c.file), std::string::npos) << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        }
    }
    if (!loadedBefore) {
        EXPECT_FALSE(mpvLoaded());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, UnusableMediaLibraryTest,
    ::testing::Values(UnusableLibraryCase{"Missing", "libmpv-missing.so.9", "Cannot load the media library"},
                      UnusableLibraryCase{"WithoutThePlayerFunctions", "libz.so.1", "has no mpv_create"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace orvo
