/*
 * Runs one command file against devices with no window. It reads and parses the file, builds the
 * application state over a platform that does nothing, applies the command-line endings and
 * connections to every link, then starts the run engine and spins a local event loop until the
 * engine finishes. Step lines go to `out` and error notices to `err`, both through `print`, which
 * escapes control characters. A socket pair turns SIGINT and SIGTERM into an engine stop inside
 * that loop. Afterwards it closes every link, writes the optional JUnit report and maps the
 * report's outcome to an exit code.
 */
#include "app/headless_run.h"

#include "core/notice_queue.h"
#include "core/platform.h"
#include "device/comm/serial_port_api.h"
#include "model/command_file.h"
#include "model/run_script.h"
#include "model/view_settings.h"
#include "shared/byte_text.h"
#include "state/junit_file.h"
#include "state/state_root.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// The platform without a window: the documents folder for the saved
// settings, and choosers that are never asked.
class HeadlessPlatform : public Platform {
public:
    QString documentsPath() const override {
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    }
    // The choosers answer at once with nothing, as a cancelled dialog would; the window bounds are
    // empty and the window calls do nothing.
    QCoro::Task<QStringList> pickFiles(QString, QStringList, QString) override { co_return {}; }
    QCoro::Task<QString> pickSaveFile(QString, QString, QStringList, QString) override {
        co_return {};
    }
    QCoro::Task<QString> pickDirectory(QString, QString) override { co_return {}; }
    QRectF windowBounds() const override { return {}; }
    QCoro::Task<void> setWindowBounds(QRectF) override { co_return; }
    QRectF availableArea(QRectF) const override { return {}; }
    bool windowMaximized() const override { return false; }
    void setWindowMaximized(bool) override {}
    void setMinimumWindowSize(QSizeF) override {}
    void setPreventClose(bool) override {}
    void destroyWindow() override {}
};

// Ctrl+C reaches the event loop through a socket pair: a signal handler may
// only write.
int signalSockets[2] = {-1, -1};
// The byte's value carries no meaning: any byte on signalSockets[0] wakes the notifier that
// watches signalSockets[1].
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalSockets[0], &byte, 1);
}

