/*
 * Parses the arguments before any application object exists, so help, version and refusals are
 * answered on a bare console with no display. A run request gets only a core application and the
 * headless runner with the libserialport backend. Everything else starts the window program with
 * the files named on the command line.
 */
#include "app/command_line_options.h"
#include "app/headless_run.h"
#include "app/window_program.h"
#include "device/comm/serial_port_api.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char* argv[]) {
    // Before the application object: --help and --version need no display.
    QStringList arguments;
    // Index 0 is the program name. The rest are decoded from the local 8-bit encoding.
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLineOptions options = CommandLineOptions::parse(arguments, QDir::currentPath());
    switch (options.action) {
    case CommandLineOptions::Action::Help:
    case CommandLineOptions::Action::Version:
        // The text is written as it is, with nothing appended.
        std::fputs(options.text.toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLineOptions::Action::Refuse:
        std::fputs(options.text.toLocal8Bit().constData(), stderr);
        return CommandLineOptions::usageExitCode;
    case CommandLineOptions::Action::Run: {
        // No window and no display server: a core application only.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName("Ostrilo 2");
        QCoreApplication::setApplicationVersion(QStringLiteral(OSTRILO_VERSION));
        return runHeadless(options.run, makeLibSerialPortApi(), stdout, stderr);
    }
    case CommandLineOptions::Action::Start:
        break;
    }

    // Reached only for Start, which leaves the switch with `break`.
    return runWindowProgram(argc, argv, options.files);
}
