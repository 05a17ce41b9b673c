#pragma once

#include "model/command_file.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

class FileWorker;
class Logger;
class NoticeQueue;
class Platform;

// The store of open command files: the tabs in order, the selected file,
// change tracking and the autosave. Reports the open files and the
// selection as signals (the program settings record them). UI thread only. Files are shared
// pointers so a file closed while its write is pending is still written.
//
// Every write runs on the file worker (the content is turned into bytes
// there too, from a copy of the file taken when the write is asked for); a
// file larger than backgroundReadBytes is read and decoded there as well,
// its tab open and marked loading meanwhile.
class CommandFileStore : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds autoSaveDelay{3000};
    // Smaller files are read at once: decoding them takes well under a frame.
    static constexpr qint64 backgroundReadBytes = 256 * 1024;

    CommandFileStore(Platform& platform, Logger& logger, NoticeQueue& notices, FileWorker& worker);
    ~CommandFileStore() override;

    // The open files in tab order.
    const std::vector<CommandFilePtr>& files() const { return m_files; }
    // The selected file (an element of files()), or null.
    const CommandFilePtr& selectedFile() const { return m_selectedFile; }
    // Position of selectedFile() in files(), or -1.
    int selectedIndex() const;
    // The "commands" folder in the application directory, ending with the separator.
    QString commandsFolder() const;
    // True while an autosave is due.
    bool autoSavePending() const { return m_autoSaveTimer.isActive(); }
    // Appends a new empty file named after `name` (with " (2)", " (3)"... when
    // taken by an open file or by anything in the commands folder, ignoring
    // case) and selects it. Nothing is written.
    QCoro::Task<> addFile(QString name);
    // Without `path`: asks for files and opens each, selecting the last one.
    // With `path`: opens it if it is a file; selects it unless `isProgramLoadUp`.
    // A relative path is taken from the application folder.
    // A file that cannot be read is skipped with an error notice.
    QCoro::Task<> loadFile(std::optional<QString> path = std::nullopt,
                           bool isProgramLoadUp = false);
    // Writes `file` (to `path` when given, or to a path chosen in the save
    // dialog with `openFilePicker`). Does nothing while no file is selected.
    // Yields true when the file was written; a failed write keeps the
    // unsaved mark and raises an error notice. A file still loading is not
    // written (false).
    QCoro::Task<bool> saveFile(CommandFilePtr file, bool openFilePicker = false,
                               std::optional<QString> path = std::nullopt);
    // Writes `file` to its own path when its lines or scroll offset differ
    // from the disk, or it has never been written. True when written or
    // nothing was due (a file still loading has nothing due); on failure
    // false with the reason in `error` (logged, not noticed: the caller says
    // what the failure means).
    QCoro::Task<bool> writeIfChanged(CommandFilePtr file, QString* error = nullptr);
    // Opens the file at `path` (resolved as by resolvePath) unless it is
    // open already: yields the open file, the newly appended one, or null
    // when no file is there or it cannot be read (error notice). Selects
    // nothing. A large file is appended loading: when it cannot be read
    // after all, its tab goes again (error notice); either way
    // loadingFinished() tells.
    CommandFilePtr openPath(const QString& path);
    // The open file that is the file at `path` on disk (same canonical
    // path; for a file not on disk the same absolute path), or null.
    CommandFilePtr findOpen(const QString& path) const;
    // Holds changed() back until the matching endChanges(), which emits it
    // once when anything changed: restoring many files rebuilds the views
    // once, not once per file.
    void beginChanges();
    void endChanges();
    // Reads `file` again from disk, dropping its unsaved changes. False
    // (error notice) when it cannot be read; the file then stays as it was.
    bool reloadFile(const CommandFilePtr& file);
    // `path` as the store opens it: relative paths from the application folder.
    QString resolvePath(const QString& path) const;
    // Selects the file at `index`; out of range does nothing.
    void selectFile(int index);
    void selectFileObject(CommandFilePtr file);
    // Removes the file (by identity) and selects its left neighbour, or the
    // new first file. Writes and asks nothing.
    void closeFile(const CommandFilePtr& file);
    // Takes over the editor's lines; marks the file only when a payload
    // differs, and (re)starts the autosave when it is on.
    void changeFileCmdLines(const CommandFilePtr& file, CmdLines lines);

    // Whether an edit starts the autosave timer.
    void setAutoSave(bool on);
    // Writes every file with unsaved changes.
    void saveUnsavedFiles();

Q_SIGNALS:
    void changed();
    // The paths of the open files, in tab order, after they changed.
    void openFilesChanged(const QStringList& paths);
    // The path of the selected file (none when nothing is selected).
    void selectedFileChanged(const std::optional<QString>& path);
    // Someone else changed `file` on disk while it has unsaved changes: the
    // view asks whether to reload it (reloadFile) or keep the edits. Raised
    // once per version on disk. A file without unsaved changes is reloaded
    // at once instead.
    void changedOnDisk(const CommandFilePtr& file);
    // A file opened loading has been read (its content is in place, its
    // revision counted up) or could not be (its tab is gone).
    void loadingFinished(const CommandFilePtr& file, bool loaded);

private:
    void notify();
    void recordOpenFiles();
    // Watches the file's path on disk while it is open and on disk.
    void watch(const CommandFilePtr& file);
    void unwatchIfUnused(const QString& path);
    void onDiskChanged(const QString& path);
    void checkDisk();
    // Reads `file` on the worker and compares it with what the store knows.
    void lookAtDisk(const CommandFilePtr& file);
    // Replaces the content of `file` in place (tabs keep it) by what `bytes`
    // decode to.
    void replaceContent(const CommandFilePtr& file, const QByteArray& bytes);
    void onAutoSave();
    // Writes `file` to `target`; on success it takes that path and name.
    QCoro::Task<bool> writeTo(CommandFilePtr file, QString target, QString name, QString* error);
    // Reads one file; on failure shows and logs why and returns null.
    CommandFilePtr readFile(const QString& path);
    void reportOpenFailure(const QString& path, const QString& reason);
    // Reads `file` (appended loading) on the worker.
    void startLoading(const CommandFilePtr& file);

    Platform& m_platform;
    Logger& m_logger;
    NoticeQueue& m_notices;
    FileWorker& m_worker;
    bool m_autoSave = true;
    std::vector<CommandFilePtr> m_files;
    CommandFilePtr m_selectedFile;
    QTimer m_autoSaveTimer;
    int m_holdChanges = 0;
    bool m_changePending = false;
    QFileSystemWatcher m_watcher;
    // A writer often takes several steps (truncate, write, rename): the
    // paths are looked at once things have settled.
    QTimer m_diskCheck;
    QStringList m_changedPaths;
};
