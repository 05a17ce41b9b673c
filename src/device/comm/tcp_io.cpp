/*
 * Runs one TCP connection on its own thread: a poll loop watches the socket and an eventfd, reads
 * into the RxStream while it has room, and sends what send() queued. Other threads reach it only
 * through the mutex-guarded queue and flags, followed by wake(), which bumps the eventfd so the
 * poll returns. Queued bytes move from m_out into m_sending, which only the I/O thread touches;
 * m_sendingLeft mirrors the unsent rest so send() can count it. finish() lets the loop drain its
 * queue until a deadline, then the thread calls `ended` and returns.
 */
#include "device/comm/tcp_io.h"

#include "device/comm/rx_stream.h"

#include <QDebug>
#include <cerrno>
// EWOULDBLOCK is EAGAIN on Linux.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef __linux__
#include <pthread.h>
#endif

TcpIo::TcpIo(int fd, RxStream& stream, std::function<void(const CommError&)> lost)
    : m_fd(fd), m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_stream(stream),
      m_lost(std::move(lost)), m_thread([this] { run(); }) {
}

TcpIo::~TcpIo() {
    // Set before the wake so the next pass leaves even with bytes unsent; the descriptors close
    // only after the join, since the thread may still be polling them.
    m_stop.store(true);
    wake();
    m_thread.join();
    ::close(m_fd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void TcpIo::wake() {
    if (m_wakeFd < 0)
        return;
    const quint64 one = 1;
    // A failed write means the counter is already at its limit, so the poll wakes anyway.
    [[maybe_unused]] const ssize_t sent = ::write(m_wakeFd, &one, sizeof one);
}

bool TcpIo::send(const QByteArray& bytes, qint64 limit, bool* lost) {
    {
        const std::lock_guard lock(m_mutex);
        *lost = m_failed || m_writeFailed;
        if (*lost || m_stopping)
            return false;
        // Pending includes the rest of the block in flight: with a 4 MiB limit and 3 MiB pending a
        // 2 MiB block is refused, while with none pending a 5 MiB block is taken whole.
        const qint64 pending = m_out.size() + m_sendingLeft;
        if (pending > 0 && pending + bytes.size() > limit)
            return false;
        // Copied, not shared: the I/O thread alone lets go of what it sends.
        m_out.append(bytes.constData(), bytes.size());
    }
    wake();
    return true;
}

void TcpIo::finish(int ms, std::function<void()> ended) {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_stopDeadlineUs = RxStream::nowUs() + qint64(ms) * 1000;
        m_ended = std::move(ended);
    }
    wake();
}

void TcpIo::fail(const QString& reason) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_failed)
            return;
        m_failed = true;
        m_failedSeen.store(true, std::memory_order_release);
        m_out.clear();
        m_sendingLeft = 0;
    }
    // Cleared outside the lock: only the I/O thread, which alone calls fail(), touches these.
    m_sending.clear();
    m_sent = 0;
    m_lost(CommError::other(reason));
}

