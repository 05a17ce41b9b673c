/*
 * Holds the communication settings in memory, read from a file in the application directory when
 * constructed; every change notifies through changed(), and the file is written only when
 * saveCommSettings() is called.
 */
#include "state/comm_settings_store.h"

#include "core/app_directory.h"

CommSettingsStore::CommSettingsStore(Platform& platform, Logger& logger, NoticeQueue& notices,
                                     FileWorker* worker)
    : m_file(getApplicationDirectory(platform) + fileName, logger, notices, worker) {
    loadCommSettings();
}

// Only a record that reads back replaces m_settings; otherwise the values held so far stay.
void CommSettingsStore::loadCommSettings() {
    // A damaged file is kept aside at the next write.
    if (auto record = m_file.readRecord<CommSettings>())
        m_settings = *record;
}

void CommSettingsStore::setSettings(const CommSettings& settings) {
    // Equal settings return early, so listeners are not notified for nothing.
    if (settings == m_settings)
        return;
    m_settings = settings;
    Q_EMIT changed();
}

bool CommSettingsStore::saveCommSettings() {
    return m_file.write(m_settings.toMap());
}

// Each generated setter assigns one field and emits changed() even when the value is the same,
// unlike setSettings.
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
OSTRILO_SETTER(crAsNewLine, bool, crAsNewLine)
#undef OSTRILO_SETTER
