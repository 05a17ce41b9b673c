// Throughput and memory of the response log: ingestion, filtering, export.
#include "app/app_root.h"
#include "bench_platform.h"
#include "core/platform.h"
#include "model/response_line.h"
#include "state/comm_settings_store.h"
#include "state/response_export.h"
#include "state/response_log.h"
#include "state/view_settings_store.h"
#include "support/pty_serial_port_api.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSaveFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>
#include <fstream>
#include <unistd.h>

namespace {
struct Setup {
    BenchPlatform platform;
    AppRoot root{platform, std::make_shared<PtySerialPortApi>()};
    ResponseLog& resp = root.responseLog();
    Setup() { root.commSettingsStore().rxLineEnding(LineEnding::cr); }
};

Setup& setup() {
    static Setup s;
    return s;
}

// `lines` CR-terminated lines of 40 bytes; every 100th starts with MATCH.
QByteArray makeStream(qsizetype lines) {
    QByteArray stream;
    stream.reserve(lines * 40);
    for (qsizetype i = 0; i < lines; ++i) {
        QByteArray line = (i % 100 == 0 ? "MATCH " : "EPC 30") + QByteArray::number(i);
        line = line.leftJustified(39, 'A');
        stream += line + '\r';
    }
    return stream;
}

void feed(ResponseLog& resp, const QByteArray& stream) {
    constexpr qsizetype chunk = 64 * 1024;
    for (qsizetype at = 0; at < stream.size(); at += chunk)
        resp.handleData(stream.mid(at, chunk));
}

qint64 rssBytes() {
    std::ifstream statm("/proc/self/statm");
    qint64 pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

void BM_HandleData(benchmark::State& state) {
    Setup& s = setup();
    const qsizetype lines = state.range(0);
    const QByteArray stream = makeStream(lines);
    // Pre-split so that only handleData is measured.
    std::vector<QByteArray> chunks;
    for (qsizetype at = 0; at < stream.size(); at += 64 * 1024)
        chunks.push_back(stream.mid(at, 64 * 1024));
    for (auto _ : state) {
        state.PauseTiming();
        s.resp.clearResponseWindow();
        state.ResumeTiming();
        for (const QByteArray& c : chunks)
            s.resp.handleData(c);
    }
    state.SetItemsProcessed(state.iterations() * lines);
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["lines/s"] =
        benchmark::Counter(double(state.iterations() * lines), benchmark::Counter::kIsRate);
    s.resp.clearResponseWindow();
}
BENCHMARK(BM_HandleData)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The UI thread's longest turn while the log grows to `lines`: each chunk
// of 256 KiB (what the TCP link hands over at once) is one turn, so the
// longest must stay well inside a frame however long the log already is.
// The clear at the end is a turn too.
void BM_LongestChunk(benchmark::State& state) {
    Setup& s = setup();
    const qsizetype lines = state.range(0);
    constexpr qsizetype chunkBytes = 256 * 1024;
    const QByteArray block = makeStream(1000000);
    std::vector<QByteArray> chunks;
    for (qsizetype at = 0; at < block.size(); at += chunkBytes)
        chunks.push_back(block.mid(at, chunkBytes));
    for (auto _ : state) {
        s.resp.clearResponseWindow();
        qint64 longest = 0;
        QElapsedTimer clock;
        for (qsizetype done = 0; done < lines; done += 1000000) {
            for (const QByteArray& c : chunks) {
                clock.start();
                s.resp.handleData(c);
                longest = std::max(longest, clock.nsecsElapsed());
            }
        }
        clock.start();
        s.resp.clearResponseWindow();
        state.counters["clear_ms"] = double(clock.nsecsElapsed()) / 1e6;
        state.counters["longest_chunk_ms"] = double(longest) / 1e6;
    }
}
BENCHMARK(BM_LongestChunk)->Arg(10000000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MemoryPerLine(benchmark::State& state) {
    Setup& s = setup();
    const qsizetype lines = state.range(0);
    const QByteArray block = makeStream(1000000);
    for (auto _ : state) {
        s.resp.clearResponseWindow();
        const qint64 before = rssBytes();
        for (qsizetype done = 0; done < lines; done += 1000000)
            feed(s.resp, block);
        const qint64 after = rssBytes();
        state.counters["rss_bytes_per_line"] = double(after - before) / double(lines);
        state.counters["store_bytes_per_line"] =
            double(s.resp.fullCollection().memoryUsage()) / double(lines);
        state.counters["payload_bytes_per_line"] = 39;
    }
    s.resp.clearResponseWindow();
}
BENCHMARK(BM_MemoryPerLine)->Arg(10000000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Two links interleaved in one log, chunk by chunk (whole lines of 40
// bytes): the bytes per line with the link in each record and the per-link
// command lists, and what a command with millions of answers between the
// other link's lines costs to summarise (counted as they arrived, no scan).
void BM_MemoryPerLineTwoLinks(benchmark::State& state) {
    Setup& s = setup();
    const qsizetype lines = state.range(0);
    const QByteArray block = makeStream(1000000);
    constexpr qsizetype chunk = 1638 * 40; // whole lines
    for (auto _ : state) {
        s.resp.clearResponseWindow();
        const qint64 before = rssBytes();
        s.resp.addLinkCommand(QStringLiteral("READ"), LineEnding::cr, 0);
        qsizetype k = 0;
        for (qsizetype done = 0; done < lines; done += 1000000) {
            for (qsizetype at = 0; at < block.size(); at += chunk, ++k) {
                const auto link = quint8(k % 2);
                // Link 1 asks now and then; link 0's one command gets every answer of its link.
                if (link == 1 && k % 100 == 1)
                    s.resp.addLinkCommand(QStringLiteral("POLL"), LineEnding::cr, 1);
                s.resp.handleData(block.mid(at, chunk), link);
            }
        }
        const qint64 after = rssBytes();
        const ResponseEntries& log = s.resp.fullCollection();
        state.counters["rss_bytes_per_line"] = double(after - before) / double(log.size());
        state.counters["store_bytes_per_line"] =
            double(log.memoryUsage()) / double(log.heldCount());
        QElapsedTimer clock;
        clock.start();
        qsizetype answers = 0;
        constexpr int calls = 1000;
        for (int i = 0; i < calls; ++i)
            answers += log.withContext(0).answerCount + log.answersOf(0).count;
        state.counters["answers_of_ns"] = double(clock.nsecsElapsed()) / (2.0 * calls);
        state.counters["answers_of_command"] = double(answers) / (2.0 * calls);
    }
    s.resp.clearResponseWindow();
}
BENCHMARK(BM_MemoryPerLineTwoLinks)->Arg(10000000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A flood far beyond the memory budget: the log drops its oldest blocks, so
// the memory it holds (and the process's resident size) stays within the
// budget however long the flood runs, and ingestion keeps its pace.
void BM_FloodWithinBudget(benchmark::State& state) {
    Setup& s = setup();
    const qsizetype lines = state.range(0);
    constexpr long long budgetMiB = 64;
    const QByteArray block = makeStream(1000000);
    std::vector<QByteArray> chunks;
    for (qsizetype at = 0; at < block.size(); at += 64 * 1024)
        chunks.push_back(block.mid(at, 64 * 1024));
    s.root.viewSettingsStore().memoryBudgetMiB(budgetMiB);
    for (auto _ : state) {
        s.resp.clearResponseWindow();
        const qint64 before = rssBytes();
        qint64 peakUsage = 0;
        qint64 peakRss = 0;
        for (qsizetype done = 0; done < lines; done += 1000000) {
            for (const QByteArray& c : chunks) {
                s.resp.handleData(c);
                peakUsage = std::max(peakUsage, s.resp.memoryUsage());
            }
            peakRss = std::max(peakRss, rssBytes() - before);
        }
        state.counters["budget_mib"] = double(budgetMiB);
        state.counters["peak_log_mib"] = double(peakUsage) / double(1 << 20);
        state.counters["peak_rss_growth_mib"] = double(peakRss) / double(1 << 20);
        state.counters["held_lines"] = double(s.resp.fullCollection().heldCount());
        state.counters["dropped_lines"] = double(s.resp.fullCollection().first());
    }
    state.SetItemsProcessed(state.iterations() * lines);
    state.SetBytesProcessed(state.iterations() * lines * 40);
    s.resp.clearResponseWindow();
    s.root.viewSettingsStore().memoryBudgetMiB(0);
}
BENCHMARK(BM_FloodWithinBudget)->Arg(20000000)->Iterations(1)->Unit(benchmark::kMillisecond);

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void refilter(benchmark::State& state, const QString& pattern) {
    Setup& s = setup();
    s.resp.clearResponseWindow();
    s.resp.rxFilter(QString());
    feed(s.resp, makeStream(state.range(0)));
    qint64 passed = 0;
    double cpuMs = 0;
    for (auto _ : state) {
        s.resp.rxFilter(QString());
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = processCpuMs();
        s.resp.rxFilter(pattern);
        // The workers report through the event loop. Wait as the window's
        // loop does: asleep between reports (a loop that polls would take a
        // core from the two workers).
        while (!s.resp.isUpToDate())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        cpuMs = std::max(cpuMs, processCpuMs() - cpuBefore);
        passed = s.resp.respCollection().count();
    }
    state.counters["passed"] = double(passed);
    // CPU time of all threads: on a shared, loaded machine the wall time says
    // little; on an idle one it is about this divided by the cores.
    state.counters["cpu_ms"] = cpuMs;
    state.SetItemsProcessed(state.iterations() * state.range(0));
    s.resp.rxFilter(QString());
    s.resp.clearResponseWindow();
}

void BM_RefilterLiteral(benchmark::State& state) {
    refilter(state, QStringLiteral("MATCH"));
}
BENCHMARK(BM_RefilterLiteral)
    ->Arg(1000000)
    ->Arg(10000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// "MATCH" in hex: no text form contains it, so every entry is also tried in hex.
void BM_RefilterHexForm(benchmark::State& state) {
    refilter(state, QStringLiteral("4D41544348"));
}
BENCHMARK(BM_RefilterHexForm)
    ->Arg(1000000)
    ->Arg(10000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_HexInto(benchmark::State& state) {
    const QByteArray bytes = makeStream(1).repeated(1000);
    std::string out(size_t(bytes.size()) * 3, '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(ResponseLine::hexInto(out.data(), bytes, true));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_HexInto);

void BM_Export(benchmark::State& state) {
    Setup& s = setup();
    s.resp.clearResponseWindow();
    feed(s.resp, makeStream(state.range(0)));
    const QString path = s.platform.documentsPath() + "/export.txt";
    for (auto _ : state) {
        const QByteArray text = ResponseExport::exportText(s.resp.fullCollection(),
                                                           TimestampFormat::hhmmss, false, true);
        QSaveFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(text);
        file.commit();
        state.counters["file_MB"] = double(text.size()) / 1e6;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    s.resp.clearResponseWindow();
}
BENCHMARK(BM_Export)->Arg(1000000)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
