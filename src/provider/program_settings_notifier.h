#pragma once

#include "model/program_settings.h"

#include <QObject>

class StateRegistry;

// Holds the program settings record and writes "program_settings.json" after
// every change. Only installing a whole new record notifies listeners.
class ProgramSettingsNotifier : public QObject {
    Q_OBJECT
public:
    explicit ProgramSettingsNotifier(StateRegistry& registry);

    const ProgramSettings& value() const { return m_settings; }
    // Installs a new record and notifies.
    void setValue(ProgramSettings settings);

    // Reads the record from the file and installs it (logged and ignored when malformed).
    void loadProgramSettings();
    bool saveProgramSettings();

    // Replace one field in place, then save; no notification.
    void changeOpenedFiles(const QStringList& paths);
    void changeSelectedFile(std::optional<QString> path);
    void changeWindowSplit(const std::vector<double>& fractions);

    static constexpr const char* fileName = "program_settings.json";

Q_SIGNALS:
    void changed();

private:
    QString filePath() const;

    StateRegistry& m_registry;
    ProgramSettings m_settings;
};
