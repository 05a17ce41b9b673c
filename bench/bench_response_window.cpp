#include "app/app_root.h"
#include "pages/response/response_window.h"
#include "pages/response/response_window_view.h"
#include "state/comm_settings_store.h"
#include "state/response_log.h"
#include "state/view_settings_store.h"
#include "support/pty_serial_port_api.h"
#include "ui/qt_platform.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <benchmark/benchmark.h>
#include <memory>
#include <random>

namespace {
// A log of `lines` 40-byte lines, every tenth a command, shown in a 800 x 600 window.
struct Fixture {
    QtPlatform platform;
    AppRoot registry{platform, std::make_shared<PtySerialPortApi>()};
    std::unique_ptr<ResponseWindow> window;

    Fixture(qsizetype lines, bool chat) {
        registry.commSettingsStore().rxLineEnding(LineEnding::lf);
        auto& settings = registry.viewSettingsStore();
        settings.chatStyle(chat);
        settings.showCommands(true);
        settings.showLineEndings(true);
        settings.responseLimit(lines);
        append(0, lines);
        window = std::make_unique<ResponseWindow>(registry);
        window->resize(800, 600);
        window->show();
        window->view()->refreshNow();
    }
    void append(qsizetype from, qsizetype count) {
        QByteArray chunk;
        auto& data = registry.responseLog();
        for (qsizetype i = from; i < from + count; ++i) {
            if (i % 10 == 9) {
                data.handleData(chunk);
                chunk.clear();
                data.addCommand(QStringLiteral("inv %1").arg(i), LineEnding::cr);
                continue;
            }
            QByteArray line = "EPC 3000E28011606000000 " + QByteArray::number(i);
            line.append(39 - line.size(), ' ');
            chunk += line + '\n';
        }
        data.handleData(chunk);
    }
    void paint(QImage& image) { window->view()->viewport()->render(&image); }
};

// Jump to a random place in a million entries, lay out and paint the viewport
// (entries there are not cached yet).
void BM_PaintViewport(benchmark::State& state) {
    Fixture f(1000000, state.range(0) != 0);
    QImage image(f.window->view()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    std::mt19937 random(1);
    QScrollBar* bar = f.window->view()->verticalScrollBar();
    for (auto _ : state) {
        bar->setValue(int(random() % uint(bar->maximum())));
        f.paint(image);
    }
    state.SetLabel(state.range(0) ? "chat, 1e6 entries" : "list, limit 1e6");
}
BENCHMARK(BM_PaintViewport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 10 000 lines per second at 60 frames per second: 167 new lines per frame,
// taken and painted while following the tail of a growing log.
void BM_AppendWhileFollowing(benchmark::State& state) {
    Fixture f(100000, state.range(0) != 0);
    f.window->view()->jumpToNewest();
    QImage image(f.window->view()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    qsizetype next = 100000;
    for (auto _ : state) {
        f.append(next, 167);
        next += 167;
        f.window->view()->refreshNow();
        f.paint(image);
    }
    if (!f.window->view()->isAtEnd())
        state.SkipWithError("stopped following");
    state.counters["lines/s"] =
        benchmark::Counter(double(state.iterations()) * 167, benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) ? "chat" : "list");
}
BENCHMARK(BM_AppendWhileFollowing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
