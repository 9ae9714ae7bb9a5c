/*
 * Exercises three small state holders: one passes a popup's answer to its opener, one receives
 * shared files and is idle on desktop, and one turns a widget into its capture variant before
 * grabbing it. The cubit tests subscribe before they change state and drain the event loop before
 * they compare. The screenshot test starts two overlapping captures on a real widget and expects
 * the later one to be refused.
 */
#include "features/app_services/popup_result_cubit.h"
#include "features/startup/receive_intent_cubit.h"
#include "features/startup/screenshot_state_mixin.h"

#include "foundation/errors/argument_error.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(PopupResultCubit, TheFirstAnswerGoesOutEvenWhenItIsNull) {
    // Both rounds must end with a one-element list: the empty optional has to arrive just as 7
    // does, and the repeated call adds nothing.
    for (const std::optional<int> answer : {std::optional<int>(), std::optional<int>(7)}) {
        PopupResultCubit<int> cubit;
        std::vector<std::optional<int>> passed; // what the opener's listener receives
        auto subscription =
            cubit.listen([&](const PopupResultState<int>& state) { passed.push_back(state.result.value()); });
        cubit.setResult(answer);
        cubit.setResult(answer); // equal: dropped
        test::drainEvents();
        EXPECT_EQ(passed, std::vector<std::optional<int>>{answer});
        QCoro::waitFor(cubit.close());
    }
}

TEST(ReceiveIntentCubit, TheDesktopHasNoSharedFiles) {
    ReceiveIntentCubit cubit;
    test::LogCapture logs;
    cubit.init();
    EXPECT_TRUE(logs.contains(QStringLiteral("ReceiveIntent Checking initial intents...")));
    EXPECT_EQ(logs.count(QStringLiteral("ReceiveIntent Skip init on desktop platform."), AppLogLevel::warn),
              1);
    int emitted = 0;
    // Subscribing after init() keeps the count to what the two clear calls emit.
    auto subscription = cubit.listen([&](const ReceiveIntentState&) { ++emitted; });
    cubit.clearReceivedFiles(); // equal to the current state, but the first emission
    cubit.clearReceivedFiles();
    test::drainEvents();
    EXPECT_EQ(emitted, 1);
    EXPECT_THROW(cubit.getFirstAsMediaFile(), StateError);
    QCoro::waitFor(cubit.close());
}

// A view whose content turns into its capture variant (a red label) while screenshot mode is on.
class CaptureHost : public QWidget, public ScreenshotStateMixin {
public:
    // The callback uses label and modes, which are set up after the mixin base, so it must not run
    // before this constructor has finished.
    CaptureHost()
        : ScreenshotStateMixin(*this, [this](bool on) {
            modes.push_back(on);
            label->setText(on ? QStringLiteral("capture") : QStringLiteral("normal"));
        }) {
        auto* layout = new QVBoxLayout(this);
        label = new QLabel(QStringLiteral("normal"));
        layout->addWidget(label);
        resize(200, 80);
    }
    QLabel* label;
    std::vector<bool> modes;
};

TEST(ScreenshotStateMixin, CapturesTheCaptureVariantAboutASecondAfterTheNextFrame) {
    CaptureHost host;
    host.show();
    QElapsedTimer elapsed;
    elapsed.start();
    bool secondRefused = false;
    const auto second = [&]() -> QCoro::Task<> {
        try {
            (void)co_await host.takeScreenshot();
        } catch (const StateError&) {
            secondRefused = true;
        }
    };
    const auto capture = [&]() -> QCoro::Task<QByteArray> {
        // A QCoro task starts running when it is called, so the mode is already on in the next
        // line, before anything is awaited.
        QCoro::Task<QByteArray> first = host.takeScreenshot();
        EXPECT_TRUE(host.screenshotMode());
        EXPECT_EQ(host.label->text(), QStringLiteral("capture"));
        co_await second();
        co_return co_await first;
    };
    const QByteArray png = QCoro::waitFor(capture());
    EXPECT_GE(elapsed.elapsed(), ScreenshotStateMixin::kSettleMs);
    EXPECT_TRUE(secondRefused) << "a second capture ran while one was pending";
    EXPECT_FALSE(host.screenshotMode());
    EXPECT_EQ(host.modes, (std::vector<bool>{true, false}));
    QImage image;
    ASSERT_TRUE(image.loadFromData(png, "PNG"));
    // The PNG is in device pixels: a 200x80 host at ratio 2 gives 400x160.
    EXPECT_EQ(image.size(), host.size() * host.devicePixelRatio());
    // A second capture once the first is done runs.
    EXPECT_FALSE(QCoro::waitFor(host.takeScreenshot()).isEmpty());
}

} // namespace
} // namespace orvo
