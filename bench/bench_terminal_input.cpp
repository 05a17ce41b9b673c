// Time to take one 4 KiB chunk of device output into the terminal emulator,
// which happens on the UI thread: it must stay well inside one frame (16 ms)
// also for the worst a device can send. Also the input guard on its own.
#include "app/app_root.h"
#include "bench_platform.h"
#include "shared/terminal_input_guard.h"
#include "state/terminal_screen.h"
#include "support/pty_serial_port_api.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {
constexpr int chunkSize = 4096;

QByteArray fill(const QByteArray& piece) {
    QByteArray chunk;
    while (chunk.size() + piece.size() <= chunkSize)
        chunk += piece;
    return chunk;
}

QByteArray chunkOf(int kind) {
    switch (kind) {
    case 0: // what a reader prints
        return fill("\x1b[32mTag\x1b[0m E2801160600002084E5A1C37 RSSI -54\r\n");
    case 1: // inserts and deletes of the whole screen, again and again
        return fill("\x1b[99999999@\x1b[99999999P\x1b[99999999L\x1b[99999999M");
    case 2: // scrolls of the whole screen, each pushing lines into the scrollback
        return fill("\x1b[9999S\x1b[9999T");
    case 3: // parameter lists too long for the emulator
        return fill("\x1b[" + QByteArray("1;").repeated(40) + "m");
    case 4: // far cursor moves and erases
        return fill("\x1b[2147483646;2147483646H\x1b[2147483646X\x1b[2J");
    case 5: // a string that never ends
        return "\x1b]0;" + QByteArray(chunkSize - 4, 't');
    default: // empty lines: each scrolls the screen, like case 2 but harmless looking
        return QByteArray(chunkSize, '\n');
    }
}

const char* const kindNames[] = {"text",      "insert_delete", "scroll",  "long_parameters",
                                 "far_moves", "open_string",   "newlines"};

void BM_TerminalWrite(benchmark::State& state) {
    BenchPlatform platform;
    AppRoot root(platform, std::make_shared<PtySerialPortApi>());
    TerminalScreen& terminal = root.terminalScreen();
    terminal.resize(60, 200);
    const QByteArray chunk = chunkOf(int(state.range(0)));
    for (auto _ : state)
        terminal.write(chunk);
    state.SetLabel(kindNames[state.range(0)]);
    state.SetBytesProcessed(state.iterations() * chunk.size());
}

void BM_GuardFilter(benchmark::State& state) {
    TerminalInputGuard guard;
    const QByteArray chunk = chunkOf(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(guard.filter(chunk));
    state.SetLabel(kindNames[state.range(0)]);
    state.SetBytesProcessed(state.iterations() * chunk.size());
}
} // namespace

BENCHMARK(BM_TerminalWrite)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuardFilter)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
