#include "state/program_settings_store.h"

#include "core/app_directory.h"
#include "core/logger.h"
#include "core/settings_file.h"

ProgramSettingsStore::ProgramSettingsStore(Platform& platform, Logger& logger)
    : m_platform(platform), m_logger(logger) {
}

QString ProgramSettingsStore::filePath() const {
    return getApplicationDirectory(m_platform) + fileName;
}

void ProgramSettingsStore::setValue(ProgramSettings settings) {
    m_settings = std::move(settings);
    Q_EMIT changed();
}

bool ProgramSettingsStore::loadProgramSettings() {
    const QString path = filePath();
    try {
        if (auto object = SettingsFile::readObject(path)) {
            setValue(ProgramSettings::fromJson(*object));
            return true;
        }
    } catch (const std::exception& e) {
        m_logger.error(
            QStringLiteral("Could not restore %1: %2").arg(path, QString::fromUtf8(e.what())));
    }
    return false;
}

void ProgramSettingsStore::markLoaded() {
    m_loaded = true;
    Q_EMIT loadFinished();
}

QCoro::Task<bool> ProgramSettingsStore::saveProgramSettings() {
    co_return saveSettingsObject(filePath(), m_settings.toMap(), true, m_logger);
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

void ProgramSettingsStore::changeApplicationBounds(QRectF bounds) {
    m_settings.applicationBounds = bounds;
    saveProgramSettings();
}

void ProgramSettingsStore::changeAutoSave(bool value) {
    Q_EMIT autoSaveAboutToChange(value);
    setValue(m_settings.copyWithAutoSave(value));
    saveProgramSettings();
}
