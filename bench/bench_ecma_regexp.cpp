/*
 * Times EcmaRegExp searches and the hex rendering of toHexString over one shared set of a million
 * 40-byte reader answers. The set is built once, on first use, and each benchmark then scans all
 * of it per iteration. The search cases cover a literal, a character class, a miss,
 * case-insensitive matching and the comment pattern. The hex cases render every line with a blank
 * separator, with and without that comment pattern. Every benchmark reports lines and bytes per
 * iteration.
 */
#include "shared/byte_text.h"
#include "shared/ecma_regexp.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

// One iteration covers 1 000 000 × 40 = 40 000 000 bytes.
constexpr int kLines = 1'000'000;
constexpr int kLineLength = 40;

// A million 40-byte reader answers, every 100th holding "ERR".
const std::vector<QByteArray>& lines() {
    // A static local, so the lines are built once, on the first call, which comes before any timed
    // loop.
    static const std::vector<QByteArray> data = [] {
        std::vector<QByteArray> v;
        v.reserve(kLines);
        for (int i = 0; i < kLines; ++i) {
            // The counter in upper-case hex, e.g. i = 255 gives "FF".
            QByteArray line = "TAG 3000E2801160600002" + QByteArray::number(i, 16).toUpper();
            // 10 000 of the million lines hold the marker.
            if (i % 100 == 0)
                line += " ERR";
            // The longest line before padding is 31 bytes (22-byte prefix, "F423F", " ERR"), so
            // every line is padded to exactly 40 and the byte counts are exact.
            line = line.leftJustified(kLineLength, ' ', true);
            v.push_back(line);
        }
        return v;
    }();
    return data;
}

void searchLines(benchmark::State& state, const QString& pattern, EcmaRegExp::Flags flags) {
    const EcmaRegExp re(pattern, flags);
    if (!re.isValid()) {
        state.SkipWithError("invalid pattern");
        return;
    }
    const auto& data = lines();
    for (auto _ : state) {
        int hits = 0;
        for (const QByteArray& line : data)
            hits += re.searchLatin1(line);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    state.SetBytesProcessed(state.iterations() * kLines * kLineLength);
}

void BM_Literal(benchmark::State& s) {
    searchLines(s, QStringLiteral("ERR"), {});
}
void BM_Class(benchmark::State& s) {
    searchLines(s, QStringLiteral("[0-9A-F]{4}F\\d"), {});
}
void BM_NoMatch(benchmark::State& s) {
    searchLines(s, QStringLiteral("NOTHERE"), {});
}
void BM_IgnoreCase(benchmark::State& s) {
    searchLines(s, QStringLiteral("err"), {true, false, false});
}
void BM_UnicodeIgnoreCase(benchmark::State& s) {
    searchLines(s, QStringLiteral("err"), {true, true, false});
}
void BM_Comment(benchmark::State& s) {
    // Matches a // comment or a # not preceded by a backslash, each up to a newline or the end.
    searchLines(s, QStringLiteral(R"((\/\/(.*?)(\n|$))|((?<!\\)#(.*?)(\n|$)))"), {});
}

void BM_HexString(benchmark::State& state) {
    const auto& data = lines();
    const QString blank = QStringLiteral(" ");
    for (auto _ : state) {
        qsizetype total = 0;
        for (const QByteArray& line : data)
            total += toHexString(line, blank).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    state.SetBytesProcessed(state.iterations() * kLines * kLineLength);
}

void BM_HexStringComment(benchmark::State& state) {
    // Compiled once, outside the timed loop.
    const EcmaRegExp comment(QStringLiteral(R"((\/\/(.*?)(\n|$))|((?<!\\)#(.*?)(\n|$)))"));
    const auto& data = lines();
    const QString blank = QStringLiteral(" ");
    for (auto _ : state) {
        qsizetype total = 0;
        for (const QByteArray& line : data)
            total += toHexString(line, blank, &comment).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    state.SetBytesProcessed(state.iterations() * kLines * kLineLength);
}

} // namespace

BENCHMARK(BM_Literal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Class)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IgnoreCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnicodeIgnoreCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Comment)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexStringComment)->Unit(benchmark::kMillisecond);

// Supplies main; no Qt application object is created for these benchmarks.
BENCHMARK_MAIN();
