// The UI thread's longest slice while files are written, on a disk whose
// fsync and fdatasync take 200 ms (the slow_fsync_shim library, preloaded:
// main() re-executes the bench with LD_PRELOAD set). A slice is one event the
// UI thread handles from its event loop (a timer, a socket notifier, a posted
// call), timed in QApplication::notify. Target: no slice above 2 ms, however
// slow the disk.
#include "app/app_root.h"
#include "bench_platform.h"
#include "state/command_file_store.h"
#include "state/view_settings_store.h"
#include "support/pty_serial_port_api.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <qcoro/qcorotask.h>
#include <unistd.h>

#if __has_include("core/file_worker.h")
#include "core/file_worker.h"
#define OSTRILO_HAS_FILE_WORKER 1
#endif

namespace {

// Times every event handled at the top level of the UI thread's event loop.
class SliceTimingApp : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (m_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        QElapsedTimer clock;
        clock.start();
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        m_longest = std::max(m_longest, clock.nsecsElapsed());
        return handled;
    }

    void resetLongest() { m_longest = 0; }
    double longestMs() const { return double(m_longest) / 1e6; }

private:
    int m_depth = 0;
    qint64 m_longest = 0;
};

SliceTimingApp* timingApp() {
    return static_cast<SliceTimingApp*>(QCoreApplication::instance());
}

// Runs the UI thread's event loop, as the program would, until `done`.
template <typename Done> bool runUntil(Done done, int timeoutMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

bool writesSettled([[maybe_unused]] AppRoot& root) {
#ifdef OSTRILO_HAS_FILE_WORKER
    return root.fileWorker().idle();
#else
    return true;
#endif
}

// About 8 MB of JSON: 150 000 commands of 24 bytes.
CmdLines bigFile(int changedLine) {
    CmdLines lines;
    constexpr int count = 150'000;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        QByteArray payload = "SET 0x" + QByteArray::number(i, 16).rightJustified(6, '0') + " 1";
        if (i == changedLine)
            payload += " changed";
        lines.push_back(CommandLine{i + 1, payload.leftJustified(24, ' ')});
    }
    return lines;
}

// Typing into an 8 MB command file with autosave on: each iteration hands the
// store one edit (as the editor does after a key), lets the autosave timer
// fire and runs the event loop until the file is written.
void autosaveLargeFile(benchmark::State& state) {
    BenchPlatform platform;
    AppRoot root(platform, std::make_shared<PtySerialPortApi>());
    root.start();
    runUntil([&] { return root.programSettingsStore().isLoaded(); });
    CommandFileStore& store = root.commandFileStore();
    store.setAutoSave(true);
    QCoro::waitFor(store.addFile(QStringLiteral("big")));
    const CommandFilePtr file = store.selectedFile();
    const CmdLines edits[2] = {bigFile(75'000), bigFile(75'001)};
    store.changeFileCmdLines(file, bigFile(-1));
    QCoro::waitFor(store.saveFile(file));
    runUntil([&] { return !file->hasUnsavedChanges && writesSettled(root); });
    double longest = 0;
    int turn = 0;
    for (auto _ : state) {
        store.changeFileCmdLines(file, edits[turn++ % 2]);
        timingApp()->resetLongest();
        if (!runUntil([&] {
                return !store.autoSavePending() && !file->hasUnsavedChanges && writesSettled(root);
            })) {
            state.SkipWithError("the autosave did not finish");
            return;
        }
        longest = std::max(longest, timingApp()->longestMs());
        state.SetIterationTime(timingApp()->longestMs() / 1000.0);
    }
    state.counters["longest_slice_ms"] = longest;
    state.counters["file_MB"] = double(file->toBytes().size()) / 1e6;
}
BENCHMARK(autosaveLargeFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Saving the view settings (the dialog's OK): the save runs as a posted call,
// then the event loop runs until the file is written.
void saveSettings(benchmark::State& state) {
    BenchPlatform platform;
    AppRoot root(platform, std::make_shared<PtySerialPortApi>());
    root.start();
    runUntil([&] { return root.programSettingsStore().isLoaded(); });
    double longest = 0;
    for (auto _ : state) {
        bool called = false;
        timingApp()->resetLongest();
        QTimer::singleShot(0, &root.viewSettingsStore(), [&] {
            root.viewSettingsStore().fontSize(called ? 13 : 14);
            root.viewSettingsStore().saveViewSettings();
            called = true;
        });
        if (!runUntil([&] { return called && writesSettled(root); })) {
            state.SkipWithError("the save did not finish");
            return;
        }
        longest = std::max(longest, timingApp()->longestMs());
        state.SetIterationTime(timingApp()->longestMs() / 1000.0);
    }
    state.counters["longest_slice_ms"] = longest;
}
BENCHMARK(saveSettings)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The bench means nothing without the slow disk: it runs itself again with
// the shim preloaded.
void ensureSlowFsync(char** argv) {
    if (::dlsym(RTLD_DEFAULT, "ostrilo_slow_fsync_calls"))
        return;
    if (std::getenv("OSTRILO_SLOW_FSYNC_REEXEC")) {
        std::fprintf(stderr, "bench_file_writes: %s could not be preloaded\n",
                     OSTRILO_SLOW_FSYNC_SHIM);
        std::exit(1);
    }
    QByteArray preload = OSTRILO_SLOW_FSYNC_SHIM;
    if (const char* other = std::getenv("LD_PRELOAD"); other && *other)
        preload += QByteArray(":") + other;
    ::setenv("LD_PRELOAD", preload.constData(), 1);
    ::setenv("OSTRILO_SLOW_FSYNC_REEXEC", "1", 1);
    ::execv("/proc/self/exe", argv);
    std::perror("bench_file_writes: cannot run itself again");
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    ensureSlowFsync(argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    SliceTimingApp app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
