#include "state/command_file_store.h"

#include "core/app_directory.h"
#include "core/logger.h"
#include "core/notice_queue.h"
#include "core/platform.h"
#include "core/settings_file.h"

#include <QDir>
#include <QFileInfo>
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
QStringList jsonFilter() {
    return {QStringLiteral("json")};
}

} // namespace

CommandFileStore::CommandFileStore(Platform& platform, Logger& logger, NoticeQueue& notices)
    : m_platform(platform), m_logger(logger), m_notices(notices) {
    m_autoSaveTimer.setSingleShot(true);
    m_autoSaveTimer.setTimerType(Qt::PreciseTimer);
    m_autoSaveTimer.setInterval(autoSaveDelay);
    connect(&m_autoSaveTimer, &QTimer::timeout, this, &CommandFileStore::onAutoSave);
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
    Q_EMIT changed();
    co_return;
}

CommandFilePtr CommandFileStore::readFile(const QString& path) {
    const QString name = CommandFile::nameFromPath(path);
    try {
        return std::make_shared<CommandFile>(CommandFile::readFrom(path, name));
    } catch (const std::exception& e) {
        const QString reason = QString::fromUtf8(e.what());
        m_logger.error(QStringLiteral("Could not open command file %1: %2").arg(path, reason));
        m_notices.showError(
            QStringLiteral("Could not open %1: %2").arg(QFileInfo(path).fileName(), reason));
        return nullptr;
    }
}

QString CommandFileStore::resolvePath(const QString& path) const {
    // Relative to the program's folder, never to wherever it was started from.
    if (path.isEmpty() || QFileInfo(path).isAbsolute())
        return path;
    return QDir::cleanPath(QDir(getApplicationDirectory(m_platform)).absoluteFilePath(path));
}

QCoro::Task<> CommandFileStore::loadFile(std::optional<QString> path, bool isProgramLoadUp) {
    if (path)
        path = resolvePath(*path);
    if (!path) {
        const QStringList picked =
            co_await m_platform.pickFiles(openTitle(), jsonFilter(), commandsFolder());
        // A file that fails is skipped; the last one that could be read is selected.
        CommandFilePtr last;
        for (const QString& p : picked) {
            if (CommandFilePtr file = readFile(p)) {
                m_files.push_back(file);
                last = file;
            }
        }
        if (last)
            selectFileObject(last);
    } else if (QFileInfo(*path).isFile()) {
        if (CommandFilePtr file = readFile(*path)) {
            m_files.push_back(file);
            if (!isProgramLoadUp)
                selectFileObject(file);
        }
    }
    if (!isProgramLoadUp)
        recordOpenFiles();
    Q_EMIT changed();
}

QCoro::Task<bool> CommandFileStore::saveFile(CommandFilePtr file, bool openFilePicker,
                                             std::optional<QString> path) {
    // Decided before the first wait: a file closed meanwhile still goes to its old path.
    if (!m_selectedFile || !file)
        co_return false;
    QString target = path.value_or(file->path);
    const QString folder = commandsFolder();
    if (!QDir().mkpath(folder))
        m_logger.error(QStringLiteral("Could not create folder %1").arg(folder));

    QString name = file->name;
    bool write = true;
    if (openFilePicker) {
        QString picked = co_await m_platform.pickSaveFile(saveTitle(), m_selectedFile->name,
                                                          jsonFilter(), folder);
        if (picked.isEmpty()) {
            write = false;
        } else {
            if (!picked.endsWith(QLatin1String(".json")))
                picked += QStringLiteral(".json");
            target = picked;
            name = CommandFile::nameFromPath(picked);
        }
    }

    bool written = false;
    if (write) {
        QString reason;
        written = writeTo(file, target, name, &reason);
        if (!written)
            m_notices.showError(QStringLiteral("Could not save %1: %2").arg(name, reason));
    }
    recordOpenFiles();
    Q_EMIT changed();
    co_return written;
}

bool CommandFileStore::writeTo(const CommandFilePtr& file, const QString& target,
                               const QString& name, QString* error) {
    try {
        SettingsFile::writeBytes(target, file->toBytes(), false);
        // Only a file that really is at the new place takes its path and name.
        file->path = target;
        file->name = name;
        file->markWritten();
        return true;
    } catch (const std::exception& e) {
        const QString reason = QString::fromUtf8(e.what());
        m_logger.error(QStringLiteral("Could not save command file %1: %2").arg(target, reason));
        if (error)
            *error = reason;
        return false;
    }
}

bool CommandFileStore::writeIfChanged(const CommandFilePtr& file, QString* error) {
    if (!file || !file->needsWrite())
        return true;
    const QString folder = commandsFolder();
    if (!QDir().mkpath(folder))
        m_logger.error(QStringLiteral("Could not create folder %1").arg(folder));
    const bool written = writeTo(file, file->path, file->name, error);
    Q_EMIT changed();
    return written;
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
    Q_EMIT changed();
}

void CommandFileStore::closeFile(const CommandFilePtr& file) {
    const auto it = std::find(m_files.begin(), m_files.end(), file);
    if (it == m_files.end())
        return;
    const int i = int(it - m_files.begin());
    m_files.erase(it);
    if (m_files.empty())
        selectFileObject(nullptr);
    else
        selectFileObject(m_files[size_t(std::max(i - 1, 0))]);
    recordOpenFiles();
    Q_EMIT changed();
}

void CommandFileStore::changeFileCmdLines(const CommandFilePtr& file, CmdLines lines) {
    if (!file)
        return;
    if (file->cmdLines && samePayloads(*file->cmdLines, lines))
        return;
    file->cmdLines = std::make_shared<const CmdLines>(std::move(lines));
    file->hasUnsavedChanges = true;
    if (m_autoSave)
        m_autoSaveTimer.start();
    Q_EMIT changed();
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
