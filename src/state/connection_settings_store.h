#pragma once

#include "core/settings_file.h"
#include "model/connection_settings.h"

#include <QObject>
#include <optional>

class FileWorker;
class Logger;
class NoticeQueue;
class Platform;

// Holds the stored connection settings: what the connection dialog last
// saved, read from "connection_settings.json" at construction. The settings
// a connection is using are its own (DeviceConnection::connectionSettings).
class ConnectionSettingsStore : public QObject {
    Q_OBJECT
public:
    // `worker` writes the file (null: written at once, on the calling thread).
    ConnectionSettingsStore(Platform& platform, Logger& logger, NoticeQueue& notices,
                            FileWorker* worker);

    // None when the file is missing or could not be used.
    const std::optional<ConnectionSettings>& settings() const { return m_settings; }
    // Replaces the stored settings (keys of a later version that the file
    // held are kept) and notifies; nothing is written.
    void setSettings(ConnectionSettings settings);

    // Replaces the settings from "connection_settings.json" without notifying.
    // A file that does not decode, or TCP settings with an address and no
    // port (the dialog never writes those), count as damaged.
    void loadConnectionSettings();
    // Writes "connection_settings.json"; false on failure (logged; the first
    // failure of a series is noticed). With a worker the write is queued:
    // true, the failure reported when it comes back. A file found damaged at
    // the last read is kept beside it.
    bool saveConnectionSettings();
    QString filePath() const { return m_file.path(); }

    static constexpr const char* fileName = "connection_settings.json";

Q_SIGNALS:
    void changed();

private:
    SettingsFileSlot m_file;
    std::optional<ConnectionSettings> m_settings;
};
