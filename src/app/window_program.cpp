#include "app/window_program.h"

#include "app/app_root.h"
#include "app/main_window.h"
#include "app/single_instance.h"
#include "app/termination_signals.h"
#include "core/app_directory.h"
#include "pages/command/command_editor.h"
#include "ui/dialogs.h"
#include "ui/qt_platform.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QPointer>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>

namespace {
// A logout waits a few seconds for programs; what is not written by then
// would not be written anyway.
constexpr int signalCloseBoundMs = 5000;

// Outside the coroutine: g++ 12 cannot build string literals inside them.
QString failedCloseTitle() {
    return QStringLiteral("Some changes could not be saved");
}
QStringList failedCloseChoices() {
    return {QStringLiteral("Retry"), QStringLiteral("Quit without saving"),
            QStringLiteral("Cancel")};
}

QCoro::Task<Session::CloseFailureAnswer> askAboutFailedClose(QPointer<QWidget> window,
                                                             QString message) {
    const int choice =
        co_await showChoiceDialog(window, failedCloseTitle(), message, failedCloseChoices());
    switch (choice) {
    case 0:
        co_return Session::CloseFailureAnswer::retry;
    case 1:
        co_return Session::CloseFailureAnswer::quitWithoutSaving;
    default:
        co_return Session::CloseFailureAnswer::cancel;
    }
}

void bringForward(QWidget& window) {
    if (window.isMinimized())
        window.showNormal();
    window.show();
    window.raise();
    window.activateWindow();
}
} // namespace

int runWindowProgram(int& argc, char** argv, const QStringList& files,
                     const std::function<void(AppRoot&, MainWindow&)>& started) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Ostrilo 2");
    QApplication::setApplicationVersion(QStringLiteral(OSTRILO_VERSION));
    // Matches the installed desktop entry, so the desktop finds the icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(OSTRILO_APP_ID));
    // One look on every desktop; the themes supply the colours.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/app_icon.svg")));

    QtPlatform platform;
    SingleInstance instance(getApplicationDirectory(platform));
    QString claimError;
    switch (instance.claim(files, &claimError)) {
    case SingleInstance::Claim::handedOver:
        return 0;
    case SingleInstance::Claim::failed:
        std::fprintf(stderr,
                     "Ostrilo 2 already runs on %s but does not answer (%s); close it first.\n",
                     qPrintable(QDir::toNativeSeparators(getApplicationDirectory(platform))),
                     qPrintable(claimError));
        return 1;
    case SingleInstance::Claim::owner:
        break;
    }

    const QString logDirectory = getApplicationDirectory(platform, "logs");
    AppRoot root(platform);
    MainWindow window(root, logDirectory, nullptr, &root.runEngine());
    // The window manager must know the window before the restore sets the
    // stored bounds.
    platform.setWindow(&window);
    root.session().setCloseFailureQuestion(
        [&window](QString message) { return askAboutFailedClose(&window, std::move(message)); });
    QObject::connect(&instance, &SingleInstance::activationRequested, &window,
                     [&root, &window](const QStringList& handed) {
                         bringForward(window);
                         root.session().openFiles(handed);
                     });
    // An edit typed just before the close is in the editor, not yet in the store.
    QObject::connect(&root.session(), &Session::aboutToWriteForClose, &window, [&window] {
        for (CommandEditor* editor : window.findChildren<CommandEditor*>())
            editor->flushPendingLines();
    });
    TerminationSignals signalWatch;
    QObject::connect(&signalWatch, &TerminationSignals::received, &app, [&root](int number) {
        qInfo("Signal %d: closing", number);
        root.session().closeForSignal();
        QTimer::singleShot(signalCloseBoundMs, qApp, [number] {
            qWarning("The close sequence did not end in time; ending now");
            QCoreApplication::exit(128 + number);
        });
    });
    window.show();
    // The first start's default size, on a small screen, fitted once the frame is known.
    QTimer::singleShot(1000, &window, [&platform] { platform.keepWindowOnScreen(); });
    root.start(files);
    if (started)
        started(root, window);
    return app.exec();
}
