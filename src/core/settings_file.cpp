/*
 * Reads and writes JSON settings files. A read opens only a regular file within a size cap,
 * refuses nesting past a depth limit before parsing and demands a top-level object. A write goes
 * through Writer: on Unix it fills a hidden temporary beside the target, syncs it, renames it over
 * the target and syncs the folder; elsewhere it uses QSaveFile. SettingsFileSlot ties one path to
 * the logger and the notices. A failed read marks the file damaged, and the next write first
 * renames that file aside, then writes in place or through the FileWorker and reports the outcome
 * in finish.
 */
#include "core/settings_file.h"

#include "core/file_worker.h"
#include "core/logger.h"
#include "core/notice_queue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QSaveFile>
#endif

namespace {

// Every error thrown through here carries the action, the path and the system's text for errno,
// e.g. "cannot read <path>: No such file or directory".
[[noreturn]] void fail(const char* what, const QString& path, int error) {
    throw std::runtime_error(std::string(what) + " " + path.toStdString() + ": " +
                             std::strerror(error));
}

// Counts whole mebibytes, rounded down: a cap of 1.5 MiB prints as "1 MiB".
std::string sizeText(qint64 bytes) {
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

#ifdef Q_OS_UNIX
// Closes the descriptor and removes the temporary file unless released.
struct TempFile {
    // fd is -1 when closed or never opened, and path is empty once the file has been renamed or
    // unlinked; either one stops the destructor from acting on it.
    int fd = -1;
    QByteArray path;
    ~TempFile() {
        if (fd >= 0)
            ::close(fd);
        if (!path.isEmpty())
            ::unlink(path.constData());
    }
};

// Tries up to 100 random names. With O_EXCL a name that already exists fails with EEXIST, which
// only moves on to the next attempt; any other error throws at once. On success both the
// descriptor and the path go into `temp`, so they are cleaned up if the write is given up.
int openTemp(const QString& target, TempFile& temp) {
    const QFileInfo info(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Hidden, beside the target so the rename stays on one file system.
        const QString name = info.absolutePath() + QLatin1String("/.") + info.fileName() +
                             QStringLiteral(".tmp-%1").arg(QRandomGenerator::global()->generate(),
                                                           8, 16, QChar('0'));
        // The suffix is a random 32-bit value written as eight hex digits, zero-padded.
        const QByteArray encoded = QFile::encodeName(name);
        // 0666 so the umask decides, as for any new file.
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temp.fd = fd;
            temp.path = encoded;
            return fd;
        }
        if (errno != EEXIST)
            fail("cannot create a temporary file for", target, errno);
    }
    // Reached only when every one of the 100 names was already taken.
    fail("cannot create a temporary file for", target, EEXIST);
}
#endif

} // namespace

// On Unix the type and size checks use fstat on the descriptor that is then read, not a second
// lookup of the path. Both branches throw when the file is not regular or when it holds more than
// maxBytes.
QByteArray SettingsFile::readRegularFile(const QString& path, qint64 maxBytes) {
#ifdef Q_OS_UNIX
    const QByteArray encoded = QFile::encodeName(path);
    // Non-blocking so that opening a FIFO never waits for a writer.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        fail("cannot read", path, errno);
    // Closes the descriptor on every exit from here on, whether by return or by throw.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        fail("cannot read", path, errno);
    // A directory, device or FIFO is refused before any byte is read.
    if (!S_ISREG(st.st_mode))
        throw std::runtime_error(path.toStdString() + " is not a regular file");
    if (st.st_size > maxBytes)
        throw std::runtime_error(path.toStdString() + " is larger than " + sizeText(maxBytes));
    // Switches back to blocking reads now that the file is known to be regular; if F_GETFL fails,
    // the flags are left as they are.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    QByteArray bytes;
    bytes.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        // Reads until end of file and retries on EINTR; a short read appends only what arrived.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot read", path, errno);
        }
        if (n == 0)
            break;
        bytes.append(buffer, qsizetype(n));
        // The file may grow while it is read.
        if (bytes.size() > maxBytes)
            throw std::runtime_error(path.toStdString() + " is larger than " + sizeText(maxBytes));
    }
    return bytes;
