#pragma once

#include "core/settings_file.h"
#include "model/comm_settings.h"

#include <QObject>

class FileWorker;
class Logger;
class NoticeQueue;
class Platform;

// Holds the communication settings; setters notify and never write the file.
class CommSettingsStore : public QObject {
    Q_OBJECT
public:
    // `worker` writes the file (null: written at once, on the calling thread).
    CommSettingsStore(Platform& platform, Logger& logger, NoticeQueue& notices, FileWorker* worker);

    const CommSettings& settings() const { return m_settings; }
    // Replaces all of them (keys of a later version as `settings` holds them)
    // and notifies when they differ.
    void setSettings(const CommSettings& settings);

    void txLineEnding(LineEnding value);
    void rxLineEnding(LineEnding value);
    void rxTimeout(int value);
    void autoReconnect(bool value);
    void reconnectTimeout(int value);
    void terminalEmulation(bool value);
    void crAsNewLine(bool value);

    // Replaces the settings from "comm_settings.json" without notifying.
    void loadCommSettings();
    // Writes "comm_settings.json"; false on failure (logged; the first failure of a series
    // is noticed). With a worker the write is queued: true, the failure
    // reported when it comes back. A file found damaged at the last read is kept beside it.
    bool saveCommSettings();

    static constexpr const char* fileName = "comm_settings.json";

Q_SIGNALS:
    void changed();

private:
    SettingsFileSlot m_file;
    CommSettings m_settings;
};
