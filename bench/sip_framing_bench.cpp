// Framing and parsing throughput of the SIP stream over a recorded stream of
// 1,000 packets, fed in socket-sized chunks.
#include "messaging/sip/sip_partial_packet.h"
#include "messaging/support/sip_stream_fixture.h"

#include <benchmark/benchmark.h>

namespace {

using namespace orvo;

// Measures how fast recorded SIP bytes are cut into packets, with and without parsing each one.
// Both benchmarks run frameStream over one recording, built on first use and then shared, and feed
// its chunks to a SipPartialPacket that is replaced by its follower after each complete packet.
const test::RecordedStream& stream() {
    static const test::RecordedStream recorded = test::recordedSipStream(1000);
    return recorded;
}

// Frames the stream as the client does; with `parse`, every complete packet
// also becomes a SipPacket.
void frameStream(benchmark::State& state, bool parse) {
    const QByteArray& bytes = stream().bytes;
    const qsizetype chunk = state.range(0);
    std::vector<QByteArray> chunks;
    // The chunks are cut before the timed loop, so their copying is not measured. mid() shortens
    // the last one: 4,000 bytes at 1,460 give 1,460, 1,460 and 1,080.
    for (qsizetype at = 0; at < bytes.size(); at += chunk) {
        chunks.push_back(bytes.mid(at, chunk));
    }
    qint64 packets = 0;
    for (auto _ : state) {
        SipPartialPacket partial;
        qint64 sequence = 1;
        for (const QByteArray& piece : chunks) {
            partial.onDataReceived(piece);
            // One chunk can complete several packets, so this repeats until the remainder is
            // incomplete.
            while (partial.isComplete()) {
                SipPartialPacket completed = std::move(partial);
                partial = SipPartialPacket::following(std::move(completed));
                if (parse) {
                    SipPacket packet = completed.toPacket(sequence++);
                    benchmark::DoNotOptimize(packet);
                }
                ++packets;
            }
        }
    }
    // The count runs over all iterations: 3 passes must give 3,000.
    if (packets != static_cast<qint64>(state.iterations()) * 1000) {
        state.SkipWithError("the stream did not give 1,000 packets");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
    state.counters["stream_bytes"] = static_cast<double>(bytes.size());
}

void BM_SipFramingAndParsing(benchmark::State& state) {
    frameStream(state, true);
}

void BM_SipFramingOnly(benchmark::State& state) {
    frameStream(state, false);
}

} // namespace

// 1 << 30 hands over any stream up to 1 GiB in one piece.
BENCHMARK(BM_SipFramingAndParsing)->Arg(1460)->Arg(16384)->Arg(1 << 30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SipFramingOnly)->Arg(1460)->Arg(16384)->Arg(1 << 30)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