#else
    const QFileInfo info(path);
    // A missing path passes this check and fails at open below.
    if (info.exists() && !info.isFile())
        throw std::runtime_error(path.toStdString() + " is not a regular file");
    if (info.size() > maxBytes)
        throw std::runtime_error(path.toStdString() + " is larger than " + sizeText(maxBytes));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    // Asks for one byte more than the cap: a file of exactly maxBytes comes back whole, while a
    // larger one returns maxBytes + 1 bytes and is refused below.
    const QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    if (bytes.size() > maxBytes)
        throw std::runtime_error(path.toStdString() + " is larger than " + sizeText(maxBytes));
    return bytes;
#endif
}

// Counts opening and closing brackets outside string literals and skips the character after a
// backslash inside a string. It throws as soon as depth passes `limit`: with limit 2, "[[1]]"
// passes and "[[[1]]]" throws at the third '['. A string such as "{{" never counts.
void SettingsFile::checkDepth(QByteArrayView text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                throw std::runtime_error("nested deeper than " + std::to_string(limit) + " levels");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

// Runs the depth check first, so too deep a text is refused with its own message before the parser
// is called.
nlohmann::ordered_json SettingsFile::parseJson(QByteArrayView text) {
    checkDepth(text);
    return nlohmann::ordered_json::parse(text.data(), text.data() + text.size());
}

// Returns nullopt when the path is missing. When the file is present but unreadable, too large,
// too deep, not JSON or not an object, it throws with the path in the message.
std::optional<nlohmann::ordered_json> SettingsFile::readObject(const QString& path) {
    // A dangling link counts as missing, like a missing file.
    if (!QFileInfo::exists(path))
        return std::nullopt;
    const QByteArray bytes = readRegularFile(path, maxSettingsBytes);
    nlohmann::ordered_json json;
    try {
        json = parseJson(bytes);
    } catch (const std::runtime_error& e) {
        // checkDepth's message reads as a continuation here, e.g. "<path> is nested deeper than N
        // levels".
        throw std::runtime_error(path.toStdString() + " is " + e.what());
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error("invalid JSON in " + path.toStdString() + ": " + e.what());
    }
    if (!json.is_object())
        throw std::runtime_error("top level of " + path.toStdString() + " is not an object");
    return json;
}

void SettingsFile::writeObject(const QString& path, const nlohmann::ordered_json& object,
                               bool createFolders) {
    // dump() without an indent gives compact one-line JSON.
    const std::string text = object.dump();
    writeBytes(path, QByteArray::fromStdString(text), createFolders);
}

void SettingsFile::writeBytes(const QString& path, const QByteArray& bytes, bool createFolders) {
    // If write or commit throws, the Writer's destructor removes the temporary and leaves the
    // target as it was.
    Writer writer(path, createFolders);
    writer.write(bytes.constData(), bytes.size());
    writer.commit();
}

#ifdef Q_OS_UNIX
// `old` holds the target's stat from construction and is used only when `replacing`, to carry the
// target's mode over to the new file.
struct SettingsFile::Writer::State {
    QString target;
    QByteArray encodedTarget;
    struct stat old {};
    bool replacing = false;
    TempFile temp;
};

SettingsFile::Writer::Writer(const QString& path, bool createFolders)
    : m_state(std::make_unique<State>()) {
    if (createFolders) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder))
            throw std::runtime_error("cannot create folder " + folder.toStdString());
    }
    State& s = *m_state;
    s.target = QFileInfo(path).absoluteFilePath();
    const QFileInfo info(s.target);
    // A link to a regular file stays a link: its target is replaced.
    if (info.isSymLink() && info.isFile())
        s.target = info.canonicalFilePath();
    // A dangling link, or a link to something that is not a regular file, keeps its own path here,
    // so the rename replaces the link itself.
    s.encodedTarget = QFile::encodeName(s.target);
    // `replacing` is false for a missing target or one that is not a regular file; the new file
    // then keeps the mode it got in openTemp.
    s.replacing = ::stat(s.encodedTarget.constData(), &s.old) == 0 && S_ISREG(s.old.st_mode);
    // A read-only file is the user's decision; the rename would ignore it.
    if (s.replacing && ::access(s.encodedTarget.constData(), W_OK) != 0)
        fail("cannot write", s.target, errno);
    // Created last, after every check that can throw, so a refused write leaves no temporary
    // behind.
    openTemp(s.target, s.temp);
}

