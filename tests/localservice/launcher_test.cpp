// The processes that tests start end with the test: a test process killed by a
// time-out or a crash leaves no stand-in running.
#include "support/child_process.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>

namespace orvo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChildMode = "ORVO_LAUNCHER_TEST_CHILD";

// Alive: neither gone nor a zombie waiting for its new parent to reap it.
bool isRunning(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')');
    return end > 0 && end + 2 < text.size() && text.at(end + 2) != 'Z';
}

TEST(LocalServiceLauncher, TheStandInEndsWhenTheTestProcessIsKilled) {
    if (qEnvironmentVariableIsSet(kChildMode)) {
        // The killed test process: starts a stand-in, says so, and waits to be killed.
        test::LocalService service;
        std::cout << "ready" << std::endl;
        test::waitUntil([] { return false; }, 60s);
        return;
    }
    QProcess child;
    test::endWithTest(child);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildMode), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=LocalServiceLauncher.TheStandInEndsWhenTheTestProcessIsKilled")});
    QByteArray output;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            output += child.readAllStandardOutput();
            return output.contains("ready\n");
        },
        30s))
        << "the child did not start its stand-in";
    // The stand-in is the child's only child.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(child.processId()));
    ASSERT_TRUE(children.open(QIODevice::ReadOnly));
    const QList<QByteArray> pids = children.readAll().trimmed().split(' ');
    ASSERT_EQ(pids.size(), 1) << "the child's children: " << pids.join(' ').toStdString();
    const qint64 standIn = pids.first().toLongLong();
    ASSERT_TRUE(isRunning(standIn));

    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_TRUE(test::waitUntil([&] { return !isRunning(standIn); }, 10s))
        << "the stand-in outlived the test process that started it";
}

// The certificate comes from the key cache folder: made there once (by the openssl tool),
// then copied without running it; another folder makes its own.
TEST(LocalServiceLauncher, AKeyCacheFolderMakesEachCertificateOnceAndAnotherFolderItsOwn) {
    const QByteArray path = qgetenv("PATH");
    for (const bool caSigned : {false, true}) {
        QTemporaryDir cache;
        QTemporaryDir other;
        QTemporaryDir noTools;
        const QString made =
            test::LocalService({.caSigned = caSigned, .keyCache = cache.path()}).fingerprint();
        qputenv("PATH", noTools.path().toUtf8()); // no openssl to run
        std::optional<test::LocalService> reused;
        try {
            reused.emplace(test::LocalService::Settings{.caSigned = caSigned, .keyCache = cache.path()});
        } catch (const std::exception& error) {
            ADD_FAILURE() << "started without openssl: " << error.what();
        }
        qputenv("PATH", path);
        ASSERT_TRUE(reused) << caSigned;
        EXPECT_EQ(reused->fingerprint(), made) << caSigned;
        EXPECT_NE(test::LocalService({.caSigned = caSigned, .keyCache = other.path()}).fingerprint(), made)
            << caSigned;
    }
}

} // namespace
} // namespace orvo
