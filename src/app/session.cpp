#include "app/session.h"

#include "core/notice_queue.h"
#include "core/platform.h"
#include "state/command_file_store.h"
#include "state/program_settings_store.h"
#include "state/response_export.h"
#include "state/run_engine.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <qcoro/qcorosignal.h>
#include <utility>

namespace {
constexpr double defaultWidth = 1000;
constexpr double defaultHeight = 700;

// Outside the coroutines: g++ 12 cannot build string literals inside them.
QString newFileName() {
    return QStringLiteral("New file");
}
QString couldNotSaveText(const QString& what, const QString& reason) {
    return QStringLiteral("Could not save %1: %2").arg(what, reason);
}
QString closeStoppedText(const QString& failure) {
    return failure + QStringLiteral(". The program stays open; close it again to retry.");
}
} // namespace

Session::Session(Platform& platform, ProgramSettingsStore& settings, CommandFileStore& files,
                 NoticeQueue& notices, RunEngine& runs, ResponseExport& exports)
    : m_platform(platform), m_settings(settings), m_files(files), m_notices(notices), m_runs(runs),
      m_exports(exports) {
    // The handlers' tasks are started and left to finish on their own.
    connect(&platform, &Platform::windowMoved, this, [this] { onWindowMoved(); });
    connect(&platform, &Platform::windowResized, this, [this] { onWindowResized(); });
    connect(&platform, &Platform::windowCloseRequested, this, [this] { onWindowClose(); });
    platform.setPreventClose(true);
}

void Session::start(QStringList openAfterRestore) {
    if (m_started)
        return;
    m_started = true;
    m_openAfterRestore = std::move(openAfterRestore);
    // Once the event loop runs: the window is shown and every listener is
    // connected before the first file is reopened.
    QTimer::singleShot(0, this, [this] { restore(); });
}

QRectF Session::fitWindowBounds(QRectF stored, QRectF area) {
    double w = stored.width();
    double h = stored.height();
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) {
        w = defaultWidth;
        h = defaultHeight;
    }
    double x = std::isfinite(stored.x()) ? stored.x() : 0.0;
    double y = std::isfinite(stored.y()) ? stored.y() : 0.0;
    if (area.isEmpty())
        return QRectF(x, y, std::min(w, 16384.0), std::min(h, 16384.0));
    w = std::min(w, area.width());
    h = std::min(h, area.height());
    x = std::clamp(x, area.left(), area.left() + area.width() - w);
    y = std::clamp(y, area.top(), area.top() + area.height() - h);
    return QRectF(x, y, w, h);
}

QCoro::Task<> Session::restore() {
    QPointer<Session> self(this);
    if (m_settings.loadProgramSettings() && m_settings.value().applicationBounds) {
        const QRectF stored = *m_settings.value().applicationBounds;
        const bool maximized = m_settings.value().windowMaximized;
        co_await m_platform.setWindowBounds(
            fitWindowBounds(stored, m_platform.availableArea(stored)));
        if (!self)
            co_return; // the program ended during the restore
        if (maximized)
            m_platform.setWindowMaximized(true);
    }

    // Copies: the record changes while files are opened.
    const QStringList stored = m_settings.value().openedFiles;
    const std::optional<QString> selected =
        m_settings.value().selectedFile
            ? std::optional<QString>(m_files.resolvePath(*m_settings.value().selectedFile))
            : std::nullopt;
    if (!stored.isEmpty()) {
        m_restoring = true;
        // One change for the whole list: the views rebuild once, not once per file.
        m_files.beginChanges();
        const size_t before = m_files.files().size();
        for (const QString& p : stored)
            m_files.openPath(p);
        // The stored selection among the files actually reopened, else the first of them.
        size_t index = before;
        for (size_t i = before; selected && i < m_files.files().size(); ++i) {
            if (m_files.files()[i]->path == *selected) {
                index = i;
                break;
            }
        }
        m_files.selectFile(int(index));
        m_files.endChanges();
        m_restoring = false;
    }
    m_openingAfterRestore = true;
    co_await openFiles(std::exchange(m_openAfterRestore, {}));
    if (!self)
        co_return;
    m_openingAfterRestore = false;
    if (m_files.files().empty())
        co_await m_files.addFile(newFileName());
    if (!self)
        co_return;
    m_settings.markLoaded();
}

