#include "state/program_settings_store.h"

#include "app/state_registry.h"
#include "core/app_directory.h"
#include "core/logger.h"
#include "core/platform.h"
#include "core/settings_file.h"
#include "state/command_file_store.h"

#include <QPointer>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

ProgramSettingsStore::ProgramSettingsStore(StateRegistry& registry) : m_registry(registry) {
    Platform& platform = m_registry.platform();
    // The handlers' tasks are started and left to finish on their own.
    connect(&platform, &Platform::windowMoved, this, [this] { onWindowMoved(); });
    connect(&platform, &Platform::windowResized, this, [this] { onWindowResized(); });
    connect(&platform, &Platform::windowCloseRequested, this, [this] { onWindowClose(); });
    platform.setPreventClose(true);
    loadProgramSettings();
}

QString ProgramSettingsStore::filePath() const {
    return getApplicationDirectory(m_registry.platform()) + fileName;
}

void ProgramSettingsStore::setValue(ProgramSettings settings) {
    m_settings = std::move(settings);
    Q_EMIT changed();
}

QCoro::Task<> ProgramSettingsStore::loadProgramSettings() {
    // Let the registry finish installing this holder first: the store reaches
    // back to it while files are opened, and would otherwise create a second one.
    QPointer<ProgramSettingsStore> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds{0});
    if (!self)
        co_return; // the registry went away before the restore could start

    Logger& log = m_registry.logger();
    const QString path = filePath();
    try {
        if (auto object = SettingsFile::readObject(path)) {
            setValue(ProgramSettings::fromJson(*object));
            if (m_settings.applicationBounds)
                co_await m_registry.platform().setWindowBounds(*m_settings.applicationBounds);
        }
    } catch (const std::exception& e) {
        log.error(
            QStringLiteral("Could not restore %1: %2").arg(path, QString::fromUtf8(e.what())));
    }

    CommandFileStore& store = m_registry.commandFileStore();
    // Copies: the store reports back into the record while files are opened.
    const QStringList stored = m_settings.openedFiles;
    const std::optional<QString> selected = m_settings.selectedFile;
    if (!stored.isEmpty()) {
        const size_t before = store.files().size();
        for (const QString& p : stored)
            co_await store.loadFile(p, true);
        // The stored selection among the files actually reopened, else the first of them.
        size_t index = before;
        for (size_t i = before; selected && i < store.files().size(); ++i) {
            if (store.files()[i]->path == *selected) {
                index = i;
                break;
            }
        }
        store.selectFile(int(index), false);
        // That selection is not reported back to the settings, but the tabs
        // and the editor must still show it.
        Q_EMIT store.changed();
    }
    if (store.files().empty())
        co_await store.addFile(QStringLiteral("New file"));

    m_loaded = true;
    Q_EMIT loadFinished();
}

QCoro::Task<bool> ProgramSettingsStore::saveProgramSettings() {
    co_return saveSettingsObject(filePath(), m_settings.toMap(), true, m_registry.logger());
}

void ProgramSettingsStore::changeOpenedFiles(const QStringList& paths) {
    m_settings.openedFiles = paths;
    saveProgramSettings();
}

void ProgramSettingsStore::changeSelectedFile(std::optional<QString> path) {
    m_settings.selectedFile = std::move(path);
    saveProgramSettings();
}

void ProgramSettingsStore::changeWindowSplit(const std::vector<double>& fractions) {
    m_settings.windowSplit = fractions;
    saveProgramSettings();
}

void ProgramSettingsStore::changeAutoSave(bool value) {
    CommandFileStore& store = m_registry.commandFileStore();
    const std::vector<CommandFilePtr> files = store.files();
    for (const CommandFilePtr& file : files)
        if (file->hasUnsavedChanges)
            store.saveFile(file);
    setValue(m_settings.copyWithAutoSave(value));
    saveProgramSettings();
}

QCoro::Task<> ProgramSettingsStore::storeBounds() {
    m_settings.applicationBounds = m_registry.platform().windowBounds();
    co_await saveProgramSettings();
}

QCoro::Task<> ProgramSettingsStore::onWindowMoved() {
    co_await storeBounds();
}

QCoro::Task<> ProgramSettingsStore::onWindowResized() {
    co_await storeBounds();
}

QCoro::Task<> ProgramSettingsStore::onWindowClose() {
    // A second request while the sequence runs is ignored: the window goes anyway.
    if (m_closing)
        co_return;
    m_closing = true;
    // Closing during the restore would record a half-restored list of files.
    if (!m_loaded)
        co_await qCoro(this, &ProgramSettingsStore::loadFinished);

    CommandFileStore& store = m_registry.commandFileStore();
    // Read once: the list must not change while the files are written.
    const std::vector<CommandFilePtr> files = store.files();
    QStringList paths;
    for (const CommandFilePtr& f : files)
        paths << f->path;
    m_settings.openedFiles = paths;
    m_settings.applicationBounds = m_registry.platform().windowBounds();
    co_await saveProgramSettings();
    for (const CommandFilePtr& file : files) {
        // A failed write has been logged and noticed; the window closes anyway.
        co_await store.saveFile(file);
    }
    m_registry.platform().destroyWindow();
}
