#include "domain/json/json.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace orvo {
namespace {

// One whole client process (tests/app_driver) with its own scratch home and its
// own keyring on a private session bus.
class DriverProcess {
public:
    explicit DriverProcess(const test::LocalService& service) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("sh"),
                        {QStringLiteral(ORVO_WITH_SECRET_SERVICE), QStringLiteral(ORVO_CLIENT_DRIVER),
                         QStringLiteral("--host"), service.host(), QStringLiteral("--ca"),
                         service.caCertificatePath()});
    }
    ~DriverProcess() {
        // A driver whose input ends quits by itself; one that hangs is killed.
        m_process.closeWriteChannel();
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(15000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void send(const QString& command) {
        m_process.write(command.toUtf8() + '\n');
        m_process.waitForBytesWritten(1000);
    }
    // The next line with the given event (or "failed"); null on time-out.
    Json next(const std::string& event, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < std::chrono::milliseconds(timeout).count()) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                const Json parsed = Json::parse(line.toStdString(), nullptr, false);
                if (parsed.is_discarded() || !parsed.is_object()) {
                    continue;
                }
                if (parsed.value("event", "") == event || parsed.value("event", "") == "failed") {
                    return parsed;
                }
            }
            if (m_process.state() == QProcess::NotRunning) {
                return nullptr;
            }
            m_process.waitForReadyRead(100);
        }
        return nullptr;
    }
    // Quits through the window's Quit; the exit code, or -1 when it did not end.
    int quit() {
        send(QStringLiteral("quit"));
        if (!m_process.waitForFinished(30000)) {
            return -1;
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

private:
    QProcess m_process;
};

bool hasText(const Json& dump, const std::string& text, qint64 sender) {
    for (const Json& message : dump.value("messages", Json::array())) {
        if (message.value("text", "") == text && message.value("sender", qint64{0}) == sender) {
            return true;
        }
    }
    return false;
}

// Two whole clients against one stand-in: both sign in through their sign-in screens,
// the first one's engine sends, the message lands in the second one's database.
TEST(TwoClientsEndToEnd, AMessageSentByTheFirstClientIsStoredByTheSecond) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    // The directory knows the seeded users 1001 to 1003, so each client can resolve the other.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    DriverProcess first(service);
    DriverProcess second(service);
    for (DriverProcess* client : {&first, &second}) {
        const Json ready = client->next("ready");
        ASSERT_EQ(ready.value("event", ""), "ready") << ready.dump();
    }
    const test::EngineAccount alice = test::alice();
    const test::EngineAccount bob = test::bob();
    first.send(QStringLiteral("sign-in ") + alice.identifier + QLatin1Char(' ') + alice.password);
    second.send(QStringLiteral("sign-in ") + bob.identifier + QLatin1Char(' ') + bob.password);
    const Json firstIn = first.next("signed-in");
    const Json secondIn = second.next("signed-in");
    ASSERT_EQ(firstIn.value("event", ""), "signed-in") << firstIn.dump();
    ASSERT_EQ(secondIn.value("event", ""), "signed-in") << secondIn.dump();
    EXPECT_EQ(firstIn.value("user", qint64{0}), alice.id);
    EXPECT_EQ(secondIn.value("user", qint64{0}), bob.id);
    // Both engines registered with the stand-in's registrar.
    EXPECT_GE(service.sipRegistrations().size(), 2u) << service.sipRegistrations().dump();

    const std::string text = "Bed 7 needs a review before noon";
    first.send(QStringLiteral("send %1 ").arg(bob.id) + QString::fromStdString(text));
    const Json sent = first.next("sent");
    ASSERT_EQ(sent.value("event", ""), "sent") << sent.dump();

    Json dump;
    const bool arrived = test::waitUntil(
        [&] {
            second.send(QStringLiteral("dump"));
            dump = second.next("dump", std::chrono::seconds(10));
            return hasText(dump, text, alice.id);
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(arrived) << dump.dump();

    EXPECT_EQ(first.quit(), 0);
    EXPECT_EQ(second.quit(), 0);
}

} // namespace
} // namespace orvo
