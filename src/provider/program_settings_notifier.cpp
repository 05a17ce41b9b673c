/*
 * Holds the program settings record in a file in the application directory. Loading installs the
 * record through setValue, which notifies but does not save. The change methods do the reverse:
 * they update one field and write the file straight away, with no notification.
 */
#include "provider/program_settings_notifier.h"

#include "core/app_directory.h"
#include "core/settings_file.h"
#include "core/state_registry.h"

ProgramSettingsNotifier::ProgramSettingsNotifier(StateRegistry& registry) : m_registry(registry) {
    loadProgramSettings();
}

QString ProgramSettingsNotifier::filePath() const {
    return getApplicationDirectory(m_registry.platform()) + fileName;
}

void ProgramSettingsNotifier::setValue(ProgramSettings settings) {
    m_settings = std::move(settings);
    Q_EMIT changed();
}

void ProgramSettingsNotifier::loadProgramSettings() {
    if (auto record =
            loadSettingsRecord<ProgramSettings>(filePath(), m_registry.loggingProvider()))
        setValue(*record);
}

bool ProgramSettingsNotifier::saveProgramSettings() {
    return saveSettingsObject(filePath(), m_settings.toMap(), true, m_registry.loggingProvider());
}

void ProgramSettingsNotifier::changeOpenedFiles(const QStringList& paths) {
    m_settings.openedFiles = paths;
    // The save result is not passed back to the caller.
    saveProgramSettings();
}

void ProgramSettingsNotifier::changeSelectedFile(std::optional<QString> path) {
    m_settings.selectedFile = std::move(path);
    saveProgramSettings();
}

void ProgramSettingsNotifier::changeWindowSplit(const std::vector<double>& fractions) {
    m_settings.windowSplit = fractions;
    saveProgramSettings();
}
