// The start-up restore of many open command files: the main page shown, N
// files of 20 lines each listed in the program settings, measured from the
// start until the restore has finished and the window has settled. Reports
// the wall time and the memory the process holds afterwards and at its peak.
#include "app/app_root.h"
#include "core/app_directory.h"
#include "core/settings_file.h"
#include "pages/main_page.h"
#include "state/command_file_store.h"
#include "state/program_settings_store.h"
#include "support/pty_serial_port_api.h"
#include "ui/qt_platform.h"

#include "process_status.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

void writeFiles(const QString& appDir, int count) {
    QDir(appDir).removeRecursively();
    const QString folder = appDir + "commands/";
    QDir().mkpath(folder);
    auto opened = nlohmann::ordered_json::array();
    for (int i = 0; i < count; ++i) {
        auto lines = nlohmann::ordered_json::array();
        for (int n = 1; n <= 20; ++n)
            lines.push_back({{"lineNo", n}, {"payload", "inv # line " + std::to_string(n)}});
        const QString path = folder + QStringLiteral("file%1.json").arg(i);
        SettingsFile::writeObject(path, {{"cmdLines", lines}, {"scrollPosition", 0.0}}, false);
        opened.push_back(path.toStdString());
    }
    SettingsFile::writeObject(appDir + "program_settings.json", {{"openedFiles", opened}}, false);
}

void BM_Restore(benchmark::State& state) {
    const int count = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QtPlatform platform;
        writeFiles(getApplicationDirectory(platform), count);
        state.ResumeTiming();
        QElapsedTimer wall;
        wall.start();
        {
            AppRoot root(platform, std::make_shared<PtySerialPortApi>());
            MainPage page(root.holdersFor<MainPage>());
            page.resize(1000, 700);
            page.show();
            root.start();
            while (!root.programSettingsStore().isLoaded())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // Deferred deletions and the repaint of the new tabs.
            for (int i = 0; i < 20; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            state.counters["files"] = double(root.commandFileStore().files().size());
            state.counters["rss_MiB"] = double(statusKiB("VmRSS")) / 1024.0;
            state.counters["restore_ms"] = double(wall.elapsed());
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.counters["peak_rss_MiB"] = double(statusKiB("VmHWM")) / 1024.0;
    }
}
// In growing order, so each peak is that of its own run.
BENCHMARK(BM_Restore)->Arg(100)->Arg(200)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toLocal8Bit());
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
