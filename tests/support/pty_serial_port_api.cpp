/*
 * Implements the serial-port API over pseudo-terminals for tests: each named device is a pty pair
 * whose master end the test drives with deviceWrite and deviceRead, while the program side gets
 * heap Port handles from sp_list_ports or sp_get_port_by_name and opens the device path in
 * sp_open. Device records, the listing order, the call log and the set of live Port handles sit
 * behind one mutex; the Port handles themselves are not locked. Errors go through fail(), which
 * stores a code and message in thread-local slots that sp_last_error_code and
 * sp_last_error_message read back. Failures can be injected per device (failOpen), for
 * configuration (failConfig) or for writes (failWrites). A handle must be opened before
 * set_config, flush, read, write or wait use its fd, and freeing it a second time stops the test
 * through sp_free_port's check.
 */
#include "support/pty_serial_port_api.h"

#include <QDeadlineTimer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

// The program-side handle behind each sp_port pointer; name holds UTF-8 bytes so sp_get_port_name
// can return a char pointer into it, and fd stays -1 while the handle is closed.
struct PtySerialPortApi::Port {
    QByteArray name;
    QString path;
    int fd = -1;
};

// Values recorded by the sp_set_config_* calls, with -1 meaning never set; sp_set_config acts only
// on 8 data bits, 1 stop bit and a positive baud rate.
struct PtySerialPortApi::Config {
    int baudrate = -1;
    int bits = -1;
    int stopbits = -1;
    int parity = -1;
    int flowcontrol = -1;
};

namespace {
// libserialport keeps its last error per thread (errno); so does the fake.
thread_local int t_errorCode = 0;
thread_local std::string t_errorMessage;

// Records the error for sp_last_error_* and returns SP_ERR_FAIL, so callers can write return
// fail(errno); with no message the text is strerror of the code, e.g. fail(ENOENT) stores ENOENT
// and strerror(ENOENT).
sp_return fail(int code, const char* message = nullptr) {
    t_errorCode = code;
    t_errorMessage = message ? message : std::strerror(code);
    return SP_ERR_FAIL;
}

// Puts an opened terminal in raw mode so bytes pass through without line editing or echo; if the
// attributes cannot be read the terminal is left as it is and nothing is reported.
void makeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
}

// The fds gathered by sp_add_port_events, kept behind sp_event_set::handles for sp_wait to poll.
struct EventSet {
    std::vector<int> fds;
};
} // namespace

PtySerialPortApi::PtySerialPortApi() = default;

// Closes the master and keeper fds of each device still registered; devices from addPortAtPath
// have neither, so nothing is closed for them.
PtySerialPortApi::~PtySerialPortApi() {
    for (Device& device : m_devices) {
        if (device.masterFd >= 0)
            ::close(device.masterFd);
        if (device.keeperFd >= 0)
            ::close(device.keeperFd);
    }
}

// Every sp_port pointer handed out is really a Port, so this reinterprets it back; const is
// dropped so the const API calls can reach the same object.
PtySerialPortApi::Port* PtySerialPortApi::cast(const sp_port* port) {
    return reinterpret_cast<Port*>(const_cast<sp_port*>(port));
}

// Appends under the mutex because calls may come from a different thread than the one reading
// calls().
void PtySerialPortApi::log(const QString& call) {
    std::lock_guard lock(m_mutex);
    m_calls << call;
}

// Returns a copy so the caller iterates without holding the lock.
QStringList PtySerialPortApi::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void PtySerialPortApi::clearCalls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

int PtySerialPortApi::livePorts() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_livePorts.size());
}

// Counts live handles whose fd is set, that is, opened and not yet closed; freed handles are
// already out of the set.
int PtySerialPortApi::openPorts() const {
    std::lock_guard lock(m_mutex);
    int open = 0;
    for (Port* port : m_livePorts)
        open += port->fd >= 0 ? 1 : 0;
    return open;
}

