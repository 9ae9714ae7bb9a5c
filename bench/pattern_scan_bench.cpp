// Pattern scans over large texts: phone-number discovery in a message of many
// numbers and the white-space strip of a thumbnail's base64, each beside a plain
// QRegularExpression::globalMatch loop over the same text and translation. The
// sizes run from 10,000 to 100,000 numbers (100 KB to 1 MB of base64), so the
// figures show whether the cost grows linearly.
#include "foundation/utils/base64_util.h"
#include "foundation/utils/phone_number_parsing_constants.h"
#include "foundation/utils/regexp_utils.h"
#include "foundation/utils/string_utils.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include "support/qt_bench_main.h"

#include <benchmark/benchmark.h>

namespace {

// Each entry is 20 characters, as in "call (555) 100-1000 ", so reserving 22 a number avoids
// regrowth while the text is built. Both parts keep a fixed width, 100 to 999 and 1000 to 9999;
// the entries repeat after 9,000, where i = 9000 gives 100-1000 again.
QString phoneText(int numbers) {
    QString text;
    text.reserve(numbers * 22);
    for (int i = 0; i < numbers; ++i) {
        text += QStringLiteral("call (555) %1-%2 ").arg(100 + i % 900).arg(1000 + i % 9000);
    }
    return text;
}

// The argument is the length of the base64 text, not of the raw data: 100,000 asks for 75,000 raw
// bytes, as base64 turns 3 bytes into 4 characters. The fixed seed gives each run the same text.
QString thumbnailText(qsizetype bytes) {
    QByteArray raw(bytes * 3 / 4, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char& c : raw) {
        // The upper bound is exclusive, so values run from 0 to 255.
        c = static_cast<char>(generator.bounded(256));
    }
    return orvo::Base64Util::encode(raw);
}

// Returns the summed length of the matches, not their number: matches of 3 and 5 characters give
// 8, and no match gives 0.
qsizetype globalMatchCount(const QRegularExpression& pattern, const QString& text) {
    qsizetype count = 0;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext()) {
        count += it.next().capturedLength();
    }
    return count;
}

void BM_PhoneExtraction(benchmark::State& state) {
    const QString text = phoneText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvo::StringUtils::extractPhoneNumbers(text));
    }
    // Counting the numbers in the text makes the rates comparable: a linear scan shows about the
    // same items per second at both sizes.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PhoneRunsEcma(benchmark::State& state) {
    const QString text = phoneText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvo::PhoneNumberParsingConstants::textLikeNumber().allMatches(text));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PhoneRunsGlobalMatch(benchmark::State& state) {
    const QString text = phoneText(static_cast<int>(state.range(0)));
    // Built from the translated pattern and optimized before the loop, so that compiling it is not
    // part of the timed scan.
    QRegularExpression pattern(orvo::PhoneNumberParsingConstants::textLikeNumber().translation());
    pattern.optimize();
    for (auto _ : state) {
        benchmark::DoNotOptimize(globalMatchCount(pattern, text));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ThumbnailDecode(benchmark::State& state) {
    const QString text = thumbnailText(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvo::Base64Util::decodeThumbnail(text));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_ThumbnailStripEcma(benchmark::State& state) {
    const QString text = thumbnailText(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvo::whiteSpacesRegExp().replaceAll(text, QString()));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Only walks the matches and adds their lengths; unlike BM_ThumbnailStripEcma it builds no
// stripped string.
void BM_ThumbnailStripGlobalMatch(benchmark::State& state) {
    const QString text = thumbnailText(state.range(0));
    QRegularExpression pattern(orvo::whiteSpacesRegExp().translation());
    pattern.optimize();
    for (auto _ : state) {
        benchmark::DoNotOptimize(globalMatchCount(pattern, text));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_PhoneExtraction)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhoneRunsEcma)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhoneRunsGlobalMatch)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
// The sizes here are base64 characters, while those of the phone cases are counts of numbers.
BENCHMARK(BM_ThumbnailDecode)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailStripEcma)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailStripGlobalMatch)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return orvo::bench::runQtBenchmarks(argc, argv);
}
