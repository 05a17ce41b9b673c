#include "device/comm/serial_port_reader.h"

#include "device/comm/serial_port_api.h"

#include <QThread>

namespace {
CommError lastErrorOf(SerialPortApi& api) {
    char* message = api.sp_last_error_message();
    QString text = message ? QString::fromLocal8Bit(message) : QString();
    if (message)
        api.sp_free_error_message(message);
    return CommError::serialPort(text, api.sp_last_error_code());
}
} // namespace

SerialPortReader::SerialPortReader(SerialPortApi& api, sp_port* port, int waitMs)
    : m_api(api), m_port(port), m_waitMs(waitMs) {
    connect(
        this, &SerialPortReader::workerEnded, this, [this] { m_endWaiters.notify(); },
        Qt::QueuedConnection);
}

SerialPortReader::~SerialPortReader() {
    if (m_thread) {
        m_stop = true;
        m_thread->wait();
        m_workerDone.load(std::memory_order_acquire);
        delete m_thread;
    }
}

bool SerialPortReader::isRunning() const {
    return m_thread && !m_thread->isFinished();
}

void SerialPortReader::start() {
    if (m_thread || m_closed)
        return;
    m_stop = false;
    m_thread = QThread::create([this] {
        run();
        // The last word comes before the very last step, so that joining
        // the thread orders it before whatever follows the join.
        m_workerEnding.store(true, std::memory_order_release);
        Q_EMIT workerEnded();
        m_workerDone.store(true, std::memory_order_release);
    });
    m_thread->start();
}

QCoro::Task<void> SerialPortReader::close() {
    if (m_closed)
        co_return;
    m_closed = true;
    if (m_thread) {
        m_stop = true;
        // Not the thread's finished signal: its connection, made here, would
        // be freed by the worker behind a lock ThreadSanitizer cannot see.
        while (!m_workerEnding.load(std::memory_order_acquire))
            co_await m_endWaiters.wait();
        m_thread->wait();
        m_workerDone.load(std::memory_order_acquire);
    }
    // Queued behind every chunk the worker has posted, so the end of the
    // stream comes last.
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT finished(); }, Qt::QueuedConnection);
}

// Worker thread. Signals are emitted here and reach UI-thread receivers
// queued, in the order emitted.
void SerialPortReader::run() {
    sp_event_set* events = nullptr;
    if (m_api.sp_new_event_set(&events) != SP_OK ||
        m_api.sp_add_port_events(events, m_port, SP_EVENT_RX_READY) != SP_OK) {
        Q_EMIT error(lastErrorOf(m_api));
        if (events)
            m_api.sp_free_event_set(events);
        return;
    }
    while (!m_stop) {
        // 0 both on data and on time-out; the count below tells them apart,
        // and a negative count is how a vanished port shows.
        m_api.sp_wait(events, static_cast<unsigned>(m_waitMs));
        if (m_stop)
            break;
        const int waiting = m_api.sp_input_waiting(m_port);
        if (waiting < 0) {
            Q_EMIT error(lastErrorOf(m_api));
            break;
        }
        if (waiting == 0)
            continue;
        QByteArray chunk(waiting, Qt::Uninitialized);
        const int read = m_api.sp_nonblocking_read(m_port, chunk.data(), chunk.size());
        if (read < 0) {
            Q_EMIT error(lastErrorOf(m_api));
            break;
        }
        if (read > 0) {
            chunk.truncate(read);
            Q_EMIT data(chunk);
        }
    }
    m_api.sp_free_event_set(events);
}
