#pragma once

#include "core/settings_file.h"
#include "model/program_settings.h"

#include <QObject>
#include <qcoro/qcorotask.h>

class FileWorker;
class Logger;
class NoticeQueue;
class Platform;

// Holds the program settings record and writes "program_settings.json"
// after every change. The start-up restore and the close sequence that use
// it are run by the application's session. Only installing a whole new
// record notifies listeners.
class ProgramSettingsStore : public QObject {
    Q_OBJECT
public:
    // `worker` writes the file (null: written at once, on the calling thread).
    ProgramSettingsStore(Platform& platform, Logger& logger, NoticeQueue& notices,
                         FileWorker* worker);

    const ProgramSettings& value() const { return m_settings; }
    // Installs a new record and notifies.
    void setValue(ProgramSettings settings);

    // Reads the stored record and installs it; false when there is none or
    // it could not be read (logged; a damaged file is kept beside the next
    // one written).
    bool loadProgramSettings();
    // True once the start-up restore has finished (loadFinished() then).
    bool isLoaded() const { return m_loaded; }
    void markLoaded();
    // Writes the current record; done once it is written: a failure is
    // logged and yields false. Without `notifyFailure` the caller reports a
    // failure itself (lastSaveError() says why).
    QCoro::Task<bool> saveProgramSettings(bool notifyFailure = true);
    // Queues the write of the current record (done at once without a
    // worker); a failure is logged and noticed when it comes back.
    bool save(bool notifyFailure = true);
    const QString& lastSaveError() const { return m_file.lastError(); }
    QString filePath() const { return m_file.path(); }

    // Replace one field in place, then save; no notification.
    void changeOpenedFiles(const QStringList& paths);
    void changeSelectedFile(std::optional<QString> path);
    void changeWindowSplit(const std::vector<double>& fractions);
    // Binds the file at `path` to link `id` (0: to the first link, which
    // needs no entry).
    void changeFileLink(const QString& path, quint32 id);
    void changeApplicationBounds(QRectF bounds);
    // Bounds and maximised state together, written once.
    void changeWindowState(QRectF bounds, bool maximized);
    // The close sequence's record, set in place without writing.
    void recordClose(const QStringList& openedFiles, QRectF bounds, bool maximized);
    // Announces the change (listeners write every file with unsaved changes
    // first), then installs and saves the new value.
    void changeAutoSave(bool value);

    static constexpr const char* fileName = "program_settings.json";

Q_SIGNALS:
    void changed();
    void loadFinished();
    void autoSaveAboutToChange(bool value);

private:
    SettingsFileSlot m_file;
    ProgramSettings m_settings;
    bool m_loaded = false;
};
