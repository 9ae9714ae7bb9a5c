// Shared GoogleTest main (`main` itself is in test_main_entry.cpp): a QApplication on the offscreen platform,
// marked as the unit-test environment.
//
// Every test starts with the bundled English texts, as the client starts. It also fails a
// test whose run logged that a text key or a route is missing: the lookup and the navigator
// only log those, while a person sees a raw key or nothing.
#include "foundation/crypto/openssl_support.h"
#include "foundation/env/app_env.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log_watch.h"
#include "support/silent_failures.h"
#include "support/texts.h"

#include <QApplication>
#include <QMutex>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// What a person would have missed.
const QStringList kSilentFailures = {QStringLiteral("Translation missing for key"),
                                     QStringLiteral("Plural translation missing for key"),
                                     QStringLiteral("Unknown route \"")};

// Routes pushed that no module registers yet; each goes from this list once it is registered.
const QStringList kKnownUnregisteredRoutes = {};

QMutex g_mutex;
QStringList g_seen;
bool g_allowed = false;

std::shared_ptr<const orvo::Translations>& english() {
    static std::shared_ptr<const orvo::Translations> texts;
    return texts;
}

std::vector<orvo::test::Preparation>& preparations() {
    static std::vector<orvo::test::Preparation> list;
    return list;
}

class SilentFailureListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        // Texts a test before set (or cleared) are its own.
        orvo::Translations::setInstance(english());
        QMutexLocker lock(&g_mutex);
        g_seen.clear();
        g_allowed = false;
    }

    // Runs before the result printer (listeners end in reverse order), so the failure counts.
    void OnTestEnd(const ::testing::TestInfo&) override {
        QStringList seen;
        {
            QMutexLocker lock(&g_mutex);
            seen.swap(g_seen);
            if (g_allowed) {
                return;
            }
        }
        for (const QString& record : seen) {
            ADD_FAILURE() << "The test logged what a person would miss:\n" << record.toStdString();
        }
    }
};

bool isSilentFailure(const QString& record) {
    for (const QString& known : kKnownUnregisteredRoutes) {
        if (record.contains(known)) {
            return false;
        }
    }
    for (const QString& text : kSilentFailures) {
        if (record.contains(text)) {
            return true;
        }
    }
    return false;
}

} // namespace

namespace orvo::test {

void allowMissingTextsAndRoutes() {
    QMutexLocker lock(&g_mutex);
    g_allowed = true;
}

QString text(const QString& key) {
    return english()->tr(key);
}

QString text(const QString& key, const QMap<QString, QString>& params) {
    return english()->tr(key, params);
}

QString plural(const QString& key, std::int64_t count) {
    return english()->plural(key, count);
}

QStringList texts(const QStringList& keys) {
    QStringList shown;
    for (const QString& key : keys) {
        shown << english()->tr(key);
    }
    return shown;
}

QString textOrSelf(const QString& keyOrText) {
    return english()->contains(keyOrText) ? english()->tr(keyOrText) : keyOrText;
}

RawTextKeys::RawTextKeys() {
    orvo::Translations::setInstance(nullptr);
}

RawTextKeys::~RawTextKeys() {
    orvo::Translations::setInstance(english());
}

bool addPreparation(Preparation preparation) {
    preparations().push_back(preparation);
    return true;
}

int runTestMain(int argc, char** argv) {
    orvo::openssl::keepStateUntilExit();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv(orvo::AppEnv::kUnitTestVariable, "1");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    english() = std::make_shared<const orvo::Translations>(orvo::Translations::bundled());
    for (const Preparation preparation : preparations()) {
        preparation();
    }
    orvo::setAppLogWatchForTesting([](orvo::AppLogLevel level, const QString& record) {
        if (level >= orvo::AppLogLevel::warn && isSilentFailure(record)) {
            QMutexLocker lock(&g_mutex);
            g_seen << record;
        }
    });
    ::testing::UnitTest::GetInstance()->listeners().Append(new SilentFailureListener);
    const int result = RUN_ALL_TESTS();
    orvo::setAppLogWatchForTesting({});
    return result;
}

} // namespace orvo::test
