#include "state/comm_settings_store.h"

#include "core/app_directory.h"
#include "core/settings_file.h"

CommSettingsStore::CommSettingsStore(Platform& platform, Logger& logger)
    : m_platform(platform), m_logger(logger) {
    loadCommSettings();
}

QString CommSettingsStore::filePath() const {
    return getApplicationDirectory(m_platform) + fileName;
}

void CommSettingsStore::loadCommSettings() {
    if (auto record = loadSettingsRecord<CommSettings>(filePath(), m_logger))
        m_settings = *record;
}

bool CommSettingsStore::saveCommSettings() {
    return saveSettingsObject(filePath(), m_settings.toMap(), true, m_logger);
}

#define OSTRILO_SETTER(name, type, field)                                                          \
    void CommSettingsStore::name(type value) {                                                     \
        m_settings.field = value;                                                                  \
        Q_EMIT changed();                                                                          \
    }
OSTRILO_SETTER(txLineEnding, LineEnding, txLineEnding)
OSTRILO_SETTER(rxLineEnding, LineEnding, rxLineEnding)
OSTRILO_SETTER(rxTimeout, int, rxTimeout)
OSTRILO_SETTER(autoReconnect, bool, autoReconnect)
OSTRILO_SETTER(reconnectTimeout, int, reconnectTimeout)
OSTRILO_SETTER(terminalEmulation, bool, terminalEmulation)
#undef OSTRILO_SETTER
