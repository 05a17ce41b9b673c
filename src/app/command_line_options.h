#pragma once

#include "model/connection_settings.h"
#include "model/line_ending.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// What the command line asks for. Parsed before any window or display
// connection exists, so --help and --version answer on a bare console.
struct CommandLineOptions {
    enum class Action {
        Start,   // start the window, opening `files` as tabs
        Help,    // print `text` to standard output, exit 0
        Version, // print `text` to standard output, exit 0
        Refuse,  // print `text` to standard error, exit 2
        Run,     // run `run.file` without a window
    };
    // A --link NAME=tcp:HOST:PORT or NAME=serial:PORT[:BAUD].
    struct Link {
        QString name;
        ConnectionSettings settings;
    };
    // What --run asks for; unset links and endings come from the saved settings.
    struct RunOptions {
        QString file; // absolute
        std::optional<QString> tcpHost;
        quint16 tcpPort = 0;
        std::optional<QString> serialPort;
        std::optional<int> baud;
        // In the order given. Without --tcp or --serial the first is the
        // run's default link; with one of them, that (the first link) is.
        std::vector<Link> links;
        std::optional<LineEnding> txEnding;
        std::optional<LineEnding> rxEnding;
        QString junitPath; // absolute, or "-" for standard output; empty: no report file
    };
    Action action = Action::Start;
    RunOptions run;
    // Command files to open after the restore, as absolute paths.
    QStringList files;
    QString text;

    static constexpr int usageExitCode = 2;
    // Exit codes of --run besides the usage error.
    static constexpr int runPassedExitCode = 0;
    static constexpr int runFailedExitCode = 1;

    // `arguments` without the program name; relative file names are taken
    // from `workingDirectory`. Options the toolkit reads itself (-platform,
    // -style, ...) are let through for it.
    static CommandLineOptions parse(const QStringList& arguments, const QString& workingDirectory);
    static QString helpText();
    static QString versionText();
};
