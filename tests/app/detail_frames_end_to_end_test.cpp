// The detail screens in the running client (real start-up, composition root and window
// against the stand-in over TLS) sit in the card frame: a tinted title area over a card, the
// screen's avatar over the card's top edge, in light and dark, in a wide and a narrow window.
#include "app/app_scope.h"
#include "app/app_window.h"
#include "features/contacts/details/group_details.h"
#include "features/shell/home.h"
#include "support/app_window_fixture.h"
#include "support/contacts_tab_driving.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/frames/screen_frames.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"

#include <QDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The run's world (tools/localservice/world.json) has Cardiology as an organisation group.
constexpr std::int64_t kCardiology = 900002;

class DetailFramesEndToEnd : public test::AppWindowTest {
protected:
    // The screen's window in light and dark, at the window's size and at a narrow one.
    void screenshots(const QString& name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        const QSize wide = m_window->size();
        for (const QSize size : {wide, QSize(800, 600)}) {
            m_window->resize(size);
            for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
                AppTheme::instance().setBrightness(brightness);
                test::drainEvents();
                m_window->grab().save(
                    QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                        .filePath(QStringLiteral("%1_%2x%3_%4.png")
                                      .arg(name)
                                      .arg(size.width())
                                      .arg(size.height())
                                      .arg(brightness == Brightness::dark ? "dark" : "light")));
            }
        }
        AppTheme::instance().setBrightness(Brightness::light);
        m_window->resize(wide);
        test::drainEvents();
    }
};

// The avatar is the frame's top view: over the card's top edge, whole under the title area.
void expectAvatarOverTheCardsEdge(QWidget* screen, AppLabeledAvatar* avatar) {
    auto* frame = screen->findChild<ScreenCardContainer*>();
    ASSERT_NE(frame, nullptr) << "the screen is framed by the card container";
    ASSERT_TRUE(frame->isVisible());
    EXPECT_FALSE(frame->card()->isAncestorOf(avatar)) << "the avatar lies over the card, not in it";
    ASSERT_TRUE(frame->isAncestorOf(avatar));
    const QRect avatarBox(avatar->mapTo(frame, QPoint(0, 0)), avatar->size());
    // The card's box starts 48 under the title area.
    const int edge = frame->scaffold()->appBar()->height() + 48;
    EXPECT_LT(avatarBox.top(), edge);
    EXPECT_GT(avatarBox.bottom(), edge);
    EXPECT_GE(avatarBox.top(), frame->scaffold()->appBar()->height()) << "not cut by the title area";
    EXPECT_NEAR(avatarBox.center().x(), frame->width() / 2, 2);
}

TEST_F(DetailFramesEndToEnd, AGroupsDetailsOnTheContactsTab) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true, .world = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    startWindow(service, Holders::client, QSize(1200, 800));
    ASSERT_TRUE(signIn(test::alice()));

    GroupDetails* details = test::openGroupDetailsOnContactsTab(scopeOf(*m_window)->home(), kCardiology);
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return details->isVisible() && details->name()->text() != ""; }, 30s));
    screenshots(QStringLiteral("frame_group_details"));
    expectAvatarOverTheCardsEdge(details, details->avatar());
    auto* frame = details->findChild<ScreenCardContainer*>();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->scaffold()->appBar()->isAncestorOf(details->name())) << "the name in the title area";
    EXPECT_TRUE(frame->card()->isAncestorOf(details->searchButton())) << "the header in the card";
    EXPECT_TRUE(frame->card()->isAncestorOf(details->list()));
}

} // namespace
} // namespace orvo
