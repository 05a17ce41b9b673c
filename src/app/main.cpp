#include "app/app_root.h"
#include "app/main_window.h"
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
    AppRoot root(platform);
    MainWindow window(root, logDirectory);
    // The window manager must know the window before the restore sets the
    // stored bounds.
    platform.setWindow(&window);
    window.show();
    root.start();
    return app.exec();
}
