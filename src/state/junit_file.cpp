/*
 * Picks how to write the report by what `path` is on disk right now. "-", or any path that
 * resolves to the same file as `out`, goes through the stdio stream after flushing it. A directory
 * is refused. A regular file, or a path where nothing exists (not even a dangling link), goes
 * through SettingsFile::Writer and is committed whole. Anything else, such as a pipe, a device, a
 * socket or a dangling link, is opened without truncation and written in place. Every failure ends
 * in `fail`.
 */
#include "state/junit_file.h"

#include "core/settings_file.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const QString& path, int error) {
    throw std::runtime_error("cannot write " + path.toStdString() + ": " + std::strerror(error));
}

// Two names are the same file only when device and inode match; a negative descriptor, such as
// fileno of a bad stream, never matches.
bool sameFile(const struct stat& a, int fd) {
    struct stat b {};
    return fd >= 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void writeStream(const RunReport& report, std::FILE* out, const QString& path) {
    // Flushing first puts the report after anything still buffered in `out`, not before it.
    std::fflush(out);
    report.writeJUnit([&](const char* data, qsizetype size) {
        if (std::fwrite(data, 1, size_t(size), out) != size_t(size))
            fail(path, errno ? errno : EIO);
    });
    if (std::fflush(out) != 0)
        fail(path, errno);
}

void writeInPlace(const RunReport& report, const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    // No truncation and no replacing: a pipe or a device takes what comes.
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        fail(path, errno);
    try {
        report.writeJUnit([&](const char* data, qsizetype size) {
            // write may take only part of the buffer, so the loop advances until the whole chunk
            // is out, retrying when a signal interrupts it.
            while (size > 0) {
                const ssize_t n = ::write(fd, data, size_t(size));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    fail(path, n < 0 ? errno : EIO);
                data += n;
                size -= n;
            }
        });
    } catch (...) {
        ::close(fd);
        throw;
    }
    // The close result is checked because a failed close can mean the written data did not arrive.
    if (::close(fd) != 0)
        fail(path, errno);
}

} // namespace

void writeJUnitFile(const RunReport& report, const QString& path, std::FILE* out) {
    if (path == QLatin1String("-")) {
        writeStream(report, out, QStringLiteral("standard output"));
        return;
    }
    const QByteArray encoded = QFile::encodeName(path);
    struct stat target {};
    // stat follows links, so `target` describes the file a link points to.
    const bool exists = ::stat(encoded.constData(), &target) == 0;
    // "/dev/stdout", or the file it was sent to: appended to what the run
    // printed, not written over it from the start.
    if (exists && out && sameFile(target, ::fileno(out))) {
        writeStream(report, out, path);
        return;
    }
    struct stat link {};
    // lstat does not follow links; it is needed to tell a dangling link from nothing at all.
    const bool isLink = ::lstat(encoded.constData(), &link) == 0 && S_ISLNK(link.st_mode);
    if (exists && S_ISDIR(target.st_mode))
        fail(path, EISDIR);
    if ((!exists && !isLink) || (exists && S_ISREG(target.st_mode))) {
        // Whole or not at all; a link to a file stays a link.
        SettingsFile::Writer writer(path, false);
        report.writeJUnit([&](const char* data, qsizetype size) { writer.write(data, size); });
        writer.commit();
        return;
    }
    writeInPlace(report, path);
}
