// The patient workspace in a whole client process given its host on the command line (a
// stand-in on a free port, never the build's default): the "Patients" segment is pressed
// where it is drawn, through the window, and the inbox it opens comes from that host.
#include "app/client_driver_process.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

class OmbrixSegmentEndToEnd : public ::testing::TestWithParam<bool> {};

// Offscreen, and on a display of its own with a window manager, as a desktop runs it.
TEST_P(OmbrixSegmentEndToEnd, ThePatientsSegmentTakesAPressAndItsInboxComesFromTheGivenHost) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    service.configure(Json{{"features_info", {{"ombrix_chat", true}}}});
    test::DriverProcess alice(service, {.ownDisplay = GetParam()});
    const Json ready = alice.next("ready");
    ASSERT_EQ(ready.value("event", ""), "ready") << ready.dump();
    alice.send(QStringLiteral("sign-in ") + test::alice().identifier + QLatin1Char(' ') +
               test::alice().password);
    ASSERT_EQ(alice.next("signed-in").value("event", ""), "signed-in");
    service.resetRequests();

    alice.send(QStringLiteral("segment patients"));
    const Json pressed = alice.next("segment");
    // The window itself finds the segment under the pointer: nothing is drawn over it.
    EXPECT_EQ(pressed.value("under", ""), "QPushButton#ombrixSegment") << pressed.dump();
    ASSERT_TRUE(pressed.value("selected", false)) << pressed.dump();
    EXPECT_GE(pressed.value("rows", -1), 1) << pressed.dump();
    // The workspace signed in at the host the client was given.
    int signIns = 0;
    for (const Json& request : service.requests()) {
        signIns += request["path"] == "/api/apps/vc/sign_in" ? 1 : 0;
    }
    EXPECT_EQ(signIns, 1);

    alice.send(QStringLiteral("segment staff"));
    const Json staff = alice.next("segment");
    EXPECT_TRUE(staff.value("selected", false)) << staff.dump();
    // The segments above stand in for the staff list's own All / Starred switch.
    EXPECT_FALSE(staff.value("starred_switch", true)) << staff.dump();
}

INSTANTIATE_TEST_SUITE_P(Displays, OmbrixSegmentEndToEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OwnDisplay" : "Offscreen";
                         });

} // namespace
} // namespace orvo