// openpty returns both ends already raw plus the slave path; the master is made non-blocking so
// deviceRead can drain it until EAGAIN and deviceWrite can wait in poll instead of stalling.
void PtySerialPortApi::addPort(const QString& name) {
    termios raw{};
    cfmakeraw(&raw);
    int master = -1;
    int slave = -1;
    char path[256] = {};
    if (openpty(&master, &slave, path, &raw, nullptr) != 0)
        qFatal("openpty failed: %s", std::strerror(errno));
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::lock_guard lock(m_mutex);
    Device device;
    device.path = QString::fromLocal8Bit(path);
    device.masterFd = master;
    // Keeps the pair alive while the program has the port closed, so the
    // device side sees no hang-up between a close and the next open.
    device.keeperFd = slave;
    m_devices[name] = device;
    // Removing before appending keeps each name once in m_order, placed by its latest add.
    m_order.removeAll(name);
    m_order << name;
}

// A device with no master or keeper fd: deviceWrite returns false and deviceRead returns nothing
// for it, removePort closes nothing, but sp_open still opens path.
void PtySerialPortApi::addPortAtPath(const QString& name, const QString& path) {
    std::lock_guard lock(m_mutex);
    Device device;
    device.path = path;
    m_devices[name] = device;
    m_order.removeAll(name);
    m_order << name;
}

// Closing the master and keeper makes a program-side fd on the slave see a hang-up, which
// sp_input_waiting reports as EIO; unknown names are ignored, and handles already given out fail
// sp_open with ENOENT afterwards.
void PtySerialPortApi::removePort(const QString& name) {
    std::lock_guard lock(m_mutex);
    auto it = m_devices.find(name);
    if (it == m_devices.end())
        return;
    if (it->masterFd >= 0)
        ::close(it->masterFd);
    if (it->keeperFd >= 0)
        ::close(it->keeperFd);
    m_devices.erase(it);
    m_order.removeAll(name);
}

// The code stays until failOpen is called again with 0; for an unknown name operator[] inserts a
// record with no path or fds, which sp_get_port_by_name then accepts though sp_list_ports does not
// list it.
void PtySerialPortApi::failOpen(const QString& name, int code, const QString& message) {
    std::lock_guard lock(m_mutex);
    m_devices[name].failCode = code;
    m_devices[name].failMessage = message;
}

// An unknown name yields an empty path, since value() returns a default Device.
QString PtySerialPortApi::devicePath(const QString& name) const {
    std::lock_guard lock(m_mutex);
    return m_devices.value(name).path;
}

// The fd is copied under the lock and used after it, so a wait in poll never holds the mutex. On
// EAGAIN (pty buffer full) it waits up to 100 ms for room and retries with no overall limit; an
// unknown or path-only device, or any other write error, gives false.
bool PtySerialPortApi::deviceWrite(const QString& name, const QByteArray& bytes) {
    int fd = -1;
    {
        std::lock_guard lock(m_mutex);
        fd = m_devices.value(name).masterFd;
    }
    if (fd < 0)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, bytes.size() - done);
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (n < 0)
            return false;
        done += n;
    }
    return true;
}

// Reads 4 KiB chunks until read returns 0 or -1 (EAGAIN on the empty non-blocking master), so it
// never waits; an empty result means nothing pending or no master fd.
QByteArray PtySerialPortApi::deviceRead(const QString& name) {
    int fd = -1;
    {
        std::lock_guard lock(m_mutex);
        fd = m_devices.value(name).masterFd;
    }
    QByteArray result;
    if (fd < 0)
        return result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.append(buffer, n);
    }
    return result;
}

// Builds a null-terminated array with a fresh live Port for each added name in m_order order.
// Names are copied under the lock and Ports made after releasing it, because newPort takes the
// same non-recursive mutex.
sp_return PtySerialPortApi::sp_list_ports(sp_port*** list_ptr) {
    log(QStringLiteral("sp_list_ports"));
    QStringList names;
    {
        std::lock_guard lock(m_mutex);
        names = m_order;
    }
    auto** list = new sp_port*[names.size() + 1];
    for (qsizetype i = 0; i < names.size(); ++i)
        list[i] = reinterpret_cast<sp_port*>(newPort(names[i]));
    // The null entry is where sp_free_port_list stops.
    list[names.size()] = nullptr;
    *list_ptr = list;
    return SP_OK;
}

