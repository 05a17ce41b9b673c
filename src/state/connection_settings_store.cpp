#include "state/connection_settings_store.h"

#include "core/app_directory.h"

#include <stdexcept>

ConnectionSettingsStore::ConnectionSettingsStore(Platform& platform, Logger& logger,
                                                 NoticeQueue& notices, FileWorker* worker)
    : m_file(getApplicationDirectory(platform) + fileName, logger, notices, worker) {
    loadConnectionSettings();
}

void ConnectionSettingsStore::loadConnectionSettings() {
    // A damaged file is kept aside at the next write. Missing settings are
    // usual at a first start, so what is wrong is logged as information.
    const auto object = m_file.read(true);
    if (!object)
        return;
    try {
        ConnectionSettings settings = ConnectionSettings::fromJson(*object);
        if (settings.connType == ConnectionType::tcp && settings.ipAddr && !settings.ipPort)
            throw std::runtime_error("TCP settings with an address but without a port");
        m_settings = std::move(settings);
    } catch (const std::exception& e) {
        m_file.markDamaged(QString::fromUtf8(e.what()), true);
    }
}

void ConnectionSettingsStore::setSettings(ConnectionSettings settings) {
    // The dialog knows only this version's keys.
    if (m_settings && settings.otherKeys.empty())
        settings.otherKeys = m_settings->otherKeys;
    m_settings = std::move(settings);
    Q_EMIT changed();
}

bool ConnectionSettingsStore::saveConnectionSettings() {
    if (!m_settings)
        return true;
    return m_file.write(m_settings->toMap());
}
