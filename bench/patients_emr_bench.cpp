// The patient search's result list loaded by scrolling: 1,000 patients arriving as 50
// pages of 20, each page put into the list's model, the list scrolled to its end and
// painted; the frame time of each page (p50, p99 in ms as counters) beside a bare
// QListView over a QStringListModel growing the same way. ORVO_BENCH_PATIENT_PAGES scales
// it for the smoke. Five rounds, so the p99 is not one scheduling hiccup of a busy machine.
// The search requests themselves are not part of it.
#include "features/ombrix/patients/patients_search_result.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QStringListModel>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

using namespace orvo;

constexpr int kPageSize = 20;

int pageCount() {
    const int value = qEnvironmentVariableIntValue("ORVO_BENCH_PATIENT_PAGES");
    return value > 0 ? value : 50;
}

VcPatient patientAt(int i) {
    VcPatient p;
    p.set_id(quint32(100000 + i));
    p.set_first_name("Ana");
    p.set_last_name(QStringLiteral("Lopez %1").arg(i).toStdString());
    p.set_email(QStringLiteral("ana.%1@example.org").arg(i).toStdString());
    p.set_mobile_number("+15550100200");
    return p;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

std::unique_ptr<QListView> shownView() {
    auto view = std::make_unique<QListView>();
    view->resize(420, 760);
    view->show();
    QApplication::processEvents();
    return view;
}

void BM_PatientsLoadedByScrolling(benchmark::State& state) {
    std::vector<double> frames;
    for (auto _ : state) {
        auto view = shownView();
        // As the search's own list: its row delegate and spacing.
        view->setSpacing(4);
        view->setItemDelegate(new PatientRowDelegate(view.get()));
        auto* model = new PatientsListModel(view.get());
        view->setModel(model);
        std::vector<VcPatient> patients;
        for (int page = 0; page < pageCount(); ++page) {
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < kPageSize; ++i) {
                patients.push_back(patientAt(page * kPageSize + i));
            }
            model->setPatients(patients);
            view->scrollToBottom();
            view->viewport()->repaint();
            frames.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    state.counters["p50_ms"] = percentile(frames, 0.5);
    state.counters["p99_ms"] = percentile(frames, 0.99);
}
BENCHMARK(BM_PatientsLoadedByScrolling)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BareListGrowingByPages(benchmark::State& state) {
    std::vector<double> frames;
    for (auto _ : state) {
        auto view = shownView();
        auto* model = new QStringListModel(view.get());
        view->setModel(model);
        for (int page = 0; page < pageCount(); ++page) {
            QElapsedTimer timer;
            timer.start();
            const int at = model->rowCount();
            model->insertRows(at, kPageSize);
            for (int i = 0; i < kPageSize; ++i) {
                model->setData(model->index(at + i), QStringLiteral("Ana Lopez %1").arg(at + i));
            }
            view->scrollToBottom();
            view->viewport()->repaint();
            frames.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    state.counters["p50_ms"] = percentile(frames, 0.5);
    state.counters["p99_ms"] = percentile(frames, 0.99);
}
BENCHMARK(BM_BareListGrowingByPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The process's first painted text loads fonts and fills glyph caches; that is paid once by
// whichever list paints first, so both lists are measured after it.
void warmUp() {
    auto view = shownView();
    auto* model = new PatientsListModel(view.get());
    view->setItemDelegate(new PatientRowDelegate(view.get()));
    view->setModel(model);
    std::vector<VcPatient> patients;
    for (int i = 0; i < kPageSize; ++i) {
        patients.push_back(patientAt(i));
    }
    model->setPatients(patients);
    view->viewport()->repaint();
    auto bare = shownView();
    bare->setModel(new QStringListModel({QStringLiteral("Ana Lopez 0")}, bare.get()));
    bare->viewport()->repaint();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    warmUp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
