// A text document of one enormous line in the files' text field, read only, shown and painted
// and then resized and painted again, beside a plain QPlainTextEdit given the same text whole
// (wrapped anywhere: the field's layout before it split long lines into display blocks).
// ORVO_BENCH_LINE_CHARS sets the line's length (1,000,000 by hand, 100,000 in the smoke).
#include "features/files/widgets/document_text_field.h"
#include "support/smoke.h"
#include "support/widgets_bench_main.h"

#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

const QString& longLine() {
    static const QString text = [] {
        const int chars =
            orvo::bench::envNumber("ORVO_BENCH_LINE_CHARS", orvo::bench::fullOrSmoke(1'000'000, 100'000));
        QString line;
        line.reserve(chars + 16);
        // Words of a few letters, no newline: a log line or a minified file.
        while (line.size() < chars) {
            line.append(QStringLiteral("abc defgh ij "));
        }
        line.truncate(chars);
        return QStringLiteral("first line\n") + line + QStringLiteral("\nlast line\n");
    }();
    return text;
}

// Shows the text in `field` and paints it, then paints it again one column narrower.
template <typename Show> void showAndResize(benchmark::State& state, Show show) {
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<QWidget>();
        window->resize(900, 700);
        state.ResumeTiming();
        QPlainTextEdit* field = show(window.get());
        field->setGeometry(0, 0, 900, 700);
        window->show();
        QImage shown = window->grab().toImage();
        benchmark::DoNotOptimize(shown.constBits());
        window->resize(760, 700);
        field->setGeometry(0, 0, 760, 700);
        QImage resized = window->grab().toImage();
        benchmark::DoNotOptimize(resized.constBits());
    }
    state.counters["chars"] = static_cast<double>(longLine().size());
}

void BM_DocumentTextFieldLongLine(benchmark::State& state) {
    showAndResize(state, [](QWidget* window) -> QPlainTextEdit* {
        auto* field = new orvo::DocumentTextField(window);
        field->showDocument(longLine());
        return field;
    });
}
BENCHMARK(BM_DocumentTextFieldLongLine)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WholeLinePlainTextEdit(benchmark::State& state) {
    showAndResize(state, [](QWidget* window) -> QPlainTextEdit* {
        auto* field = new QPlainTextEdit(window);
        field->setReadOnly(true);
        field->setWordWrapMode(QTextOption::WrapAnywhere);
        field->setPlainText(longLine());
        return field;
    });
}
BENCHMARK(BM_WholeLinePlainTextEdit)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    return orvo::bench::runWidgetBenchmarks(argc, argv);
}
