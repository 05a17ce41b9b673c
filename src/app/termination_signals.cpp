/*
 * Routes termination signals into the Qt event loop through a socket pair. The handler writes the
 * signal number as one byte into one end, and a notifier on the other end reads it and emits
 * received(). A shared counter makes any later signal restore the default action and re-raise,
 * which ends the process. The constructor saves the previous handlers, and the destructor restores
 * them before closing both ends.
 */
#include "app/termination_signals.h"

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr std::array<int, 3> handled = {SIGTERM, SIGHUP, SIGINT};
// Written by the handler, read by the notifier: the only safe way out of a
// signal handler into the event loop.
std::array<int, 2> wakePair = {-1, -1};
std::atomic<int> pending{0};
// The saved handlers, one per entry of handled, in the same order.
std::array<struct sigaction, handled.size()> previous{};

void onSignal(int number) {
    // The first signal finds 0 and only writes its byte. Every later one resets its handler to the
    // default and re-raises itself.
    if (pending.fetch_add(1) > 0) {
        // Asked again while the close sequence runs: end now.
        signal(number, SIG_DFL);
        raise(number);
        return;
    }
    const auto byte = static_cast<unsigned char>(number);
    // write() may change errno, and the interrupted code may be in the middle of reading it.
    const int saved = errno;
    // A failed or full write is ignored; this end is non-blocking, so the handler cannot stall
    // here.
    [[maybe_unused]] const ssize_t written = ::write(wakePair[0], &byte, 1);
    errno = saved;
}
} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wakePair.data()) != 0) {
        qWarning("Cannot watch termination signals");
        return;
    }
    ::fcntl(wakePair[0], F_SETFL, O_NONBLOCK);
    // Reset so that a new instance starts counting signals from zero.
    pending = 0;
    m_notifier = new QSocketNotifier(wakePair[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        if (::read(wakePair[1], &byte, 1) == 1)
            Q_EMIT received(int(byte));
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls interrupted by these signals resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < handled.size(); ++i)
        sigaction(handled[i], &action, &previous[i]);
}

TerminationSignals::~TerminationSignals() {
    if (!m_notifier)
        return;
    for (size_t i = 0; i < handled.size(); ++i)
        sigaction(handled[i], &previous[i], nullptr);
    delete m_notifier;
    ::close(wakePair[0]);
    ::close(wakePair[1]);
    wakePair = {-1, -1};
}
