#include "device/comm/serial_port_reader.h"

#include "core/inbox.h"
#include "device/comm/rx_stream.h"
#include "device/comm/serial_port_api.h"

#include <QThread>
#include <algorithm>
#include <chrono>

namespace {
CommError lastErrorOf(SerialPortApi& api) {
    char* message = api.sp_last_error_message();
    QString text = message ? QString::fromLocal8Bit(message) : QString();
    if (message)
        api.sp_free_error_message(message);
    return CommError::serialPort(text, api.sp_last_error_code());
}
} // namespace

SerialPortReader::SerialPortReader(SerialPortApi& api, sp_port* port, int waitMs, RxStream& stream,
                                   Inbox& inbox)
    : m_api(api), m_port(port), m_waitMs(waitMs), m_stream(stream), m_inbox(inbox) {
}

SerialPortReader::~SerialPortReader() {
    if (m_thread) {
        stopWorker();
        m_thread->wait();
        m_workerDone.load(std::memory_order_acquire);
        delete m_thread;
    }
}

bool SerialPortReader::isRunning() const {
    return m_thread && !m_thread->isFinished();
}

void SerialPortReader::wake() {
    {
        const std::lock_guard lock(m_wakeMutex);
        m_woken = true;
    }
    m_wakeCondition.notify_one();
}

void SerialPortReader::stopWorker() {
    m_stop = true;
    wake();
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
        m_inbox.post([this, alive = std::weak_ptr<const bool>(m_alive)] {
            if (!alive.expired())
                m_endWaiters.notify();
        });
        m_workerDone.store(true, std::memory_order_release);
    });
    m_thread->start();
}

QCoro::Task<void> SerialPortReader::close() {
    if (m_closed)
        co_return;
    m_closed = true;
    if (m_thread) {
        stopWorker();
        // Not the thread's finished signal: its connection, made here, would
        // be freed by the worker behind a lock ThreadSanitizer cannot see.
        while (!m_workerEnding.load(std::memory_order_acquire))
            co_await m_endWaiters.wait();
        m_thread->wait();
        m_workerDone.load(std::memory_order_acquire);
    }
    // Through the inbox, behind every batch the worker has posted, so the
    // end of the stream comes last.
    m_inbox.post([this, alive = std::weak_ptr<const bool>(m_alive)] {
        if (!alive.expired())
            Q_EMIT finished();
    });
}

void SerialPortReader::pause(int ms) {
    std::unique_lock lock(m_wakeMutex);
    m_wakeCondition.wait_for(lock, std::chrono::milliseconds(ms),
                             [this] { return m_woken || m_stop.load(); });
    m_woken = false;
}

// Worker thread.
void SerialPortReader::run() {
    sp_event_set* events = nullptr;
    const auto fail = [this] {
        m_inbox.post([this, e = lastErrorOf(m_api), alive = std::weak_ptr<const bool>(m_alive)] {
            if (!alive.expired())
                Q_EMIT error(e);
        });
    };
    if (m_api.sp_new_event_set(&events) != SP_OK ||
        m_api.sp_add_port_events(events, m_port, SP_EVENT_RX_READY) != SP_OK) {
        fail();
        if (events)
            m_api.sp_free_event_set(events);
        return;
    }
    const std::function<void()> roomWake = [this] {
        wake();
    };
    while (!m_stop) {
        const int timeout = m_stream.msUntilTimeout(RxStream::nowUs());
        const int wait = timeout < 0 ? m_waitMs : std::min(m_waitMs, timeout);
        if (!m_stream.canRead(roomWake)) {
            // The UI thread or the recorder is behind: the port keeps the
            // bytes until they catch up.
            pause(wait);
            m_stream.poll(RxStream::nowUs());
            continue;
        }
        // 0 both on data and on time-out; the count below tells them apart,
        // and a negative count is how a vanished port shows.
        m_api.sp_wait(events, static_cast<unsigned>(wait));
        if (m_stop)
            break;
        m_stream.poll(RxStream::nowUs());
        const int waiting = m_api.sp_input_waiting(m_port);
        if (waiting < 0) {
            fail();
            break;
        }
        if (waiting == 0)
            continue;
        qsizetype capacity = 0;
        char* at = m_stream.readSpace(&capacity);
        const int read =
            m_api.sp_nonblocking_read(m_port, at, size_t(std::min<qsizetype>(capacity, waiting)));
        if (read < 0) {
            fail();
            break;
        }
        if (read > 0)
            m_stream.commit(read, RxStream::nowUs());
    }
    m_api.sp_free_event_set(events);
}
