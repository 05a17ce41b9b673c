#include "app/session.h"

#include "core/platform.h"
#include "state/command_file_store.h"
#include "state/program_settings_store.h"

#include <QPointer>
#include <QTimer>
#include <qcoro/qcorosignal.h>

Session::Session(Platform& platform, ProgramSettingsStore& settings, CommandFileStore& files)
    : m_platform(platform), m_settings(settings), m_files(files) {
    // The handlers' tasks are started and left to finish on their own.
    connect(&platform, &Platform::windowMoved, this, [this] { onWindowMoved(); });
    connect(&platform, &Platform::windowResized, this, [this] { onWindowResized(); });
    connect(&platform, &Platform::windowCloseRequested, this, [this] { onWindowClose(); });
    platform.setPreventClose(true);
}

void Session::start() {
    if (m_started)
        return;
    m_started = true;
    // Once the event loop runs: the window is shown and every listener is
    // connected before the first file is reopened.
    QTimer::singleShot(0, this, [this] { restore(); });
}

QCoro::Task<> Session::restore() {
    QPointer<Session> self(this);
    if (m_settings.loadProgramSettings() && m_settings.value().applicationBounds) {
        co_await m_platform.setWindowBounds(*m_settings.value().applicationBounds);
        if (!self)
            co_return; // the program ended during the restore
    }

    // Copies: the record changes while files are opened.
    const QStringList stored = m_settings.value().openedFiles;
    const std::optional<QString> selected = m_settings.value().selectedFile;
    if (!stored.isEmpty()) {
        m_restoring = true;
        const size_t before = m_files.files().size();
        for (const QString& p : stored) {
            co_await m_files.loadFile(p, true);
            if (!self)
                co_return;
        }
        // The stored selection among the files actually reopened, else the first of them.
        size_t index = before;
        for (size_t i = before; selected && i < m_files.files().size(); ++i) {
            if (m_files.files()[i]->path == *selected) {
                index = i;
                break;
            }
        }
        m_files.selectFile(int(index));
        m_restoring = false;
    }
    if (m_files.files().empty())
        co_await m_files.addFile(QStringLiteral("New file"));
    if (!self)
        co_return;
    m_settings.markLoaded();
}

QCoro::Task<> Session::onWindowMoved() {
    m_settings.changeApplicationBounds(m_platform.windowBounds());
    co_return;
}

QCoro::Task<> Session::onWindowResized() {
    m_settings.changeApplicationBounds(m_platform.windowBounds());
    co_return;
}

QCoro::Task<> Session::onWindowClose() {
    // A second request while the sequence runs is ignored: the window goes anyway.
    if (m_closing)
        co_return;
    m_closing = true;
    QPointer<Session> self(this);
    // Closing during the restore would record a half-restored list of files.
    if (!m_settings.isLoaded()) {
        co_await qCoro(&m_settings, &ProgramSettingsStore::loadFinished);
        if (!self)
            co_return;
    }

    // Read once: the list must not change while the files are written.
    const std::vector<CommandFilePtr> files = m_files.files();
    QStringList paths;
    for (const CommandFilePtr& f : files)
        paths << f->path;
    m_settings.changeOpenedFiles(paths);
    m_settings.changeApplicationBounds(m_platform.windowBounds());
    for (const CommandFilePtr& file : files) {
        // A failed write has been logged and noticed; the window closes anyway.
        co_await m_files.saveFile(file);
        if (!self)
            co_return;
    }
    m_platform.destroyWindow();
}
