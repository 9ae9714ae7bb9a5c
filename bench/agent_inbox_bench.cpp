// The agent inbox's list at size, each case beside a bare QListView doing the same:
// - first paint of the me tab with 5,000 conversations (model filled, rows laid out and
//   painted) beside a QStringListModel of 5,000 rows;
// - 500 pushes (a status change moving a conversation to the top, a new message changing
//   its preview) from the model's update to the repainted row, beside one row moved in the
//   bare model and repainted; the p50 and p99 of each are reported as counters (ms).
// ORVO_BENCH_INBOX_CONVERSATIONS and ORVO_BENCH_INBOX_PUSHES scale it for the smoke.
// The socket and the inbox holder are not part of it: this is the list's own cost.
#include "features/ombrix/widgets/ombrix_conversations_model.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QListView>
#include <QStringListModel>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

using namespace orvo;

int envOr(const char* name, int fallback) {
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

int conversationCount() {
    return envOr("ORVO_BENCH_INBOX_CONVERSATIONS", 5000);
}

int pushCount() {
    return envOr("ORVO_BENCH_INBOX_PUSHES", 500);
}

VcConversation conversationAt(int i) {
    VcConversation c;
    c.set_id(quint32(10000 + i));
    c.set_status(::orvo_protobuf::chat::OPEN);
    auto* patient = c.add_participants();
    patient->set_id(quint32(700000 + i));
    patient->set_type(::orvo_protobuf::PATIENT);
    patient->set_first_name("Patient");
    patient->set_last_name(QStringLiteral("N%1").arg(i).toStdString());
    c.mutable_patient()->set_id(quint32(700000 + i));
    c.mutable_patient()->set_first_name("Patient");
    c.mutable_patient()->set_last_name(QStringLiteral("N%1").arg(i).toStdString());
    auto* last = c.mutable_last_message();
    last->set_id(quint32(500000 + i));
    last->set_text("I have a question about my prescription and the next visit");
    last->set_created_at(QDateTime::fromMSecsSinceEpoch(1767600000000LL - i * 60000LL, Qt::UTC)
                             .toString(Qt::ISODateWithMs)
                             .toStdString());
    return c;
}

VcConversationList inbox(int count) {
    VcConversationList rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        rows.push_back(conversationAt(i));
    }
    return rows;
}

std::unique_ptr<QListView> shownView() {
    auto view = std::make_unique<QListView>();
    view->resize(420, 760);
    // As the inbox's own list: its rows are of one height.
    view->setUniformItemSizes(true);
    view->show();
    QApplication::processEvents();
    return view;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

void BM_InboxFirstPaint(benchmark::State& state) {
    const VcConversationList rows = inbox(conversationCount());
    for (auto _ : state) {
        auto view = shownView();
        auto* model = new OmbrixConversationsModel(view.get());
        view->setItemDelegate(new OmbrixConversationDelegate(view.get()));
        view->setModel(model);
        model->setConversations(rows);
        view->viewport()->repaint();
        benchmark::DoNotOptimize(model->rowCount());
    }
    state.counters["rows"] = double(rows.size());
}
BENCHMARK(BM_InboxFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareListFirstPaint(benchmark::State& state) {
    QStringList rows;
    for (int i = 0; i < conversationCount(); ++i) {
        rows << QStringLiteral("Patient N%1\nI have a question about my prescription").arg(i);
    }
    for (auto _ : state) {
        auto view = shownView();
        auto* model = new QStringListModel(view.get());
        view->setModel(model);
        model->setStringList(rows);
        view->viewport()->repaint();
        benchmark::DoNotOptimize(model->rowCount());
    }
}
BENCHMARK(BM_BareListFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InboxPushToRepaintedRow(benchmark::State& state) {
    VcConversationList rows = inbox(conversationCount());
    auto view = shownView();
    auto* model = new OmbrixConversationsModel(view.get());
    view->setItemDelegate(new OmbrixConversationDelegate(view.get()));
    view->setModel(model);
    model->setConversations(rows);
    view->viewport()->repaint();
    std::vector<double> latencies;
    std::vector<double> holder;
    int push = 0;
    for (auto _ : state) {
        latencies.clear();
        holder.clear();
        for (int i = 0; i < pushCount(); ++i, ++push) {
            // The holder's edit of its list (a detaching copy of the shared rows, as the
            // holder's own edit makes) is timed apart: the figure is the list's own cost.
            QElapsedTimer holderTimer;
            holderTimer.start();
            // Alternately a new message on a row far down (it moves to the top) and a status change.
            const qsizetype from = (push * 37) % rows.size();
            VcConversation changed = rows[from];
            if (push % 2 == 0) {
                changed.mutable_last_message()->set_text(
                    QStringLiteral("new message %1").arg(push).toStdString());
                rows.removeAt(from);
                rows.prepend(changed);
            } else {
                changed.set_status(::orvo_protobuf::chat::ESCALATED);
                rows[from] = changed;
            }
            holder.push_back(double(holderTimer.nsecsElapsed()) / 1e6);
            QElapsedTimer timer;
            timer.start();
            model->setConversations(rows);
            view->viewport()->repaint();
            latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["holder_edit_p50_ms"] = percentile(holder, 0.5);
}
BENCHMARK(BM_InboxPushToRepaintedRow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_BareListRowMoved(benchmark::State& state) {
    QStringList rows;
    for (int i = 0; i < conversationCount(); ++i) {
        rows << QStringLiteral("Patient N%1\nI have a question about my prescription").arg(i);
    }
    auto view = shownView();
    auto* model = new QStringListModel(rows, view.get());
    view->setModel(model);
    view->viewport()->repaint();
    std::vector<double> latencies;
    int push = 0;
    for (auto _ : state) {
        latencies.clear();
        for (int i = 0; i < pushCount(); ++i, ++push) {
            QElapsedTimer timer;
            timer.start();
            const int from = (push * 37) % model->rowCount();
            if (from > 0) {
                model->moveRows({}, from, 1, {}, 0);
            }
            model->setData(model->index(0), QStringLiteral("new message %1").arg(push));
            view->viewport()->repaint();
            latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
}
BENCHMARK(BM_BareListRowMoved)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
