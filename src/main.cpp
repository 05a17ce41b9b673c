/*
 * Starts the Qt application: names it, builds the platform, the log directory and the state
 * registry, then shows the main window, registers it with the platform and runs the event loop.
 */
#include "core/app_directory.h"
#include "core/state_registry.h"
#include "core/widgets/qt_platform.h"
#include "pages/ostrilo_app.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Ostrilo 2");

    QtPlatform platform;
    const QString logDirectory = getApplicationDirectory(platform, "logs");
    StateRegistry registry(platform);
    OstriloApp window(registry, logDirectory);
    platform.setWindow(&window);
    window.show();
    return app.exec();
}
