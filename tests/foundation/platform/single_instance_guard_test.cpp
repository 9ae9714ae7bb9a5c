/*
 * Checks how one instance claims a name: the first guard becomes primary, and a later guard for
 * the same name fails to acquire it and triggers the first one's raise handler. All guards share
 * one process here, so the waits run the event loop that the primary needs to answer.
 */
#include "foundation/platform/single_instance_guard.h"

#include "support/test_support.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvo {
namespace {

// A fresh UUID keeps each test away from sockets left by other tests or runs.
QString uniqueName() {
    return QStringLiteral("orvo-test-") + QUuid::createUuid().toString(QUuid::Id128);
}

TEST(SingleInstanceGuardTest, SecondStartHandsOverAndFirstRaises) {
    const QString name = uniqueName();
    SingleInstanceGuard first(name);
    ASSERT_TRUE(first.tryAcquire());
    int raised = 0;
    first.setRaiseHandler([&] { ++raised; });

    SingleInstanceGuard second(name);
    EXPECT_FALSE(second.tryAcquire());
    EXPECT_FALSE(second.isPrimary());
    EXPECT_TRUE(test::waitUntil([&] { return raised == 1; }));

    // A third start is handed over too; the first stays the only listener.
    SingleInstanceGuard third(name);
    EXPECT_FALSE(third.tryAcquire());
    EXPECT_TRUE(test::waitUntil([&] { return raised == 2; }));
    EXPECT_TRUE(first.isPrimary());
}

TEST(SingleInstanceGuardTest, StaleSocketOfACrashedInstanceIsTakenOver) {
    const QString name = uniqueName();
    // Leave a bound but unlistened socket file behind, as a killed instance would.
    QLocalServer probe;
    // Listening briefly yields the full path Qt uses for this name. close() removes the socket
    // file again; with the file still there, the raw bind below would fail.
    ASSERT_TRUE(probe.listen(name));
    const QString file = probe.fullServerName();
    probe.close();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray bytes = file.toLocal8Bit();
    ::strncpy(addr.sun_path, bytes.constData(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);

    SingleInstanceGuard guard(name);
    EXPECT_TRUE(guard.tryAcquire());
    EXPECT_TRUE(guard.isPrimary());
}

TEST(SingleInstanceGuardTest, UnknownCommandDoesNotRaise) {
    const QString name = uniqueName();
    SingleInstanceGuard first(name);
    ASSERT_TRUE(first.tryAcquire());
    int raised = 0;
    first.setRaiseHandler([&] { ++raised; });
    QLocalSocket socket;
    socket.connectToServer(name);
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write("quit\n");
    socket.flush();
    // Ends when the connection is dropped or after two seconds. The result is not checked, as only
    // the raise count matters.
    test::waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; },
                    std::chrono::seconds(2));
    EXPECT_EQ(raised, 0);
}

} // namespace
} // namespace orvo