// I/O thread.
void TcpIo::run() {
#ifdef __linux__
    pthread_setname_np(pthread_self(), "link-io");
#endif
    const std::function<void()> roomWake = [this] {
        wake();
    };
    for (;;) {
        bool failed = false;
        bool stopping = false;
        bool wantOut = false;
        qint64 deadline = 0;
        {
            const std::lock_guard lock(m_mutex);
            // A new block is taken only once the last is fully sent, so blocks leave in order and
            // a partial send resumes at m_sent.
            if (m_sending.isEmpty() && !m_out.isEmpty()) {
                m_sending.swap(m_out);
                m_sent = 0;
                m_sendingLeft = m_sending.size();
            }
            failed = m_failed;
            stopping = m_stopping;
            deadline = m_stopDeadlineUs;
            wantOut = !m_sending.isEmpty();
        }
        if (m_stop.load())
            break;
        const qint64 now = RxStream::nowUs();
        if (stopping && (!wantOut || failed || now >= deadline))
            break;
        const bool reading = !failed && !stopping && m_stream.canRead(roomWake);
        // A socket neither read nor written is left out: its hang-up would
        // wake the poll at once, again and again, while the stream is full.
        const bool watch = !failed && (reading || wantOut);
        // poll skips an entry with a negative descriptor, so the wake descriptor stays watched
        // alone.
        pollfd fds[2] = {
            {watch ? m_fd : -1, short((reading ? POLLIN : 0) | (wantOut ? POLLOUT : 0)), 0},
            {m_wakeFd, POLLIN, 0}};
        int timeout = m_stream.msUntilTimeout(now);
        if (stopping) {
            // Rounded up by a millisecond so the loop does not wake just short of the deadline:
            // 2500 µs left gives 3 ms. A negative stream timeout means none, so the deadline alone
            // applies.
            const int left = int((deadline - now) / 1000 + 1);
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
            // The next pass sees m_failed, leaves the socket out and waits only for a wake.
            fail(qt_error_string(errno));
            continue;
        }
        if (fds[1].revents & POLLIN) {
            quint64 count = 0;
            // Reading resets the counter, so any number of wakes since the last pass count as one.
            [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
        }
        m_stream.poll(RxStream::nowUs());
        if (failed)
            continue;
        if (fds[0].revents & POLLOUT)
            sendSome();
        // POLLHUP and POLLERR go to readSome too, where recv returns 0 or the error and reaches
        // fail().
        if (reading && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            readSome();
    }
    m_stream.poll(RxStream::nowUs());
    std::function<void()> ended;
    {
        const std::lock_guard lock(m_mutex);
        ended = std::move(m_ended);
    }
    // Set before `ended` runs, so `ended` already sees hasEnded() true.
    m_hasEnded.store(true, std::memory_order_release);
    if (ended)
        ended();
}

// I/O thread: reads until the socket has nothing more or the stream no room.
void TcpIo::readSome() {
    const std::function<void()> roomWake = [this] {
        wake();
    };
    // At most 16 reads a pass, so sends, wakes and the stream's timeouts get a turn on a stream
    // that never runs dry.
    for (int i = 0; i < 16; ++i) {
        if (i > 0 && !m_stream.canRead(roomWake))
            return;
        qsizetype capacity = 0;
        char* at = m_stream.readSpace(&capacity);
        const ssize_t n = ::recv(m_fd, at, size_t(capacity), 0);
        if (n > 0) {
            m_stream.commit(n, RxStream::nowUs());
            continue;
        }
        if (n == 0) {
            fail(QStringLiteral("connection closed by the device"));
            return;
        }
        if (errno == EINTR)
            continue;
        // EAGAIN means the socket is drained; the next POLLIN resumes reading.
        if (errno != EAGAIN)
            fail(qt_error_string(errno));
        return;
    }
}

// I/O thread.
void TcpIo::sendSome() {
    while (m_sent < m_sending.size()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE here instead of a SIGPIPE that would end the
        // process.
        const ssize_t n = ::send(m_fd, m_sending.constData() + m_sent,
                                 size_t(m_sending.size() - m_sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN) {
                // The bytes the device sent before it went are still read;
                // the read side tells that the connection ended.
                qWarning().noquote() << "Cannot write to TCP socket:" << qt_error_string(errno);
                const std::lock_guard lock(m_mutex);
                m_writeFailed = true;
                m_out.clear();
                m_sendingLeft = 0;
                m_sending.clear();
                m_sent = 0;
            }
            // On EAGAIN m_sent stays, and the next POLLOUT continues from there.
            return;
        }
        m_sent += n;
        const std::lock_guard lock(m_mutex);
        // Updated after every partial send so send() counts only bytes still unsent.
        m_sendingLeft = m_sending.size() - m_sent;
    }
    m_sending.clear();
    m_sent = 0;
}
