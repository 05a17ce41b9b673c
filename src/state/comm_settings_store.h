#pragma once

#include "model/comm_settings.h"

#include <QObject>

class Logger;
class Platform;

// Holds the communication settings; setters notify and never write the file.
class CommSettingsStore : public QObject {
    Q_OBJECT
public:
    CommSettingsStore(Platform& platform, Logger& logger);

    const CommSettings& settings() const { return m_settings; }

    void txLineEnding(LineEnding value);
    void rxLineEnding(LineEnding value);
    void rxTimeout(int value);
    void autoReconnect(bool value);
    void reconnectTimeout(int value);
    void terminalEmulation(bool value);

    // Replaces the settings from "comm_settings.json" without notifying.
    void loadCommSettings();
    // Writes "comm_settings.json"; false (and logged) on failure.
    bool saveCommSettings();

    static constexpr const char* fileName = "comm_settings.json";

Q_SIGNALS:
    void changed();

private:
    QString filePath() const;

    Platform& m_platform;
    Logger& m_logger;
    CommSettings m_settings;
};