SettingsFile::Writer::~Writer() = default; // TempFile closes and removes

// Loops because write may take fewer bytes than asked; EINTR retries, and a write of zero bytes
// with data left is reported as a full disk.
void SettingsFile::Writer::write(const char* data, qsizetype size) {
    State& s = *m_state;
    // After commit or abandon the descriptor is -1, and any further write throws.
    if (s.temp.fd < 0)
        throw std::runtime_error("cannot write " + s.target.toStdString() + ": already closed");
    while (size > 0) {
        const ssize_t n = ::write(s.temp.fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write", s.target, errno);
        }
        if (n == 0)
            fail("cannot write", s.target, ENOSPC);
        data += n;
        size -= n;
    }
}

// The order is mode, then fsync, then close, then rename, then folder sync, so the target is only
// ever replaced by a file whose data has already been synced.
void SettingsFile::Writer::commit() {
    State& s = *m_state;
    if (s.temp.fd < 0)
        throw std::runtime_error("cannot write " + s.target.toStdString() + ": already closed");
    const int fd = s.temp.fd;
    // Copies the old file's permission bits, including setuid, setgid and sticky, so the
    // replacement keeps the same access rights.
    if (s.replacing && ::fchmod(fd, s.old.st_mode & 07777) != 0)
        fail("cannot write", s.target, errno);
    // On file systems that allocate late, a full disk shows up here.
    if (::fsync(fd) != 0)
        fail("cannot write", s.target, errno);
    const int closed = ::close(fd);
    // Marked closed before the result is checked, so the TempFile destructor never closes the
    // descriptor a second time.
    s.temp.fd = -1;
    if (closed != 0)
        fail("cannot write", s.target, errno);
    if (::rename(s.temp.path.constData(), s.encodedTarget.constData()) != 0)
        fail("cannot replace", s.target, errno);
    // The temporary is now the target; clearing its path stops the destructor from unlinking it.
    s.temp.path.clear();

    // Without this the rename itself may not survive a power cut.
    const QByteArray folder = QFile::encodeName(QFileInfo(s.target).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        fail("cannot sync the folder of", s.target, errno);
    const int synced = ::fsync(dir);
    // errno is saved before close, which may change it.
    const int syncError = errno;
    ::close(dir);
    // Some file systems cannot sync a folder at all; that is not a failure.
    if (synced != 0 && syncError != EINVAL && syncError != ENOTSUP)
        fail("cannot sync the folder of", s.target, syncError);
}

// Closes and removes the temporary and marks both as gone, so a later write or commit throws
// "already closed" and the destructor does nothing. Being noexcept, it reports no failure.
void SettingsFile::Writer::abandon() noexcept {
    State& s = *m_state;
    if (s.temp.fd >= 0)
        ::close(s.temp.fd);
    s.temp.fd = -1;
    if (!s.temp.path.isEmpty())
        ::unlink(s.temp.path.constData());
    s.temp.path.clear();
}

// Empty after commit or abandon, since the path is cleared then.
QString SettingsFile::Writer::temporaryPath() const {
    return QFile::decodeName(m_state->temp.path);
}
#else
struct SettingsFile::Writer::State {
    QString path;
    std::unique_ptr<QSaveFile> file;
};

// QSaveFile writes to a temporary of its own and replaces `path` only on commit.
SettingsFile::Writer::Writer(const QString& path, bool createFolders)
    : m_state(std::make_unique<State>()) {
    if (createFolders) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder))
            throw std::runtime_error("cannot create folder " + folder.toStdString());
    }
    m_state->path = path;
    m_state->file = std::make_unique<QSaveFile>(path);
    if (!m_state->file->open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 m_state->file->errorString().toStdString());
}