// Control characters as \xNN: what a device sends must not retitle, clear
// or fill the clipboard of the console that shows a build log, nor cut a
// line short at a NUL. Tabs too, so columns stay put.
QString visible(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    // Code units below 0x20, DEL (0x7F) and the C1 range 0x80–0x9F are escaped; the rest,
    // non-ASCII letters included, pass unchanged. For example, ESC (0x1B) becomes "\x1b" and a tab
    // becomes "\x09". Every escaped value is below 0xA0, so two hex digits always hold it.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            shown += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

// The newline is added after escaping, so it is the only line break that gets through. The flush
// makes each line appear at once even when the stream is a pipe.
void print(std::FILE* stream, const QString& text) {
    std::fputs(visible(text).toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

QString stepLine(const RunStepResult& step) {
    QString line = QStringLiteral("%1  line %2  %3")
                       .arg(step.passed ? QStringLiteral("PASS") : QStringLiteral("FAIL"))
                       .arg(step.lineLabel(), step.command);
    if (step.kind == RunStepResult::Kind::expect)
        line += QStringLiteral("  expect %1").arg(step.expectation);
    if (step.latencyUs >= 0)
        line += QStringLiteral("  ") + formatLatency(step.latencyUs);
    if (step.passed && step.kind == RunStepResult::Kind::expect)
        line += QStringLiteral("  ") + toAscii(step.matchedLine);
    if (!step.passed)
        line += QStringLiteral("  ") + step.reason;
    if (step.hasLastLine)
        line += QStringLiteral("  last line received: ") + toAscii(step.lastLine);
    return line;
}

} // namespace

int runHeadless(const CommandLineOptions::RunOptions& options,
                std::shared_ptr<SerialPortApi> serialApi, std::FILE* out, std::FILE* err) {
    // Prefixes every message written to `err`.
    const QString program = QStringLiteral("ostrilo2");
    const int usage = CommandLineOptions::usageExitCode;

    // The file is read and checked before any link is touched.
    std::optional<CommandFile> file;
    // A file that cannot be read is a usage error (exit 2), reported with the path and the
    // exception text.
    try {
        file.emplace(CommandFile::readFrom(options.file, CommandFile::nameFromPath(options.file)));
    } catch (const std::exception& e) {
        print(err, QStringLiteral("%1: cannot read '%2': %3")
                       .arg(program, options.file, QString::fromUtf8(e.what())));
        return usage;
    }
    // A file without command lines parses as an empty list. A refusal is printed with the path and
    // ends the run with the usage code, before any link is connected.
    auto parsed = RunScript::parse(file->cmdLines ? *file->cmdLines : CmdLines{});
    if (const auto* refusal = std::get_if<RunScript::Refusal>(&parsed)) {
        print(err, QStringLiteral("%1: %2: %3").arg(program, options.file, refusal->text()));
        return usage;
    }

    // Declared before `root`, which holds it by reference, so it is destroyed after it.
    HeadlessPlatform platform;
    // The window's holders and routing without a terminal: received lines
    // and sent commands reach the log.
    StateRoot root(platform, std::move(serialApi));
    NoticeQueue& notices = root.noticeQueue();
    // Every error notice goes to standard error as it is raised.
    notices.setHostAttached(true);
    QObject::connect(&notices, &NoticeQueue::noticeRaised, [&](const Notice& notice) {
        if (notice.isError)
            print(err, QStringLiteral("%1: %2").arg(program, notice.text));
    });
    // Overrides live in memory only; the saved settings stay as they are.
    CommSettingsStore& commSettings = root.commSettingsStore();
    if (options.txEnding)
        commSettings.txLineEnding(*options.txEnding);
    if (options.rxEnding)
        commSettings.rxLineEnding(*options.rxEnding);
    commSettings.terminalEmulation(false);
    // The log keeps the default memory budget, whatever the window's is.
    root.viewSettingsStore().memoryBudgetMiB(ViewSettings{}.memoryBudgetMiB);
    DeviceConnection& connection = root.deviceConnection();

    // When both are given, --tcp wins over --serial. A serial port without --baud opens at 115200.
    // The default link stays the first link in both cases.
    if (options.tcpHost) {
        QCoro::waitFor(connection.setConnectionSettings(
            ConnectionSettings(ConnectionType::tcp, 115200, *options.tcpHost, options.tcpPort),
            false));
    } else if (options.serialPort) {
        QCoro::waitFor(connection.setConnectionSettings(
            ConnectionSettings(ConnectionType::serial, options.baud.value_or(115200), std::nullopt,
                               std::nullopt, *options.serialPort),
            false));
        // Only the serial case is checked here. A TCP setting without a device is caught by the
        // default-link check further down.
        if (!connection.commInterface()) {
            print(
                err,
                QStringLiteral("%1: serial port %2 is missing").arg(program, *options.serialPort));
            return usage;
        }
    }
    // Each --link: a saved link of that name gets the connection for this
    // run, any other name a link of this run only.
    const bool firstGiven = options.tcpHost || options.serialPort;
    LiveLink* defaultLink = &root.firstLink();
    for (const CommandLineOptions::Link& given : options.links) {
        LiveLink* link = root.linkNamed(given.name);
        // --tcp or --serial has already set the first link's connection, so a --link naming that
        // link is refused rather than overriding it.
        if (link == &root.firstLink() && firstGiven) {
            print(err, QStringLiteral("%1: --link %2 names the first link, which --tcp or "
                                      "--serial already connects")
                           .arg(program, given.name));
            return usage;
        }
        // An unknown name gets a new link that starts from the store's current comm settings. A
        // null result means no further link could be added.
        if (!link)
            link = root.addLink(given.name, given.settings, commSettings.settings());
        else
            QCoro::waitFor(link->connection().setConnectionSettings(given.settings, false));
        if (!link) {
            print(err, QStringLiteral("%1: too many links").arg(program));
            return usage;
        }
        // Any link without a comm interface stops the run. The message shows an empty port name
        // when the settings hold no serial port.
        if (!link->connection().commInterface()) {
            print(err,
                  QStringLiteral("%1: serial port %2 of link %3 is missing")
                      .arg(program, given.settings.serialPort.value_or(QString()), given.name));
            return usage;
        }
        // Without --tcp or --serial, the first --link given becomes the default. With "--link
        // a=... --link b=...", the run uses a.
        if (!firstGiven && &given == &options.links.front())
            defaultLink = link;
    }
    // Every link reads lines for the log, with the endings asked for.
    for (const auto& link : root.links()) {
        if (link.get() == &root.firstLink())
            continue; // follows the settings store above
        CommSettings comm = link->connection().commSettings();
        if (options.txEnding)
            comm.txLineEnding = *options.txEnding;
        if (options.rxEnding)
            comm.rxLineEnding = *options.rxEnding;
        comm.terminalEmulation = false;
        link->connection().setCommSettings(comm);
    }
    // When no option configures the default link, it still has the saved connection. Only when
    // that is missing too does the run refuse.
    if (!defaultLink->connection().commInterface()) {
        print(err, QStringLiteral("%1: no device is configured; give --tcp HOST:PORT, "
                                  "--serial PORT or --link NAME=..., or set up a connection in "
                                  "the window")
                       .arg(program));
        return usage;
    }

    RunEngine& engine = root.runEngine();
    // Each finished step is printed as it ends, and `finished` ends the local loop below.
    QObject::connect(&engine, &RunEngine::stepFinished,
                     [&](const RunStepResult& step) { print(out, stepLine(step)); });
    QEventLoop running;
    QObject::connect(&engine, &RunEngine::finished, &running, &QEventLoop::quit);

    // If socketpair fails, no handler is installed and SIGINT or SIGTERM keeps its default action
    // of ending the process.
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalSockets) == 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalSockets[1], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [&] {
            char byte;
            [[maybe_unused]] const auto got = ::read(signalSockets[1], &byte, 1);
            engine.stop();
        });
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }

    // `parsed` holds a RunScript here, because a refusal returned earlier. The run uses the
    // default link's number.
    engine.start(std::get<RunScript>(std::move(parsed)), file->name, defaultLink->number());
    // If start already finished the run, `finished` was emitted before the loop existed to quit.
    // exec is therefore skipped, since it would never return.
    if (engine.isRunning())
        running.exec();

    // The default handlers come back before the sockets close, so a late signal never writes to a
    // closed descriptor. The notifier is dropped before its descriptor is closed.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    signalNotifier.reset();
    for (int& fd : signalSockets)
        if (fd >= 0)
            ::close(std::exchange(fd, -1));

    const RunReport& report = engine.report();
    // The summary goes to standard output on a pass and to standard error otherwise.
    print(report.passed() ? out : err, report.summary());
    for (const auto& link : root.links())
        QCoro::waitFor(link->connection().close());

    // Running, link failed and stopped all keep the usage code 2. A run stopped by Ctrl+C, for
    // example, exits with 2.
    int code = usage;
    switch (report.outcome) {
    case RunReport::Outcome::passed:
        code = CommandLineOptions::runPassedExitCode;
        break;
    case RunReport::Outcome::expectationFailed:
        code = CommandLineOptions::runFailedExitCode;
        break;
    case RunReport::Outcome::running:
    case RunReport::Outcome::linkFailed:
    case RunReport::Outcome::stopped:
        break;
    }
    // The report is written whatever the outcome; "-" sends it to `out`. A write failure replaces
    // the run's exit code with 2.
    if (!options.junitPath.isEmpty()) {
        try {
            writeJUnitFile(report, options.junitPath, out);
        } catch (const std::exception& e) {
            print(err, QStringLiteral("%1: cannot write '%2': %3")
                           .arg(program, options.junitPath, QString::fromUtf8(e.what())));
            return usage;
        }
    }
    return code;
}
