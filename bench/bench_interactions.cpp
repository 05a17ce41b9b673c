// What the user does with a huge log: the main page with a log of N 40-byte
// entries (every tenth a sent command) in an 1000 x 700 window, and each
// interaction a user has at hand, measured as the UI thread's longest piece
// of work from the action until the window shows its result (the action
// itself, then every event the toolkit delivers, a paint included). Work
// that runs on worker threads (a re-filter) is not UI-thread time, but the
// hand-over of its result is. Each row reports the longest piece over a few
// repetitions, as thread CPU time (what the UI thread itself spent) and as
// wall time (what the user waits, including waits for a core).
#include "app/app_root.h"
#include "pages/main_page.h"
#include "pages/response/response_window.h"
#include "pages/response/response_window_view.h"
#include "state/comm_settings_store.h"
#include "state/response_log.h"
#include "state/view_settings_store.h"
#include "support/pty_serial_port_api.h"
#include "ui/qt_platform.h"

#include "process_status.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <ctime>
#include <functional>
#include <memory>

namespace {
qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Times every event the UI thread delivers (outermost only, so an event
// sent from inside another counts once, with the one that sent it).
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    // Events delivered, but those of `wake` (which only keeps the wait short).
    qint64 delivered = 0;
    QObject* wake = nullptr;
    qint64 longestCpuNs = 0;
    qint64 longestWallNs = 0;
    QString longestEvent;
    bool notify(QObject* receiver, QEvent* event) override {
        if (m_depth > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        ++m_depth;
        if (receiver != wake)
            ++delivered;
        const qint64 cpu = threadCpuNs();
        QElapsedTimer wall;
        wall.start();
        const int type = event->type(); // the event may be gone afterwards
        const bool result = QApplication::notify(receiver, event);
        note(threadCpuNs() - cpu, wall.nsecsElapsed(), type);
        --m_depth;
        return result;
    }
    // A piece of work done outside event delivery (the action itself).
    void timed(const std::function<void()>& work) {
        ++m_depth;
        const qint64 cpu = threadCpuNs();
        QElapsedTimer wall;
        wall.start();
        work();
        note(threadCpuNs() - cpu, wall.nsecsElapsed(), -1);
        --m_depth;
    }
    void reset() {
        longestCpuNs = 0;
        longestWallNs = 0;
        longestEvent.clear();
    }

private:
    void note(qint64 cpu, qint64 wall, int type) {
        longestWallNs = std::max(longestWallNs, wall);
        if (cpu > longestCpuNs) {
            longestCpuNs = cpu;
            longestEvent = type < 0 ? QStringLiteral("action") : QString::number(type);
        }
    }
    int m_depth = 0;
};

TimedApplication* app() {
    return static_cast<TimedApplication*>(QCoreApplication::instance());
}

// Delivers what is pending (repaints, posted results) until nothing more
// comes for a while, as the window's event loop would.
void settle(int quietMs = 60) {
    QElapsedTimer quiet;
    quiet.start();
    QElapsedTimer total;
    total.start();
    QTimer wake; // waits asleep, as the window's loop does, but not forever
    wake.start(5);
    app()->wake = &wake;
    while (quiet.elapsed() < quietMs && total.elapsed() < 20000) {
        const qint64 before = app()->delivered;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (app()->delivered != before)
            quiet.restart();
    }
}

struct Fixture {
    QtPlatform platform;
    AppRoot root{platform, std::make_shared<PtySerialPortApi>()};
    std::unique_ptr<MainPage> page;
    qsizetype entries = 0;
    double bytesPerEntry = 0;

    explicit Fixture(qsizetype lines) {
        root.start();
        root.commSettingsStore().rxLineEnding(LineEnding::lf);
        auto& settings = root.viewSettingsStore();
        settings.chatStyle(false);
        settings.showCommands(true);
        settings.responseLimit(lines);
        const qint64 before = statusKiB("VmRSS");
        append(lines);
        bytesPerEntry = (statusKiB("VmRSS") - before) * 1024.0 / double(lines);
        entries = lines;
        page = std::make_unique<MainPage>(root.holdersFor<MainPage>());
        page->resize(1000, 700);
        page->show();
        settle();
    }
    ResponseWindowView* view() const {
        return static_cast<ResponseWindow*>(page->responseWindow())->view();
    }
    void append(qsizetype lines) {
        ResponseLog& log = root.responseLog();
        QByteArray chunk;
        for (qsizetype i = 0; i < lines; ++i) {
            if (i % 10 == 9) {
                log.handleData(chunk);
                chunk.clear();
                log.addCommand(QStringLiteral("inv %1").arg(i), LineEnding::cr);
                continue;
            }
            QByteArray line = "EPC 3000E28011606000000 " + QByteArray::number(i);
            line.append(39 - line.size(), ' ');
            chunk += line + '\n';
        }
        log.handleData(chunk);
    }
};

Fixture* fixture = nullptr;
constexpr qsizetype logLines = 10000000;

Fixture& theFixture() {
    if (!fixture)
        fixture = new Fixture(logLines);
    return *fixture;
}

// Runs `action` (and what it sets going) `repetitions` times, `undo` in
// between untimed, and reports the longest UI-thread piece.
void measure(benchmark::State& state, const std::function<void(Fixture&)>& action,
             const std::function<void(Fixture&)>& undo = {}, int repetitions = 3) {
    Fixture& f = theFixture();
    qint64 cpu = 0;
    qint64 wall = 0;
    QString event;
    for (auto _ : state) {
        for (int i = 0; i < repetitions; ++i) {
            settle(30);
            app()->reset();
            action(f);
            settle();
            if (app()->longestCpuNs > cpu)
                event = app()->longestEvent;
            cpu = std::max(cpu, app()->longestCpuNs);
            wall = std::max(wall, app()->longestWallNs);
            if (undo) {
                undo(f);
                settle();
            }
        }
    }
    state.counters["ui_cpu_ms"] = cpu / 1e6;
    state.counters["ui_wall_ms"] = wall / 1e6;
    state.counters["entries"] = double(f.entries);
    state.counters["bytes_per_entry"] = f.bytesPerEntry;
    state.SetLabel(("longest: " + event).toStdString());
}

ViewSettingsStore& settings(Fixture& f) {
    return f.root.viewSettingsStore();
}
const ViewSettings& current(Fixture& f) {
    return f.root.viewSettingsStore().viewSettings();
}

void BM_ListToChat(benchmark::State& state) {
    measure(
        state, [](Fixture& f) { app()->timed([&] { settings(f).chatStyle(true); }); },
        [](Fixture& f) { app()->timed([&] { settings(f).chatStyle(false); }); });
}
void BM_ChatToList(benchmark::State& state) {
    measure(
        state, [](Fixture& f) { app()->timed([&] { settings(f).chatStyle(false); }); },
        [](Fixture& f) { app()->timed([&] { settings(f).chatStyle(true); }); });
    settings(theFixture()).chatStyle(false);
    settle();
}
void BM_HideCommands(benchmark::State& state) {
    measure(
        state, [](Fixture& f) { app()->timed([&] { settings(f).showCommands(false); }); },
        [](Fixture& f) { app()->timed([&] { settings(f).showCommands(true); }); });
}
void BM_ShowCommands(benchmark::State& state) {
    settings(theFixture()).showCommands(false);
    settle();
    measure(
        state, [](Fixture& f) { app()->timed([&] { settings(f).showCommands(true); }); },
        [](Fixture& f) { app()->timed([&] { settings(f).showCommands(false); }); });
    settings(theFixture()).showCommands(true);
    settle();
}
void BM_TimestampsOnOff(benchmark::State& state) {
    measure(state, [](Fixture& f) {
        const bool on = current(f).tsFormat != TimestampFormat::none;
        app()->timed(
            [&] { settings(f).tsFormat(on ? TimestampFormat::none : TimestampFormat::hhmmssSSS); });
    });
}
void BM_TimestampFormat(benchmark::State& state) {
    measure(state, [](Fixture& f) {
        const int next = (int(current(f).tsFormat) % (timestampFormatCount - 1)) + 1;
        app()->timed([&] { settings(f).tsFormat(TimestampFormat(next)); });
    });
}
void BM_HexOnOff(benchmark::State& state) {
    measure(state,
            [](Fixture& f) { app()->timed([&] { settings(f).rxAsHex(!current(f).rxAsHex); }); });
}
void BM_ResponseLimit(benchmark::State& state) {
    measure(state, [](Fixture& f) {
        const long long limit = current(f).responseLimit == logLines ? 1000 : logLines;
        app()->timed([&] { settings(f).responseLimit(limit); });
    });
}
void BM_FontSize(benchmark::State& state) {
    measure(state, [](Fixture& f) {
        const double size =
            current(f).fontSize >= 14 ? current(f).fontSize - 4 : current(f).fontSize + 4;
        app()->timed([&] { settings(f).fontSize(size); });
    });
}
void BM_CtrlHomeCtrlEnd(benchmark::State& state) {
    measure(state, [](Fixture& f) {
        f.view()->setFocus();
        QTest::keyClick(f.view(), Qt::Key_Home, Qt::ControlModifier);
        settle();
        if (f.view()->isAtEnd() || f.view()->visibleRange().first != 0)
            qFatal("Ctrl+Home did not reach the start");
        QTest::keyClick(f.view(), Qt::Key_End, Qt::ControlModifier);
    });
}
// The slider held and moved from the end to the start in 60 steps, a
// frame each, as a drag does.
void BM_ScrollBarDrag(benchmark::State& state) {
    measure(state, [](Fixture& f) {
        QScrollBar* bar = f.view()->verticalScrollBar();
        app()->timed([&] { bar->setSliderDown(true); });
        const int steps = 60;
        for (int i = steps; i >= 0; --i) {
            app()->timed([&] { bar->setSliderPosition(int(qint64(bar->maximum()) * i / steps)); });
            QCoreApplication::processEvents();
        }
        app()->timed([&] { bar->setSliderDown(false); });
        settle();
        app()->timed([&] { f.view()->jumpToNewest(); });
    });
}
void BM_SelectAll(benchmark::State& state) {
    measure(state, [](Fixture& f) {
        f.view()->setFocus();
        QTest::keyClick(f.view(), Qt::Key_A, Qt::ControlModifier);
    });
    if (!theFixture().view()->hasSelection())
        state.SkipWithError("nothing selected");
}
void BM_TerminalEmulationOnOff(benchmark::State& state) {
    measure(state, [](Fixture& f) {
        app()->timed([&] { f.root.commSettingsStore().terminalEmulation(true); });
        settle();
        app()->timed([&] { f.root.commSettingsStore().terminalEmulation(false); });
    });
}
// Last: the log is gone afterwards. The memory is freed off the UI thread.
void BM_Clear(benchmark::State& state) {
    measure(
        state,
        [](Fixture& f) { app()->timed([&] { f.root.responseLog().clearResponseWindow(); }); },
        [](Fixture& f) { f.append(logLines); }, 1);
}

BENCHMARK(BM_ListToChat)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatToList)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HideCommands)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowCommands)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimestampsOnOff)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimestampFormat)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexOnOff)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResponseLimit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FontSize)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CtrlHomeCtrlEnd)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollBarDrag)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectAll)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerminalEmulationOnOff)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clear)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings and logs go to a throw-away documents folder.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toLocal8Bit());
    TimedApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete fixture;
    return 0;
}
