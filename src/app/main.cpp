#include "app/app_root.h"
#include "app/command_line_options.h"
#include "app/headless_run.h"
#include "app/main_window.h"
#include "core/app_directory.h"
#include "device/comm/serial_port_api.h"
#include "ui/qt_platform.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QStyleFactory>

#include <cstdio>

int main(int argc, char* argv[]) {
    // Before the application object: --help and --version need no display.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLineOptions options = CommandLineOptions::parse(arguments, QDir::currentPath());
    switch (options.action) {
    case CommandLineOptions::Action::Help:
    case CommandLineOptions::Action::Version:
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

    QApplication app(argc, argv);
    QApplication::setApplicationName("Ostrilo 2");
    QApplication::setApplicationVersion(QStringLiteral(OSTRILO_VERSION));
    // Matches the installed desktop entry, so the desktop finds the icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(OSTRILO_APP_ID));
    // One look on every desktop; the themes supply the colours.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/app_icon.svg")));

    QtPlatform platform;
    const QString logDirectory = getApplicationDirectory(platform, "logs");
    AppRoot root(platform);
    MainWindow window(root, logDirectory, nullptr, &root.runEngine());
    // The window manager must know the window before the restore sets the
    // stored bounds.
    platform.setWindow(&window);
    window.show();
    root.start(options.files);
    return app.exec();
}
