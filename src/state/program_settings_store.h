#pragma once

#include "model/program_settings.h"

#include <QObject>
#include <qcoro/qcorotask.h>

class StateRegistry;

// Holds the program settings record, writes "program_settings.json" after
// every change, restores the window and the open files at start and runs the
// close sequence. Only installing a whole new record notifies listeners.
class ProgramSettingsStore : public QObject {
    Q_OBJECT
public:
    // Listens to the window manager, prevents closing and starts the restore.
    explicit ProgramSettingsStore(StateRegistry& registry);

    const ProgramSettings& value() const { return m_settings; }
    // Installs a new record and notifies.
    void setValue(ProgramSettings settings);

    // Restores the record, the window bounds and the open files. Started once
    // by the constructor; loadFinished() is emitted at its end.
    QCoro::Task<> loadProgramSettings();
    bool isLoaded() const { return m_loaded; }
    // Writes the current record; a failure is logged and yields false.
    QCoro::Task<bool> saveProgramSettings();

    // Replace one field in place, then save; no notification.
    void changeOpenedFiles(const QStringList& paths);
    void changeSelectedFile(std::optional<QString> path);
    void changeWindowSplit(const std::vector<double>& fractions);
    // Writes every file with unsaved changes, then installs and saves the new value.
    void changeAutoSave(bool value);

    // Window manager events: a finished move or resize stores the bounds and
    // saves; a close request runs the close sequence and destroys the window.
    QCoro::Task<> onWindowMoved();
    QCoro::Task<> onWindowResized();
    QCoro::Task<> onWindowClose();

    static constexpr const char* fileName = "program_settings.json";

Q_SIGNALS:
    void changed();
    void loadFinished();

private:
    QString filePath() const;
    QCoro::Task<> storeBounds();

    StateRegistry& m_registry;
    ProgramSettings m_settings;
    bool m_loaded = false;
    bool m_closing = false;
};
