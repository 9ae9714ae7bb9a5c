// The virtual-conversation client, each figure beside an independent reference in the same run:
// - BM_OursIndex / BM_ProtobufIndex: decoding conversation Index replies of 20 and 1,000
//   conversations (with lastMessage and participants): ProtoJson::mergeText against protobuf's
//   JsonStringToMessage on the same bytes; BM_OursNotifications / BM_ProtobufNotifications the
//   same for 10,000 new_message notifications.
// - BM_PushDelivery: ORVO_BENCH_VC_PUSHES (1,000 unless set) new_message pushes through the
//   stand-in's channel socket to our OmbrixSocket and, beside it, to the npm phoenix client
//   (tests/support/phoenix_peer.js); each push carries its CLOCK_MONOTONIC send stamp, taken
//   right before the stand-in is asked to send it; p50 and p99 of stamp to delivery for each.
#include "api/networking/networking.h"
#include "vcclient/agent_chats.h"
#include "vcclient/ombrix_socket.h"
#include "vcclient/proto/apps/vc/response/conversation.pb.h"
#include "vcclient/proto_json.h"

#include "support/latency.h"
#include "support/local_service.h"
#include "support/phoenix_peer_process.h"
#include "support/qt_bench_main.h"

#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>
#include <vector>

namespace {

using namespace orvo;
using bench::monotonicNs;
using bench::percentile;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
namespace pb = ::orvo_protobuf;

// Unset, non-numeric, zero and negative values give `fallback`, so callers can rely on a count of
// at least 1: ORVO_BENCH_VC_PUSHES=0 still sends 1,000 pushes.
int envInt(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// `chatUserId` is derived from `id`, so the two never coincide: participant 501 has chat user id
// 1501.
Json participant(int id, const char* type) {
    return Json{{"id", id},           {"chatUserId", id + 1000}, {"type", type},
                {"firstName", "Pat"}, {"lastName", "Doe"},       {"mobileNumber", "+15551234567"}};
}

// The sender's id repeats every 50 conversations: conversation 11 and conversation 61 both give
// sender 711.
Json message(int id, int conversation) {
    return Json{{"id", id},
                {"conversationId", conversation},
                {"chatWidgetId", 1},
                {"messageType", "TEXT"},
                {"text", "Hello, I have a question about my lab results from last week."},
                {"createdAt", "2026-01-05T09:40:00.000Z"},
                {"sender", participant(700 + conversation % 50, "PATIENT")}};
}

// Builds one reply page holding all the conversations, with `perPage` equal to their number, so a
// larger argument makes a longer text and not more pages.
std::string indexText(int conversations) {
    Json data = Json::array();
    for (int i = 0; i < conversations; ++i) {
        data.push_back(
            Json{{"id", i + 1},
                 {"status", "OPEN"},
                 {"chatWidgetId", 1},
                 {"userId", 501},
                 {"assignee", participant(501, "USER")},
                 {"participants", Json::array({participant(700 + i, "PATIENT"), participant(501, "USER")})},
                 {"lastMessage", message(10000 + i, i + 1)},
                 {"createdAt", "2026-01-05T09:00:00.000Z"}});
    }
    return Json{{"data", data}, {"meta", {{"page", 1}, {"perPage", conversations}, {"totalPages", 1}}}}
        .dump();
}

// Message ids are distinct, while the conversations cycle through 1 to 40: index 0 and index 40
// both fall in conversation 1. The texts are serialised here, ahead of the timed loops.
std::vector<std::string> notificationTexts(int count) {
    std::vector<std::string> texts;
    texts.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        texts.push_back(Json{{"recipientIds", Json::array({2001, 2002})},
                             {"chime", false},
                             {"newMessage", {{"data", message(20000 + i, 1 + i % 40)}}}}
                            .dump());
    }
    return texts;
}

// The reply is built once before the loop, so only decoding is timed. Each iteration starts from
// an empty message, which keeps one round's conversations out of the next and counts filling a new
// message every time.
void oursIndex(benchmark::State& state) {
    const std::string text = indexText(int(state.range(0)));
    for (auto _ : state) {
        pb::apps::vc::response::conversation::Index index;
        vc::ProtoJson::mergeText(index, text, vc::UnknownFields::skip);
        benchmark::DoNotOptimize(index.data_size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void protobufIndex(benchmark::State& state) {
    const std::string text = indexText(int(state.range(0)));
    google::protobuf::util::JsonParseOptions options;
    // The counterpart of UnknownFields::skip in oursIndex: both decoders must tolerate the same
    // input, or the two figures would compare different work.
    options.ignore_unknown_fields = true;
    for (auto _ : state) {
        pb::apps::vc::response::conversation::Index index;
        if (!google::protobuf::util::JsonStringToMessage(text, &index, options).ok()) {
            // SkipWithError only marks the run as failed and does not leave a range-for loop,
            // hence the return after it.
            state.SkipWithError("protobuf refused the reply");
            return;
        }
        benchmark::DoNotOptimize(index.data_size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(oursIndex)->Name("BM_OursIndex")->Arg(20)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(protobufIndex)->Name("BM_ProtobufIndex")->Arg(20)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Read by both notification benchmarks, so that they always decode batches of the same size;
// ORVO_BENCH_VC_NOTIFICATIONS changes it for both.
int notificationCount() {
    return envInt("ORVO_BENCH_VC_NOTIFICATIONS", 10000);
}

// One iteration decodes the whole batch, so the reported time is for all the texts: with 10,000 of
// them, 1 ms means 100 ns for each.
void BM_OursNotifications(benchmark::State& state) {
    const auto texts = notificationTexts(notificationCount());
    for (auto _ : state) {
        for (const std::string& text : texts) {
            pb::ampq::ChatNotification notification;
            vc::ProtoJson::mergeText(notification, text, vc::UnknownFields::skip);
            benchmark::DoNotOptimize(notification.recipient_ids_size());
        }
    }
}
void BM_ProtobufNotifications(benchmark::State& state) {
    const auto texts = notificationTexts(notificationCount());
    google::protobuf::util::JsonParseOptions options;
    options.ignore_unknown_fields = true;
    for (auto _ : state) {
        for (const std::string& text : texts) {
            pb::ampq::ChatNotification notification;
            if (!google::protobuf::util::JsonStringToMessage(text, &notification, options).ok()) {
                state.SkipWithError("protobuf refused a notification");
                return;
            }
            benchmark::DoNotOptimize(notification.recipient_ids_size());
        }
    }
}
BENCHMARK(BM_OursNotifications)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProtobufNotifications)->Unit(benchmark::kMillisecond);

// Signs in once, opens our socket and the JS client on that one session, and starts pushing only
// when both are ready. Latency goes into the counters; the benchmark's own time covers the whole
// batch, including the wait for the last arrivals.
void BM_PushDelivery(benchmark::State& state) {
    const int pushes = envInt("ORVO_BENCH_VC_PUSHES", 1000);
    if (!test::PhoenixPeerProcess::installed()) {
        state.SkipWithError("the Phoenix peer is missing: run scripts/setup");
        return;
    }
    test::LocalService service{test::LocalService::Settings{.caSigned = true}};
    Networking::acceptCertificate(service.fingerprint(), QStringLiteral("127.0.0.1"), service.port());
    auto chats =
        vc::AgentChats::build(vc::VcDeviceInfo{}, service.host(), std::make_shared<vc::OmbrixLogger>());
    const auto reply = QCoro::waitFor(chats->virtualConversationsApi().signIn(vc::BaseAuthApi::signInRequest(
        QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1"))));
    const auto& session = reply.data().auth_session();
    const QString wsUrl = QString::fromStdString(reply.data().peer_props().ws_url());
    const QString token = QString::fromStdString(session.ws_token());
    // The pushes below are addressed to this topic, and the JS client joins it. It is built from
    // the same chat user id that our socket receives, so one push is meant for both.
    const QString topic = QStringLiteral("ChatUserChannel:%1").arg(session.user().chat_user_id());
    vc::OmbrixSocket ours(session.user().chat_user_id(), wsUrl, token);
    // Declared before the subscription because the handler appends to it by reference: locals are
    // destroyed in reverse order, so the vector outlives `listening`.
    std::vector<double> oursMs;
    // Subscribed before connect, so that no notification can arrive without a listener.
    Subscription listening =
        ours.notifications().listen([&](const vc::StreamItem<vc::ChatNotification>& item) {
            if (item.value && item.value->has_new_message()) {
                const qint64 stamp =
                    QString::fromStdString(item.value->new_message().data().text()).toLongLong();
                // Nanoseconds to milliseconds: a stamp taken 2,500,000 ns ago gives 2.5. The clock
                // is shared by all processes of the machine, which lets the JS client's arrival
                // times be compared with the same stamps.
                oursMs.push_back(double(monotonicNs() - stamp) / 1e6);
            }
        });
    if (!QCoro::waitFor(ours.connect())) {
        state.SkipWithError("our socket did not open");
        return;
    }
    test::PhoenixPeerProcess theirs(QStringLiteral(ORVO_VC_SOURCE_DIR "/tests/support/phoenix_peer.js"),
                                    wsUrl, token, topic, service.caCertificatePath());
    // The pushes must not begin before the JS client has joined the topic, or it could miss the
    // first ones and its count would never reach `pushes`.
    if (!theirs.waitFor([&] { return theirs.count("joined") == 1; }, 20s)) {
        state.SkipWithError("the JS client did not join");
        return;
    }
    for (auto _ : state) {
        // The loop does not wait for one push to arrive before it sends the next, so the latencies
        // include any queueing behind earlier pushes.
        for (int i = 0; i < pushes; ++i) {
            const qint64 stamp = monotonicNs();
            Json data = message(30000 + i, 11);
            data["text"] = std::to_string(stamp); // the send stamp rides in the message
            service.control(
                QStringLiteral("POST"), QStringLiteral("/__test/vc/push"),
                Json{{"topic", topic.toStdString()},
                     {"event", "new_message"},
                     {"payload", {{"recipientIds", Json::array({2001})}, {"newMessage", {{"data", data}}}}}});
        }
        // Waits until both sides have everything. If the 60 s run out first, the percentiles cover
        // what has arrived, and `ours_n` and `js_n` show how many samples that was.
        theirs.waitFor([&] { return theirs.count("message") >= pushes && int(oursMs.size()) >= pushes; },
                       60s);
    }
    std::vector<double> theirsMs;
    // The callback recovers the send stamp from the message text, as our listener does, so both
    // sides measure from the same instant.
    const auto stamps = theirs.arrivals("new_message", [](const Json& payload) {
        return std::stoll(payload["newMessage"]["data"].value("text", "0"));
    });
    for (const auto& [stamp, at] : stamps) {
        theirsMs.push_back(double(at - stamp) / 1e6);
    }
    state.counters["ours_p50_ms"] = percentile(oursMs, 0.50);
    state.counters["ours_p99_ms"] = percentile(oursMs, 0.99);
    state.counters["js_p50_ms"] = percentile(theirsMs, 0.50);
    state.counters["js_p99_ms"] = percentile(theirsMs, 0.99);
    state.counters["ours_n"] = double(oursMs.size());
    state.counters["js_n"] = double(theirsMs.size());
    ours.dispose();
    Networking::forgetAcceptedCertificatesForTesting();
}
// Must stay at one iteration: the arrival counts are not reset between iterations, so a second one
// would find its wait already satisfied by the first one's messages.
BENCHMARK(BM_PushDelivery)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return orvo::bench::runQtBenchmarks(argc, argv);
}