// An uncommitted QSaveFile is cancelled, so the target stays as it was.
SettingsFile::Writer::~Writer() {
    abandon();
}

void SettingsFile::Writer::write(const char* data, qsizetype size) {
    QSaveFile* file = m_state->file.get();
    // The file is null after commit or abandon, so any later write throws; a short write throws as
    // well.
    if (!file || file->write(data, size) != size)
        throw std::runtime_error("cannot write " + m_state->path.toStdString());
}

void SettingsFile::Writer::commit() {
    QSaveFile* file = m_state->file.get();
    if (!file || !file->flush() || !file->commit())
        throw std::runtime_error("cannot write " + m_state->path.toStdString());
    // Once the file is released, further writes and commits throw.
    m_state->file.reset();
}

void SettingsFile::Writer::abandon() noexcept {
    if (m_state->file)
        m_state->file->cancelWriting();
    m_state->file.reset();
}

// QSaveFile does not expose the name of its temporary, so this is always empty.
QString SettingsFile::Writer::temporaryPath() const {
    return {};
}
#endif

// Renames the file aside to "<path>.damaged-yyyyMMdd-HHmmss". When that name is taken, base-2 is
// tried, then base-3 and so on, and the name actually used is returned.
QString SettingsFile::keepDamaged(const QString& path, const QDateTime& now) {
    const QString base =
        path + QLatin1String(".damaged-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString kept = base;
    // A dangling link counts as taken, because exists() alone reports it as missing.
    for (int n = 2; QFileInfo(kept).exists() || QFileInfo(kept).isSymLink(); ++n)
        kept = base + QStringLiteral("-%1").arg(n);
#ifdef Q_OS_UNIX
    // rename() moves a link or a FIFO itself, never what it points to.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) != 0)
        fail("cannot keep the damaged file", path, errno);
#else
    if (!QFile::rename(path, kept))
        throw std::runtime_error("cannot keep the damaged file " + path.toStdString());
#endif
    return kept;
}

namespace {
// The text is the same at either level; only the log level follows `asInfo`.
void logReadFailure(Logger& log, bool asInfo, const QString& path, const QString& what) {
    const QString message = QStringLiteral("Could not read %1, using defaults: %2").arg(path, what);
    if (asInfo)
        log.info(message);
    else
        log.error(message);
}
} // namespace

// `worker` may be null; write and writeAndWait then run the job at once on the calling thread.
SettingsFileSlot::SettingsFileSlot(QString path, Logger& logger, NoticeQueue& notices,
                                   FileWorker* worker)
    : m_path(std::move(path)), m_logger(logger), m_notices(notices), m_worker(worker) {
}

std::optional<nlohmann::ordered_json> SettingsFileSlot::read(bool logAsInfo) {
    // Cleared first so the flag describes only this read: it is set again when the read throws and
    // stays false for a good or a missing file.
    m_damaged->store(false);
    try {
        return SettingsFile::readObject(m_path);
    } catch (const std::exception& e) {
        markDamaged(QString::fromUtf8(e.what()), logAsInfo);
    }
    return std::nullopt;
}

void SettingsFileSlot::markDamaged(const QString& reason, bool logAsInfo) {
    logReadFailure(m_logger, logAsInfo, m_path, reason);
    m_damaged->store(true);
}

// Builds the closure that runs on the worker or in place. It copies the path and shares the
// damaged flag and `kept`, so it never touches the slot itself.
std::function<void()> SettingsFileSlot::writeJob(nlohmann::ordered_json object,
                                                 std::shared_ptr<QString> kept) const {
    return [path = m_path, damaged = m_damaged, object = std::move(object),
            kept = std::move(kept)] {
        // Still there and still not ours: keep it for the user to recover from.
        if (damaged->exchange(false) && (QFileInfo::exists(path) || QFileInfo(path).isSymLink())) {
            // exchange(false) takes the flag, so only one write renames the file aside. If keeping
            // fails, the flag is set again so the next write retries, and this write is not
            // attempted.
            try {
                *kept = SettingsFile::keepDamaged(path, QDateTime::currentDateTime());
            } catch (...) {
                damaged->store(true);
                throw;
            }
        }
        SettingsFile::writeObject(path, object, true);
    };
}

// Runs on the UI thread with a write's outcome. A kept copy is logged in either case, and on
// success it is also shown as an info notice while the failing state is cleared. A failure is
// stored for lastError and, when `report` is set, logged every time; it becomes a notice only on
// the first failure of a run, since m_failing stays set until a success.
bool SettingsFileSlot::finish(bool ok, const QString& error, const QString& kept,
                              bool notifyFailure, bool report) {
    const QString fileName = QFileInfo(m_path).fileName();
    if (!kept.isEmpty())
        m_logger.info(QStringLiteral("%1 could not be read; kept it as %2").arg(m_path, kept));
    if (ok) {
        m_failing = false;
        m_lastError.clear();
        if (!kept.isEmpty())
            m_notices.showInfo(
                QStringLiteral("%1 could not be read and was replaced with defaults; the old "
                               "file was kept as %2")
                    .arg(fileName, QFileInfo(kept).fileName()));
        return true;
    }
    m_lastError = error;
    if (report) {
        m_logger.error(QStringLiteral("Could not write %1: %2").arg(m_path, m_lastError));
        if (notifyFailure && !m_failing)
            m_notices.showError(QStringLiteral("Could not save %1: %2").arg(fileName, m_lastError));
        m_failing = true;
    }
    return false;
}

// Without a worker it returns the real outcome. With one it queues the job and returns true at
// once, and the outcome reaches finish later.
bool SettingsFileSlot::write(const nlohmann::ordered_json& object, bool notifyFailure) {
    auto kept = std::make_shared<QString>();
    auto job = writeJob(object, kept);
    if (!m_worker) {
        try {
            job();
        } catch (const std::exception& e) {
            return finish(false, QString::fromUtf8(e.what()), *kept, notifyFailure);
        }
        return finish(true, {}, *kept, notifyFailure);
    }
    m_worker->write(
        m_path, std::move(job),
        [this, alive = std::weak_ptr<int>(m_alive), kept, notifyFailure](const FileResult& result) {
            // A write replaced by a later one: that one reports.
            if (alive.lock() && !result.superseded)
                finish(result.ok, result.error, *kept, notifyFailure);
        });
    return true;
}

// Works like write but resumes only once the worker has finished, so the returned value is the
// real outcome even with a worker.
QCoro::Task<bool> SettingsFileSlot::writeAndWait(nlohmann::ordered_json object,
                                                 bool notifyFailure) {
    if (!m_worker)
        co_return write(object, notifyFailure);
    auto kept = std::make_shared<QString>();
    const std::weak_ptr<int> alive = m_alive;
    // Named: g++ 12 destroys a temporary of a co_await expression twice.
    QCoro::Task<FileResult> writing = m_worker->written(m_path, writeJob(std::move(object), kept));
    const FileResult result = co_await std::move(writing);
    // If the slot went away while waiting, the outcome is returned without touching any member.
    if (!alive.lock())
        co_return result.ok;
    // Replaced by a later write: its outcome is this one's too, and the later
    // write reports it; the caller still learns why from lastError().
    co_return finish(result.ok, result.error, result.superseded ? QString() : *kept, notifyFailure,
                     !result.superseded);
}
