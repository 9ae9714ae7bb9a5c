// The running client (tests/app_driver) signed in with "Remember password" ticked and then
// ended, by its Quit or killed outright: the next start never signs in by itself, it shows the
// sign-in screen, and the kept account's password screen comes back ticked and filled in.
#include "app/client_driver_process.h"
#include "domain/json/json.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace orvo {
namespace remembered_password_test {

TEST(RememberedPasswordEndToEnd, AQuitOrAKilledSessionStartsAtTheSignInWithThePasswordRemembered) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "quit");
        test::LocalService service(test::LocalService::Settings{.caSigned = true});
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                        Json{{"first_id", 1001}, {"individuals", 3}});
        const test::EngineAccount alice = test::alice();
        QTemporaryDir profile;
        ASSERT_TRUE(profile.isValid());
        qputenv("ORVO_DRIVER_PROFILE", profile.path().toUtf8());
        {
            test::DriverProcess first(service);
            const Json ready = first.next("ready");
            ASSERT_EQ(ready.value("event", ""), "ready") << ready.dump();
            first.send(QStringLiteral("sign-in-remember ") + alice.identifier + QLatin1Char(' ') +
                       alice.password);
            const Json signedIn = first.next("signed-in");
            ASSERT_EQ(signedIn.value("event", ""), "signed-in") << signedIn.dump();
            if (killed) {
                ASSERT_EQ(::kill(static_cast<pid_t>(ready.value("pid", qint64{0})), SIGKILL), 0);
                EXPECT_TRUE(first.next("never", std::chrono::seconds(20)).is_null()) << "it ended";
            } else {
                EXPECT_EQ(first.quit(), 0);
            }
        }
        test::DriverProcess second(service);
        const Json ready = second.next("ready");
        qunsetenv("ORVO_DRIVER_PROFILE");
        ASSERT_EQ(ready.value("event", ""), "ready") << ready.dump();
        EXPECT_FALSE(ready.value("signed_in", true)) << "the desktop never signs in by itself";
        second.send(QStringLiteral("password-screen ") + alice.identifier);
        const Json screen = second.next("password-screen");
        ASSERT_EQ(screen.value("event", ""), "password-screen") << screen.dump();
        EXPECT_TRUE(screen.value("remember", false));
        EXPECT_TRUE(screen.value("prefilled", false));
        EXPECT_EQ(second.quit(), 0);
    }
}

} // namespace remembered_password_test
} // namespace orvo