QCoro::Task<> Session::openFiles(QStringList paths) {
    QPointer<Session> self(this);
    // During the restore they would be mixed into the stored list; they come after it.
    if (m_started && !m_settings.isLoaded() && !m_openingAfterRestore) {
        co_await qCoro(&m_settings, &ProgramSettingsStore::loadFinished);
        if (!self)
            co_return;
    }
    for (const QString& path : paths) {
        const QString wanted = QFileInfo(path).canonicalFilePath();
        int open = -1;
        for (size_t i = 0; i < m_files.files().size() && open < 0; ++i)
            if (!wanted.isEmpty() &&
                QFileInfo(m_files.files()[i]->path).canonicalFilePath() == wanted)
                open = int(i);
        if (open >= 0)
            m_files.selectFile(open);
        else
            co_await m_files.loadFile(path);
        if (!self)
            co_return;
    }
}

void Session::recordWindow() {
    m_settings.changeWindowState(m_platform.windowBounds(), m_platform.windowMaximized());
}

QCoro::Task<> Session::onWindowMoved() {
    recordWindow();
    co_return;
}

QCoro::Task<> Session::onWindowResized() {
    recordWindow();
    co_return;
}

QCoro::Task<> Session::onWindowClose() {
    return closeWindow(CloseMode::interactive);
}

QCoro::Task<> Session::closeForSignal() {
    return closeWindow(CloseMode::signal);
}

QCoro::Task<> Session::closeWindow(CloseMode mode) {
    // A second request while the sequence runs is ignored.
    if (m_closing)
        co_return;
    m_closing = true;
    // A run must not outlive its window nor keep sending while files are
    // written.
    m_runs.stop();
    QPointer<Session> self(this);
    // An export or copy must not hold the window open: it is cancelled and
    // given a moment to remove its temporary file (an export already
    // renaming its complete file finishes; the holder waits for its worker
    // when it goes).
    if (m_exports.isBusy()) {
        m_exports.cancel();
        co_await qCoro(&m_exports, &ResponseExport::jobFinished, std::chrono::milliseconds(2000));
        if (!self)
            co_return;
    }
    // Closing during the restore would record a half-restored list of files.
    if (!m_settings.isLoaded()) {
        co_await qCoro(&m_settings, &ProgramSettingsStore::loadFinished);
        if (!self)
            co_return;
    }

    while (true) {
        QCoro::Task<QStringList> writing = writeForClose();
        const QStringList failures = co_await std::move(writing);
        if (!self)
            co_return;
        if (failures.isEmpty())
            break;
        if (mode == CloseMode::signal) {
            // Nobody is there to answer; what could not be written is logged.
            for (const QString& failure : failures)
                qWarning("Closing on a signal: %s", qPrintable(failure));
            break;
        }
        if (!m_closeFailureQuestion) {
            // The window and every edit stay; the next close request tries again.
            for (const QString& failure : failures)
                m_notices.showError(closeStoppedText(failure));
            m_closing = false;
            co_return;
        }
        const CloseFailureAnswer answer = co_await m_closeFailureQuestion(failures.join('\n'));
        if (!self)
            co_return;
        if (answer == CloseFailureAnswer::quitWithoutSaving)
            break;
        if (answer == CloseFailureAnswer::cancel) {
            m_closing = false;
            co_return;
        }
    }
    m_platform.destroyWindow();
}

QCoro::Task<QStringList> Session::writeForClose() {
    Q_EMIT aboutToWriteForClose();
    // Read once: the list must not change while the files are written.
    const std::vector<CommandFilePtr> files = m_files.files();
    QStringList paths;
    for (const CommandFilePtr& f : files)
        paths << f->path;
    m_settings.recordClose(paths, m_platform.windowBounds(), m_platform.windowMaximized());
    // Every write is queued before the first is awaited (the tasks start at
    // once); the other files are still written when one fails.
    QCoro::Task<bool> settingsWritten = m_settings.saveProgramSettings(false);
    std::vector<QString> errors(files.size());
    std::vector<QCoro::Task<bool>> filesWritten;
    filesWritten.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        filesWritten.push_back(m_files.writeIfChanged(files[i], &errors[i]));
    QStringList failures;
    if (!co_await std::move(settingsWritten))
        failures << couldNotSaveText(QFileInfo(m_settings.filePath()).fileName(),
                                     m_settings.lastSaveError());
    for (size_t i = 0; i < files.size(); ++i)
        if (!co_await std::move(filesWritten[i]))
            failures << couldNotSaveText(files[i]->name, errors[i]);
    co_return failures;
}
