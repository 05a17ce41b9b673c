#pragma once

#include <QObject>
#include <QRectF>
#include <QStringList>
#include <functional>
#include <qcoro/qcorotask.h>

class CommandFileStore;
class NoticeQueue;
class Platform;
class ProgramSettingsStore;
class ResponseExport;

// The life of one program run around the window: the start-up restore (the
// window bounds and the open command files from the program settings), the
// stored bounds after each move or resize, and the close sequence (record
// the open files and the bounds, write every changed file, then let the
// window go; any failed write stops it, so nothing is lost).
class RunEngine;

class Session : public QObject {
    Q_OBJECT
public:
    // Listens to the window manager and prevents closing; nothing is
    // restored before start().
    // A run of `runs` still going on is stopped first when the window
    // closes, and a running export of `exports` is cancelled.
    Session(Platform& platform, ProgramSettingsStore& settings, CommandFileStore& files,
            NoticeQueue& notices, RunEngine& runs, ResponseExport& exports);

    // Starts the restore once, when the event loop next runs; later calls do
    // nothing. `openAfterRestore` (absolute paths, from the command line) are
    // opened as tabs after the stored ones, or selected when already open; the
    // last one ends up selected.
    void start(QStringList openAfterRestore = {});
    // True while the restore reopens files: what the store reports then is
    // the stored state itself and is not recorded again.
    bool isRestoring() const { return m_restoring; }
    // True while the close sequence runs (its writes are awaited, not
    // waited for: the window keeps handling events meanwhile).
    bool isClosing() const { return m_closing; }

    QCoro::Task<> restore();
    QCoro::Task<> onWindowMoved();
    QCoro::Task<> onWindowResized();
    QCoro::Task<> onWindowClose();
    // The close sequence for a termination signal (a logout, a closed
    // terminal): the same writes, but nobody is asked; a write that fails is
    // logged and the window goes all the same.
    QCoro::Task<> closeForSignal();

    // Opens `paths` (absolute) as tabs, or selects those already open; the
    // last one ends up selected. Waits for the restore when it still runs.
    QCoro::Task<> openFiles(QStringList paths);

    // What the user chose when the close sequence could not write a file.
    enum class CloseFailureAnswer { retry, quitWithoutSaving, cancel };
    // Asked with "Could not save <file>: <reason>" when a write fails while
    // closing. Without it the window stays open and a notice says why.
    using CloseFailureQuestion = std::function<QCoro::Task<CloseFailureAnswer>(QString message)>;
    void setCloseFailureQuestion(CloseFailureQuestion question) {
        m_closeFailureQuestion = std::move(question);
    }

    // Stored bounds brought onto `area` (the screen's available area): no
    // larger than it and wholly inside it. Unusable numbers give the default
    // size. An empty area (no screen known) leaves sane bounds as they are.
    static QRectF fitWindowBounds(QRectF stored, QRectF area);

Q_SIGNALS:
    // Before the close sequence reads the files: edits still held by the
    // screens go to the store now.
    void aboutToWriteForClose();

private:
    void recordWindow();
    enum class CloseMode { interactive, signal };
    QCoro::Task<> closeWindow(CloseMode mode);
    // Writes the settings and every changed file (all queued at once on the
    // file worker, then awaited); the failures' texts.
    QCoro::Task<QStringList> writeForClose();

    Platform& m_platform;
    ProgramSettingsStore& m_settings;
    CommandFileStore& m_files;
    NoticeQueue& m_notices;
    RunEngine& m_runs;
    ResponseExport& m_exports;
    QStringList m_openAfterRestore;
    bool m_started = false;
    bool m_restoring = false;
    bool m_closing = false;
    bool m_openingAfterRestore = false;
    CloseFailureQuestion m_closeFailureQuestion;
};
