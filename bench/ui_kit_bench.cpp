// Time to construct and first-paint the kit's sample screen (buttons, inputs,
// avatars, a popup and a 2,000-row list on the route stack) against a bare Qt
// window with the same list, under the offscreen platform. Beside them, a screen of 29 primary
// buttons painted with their soft shadows against the same buttons without them.
#include "support/widgets_bench_main.h"
#include "ui/kit_sample_screen.h"
#include "ui/widgets/buttons.h"

#include <QGridLayout>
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

constexpr int kButtons = 29;

// Paints (not builds) a shown screen of primary buttons in two columns, as a full repaint does.
void paintButtons(benchmark::State& state, bool shadows) {
    QWidget window;
    auto* grid = new QGridLayout(&window);
    for (int i = 0; i < kButtons; ++i) {
        auto* button = new orvo::PrimaryButton(QStringLiteral("Action %1").arg(i + 1));
        button->setOnPressed([] {});
        if (!shadows) {
            button->setGraphicsEffect(nullptr);
        }
        grid->addWidget(button, i / 2, i % 2);
    }
    window.resize(900, 1000);
    window.show();
    QImage frame(window.size(), QImage::Format_ARGB32_Premultiplied);
    window.render(&frame);
    for (auto _ : state) {
        window.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
}

void BM_PrimaryButtonsWithShadows(benchmark::State& state) {
    paintButtons(state, true);
}
BENCHMARK(BM_PrimaryButtonsWithShadows)->Unit(benchmark::kMillisecond);

void BM_PrimaryButtonsWithoutShadows(benchmark::State& state) {
    paintButtons(state, false);
}
BENCHMARK(BM_PrimaryButtonsWithoutShadows)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return orvo::bench::runWidgetBenchmarks(argc, argv);
}
