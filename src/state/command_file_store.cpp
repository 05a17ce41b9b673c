#include "state/command_file_store.h"

#include "core/app_directory.h"
#include "core/file_worker.h"
#include "core/logger.h"
#include "core/notice_queue.h"
#include "core/platform.h"
#include "core/settings_file.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>

namespace {

// Taken by an open file, or by anything in the folder where a new file goes:
// closing the program writes every new file, and must never overwrite one.
// Case is ignored either way, as among the tabs.
bool nameTaken(const std::vector<CommandFilePtr>& files, const QStringList& onDisk,
               const QString& name) {
    const auto sameName = [&](const QString& other) {
        return other.compare(name, Qt::CaseInsensitive) == 0;
    };
    return std::any_of(files.begin(), files.end(),
                       [&](const CommandFilePtr& f) { return sameName(f->name); }) ||
           std::any_of(onDisk.begin(), onDisk.end(), [&](const QString& entry) {
               return entry.endsWith(QLatin1String(".json"), Qt::CaseInsensitive) &&
                      sameName(entry.chopped(5));
           });
}

bool samePayloads(const CmdLines& a, const CmdLines& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const CommandLine& x, const CommandLine& y) { return x.payload == y.payload; });
}

// Outside the coroutines: g++ 12 cannot build string literals inside them.
QString openTitle() {
    return QStringLiteral("Open command files");
}
QString saveTitle() {
    return QStringLiteral("Save command file");
}
// Plain text files hold one command per line; anything else may be too.
QStringList commandFileFilters() {
    return {QStringLiteral("Command files (*.json *.txt)"), QStringLiteral("All files (*)")};
}

} // namespace

CommandFileStore::CommandFileStore(Platform& platform, Logger& logger, NoticeQueue& notices,
                                   FileWorker& worker)
    : m_platform(platform), m_logger(logger), m_notices(notices), m_worker(worker) {
    m_autoSaveTimer.setSingleShot(true);
    m_autoSaveTimer.setTimerType(Qt::PreciseTimer);
    m_autoSaveTimer.setInterval(autoSaveDelay);
    connect(&m_autoSaveTimer, &QTimer::timeout, this, &CommandFileStore::onAutoSave);
    m_diskCheck.setSingleShot(true);
    m_diskCheck.setInterval(200);
    connect(&m_diskCheck, &QTimer::timeout, this, &CommandFileStore::checkDisk);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &CommandFileStore::onDiskChanged);
}

void CommandFileStore::notify() {
    if (m_holdChanges > 0)
        m_changePending = true;
    else
        Q_EMIT changed();
}

void CommandFileStore::beginChanges() {
    ++m_holdChanges;
}

void CommandFileStore::endChanges() {
    if (m_holdChanges > 0 && --m_holdChanges == 0 && std::exchange(m_changePending, false))
        Q_EMIT changed();
}

CommandFileStore::~CommandFileStore() = default;

int CommandFileStore::selectedIndex() const {
    const auto it = std::find(m_files.begin(), m_files.end(), m_selectedFile);
    return it == m_files.end() ? -1 : int(it - m_files.begin());
}

QString CommandFileStore::commandsFolder() const {
    return getApplicationDirectory(m_platform, QStringLiteral("commands"));
}

void CommandFileStore::recordOpenFiles() {
    QStringList paths;
    for (const CommandFilePtr& f : m_files)
        paths << f->path;
    Q_EMIT openFilesChanged(paths);
}

