// Time to construct and first-paint the kit's sample screen (buttons, inputs,
// avatars, a popup and a 2,000-row list on the route stack) against a bare Qt
// window with the same list, under the offscreen platform.
#include "support/widgets_bench_main.h"
#include "ui/kit_sample_screen.h"

#include <QListView>
#include <QStringListModel>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 2000;

void BM_KitSampleScreen(benchmark::State& state) {
    for (auto _ : state) {
        orvo::KitSampleWindow window(kRows);
        window.resize(1100, 760);
        window.show();
        QImage frame = window.grab().toImage();
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_KitSampleScreen)->Unit(benchmark::kMillisecond);

void BM_BareQtWindow(benchmark::State& state) {
    for (auto _ : state) {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        QStringList rows;
        rows.reserve(kRows);
        for (int i = 0; i < kRows; ++i) {
            rows << QStringLiteral("Conversation %1").arg(i + 1);
        }
        auto* list = new QListView(&window);
        list->setUniformItemSizes(true);
        list->setModel(new QStringListModel(rows, list));
        layout->addWidget(list);
        window.resize(1100, 760);
        window.show();
        QImage frame = window.grab().toImage();
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_BareQtWindow)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return orvo::bench::runWidgetBenchmarks(argc, argv);
}
