/*
 * Mounts a size-limited tmpfs over a folder for the object's lifetime and can fill it to capacity.
 * Without root, or when mount fails, the constructor records the reason and leaves m_mounted
 * false, so the destructor unmounts only what it mounted; MNT_DETACH lets the unmount go through
 * even while files inside are still open.
 */
#include "support/small_tmpfs.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

SmallTmpfs::SmallTmpfs(const QString& folder, const QString& size) : m_folder(folder) {
    if (::geteuid() != 0) {
        m_reason = QStringLiteral("mounting a small tmpfs needs root");
        return;
    }
    const QByteArray options = "size=" + size.toLatin1();
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) !=
        0) {
        m_reason = QStringLiteral("cannot mount a tmpfs: %1")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_mounted = true;
}

SmallTmpfs::~SmallTmpfs() {
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

// If the filler cannot be created nothing happens. Each failed or zero-byte write halves the
// block, so after ENOSPC the size steps 2048, 1024, down to 1 and then 0, packing the last free
// bytes; EINTR retries at the same size.
void SmallTmpfs::fill() {
    const QByteArray path = QFile::encodeName(m_folder + QStringLiteral("/filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char block[4096];
    std::memset(block, 'f', sizeof block);
    size_t size = sizeof block;
    // Page by page, then byte by byte, until nothing more fits.
    while (size > 0) {
        const ssize_t n = ::write(fd, block, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            size /= 2;
    }
    ::close(fd);
}