QCoro::Task<> CommandFileStore::addFile(QString name) {
    // Hidden and system entries count too: any of them would be replaced.
    const QStringList onDisk =
        QDir(commandsFolder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (nameTaken(m_files, onDisk, name)) {
        name += QStringLiteral(" (2)");
        for (int n = 2; nameTaken(m_files, onDisk, name); ++n) {
            const QString from = QStringLiteral("(%1)").arg(n);
            const qsizetype at = name.indexOf(from);
            name.replace(at, from.size(), QStringLiteral("(%1)").arg(n + 1));
        }
    }
    auto file = std::make_shared<CommandFile>(name, commandsFolder() + name + ".json");
    m_files.push_back(file);
    selectFileObject(file);
    recordOpenFiles();
    notify();
    co_return;
}

CommandFilePtr CommandFileStore::readFile(const QString& path) {
    const QString name = CommandFile::nameFromPath(path);
    try {
        return std::make_shared<CommandFile>(CommandFile::readFrom(path, name));
    } catch (const std::exception& e) {
        reportOpenFailure(path, QString::fromUtf8(e.what()));
        return nullptr;
    }
}

void CommandFileStore::reportOpenFailure(const QString& path, const QString& reason) {
    m_logger.error(QStringLiteral("Could not open command file %1: %2").arg(path, reason));
    m_notices.showError(
        QStringLiteral("Could not open %1: %2").arg(QFileInfo(path).fileName(), reason));
}

void CommandFileStore::startLoading(const CommandFilePtr& file) {
    auto read = std::make_shared<std::optional<CommandFile>>();
    m_worker.run(
        [read, path = file->path, name = file->name] {
            read->emplace(CommandFile::readFrom(path, name));
        },
        [this, self = QPointer<CommandFileStore>(this), file, read](const FileResult& result) {
            if (!self)
                return;
            const auto it = std::find(m_files.begin(), m_files.end(), file);
            const bool open = it != m_files.end();
            if (!result.ok || !read->has_value()) {
                file->loading = false;
                reportOpenFailure(file->path, result.error);
                if (open) {
                    // As if it had never been opened; the selection
                    // moves only when it was on this file.
                    const int index = int(it - m_files.begin());
                    m_files.erase(it);
                    if (m_selectedFile == file)
                        selectFileObject(m_files.empty() ? nullptr
                                                         : m_files[size_t(std::max(index - 1, 0))]);
                    recordOpenFiles();
                    notify();
                }
                Q_EMIT loadingFinished(file, false);
                return;
            }
            CommandFile fresh = std::move(**read);
            // Views showing the placeholder rebuild.
            fresh.revision = file->revision + 1;
            *file = std::move(fresh);
            if (open) {
                watch(file);
                notify();
            }
            Q_EMIT loadingFinished(file, true);
        });
}

QString CommandFileStore::resolvePath(const QString& path) const {
    // Relative to the program's folder, never to wherever it was started from.
    if (path.isEmpty() || QFileInfo(path).isAbsolute())
        return path;
    return QDir::cleanPath(QDir(getApplicationDirectory(m_platform)).absoluteFilePath(path));
}

namespace {
// The same file on disk whichever way it is named.
QString sameFileKey(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}
} // namespace

CommandFilePtr CommandFileStore::findOpen(const QString& path) const {
    const QString key = sameFileKey(resolvePath(path));
    for (const CommandFilePtr& file : m_files) {
        const QString& own = file->canonicalPath.isEmpty() ? file->path : file->canonicalPath;
        if (own == key || (file->canonicalPath.isEmpty() && sameFileKey(file->path) == key))
            return file;
    }
    return nullptr;
}

CommandFilePtr CommandFileStore::openPath(const QString& given) {
    const QString path = resolvePath(given);
    if (!QFileInfo(path).isFile())
        return nullptr;
    // Two tabs on one file would overwrite each other's edits.
    if (CommandFilePtr open = findOpen(path))
        return open;
    const QFileInfo info(path);
    if (info.size() > backgroundReadBytes) {
        // Read and decoded on the worker; the tab is there meanwhile.
        auto file = std::make_shared<CommandFile>(CommandFile::nameFromPath(path), path);
        file->format = CommandFile::formatFor(path);
        file->canonicalPath = info.canonicalFilePath();
        file->loading = true;
        m_files.push_back(file);
        notify();
        startLoading(file);
        return file;
    }
    CommandFilePtr file = readFile(path);
    if (file) {
        m_files.push_back(file);
        watch(file);
        notify();
    }
    return file;
}

QCoro::Task<> CommandFileStore::loadFile(std::optional<QString> path, bool isProgramLoadUp) {
    if (!path) {
        const QStringList picked =
            co_await m_platform.pickFiles(openTitle(), commandFileFilters(), commandsFolder());
        // A file that fails is skipped; the last one that could be read is selected.
        CommandFilePtr last;
        for (const QString& p : picked) {
            if (CommandFilePtr file = openPath(p))
                last = file;
        }
        if (last)
            selectFileObject(last);
    } else if (CommandFilePtr file = openPath(*path)) {
        if (!isProgramLoadUp)
            selectFileObject(file);
    }
    if (!isProgramLoadUp)
        recordOpenFiles();
    notify();
}

QCoro::Task<bool> CommandFileStore::saveFile(CommandFilePtr file, bool openFilePicker,
                                             std::optional<QString> path) {
    // Decided before the first wait: a file closed meanwhile still goes to its old path.
    if (!m_selectedFile || !file || file->loading)
        co_return false;
    QPointer<CommandFileStore> self(this);
    QString target = path.value_or(file->path);
    const QString folder = commandsFolder();
    if (!QDir().mkpath(folder))
        m_logger.error(QStringLiteral("Could not create folder %1").arg(folder));

    QString name = file->name;
    bool write = true;
    if (openFilePicker) {
        QString picked = co_await m_platform.pickSaveFile(saveTitle(), m_selectedFile->name,
                                                          commandFileFilters(), folder);
        if (picked.isEmpty()) {
            write = false;
        } else {
            // A name without any extension is a JSON command file; any other
            // extension than ".json" asks for plain text.
            if (!QFileInfo(picked).fileName().contains(QLatin1Char('.')))
                picked += QStringLiteral(".json");
            target = picked;
            name = CommandFile::nameFromPath(picked);
        }
    }

    bool written = false;
    if (write) {
        QString reason;
        QCoro::Task<bool> writing = writeTo(file, target, name, &reason);
        written = co_await std::move(writing);
        if (!self)
            co_return written;
        if (!written)
            m_notices.showError(QStringLiteral("Could not save %1: %2").arg(name, reason));
    }
    recordOpenFiles();
    notify();
    co_return written;
}

QCoro::Task<bool> CommandFileStore::writeTo(CommandFilePtr file, QString target, QString name,
                                            QString* error) {
    // The name decides the format: saving under another name may change it.
    const CommandFile::Format format = CommandFile::formatFor(target);
    // The content as it is now; later edits are another write. The lines
    // are shared, never changed in place, so the copy is cheap.
    auto snapshot = std::make_shared<const CommandFile>(*file);
    auto digest = std::make_shared<QByteArray>();
    QPointer<CommandFileStore> self(this);
    ++file->pendingWrites;
    // Named: g++ 12 destroys a temporary of a co_await expression twice.
    FileWorker::Job job = [snapshot, format, target, digest] {
        const QByteArray bytes = snapshot->toBytes(format);
        SettingsFile::writeBytes(target, bytes, false);
        *digest = CommandFile::digestOf(bytes);
    };
    QCoro::Task<FileResult> writing = m_worker.written(target, std::move(job));
    const FileResult result = co_await std::move(writing);
    --file->pendingWrites;
    if (!self)
        co_return result.ok;
    if (!result.ok) {
        m_logger.error(
            QStringLiteral("Could not save command file %1: %2").arg(target, result.error));
        if (error)
            *error = result.error;
        co_return false;
    }
    // A later write of the same path took this one's place and says where
    // the file stands.
    if (result.superseded)
        co_return true;
    // Only a file that really is at the new place takes its path and name.
    const bool moved = file->path != target;
    const QString oldPath = file->path;
    file->path = target;
    file->name = name;
    file->format = format;
    file->canonicalPath = QFileInfo(target).canonicalFilePath();
    file->diskDigest = *digest;
    watch(file);
    if (moved)
        unwatchIfUnused(oldPath);
    file->onDisk = true;
    file->storedScrollPosition = snapshot->scrollPosition;
    // Lines edited while it was written stay unsaved.
    if (file->cmdLines == snapshot->cmdLines)
        file->hasUnsavedChanges = false;
    co_return true;
}

QCoro::Task<bool> CommandFileStore::writeIfChanged(CommandFilePtr file, QString* error) {
    if (!file || !file->needsWrite())
        co_return true;
    const QString folder = commandsFolder();
    if (!QDir().mkpath(folder))
        m_logger.error(QStringLiteral("Could not create folder %1").arg(folder));
    QPointer<CommandFileStore> self(this);
    QCoro::Task<bool> writing = writeTo(file, file->path, file->name, error);
    const bool written = co_await std::move(writing);
    if (self)
        notify();
    co_return written;
}

void CommandFileStore::selectFile(int index) {
    if (index < 0 || index >= int(m_files.size()))
        return;
    selectFileObject(m_files[size_t(index)]);
}

void CommandFileStore::selectFileObject(CommandFilePtr file) {
    m_selectedFile = std::move(file);
    Q_EMIT selectedFileChanged(m_selectedFile ? std::optional<QString>(m_selectedFile->path)
                                              : std::nullopt);
    notify();
}

void CommandFileStore::closeFile(const CommandFilePtr& file) {
    const auto it = std::find(m_files.begin(), m_files.end(), file);
    if (it == m_files.end())
        return;
    const int i = int(it - m_files.begin());
    const QString path = file->path;
    m_files.erase(it);
    unwatchIfUnused(path);
    if (m_files.empty())
        selectFileObject(nullptr);
    else
        selectFileObject(m_files[size_t(std::max(i - 1, 0))]);
    recordOpenFiles();
    notify();
}

void CommandFileStore::changeFileCmdLines(const CommandFilePtr& file, CmdLines lines) {
    // A loading file shows no lines to edit; what is on disk comes first.
    if (!file || file->loading)
        return;
    if (file->cmdLines && samePayloads(*file->cmdLines, lines))
        return;
    file->cmdLines = std::make_shared<const CmdLines>(std::move(lines));
    file->hasUnsavedChanges = true;
    if (m_autoSave)
        m_autoSaveTimer.start();
    notify();
}

void CommandFileStore::setAutoSave(bool on) {
    m_autoSave = on;
}

void CommandFileStore::saveUnsavedFiles() {
    // Copy: a save may change the list while others are still running.
    const std::vector<CommandFilePtr> files = m_files;
    for (const CommandFilePtr& file : files)
        if (file->hasUnsavedChanges)
            saveFile(file);
}

void CommandFileStore::onAutoSave() {
    saveUnsavedFiles();
}

void CommandFileStore::watch(const CommandFilePtr& file) {
    // A save replaces the file, so the watch is set again after each one.
    if (file->onDisk && !m_watcher.files().contains(file->path))
        m_watcher.addPath(file->path);
}

void CommandFileStore::unwatchIfUnused(const QString& path) {
    if (std::none_of(m_files.begin(), m_files.end(),
                     [&](const CommandFilePtr& f) { return f->path == path; }))
        m_watcher.removePath(path);
}

void CommandFileStore::onDiskChanged(const QString& path) {
    if (!m_changedPaths.contains(path))
        m_changedPaths << path;
    m_diskCheck.start();
}

void CommandFileStore::checkDisk() {
    const QStringList paths = std::exchange(m_changedPaths, {});
    for (const QString& path : paths) {
        // Copy: a reload notifies, and listeners may close files.
        const std::vector<CommandFilePtr> files = m_files;
        for (const CommandFilePtr& file : files) {
            if (file->path != path || !file->onDisk || file->loading)
                continue;
            // Maybe one of its own writes, whose digest is not known yet:
            // looked at again once they are done.
            if (file->pendingWrites > 0) {
                onDiskChanged(path);
                continue;
            }
            // Replaced by a rename, the old watch is gone; a removed file
            // keeps its tab and is written again on the next save.
            watch(file);
            if (!QFileInfo(path).isFile())
                continue;
            lookAtDisk(file);
        }
    }
}

void CommandFileStore::lookAtDisk(const CommandFilePtr& file) {
    struct Seen {
        QByteArray bytes;
        QByteArray digest;
        QString readError;
    };
    auto seen = std::make_shared<Seen>();
    const QString path = file->path;
    // Read and digested on the worker: the file may be large, the disk slow.
    m_worker.run(
        [seen, path] {
            try {
                seen->bytes = SettingsFile::readRegularFile(path, CommandFile::maxFileBytes);
            } catch (const std::exception& e) {
                seen->readError = QString::fromUtf8(e.what());
                return;
            }
            seen->digest = CommandFile::digestOf(seen->bytes);
        },
        [this, self = QPointer<CommandFileStore>(this), file, path, seen](const FileResult&) {
            if (!self || file->path != path || file->loading ||
                std::find(m_files.begin(), m_files.end(), file) == m_files.end())
                return;
            if (file->pendingWrites > 0) {
                onDiskChanged(path);
                return;
            }
            if (!seen->readError.isEmpty()) {
                m_logger.error(QStringLiteral("Could not read changed command file %1: %2")
                                   .arg(path, seen->readError));
                return;
            }
            // Our own write, or a touch that changed nothing.
            if (seen->digest == file->diskDigest || seen->digest == file->askedDigest)
                return;
            if (file->hasUnsavedChanges) {
                file->askedDigest = seen->digest;
                Q_EMIT changedOnDisk(file);
                return;
            }
            try {
                replaceContent(file, seen->bytes);
            } catch (const std::exception& e) {
                // What the tab shows stays; the next change is looked at again.
                const QString reason = QString::fromUtf8(e.what());
                m_logger.error(
                    QStringLiteral("Could not reload command file %1: %2").arg(path, reason));
                m_notices.showError(QStringLiteral("Could not reload %1: %2")
                                        .arg(QFileInfo(path).fileName(), reason));
                file->askedDigest = seen->digest;
            }
        });
}

void CommandFileStore::replaceContent(const CommandFilePtr& file, const QByteArray& bytes) {
    CommandFile fresh = CommandFile::decode(bytes, file->name, file->path);
    fresh.canonicalPath = QFileInfo(file->path).canonicalFilePath();
    fresh.revision = file->revision + 1;
    // Where the user stood stays, as far as the new text reaches.
    fresh.scrollPosition = file->scrollPosition;
    *file = std::move(fresh);
    m_logger.info(
        QStringLiteral("Reloaded command file %1 after it changed on disk").arg(file->path));
    notify();
}

bool CommandFileStore::reloadFile(const CommandFilePtr& file) {
    if (!file || file->loading)
        return false;
    try {
        replaceContent(file, SettingsFile::readRegularFile(file->path, CommandFile::maxFileBytes));
        watch(file);
        return true;
    } catch (const std::exception& e) {
        const QString reason = QString::fromUtf8(e.what());
        m_logger.error(
            QStringLiteral("Could not reload command file %1: %2").arg(file->path, reason));
        m_notices.showError(QStringLiteral("Could not reload %1: %2")
                                .arg(QFileInfo(file->path).fileName(), reason));
        return false;
    }
}
