#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for. Parsed before any window or display
// connection exists, so --help and --version answer on a bare console.
struct CommandLineOptions {
    enum class Action {
        Start,   // start the window, opening `files` as tabs
        Help,    // print `text` to standard output, exit 0
        Version, // print `text` to standard output, exit 0
        Refuse,  // print `text` to standard error, exit 2
    };
    Action action = Action::Start;
    // Command files to open after the restore, as absolute paths.
    QStringList files;
    QString text;

    static constexpr int usageExitCode = 2;

    // `arguments` without the program name; relative file names are taken
    // from `workingDirectory`. Options the toolkit reads itself (-platform,
    // -style, ...) are let through for it.
    static CommandLineOptions parse(const QStringList& arguments, const QString& workingDirectory);
    static QString helpText();
    static QString versionText();
};