// Registering the handle lets livePorts() count handles not yet freed and lets sp_free_port catch
// a second free.
PtySerialPortApi::Port* PtySerialPortApi::newPort(const QString& name) {
    auto* port = new Port;
    port->name = name.toUtf8();
    std::lock_guard lock(m_mutex);
    m_livePorts.insert(port);
    return port;
}

// The pointer stays valid until the Port is freed.
char* PtySerialPortApi::sp_get_port_name(const sp_port* port) {
    return cast(port)->name.data();
}

// Each entry goes through sp_free_port, so it leaves the live set and an open fd is closed before
// the array itself is deleted.
void PtySerialPortApi::sp_free_port_list(sp_port** ports) {
    for (int i = 0; ports[i]; ++i)
        sp_free_port(ports[i]);
    delete[] ports;
}

// An unknown name sets *port_ptr to null and returns SP_ERR_ARG with ENOENT as the last error; a
// known name gets a new live Port, unopened.
sp_return PtySerialPortApi::sp_get_port_by_name(const char* portname, sp_port** port_ptr) {
    const QString name = QString::fromUtf8(portname);
    log(QStringLiteral("sp_get_port_by_name(%1)").arg(name));
    bool known = false;
    {
        std::lock_guard lock(m_mutex);
        known = m_devices.contains(name);
    }
    if (!known) {
        *port_ptr = nullptr;
        fail(ENOENT);
        return SP_ERR_ARG;
    }
    *port_ptr = reinterpret_cast<sp_port*>(newPort(name));
    return SP_OK;
}

// Erasing from the live set first both catches a second free or a pointer never handed out
// (qFatal) and keeps livePorts() accurate; an fd still open is closed before the delete.
void PtySerialPortApi::sp_free_port(sp_port* port) {
    Port* p = cast(port);
    std::lock_guard lock(m_mutex);
    if (!m_livePorts.erase(p))
        qFatal("sp_free_port: port freed twice or never handed out");
    if (p->fd >= 0)
        ::close(p->fd);
    delete p;
}

