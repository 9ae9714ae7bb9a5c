#pragma once

#include "ui/theme/app_theme.h"

#include <QApplication>

#include <benchmark/benchmark.h>

namespace orvo::bench {

// The main of a benchmark that shows widgets: offscreen unless a platform is set, with
// the kit's fonts loaded so text lays out as in the client.
inline int runWidgetBenchmarks(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    AppTheme::loadFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace orvo::bench
