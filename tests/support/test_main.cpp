// Shared GoogleTest main: a QApplication on the offscreen platform, marked as
// the unit-test environment.
#include "foundation/env/app_env.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv(orvo::AppEnv::kUnitTestVariable, "1");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