// The device is copied under the lock and the open runs after it. Checks go in order: unknown name
// gives ENOENT, an injected failCode gives that code and message, then the path is opened
// read-write whatever the flags; O_NOCTTY keeps the pty from becoming a controlling terminal and
// O_NONBLOCK makes reads and writes return EAGAIN instead of blocking.
sp_return PtySerialPortApi::sp_open(sp_port* port, sp_mode flags) {
    Port* p = cast(port);
    const QString name = QString::fromUtf8(p->name);
    log(QStringLiteral("sp_open(%1, %2)").arg(name).arg(int(flags)));
    Device device;
    bool known = false;
    {
        std::lock_guard lock(m_mutex);
        known = m_devices.contains(name);
        device = m_devices.value(name);
    }
    if (!known)
        return fail(ENOENT);
    if (device.failCode != 0)
        return fail(device.failCode, device.failMessage.toLocal8Bit().constData());
    const int fd = ::open(device.path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fail(errno);
    makeRaw(fd);
    p->fd = fd;
    return SP_OK;
}

// Closing an unopened handle fails with EBADF; fd goes back to -1 so openPorts stops counting it
// and sp_free_port does not close it again.
sp_return PtySerialPortApi::sp_close(sp_port* port) {
    Port* p = cast(port);
    log(QStringLiteral("sp_close(%1)").arg(QString::fromUtf8(p->name)));
    if (p->fd < 0)
        return fail(EBADF);
    ::close(p->fd);
    p->fd = -1;
    return SP_OK;
}

// Stores the raw fd, -1 if not open, into the int the caller points at.
sp_return PtySerialPortApi::sp_get_port_handle(const sp_port* port, void* result_ptr) {
    *static_cast<int*>(result_ptr) = cast(port)->fd;
    return SP_OK;
}

// Configs are plain heap objects, not tracked as live; sp_free_config deletes them.
sp_return PtySerialPortApi::sp_new_config(sp_port_config** config_ptr) {
    log(QStringLiteral("sp_new_config"));
    *config_ptr = reinterpret_cast<sp_port_config*>(new Config);
    return SP_OK;
}

void PtySerialPortApi::sp_free_config(sp_port_config* config) {
    log(QStringLiteral("sp_free_config"));
    delete reinterpret_cast<Config*>(config);
}

// Each setter only stores its value, logs it as an int and always succeeds; nothing reaches the
// terminal until sp_set_config.
sp_return PtySerialPortApi::sp_set_config_flowcontrol(sp_port_config* config,
                                                      sp_flowcontrol flowcontrol) {
    log(QStringLiteral("sp_set_config_flowcontrol(%1)").arg(int(flowcontrol)));
    reinterpret_cast<Config*>(config)->flowcontrol = flowcontrol;
    return SP_OK;
}

sp_return PtySerialPortApi::sp_set_config_stopbits(sp_port_config* config, int stopbits) {
    log(QStringLiteral("sp_set_config_stopbits(%1)").arg(stopbits));
    reinterpret_cast<Config*>(config)->stopbits = stopbits;
    return SP_OK;
}

sp_return PtySerialPortApi::sp_set_config_parity(sp_port_config* config, sp_parity parity) {
    log(QStringLiteral("sp_set_config_parity(%1)").arg(int(parity)));
    reinterpret_cast<Config*>(config)->parity = parity;
    return SP_OK;
}

sp_return PtySerialPortApi::sp_set_config_bits(sp_port_config* config, int bits) {
    log(QStringLiteral("sp_set_config_bits(%1)").arg(bits));
    reinterpret_cast<Config*>(config)->bits = bits;
    return SP_OK;
}

sp_return PtySerialPortApi::sp_set_config_baudrate(sp_port_config* config, int baudrate) {
    log(QStringLiteral("sp_set_config_baudrate(%1)").arg(baudrate));
    reinterpret_cast<Config*>(config)->baudrate = baudrate;
    return SP_OK;
}

// With failConfig set it fails with EINVAL before touching the fd. Otherwise it applies 8 data
// bits, 1 stop bit and a speed mapped to two values: 115200 or more gives B115200 and 1 to 115199
// gives B9600, e.g. 57600 becomes B9600; parity and flow control are stored but not applied. An
// unopened handle fails in tcgetattr.
sp_return PtySerialPortApi::sp_set_config(sp_port* port, const sp_port_config* config) {
    Port* p = cast(port);
    log(QStringLiteral("sp_set_config(%1)").arg(QString::fromUtf8(p->name)));
    if (m_failConfig)
        return fail(EINVAL);
    const auto* c = reinterpret_cast<const Config*>(config);
    termios tio{};
    if (tcgetattr(p->fd, &tio) != 0)
        return fail(errno);
    if (c->bits == 8)
        tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS8;
    if (c->stopbits == 1)
        tio.c_cflag &= ~CSTOPB;
    if (c->baudrate > 0) {
        const speed_t speed = c->baudrate >= 115200 ? B115200 : B9600;
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
    }
    if (tcsetattr(p->fd, TCSANOW, &tio) != 0)
        return fail(errno);
    return SP_OK;
}

// The requested buffers are only logged; both directions are always discarded with TCIOFLUSH.
sp_return PtySerialPortApi::sp_flush(sp_port* port, sp_buffer buffers) {
    Port* p = cast(port);
    log(QStringLiteral("sp_flush(%1)").arg(int(buffers)));
    if (tcflush(p->fd, TCIOFLUSH) != 0)
        return fail(errno);
    return SP_OK;
}

// An injected failWrites error wins before any byte is written. Otherwise it writes until all
// count bytes are in or the deadline passes, polling on EAGAIN in slices of at most 100 ms so the
// deadline is rechecked; a short count, e.g. 40 of 100 when time ran out, is returned as is, and
// any other write error returns the failure.
sp_return PtySerialPortApi::sp_blocking_write(sp_port* port, const void* buf, size_t count,
                                              unsigned int timeout_ms) {
    Port* p = cast(port);
    log(QStringLiteral("sp_blocking_write(%1, %2)").arg(count).arg(timeout_ms));
    {
        std::lock_guard lock(m_mutex);
        if (m_writeFailCode != 0)
            return fail(m_writeFailCode, m_writeFailMessage.toLocal8Bit().constData());
    }
    // As the library: a time-out of 0 waits without limit; otherwise what
    // was written when it ran out is returned.
    QDeadlineTimer deadline(timeout_ms == 0 ? QDeadlineTimer::Forever
                                            : QDeadlineTimer(qint64(timeout_ms)));
    const char* bytes = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(p->fd, bytes + done, count - done);
        if (n < 0 && errno == EAGAIN) {
            if (deadline.hasExpired())
                break;
            // remainingTime is in milliseconds; a forever deadline has no remaining time to use,
            // so a fixed 100 ms slice is taken.
            const qint64 left = deadline.isForever() ? 100 : deadline.remainingTime();
            pollfd pfd{p->fd, POLLOUT, 0};
            ::poll(&pfd, 1, static_cast<int>(qMin<qint64>(left, 100)));
            continue;
        }
        if (n < 0)
            return fail(errno);
        done += static_cast<size_t>(n);
    }
    // A non-negative sp_return here is a byte count.
    return static_cast<sp_return>(done);
}

