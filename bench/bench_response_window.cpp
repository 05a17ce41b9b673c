#include "app/app_root.h"
#include "pages/response/response_window.h"
#include "pages/response/response_window_entry.h"
#include "pages/response/response_window_view.h"
#include "state/comm_settings_store.h"
#include "state/response_log.h"
#include "state/view_settings_store.h"
#include "support/pty_serial_port_api.h"
#include "ui/qt_platform.h"

#include "process_status.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <benchmark/benchmark.h>
#include <memory>
#include <random>

namespace {
// A log of `lines` 40-byte lines, every tenth a command, shown in a 800 x 600 window.
struct Fixture {
    QtPlatform platform;
    AppRoot root{platform, std::make_shared<PtySerialPortApi>()};
    std::unique_ptr<ResponseWindow> window;

    // With `links`, the lines and commands of two links take turns and the
    // entries show their link's chip.
    Fixture(qsizetype lines, bool chat, bool withLinks = false) : links(withLinks) {
        root.commSettingsStore().rxLineEnding(LineEnding::lf);
        auto& settings = root.viewSettingsStore();
        settings.chatStyle(chat);
        settings.showCommands(true);
        settings.showLineEndings(true);
        settings.responseLimit(lines);
        append(0, lines);
        if (links) {
            root.addLink(QStringLiteral("Conveyor-Line-West"), std::nullopt,
                         root.commSettingsStore().settings());
            root.responseLog().setShowsLinks();
        }
        window = std::make_unique<ResponseWindow>(root.holdersFor<ResponseWindow>());
        window->resize(800, 600);
        window->show();
        window->view()->refreshNow();
    }
    bool links = false;
    void append(qsizetype from, qsizetype count) {
        QByteArray chunk;
        auto& data = root.responseLog();
        for (qsizetype i = from; i < from + count; ++i) {
            if (i % 10 == 9) {
                const quint8 link = links ? quint8(i / 10 % 2) : 0;
                data.handleData(chunk, link);
                chunk.clear();
                data.addLinkCommand(QStringLiteral("inv %1").arg(i), LineEnding::cr, link);
                continue;
            }
            QByteArray line = "EPC 3000E28011606000000 " + QByteArray::number(i);
            line.append(39 - line.size(), ' ');
            chunk += line + '\n';
        }
        data.handleData(chunk, links ? quint8(from / 10 % 2) : 0);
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

// The same over ten million entries of two links, each with its link's chip
// (a long name, cut in the chip).
void BM_PaintViewportWithLinks(benchmark::State& state) {
    Fixture f(10000000, state.range(0) != 0, true);
    QImage image(f.window->view()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    std::mt19937 random(1);
    QScrollBar* bar = f.window->view()->verticalScrollBar();
    for (auto _ : state) {
        bar->setValue(int(random() % uint(bar->maximum())));
        f.paint(image);
    }
    state.SetLabel(state.range(0) ? "chat, 1e7 entries, links" : "list, limit 1e7, links");
}
BENCHMARK(BM_PaintViewportWithLinks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
// One received line of 1 MB or 50 MB without a single break point (a hex
// dump, base64, a wrong receive line ending) between ordinary lines, in an
// 800 x 600 list or chat. Each figure is the UI thread's work per step: the
// view taking the log and painting the viewport.
struct LongEntryFixture {
    QtPlatform platform;
    AppRoot root{platform, std::make_shared<PtySerialPortApi>()};
    std::unique_ptr<ResponseWindow> window;
    QImage image{800, 600, QImage::Format_ARGB32_Premultiplied};
    QByteArray line;

    LongEntryFixture(qsizetype size, bool chat) : line(size, 'A') {
        root.commSettingsStore().rxLineEnding(LineEnding::lf);
        root.viewSettingsStore().chatStyle(chat);
        window = std::make_unique<ResponseWindow>(root.holdersFor<ResponseWindow>());
        window->resize(800, 600);
        window->show();
        line.append('\n');
        fill();
    }
    ResponseWindowView* view() { return window->view(); }
    void fill() {
        ResponseLog& log = root.responseLog();
        log.clearResponseWindow();
        QByteArray lines;
        for (int i = 0; i < 100; ++i)
            lines += "EPC 3000E28011606000000 " + QByteArray::number(i) + '\n';
        log.handleData(lines);
        log.handleData(line);
        log.handleData(lines);
    }
    void paint() { view()->viewport()->render(&image); }
};

const char* longLabel(const benchmark::State& state) {
    return state.range(1) ? "chat" : "list";
}

// The long entry arrives and shows: the log is filled again (not timed),
// then the view takes it and paints with the entry in view.
void BM_LongEntryShow(benchmark::State& state) {
    LongEntryFixture f(state.range(0), state.range(1) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        f.fill();
        state.ResumeTiming();
        f.view()->refreshNow();
        f.view()->scrollToTop();
        f.view()->scrollByPixels(100 * 20);
        f.paint();
    }
    state.SetLabel(longLabel(state));
}

// Paging down through the list, past the long entry, painting every page.
void BM_LongEntryScroll(benchmark::State& state) {
    LongEntryFixture f(state.range(0), state.range(1) != 0);
    f.view()->refreshNow();
    f.view()->scrollToTop();
    for (auto _ : state) {
        if (f.view()->isAtEnd())
            f.view()->scrollToTop();
        f.view()->scrollByPixels(550);
        f.paint();
    }
    state.SetLabel(longLabel(state));
}

// Resizing the window by a few pixels with the long entry in view: every
// entry in sight is laid out again.
void BM_LongEntryResize(benchmark::State& state) {
    LongEntryFixture f(state.range(0), state.range(1) != 0);
    f.view()->refreshNow();
    f.view()->scrollToTop();
    f.view()->scrollByPixels(100 * 20);
    int width = 800;
    for (auto _ : state) {
        width = width == 800 ? 790 : 800;
        f.window->resize(width, 600);
        QCoreApplication::processEvents();
        f.paint();
    }
    state.SetLabel(longLabel(state));
}

// 50 MB received with the receive line ending "none" in 256 KiB reads (as
// the TCP link reads), closed by the receive time-out, then shown and
// painted: the process's peak resident growth against the bytes received.
void BM_LongEntryMemory(benchmark::State& state) {
    const qsizetype size = qsizetype(50) << 20;
    for (auto _ : state) {
        QtPlatform platform;
        AppRoot root(platform, std::make_shared<PtySerialPortApi>());
        root.commSettingsStore().rxLineEnding(LineEnding::none);
        root.commSettingsStore().rxTimeout(5);
        ResponseWindow window(root.holdersFor<ResponseWindow>());
        window.resize(800, 600);
        window.show();
        QCoreApplication::processEvents();
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        clear.close();
        const qint64 before = statusKiB("VmRSS");
        ResponseLog& log = root.responseLog();
        for (qsizetype at = 0; at < size; at += 256 * 1024)
            log.handleData(QByteArray(256 * 1024, 'A'));
        while (log.fullCollection().size() == 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        window.view()->refreshNow();
        QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
        window.view()->viewport()->render(&image);
        const qint64 peak = statusKiB("VmHWM");
        state.counters["peak_growth_MiB"] = double(peak - before) / 1024.0;
        state.counters["times_the_bytes"] = double(peak - before) * 1024.0 / double(size);
    }
}
BENCHMARK(BM_LongEntryMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// One more "Show more" on a 50 MB entry already unfolded to 1 or 4 MiB, in
// an 800-pixel list: laid out from the pieces already there (second argument
// 1) or all again (0, as before pieces were taken over).
void BM_LongEntryUnfoldFurther(benchmark::State& state) {
    LongEntryFixture f(qsizetype(50) << 20, false);
    f.view()->refreshNow();
    ResponseEntries::Entry entry;
    entry.bytes = QByteArrayView(f.line).chopped(1);
    entry.lineEnding = LineEnding::lf;
    const qsizetype shown = state.range(0) << 20;
    const bool takeOver = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto before = std::make_unique<ResponseWindowEntry>(entry, f.view()->style(), shown);
        state.ResumeTiming();
        const ResponseWindowEntry more(entry, f.view()->style(),
                                       shown + ResponseWindowEntry::unfoldStep,
                                       takeOver ? before.get() : nullptr);
        benchmark::DoNotOptimize(more.height());
    }
    state.SetLabel(takeOver ? "taking over the laid-out pieces" : "all laid out again");
}
BENCHMARK(BM_LongEntryUnfoldFurther)
    ->ArgNames({"MiB", "take_over"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void longEntryArgs(benchmark::internal::Benchmark* b) {
    for (const qint64 size : {qint64(1) << 20, qint64(50) << 20})
        for (const int chat : {0, 1})
            b->Args({size, chat});
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_LongEntryShow)->Apply(longEntryArgs)->Iterations(20);
BENCHMARK(BM_LongEntryScroll)->Apply(longEntryArgs);
BENCHMARK(BM_LongEntryResize)->Apply(longEntryArgs);
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
