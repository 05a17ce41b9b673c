// The command tab strip with many open files: building the tabs for a whole
// restore at once, and one change of the store with N tabs open. Both grow
// with N, not with N squared.
#include "app/app_root.h"
#include "bench_platform.h"
#include "pages/command/command_tab_bar.h"
#include "state/command_file_store.h"
#include "state/program_settings_store.h"
#include "support/pty_serial_port_api.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <memory>
#include <qcoro/qcorotask.h>

namespace {

// A root with `count` new files open (the first one from start-up included).
std::unique_ptr<AppRoot> withFiles(BenchPlatform& platform, int count) {
    auto root = std::make_unique<AppRoot>(platform, std::make_shared<PtySerialPortApi>());
    root->start();
    CommandFileStore& store = root->commandFileStore();
    while (int(store.files().size()) < count)
        QCoro::waitFor(store.addFile(QStringLiteral("File")));
    return root;
}

// A strip made over N open files: what a restore costs the strip when the
// store reports the whole restore as one change.
void buildForRestore(benchmark::State& state) {
    BenchPlatform platform;
    const auto root = withFiles(platform, int(state.range(0)));
    QWidget window;
    window.resize(480, 30);
    window.show();
    for (auto _ : state) {
        auto* bar = new CommandTabBar(root->holdersFor<CommandTabBar>(), &window);
        bar->resize(480, 30);
        benchmark::DoNotOptimize(bar->tabCount());
        // Taking the strip down is not part of a restore.
        state.PauseTiming();
        delete bar;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(buildForRestore)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// One change of the store with N tabs shown (a selection, an edit mark):
// the strip matches its tabs to the files and updates what each shows.
void changeWithManyTabs(benchmark::State& state) {
    BenchPlatform platform;
    const auto root = withFiles(platform, int(state.range(0)));
    CommandFileStore& store = root->commandFileStore();
    CommandTabBar bar(root->holdersFor<CommandTabBar>());
    bar.resize(480, 30);
    bar.show();
    QCoreApplication::processEvents();
    for (auto _ : state)
        Q_EMIT store.changed();
    state.counters["tabs"] = double(bar.tabCount());
}
BENCHMARK(changeWithManyTabs)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
