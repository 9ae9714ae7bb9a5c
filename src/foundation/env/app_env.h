#pragma once

#include <QString>

namespace orvo {

// Process environment facts that several layers read.
class AppEnv {
public:
    // The variable that the unit-test runner sets; its presence marks the test environment.
    static constexpr const char* kUnitTestVariable = "ORVO_UNIT_TEST";

    static bool isInUnitTest();

    // The application support folder (log files, databases, device identity).
    // Tests point it at a scratch folder.
    static QString supportDir();
    static void setSupportDirForTesting(const QString& path);
};

} // namespace orvo