// Code 0 turns it off, as sp_blocking_write only checks for a nonzero code.
void PtySerialPortApi::failWrites(int code, const QString& message) {
    std::lock_guard lock(m_mutex);
    m_writeFailCode = code;
    m_writeFailMessage = message;
}

// EAGAIN means no data yet and returns 0 bytes, not an error; other errors, such as EIO after a
// hang-up, go through fail.
sp_return PtySerialPortApi::sp_nonblocking_read(sp_port* port, void* buf, size_t count) {
    const ssize_t n = ::read(cast(port)->fd, buf, count);
    if (n < 0)
        return errno == EAGAIN ? static_cast<sp_return>(0) : fail(errno);
    return static_cast<sp_return>(n);
}

// FIONREAD gives the bytes queued on the slave; the hang-up check runs only when that is 0, so
// data still pending is reported before the device's disappearance is.
sp_return PtySerialPortApi::sp_input_waiting(sp_port* port) {
    const int fd = cast(port)->fd;
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) < 0)
        return fail(errno);
    if (waiting == 0) {
        // A hung-up terminal still answers FIONREAD; report it the way a
        // vanished adapter reports, as an I/O error.
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return fail(EIO);
    }
    return static_cast<sp_return>(waiting);
}

// Value-initialization starts count at 0; handles points at an empty EventSet.
sp_return PtySerialPortApi::sp_new_event_set(sp_event_set** result_ptr) {
    auto* set = new sp_event_set{};
    set->handles = new EventSet;
    *result_ptr = set;
    return SP_OK;
}

// The mask is ignored: every added port is later polled for POLLIN alone.
sp_return PtySerialPortApi::sp_add_port_events(sp_event_set* event_set, const sp_port* port,
                                               sp_event mask) {
    Q_UNUSED(mask);
    static_cast<EventSet*>(event_set->handles)->fds.push_back(cast(port)->fd);
    event_set->count++;
    return SP_OK;
}

// Polls all gathered fds for input for up to timeout_ms; which fd fired is discarded, and an
// interrupted poll (EINTR) still returns SP_OK.
sp_return PtySerialPortApi::sp_wait(sp_event_set* event_set, unsigned int timeout_ms) {
    auto* set = static_cast<EventSet*>(event_set->handles);
    std::vector<pollfd> fds;
    for (int fd : set->fds)
        fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), static_cast<int>(timeout_ms)) < 0 && errno != EINTR)
        return fail(errno);
    return SP_OK;
}

// Frees the fd list before the set that points at it.
void PtySerialPortApi::sp_free_event_set(sp_event_set* event_set) {
    delete static_cast<EventSet*>(event_set->handles);
    delete event_set;
}

// Reads this thread's slot only: an error raised on another thread is not seen, and it is 0 until
// fail runs on this thread.
int PtySerialPortApi::sp_last_error_code() {
    return t_errorCode;
}

// Returns a strdup copy, which sp_free_error_message releases with free.
char* PtySerialPortApi::sp_last_error_message() {
    return strdup(t_errorMessage.c_str());
}

void PtySerialPortApi::sp_free_error_message(char* message) {
    free(message);
}
