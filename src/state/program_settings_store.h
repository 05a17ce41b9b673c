#pragma once

#include "model/program_settings.h"

#include <QObject>
#include <qcoro/qcorotask.h>

class Logger;
class Platform;

// Holds the program settings record and writes "program_settings.json"
// after every change. The start-up restore and the close sequence that use
// it are run by the application's session. Only installing a whole new
// record notifies listeners.
class ProgramSettingsStore : public QObject {
    Q_OBJECT
public:
    ProgramSettingsStore(Platform& platform, Logger& logger);

    const ProgramSettings& value() const { return m_settings; }
    // Installs a new record and notifies.
    void setValue(ProgramSettings settings);

    // Reads the stored record and installs it; false when there is none or
    // it could not be read (logged).
    bool loadProgramSettings();
    // True once the start-up restore has finished (loadFinished() then).
    bool isLoaded() const { return m_loaded; }
    void markLoaded();
    // Writes the current record; a failure is logged and yields false.
    QCoro::Task<bool> saveProgramSettings();

    // Replace one field in place, then save; no notification.
    void changeOpenedFiles(const QStringList& paths);
    void changeSelectedFile(std::optional<QString> path);
    void changeWindowSplit(const std::vector<double>& fractions);
    void changeApplicationBounds(QRectF bounds);
    // Announces the change (listeners write every file with unsaved changes
    // first), then installs and saves the new value.
    void changeAutoSave(bool value);

    static constexpr const char* fileName = "program_settings.json";

Q_SIGNALS:
    void changed();
    void loadFinished();
    void autoSaveAboutToChange(bool value);

private:
    QString filePath() const;

    Platform& m_platform;
    Logger& m_logger;
    ProgramSettings m_settings;
    bool m_loaded = false;
};
