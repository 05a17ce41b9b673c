/*
 * Holds the communication settings record, read at construction from a file in the application
 * directory. The setters change one field and emit changed without writing anything; the file is
 * written only when saveCommSettings is called, and that call's result is its success.
 */
#include "provider/comm_settings_notifier.h"

#include "core/app_directory.h"
#include "core/settings_file.h"
#include "core/state_registry.h"

CommSettingsNotifier::CommSettingsNotifier(StateRegistry& registry) : m_registry(registry) {
    loadCommSettings();
}

QString CommSettingsNotifier::filePath() const {
    return getApplicationDirectory(m_registry.platform()) + fileName;
}

void CommSettingsNotifier::loadCommSettings() {
    // When nothing comes back, the default record stays.
    if (auto record = loadSettingsRecord<CommSettings>(filePath(), m_registry.loggingProvider()))
        m_settings = *record;
}

bool CommSettingsNotifier::saveCommSettings() {
    return saveSettingsObject(filePath(), m_settings.toMap(), true, m_registry.loggingProvider());
}

// Each generated setter stores one field and notifies, with no save.
#define OSTRILO_SETTER(name, type, field)                                                          \
    void CommSettingsNotifier::name(type value) {                                                  \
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
