#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Each start runs the real client binary with its own scratch profile.
QProcessEnvironment profileEnvironment(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// `probe`: the client writes "window-paint" on its output once its window first paints.
void startClient(QProcess& process, const QString& home, bool probe = false) {
    QProcessEnvironment env = profileEnvironment(home);
    if (probe) {
        env.insert(QStringLiteral("ORVO_STARTUP_PROBE"), QStringLiteral("1"));
    }
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(ORVO_CLIENT_BINARY), {});
}

// A second start of one profile hands over to the running client and exits 0 at
// once; another profile starts a client of its own.
TEST(SingleInstanceProcessTest, ASecondStartOfAProfileExitsZeroAndTheFirstKeepsRunning) {
    QTemporaryDir home;
    QTemporaryDir otherHome;
    ASSERT_TRUE(home.isValid() && otherHome.isValid());
    QProcess first;
    startClient(first, home.path(), true);
    ASSERT_TRUE(first.waitForStarted(5000));

    // The window paints only after the guard listens; a second start before that would
    // become an instance of its own.
    QByteArray firstOutput;
    QElapsedTimer overall;
    overall.start();
    while (!firstOutput.contains("window-paint") && overall.elapsed() < 15000) {
        first.waitForReadyRead(200);
        firstOutput += first.readAll();
    }
    std::optional<qint64> handOverMs;
    while (!handOverMs && overall.elapsed() < 30000) {
        QProcess second;
        startClient(second, home.path());
        QElapsedTimer timer;
        timer.start();
        if (!second.waitForFinished(5000)) {
            second.kill();
            second.waitForFinished(5000);
            continue;
        }
        if (second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0 &&
            first.state() == QProcess::Running) {
            handOverMs = timer.elapsed();
        }
        QThread::msleep(100);
    }
    ASSERT_TRUE(handOverMs) << firstOutput.toStdString();
    // Times are measured, not asserted (the machine may be loaded): recorded in the test's output.
    ::testing::Test::RecordProperty("handOverMs", static_cast<int>(*handOverMs));
    EXPECT_EQ(first.state(), QProcess::Running) << "the first instance was only asked to raise";

    QProcess other;
    startClient(other, otherHome.path());
    ASSERT_TRUE(other.waitForStarted(5000));
    EXPECT_FALSE(other.waitForFinished(1500)) << "another profile is not handed over";

    for (QProcess* p : {&other, &first}) {
        p->terminate();
        if (!p->waitForFinished(10000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

} // namespace
