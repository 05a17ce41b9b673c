#include "app/main_window.h"
#include "app/state_registry.h"
#include "core/app_directory.h"
#include "ui/qt_platform.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Ostrilo 2");
    // One look on every desktop; the themes supply the colours.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QtPlatform platform;
    const QString logDirectory = getApplicationDirectory(platform, "logs");
    StateRegistry registry(platform);
    MainWindow window(registry, logDirectory);
    // The window manager must know the window before the main page is set
    // up for the first frame, which restores the stored bounds.
    platform.setWindow(&window);
    window.show();
    return app.exec();
}
