/*
 * Keeps one ProgramSettings record in memory and persists it through a settings file slot. The
 * change methods edit fields in place and queue a save without notifying. setValue, and through it
 * loadProgramSettings and changeAutoSave, notifies listeners. recordClose edits without writing,
 * so the record reaches disk only on a later save or saveProgramSettings. markLoaded is separate
 * from loading and flags that the restore has ended.
 */
#include "state/program_settings_store.h"

#include "core/app_directory.h"

ProgramSettingsStore::ProgramSettingsStore(Platform& platform, Logger& logger, NoticeQueue& notices,
                                           FileWorker* worker)
    : m_file(getApplicationDirectory(platform) + fileName, logger, notices, worker) {
}

void ProgramSettingsStore::setValue(ProgramSettings settings) {
    m_settings = std::move(settings);
    Q_EMIT changed();
}

bool ProgramSettingsStore::loadProgramSettings() {
    // When nothing readable is stored, the current record stays in place and no one is notified.
    if (auto record = m_file.readRecord<ProgramSettings>()) {
        setValue(std::move(*record));
        return true;
    }
    return false;
}

void ProgramSettingsStore::markLoaded() {
    m_loaded = true;
    Q_EMIT loadFinished();
}

bool ProgramSettingsStore::save(bool notifyFailure) {
    return m_file.write(m_settings.toMap(), notifyFailure);
}

QCoro::Task<bool> ProgramSettingsStore::saveProgramSettings(bool notifyFailure) {
    // The map is built now, so fields changed after this call are not part of this write.
    QCoro::Task<bool> writing = m_file.writeAndWait(m_settings.toMap(), notifyFailure);
    co_return co_await std::move(writing);
}

void ProgramSettingsStore::changeOpenedFiles(const QStringList& paths) {
    m_settings.openedFiles = paths;
    save();
}

void ProgramSettingsStore::changeSelectedFile(std::optional<QString> path) {
    m_settings.selectedFile = std::move(path);
    save();
}

void ProgramSettingsStore::changeFileLink(const QString& path, quint32 id) {
    auto it = m_settings.fileLinks.find(path);
    // Nothing to do, for example, for id 0 with no entry, or for id 5 when the entry already says
    // 5; anything else edits the map and saves.
    if (id == 0 ? it == m_settings.fileLinks.end()
                : it != m_settings.fileLinks.end() && it->second == id)
        return;
    if (id == 0)
        m_settings.fileLinks.erase(it);
    else
        m_settings.fileLinks[path] = id;
    save();
}

void ProgramSettingsStore::changeWindowSplit(const std::vector<double>& fractions) {
    m_settings.windowSplit = fractions;
    save();
}

void ProgramSettingsStore::changeApplicationBounds(QRectF bounds) {
    m_settings.applicationBounds = bounds;
    save();
}

void ProgramSettingsStore::changeWindowState(QRectF bounds, bool maximized) {
    m_settings.applicationBounds = bounds;
    m_settings.windowMaximized = maximized;
    save();
}

void ProgramSettingsStore::recordClose(const QStringList& openedFiles, QRectF bounds,
                                       bool maximized) {
    m_settings.openedFiles = openedFiles;
    m_settings.applicationBounds = bounds;
    m_settings.windowMaximized = maximized;
}

void ProgramSettingsStore::changeAutoSave(bool value) {
    // This is emitted while the old value is still installed, so listeners act before the switch.
    Q_EMIT autoSaveAboutToChange(value);
    setValue(m_settings.copyWithAutoSave(value));
    save();
}
