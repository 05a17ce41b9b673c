#include "device/comm/serial_port_writer.h"

#include "device/comm/serial_port_api.h"

#include <QDebug>
#include <QThread>

SerialPortWriter::SerialPortWriter(SerialPortApi& api, int sliceMs)
    : m_api(api), m_sliceMs(sliceMs) {
}

SerialPortWriter::~SerialPortWriter() {
    stopNow();
}

// Worker thread.
void SerialPortWriter::wakeUiThread() {
    m_inbox.post([this] {
        m_resultWaiters.notify();
        m_endWaiters.notify();
    });
}

void SerialPortWriter::requestStop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    m_stop = true;
    m_wake.notify_all();
}

void SerialPortWriter::stopNow() {
    m_closed = true;
    requestStop();
    if (m_thread) {
        m_thread->wait();
        m_workerDone.load(std::memory_order_acquire);
        delete m_thread;
        m_thread = nullptr;
    }
}

bool SerialPortWriter::isRunning() const {
    return m_thread && !m_thread->isFinished();
}

void SerialPortWriter::start(sp_port* port) {
    if (isRunning())
        return;
    if (m_thread) {
        m_thread->wait();
        m_workerDone.load(std::memory_order_acquire);
        delete m_thread;
    }
    m_port = port;
    m_closed = false;
    m_stop = false;
    m_workerDone = false;
    m_workerEnding = false;
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = false;
    }
    m_thread = QThread::create([this] {
        run();
        // The last word comes before the very last step, so that joining
        // the thread orders it before whatever follows the join.
        m_workerEnding.store(true, std::memory_order_release);
        wakeUiThread();
        m_workerDone.store(true, std::memory_order_release);
    });
    m_thread->start();
}

QCoro::Task<WriteResult> SerialPortWriter::write(QByteArray bytes) {
    const quint64 id = ++m_nextId;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopRequested || !m_thread)
            co_return WriteResult::failed();
        m_queue.push_back({id, std::move(bytes)});
    }
    m_wake.notify_one();
    // The worker's notice comes through the UI thread's event queue, so a
    // result that is already in cannot slip past this wait.
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            const auto found = m_results.find(id);
            if (found != m_results.end()) {
                const WriteResult result = found->second;
                m_results.erase(found);
                co_return result;
            }
        }
        co_await m_resultWaiters.wait();
    }
}

QCoro::Task<void> SerialPortWriter::close() {
    if (m_closed)
        co_return;
    m_closed = true;
    requestStop();
    if (m_thread) {
        // Waiting on the thread's own finished signal would hand a
        // connection made here to the worker to free, which ThreadSanitizer
        // cannot see synchronised; the worker's last word wakes this instead.
        while (!m_workerEnding.load(std::memory_order_acquire))
            co_await m_endWaiters.wait();
        m_thread->wait();
        m_workerDone.load(std::memory_order_acquire);
    }
}

// Worker thread.
void SerialPortWriter::run() {
    for (;;) {
        Block block;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopRequested || !m_queue.empty(); });
            if (m_stopRequested)
                break;
            block = std::move(m_queue.front());
            m_queue.pop_front();
        }
        post(block.id, writeBlock(block.bytes));
    }
    // Whatever is still queued was never started.
    std::deque<Block> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_queue);
    }
    for (const Block& block : dropped)
        post(block.id, WriteResult::failed());
}

// Worker thread. libserialport keeps its last error per thread, so the
// error is read here, right after the failing call.
WriteResult SerialPortWriter::writeBlock(const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        if (m_stop)
            return WriteResult::failed(done);
        const int written = m_api.sp_blocking_write(m_port, bytes.constData() + done,
                                                    static_cast<size_t>(bytes.size() - done),
                                                    static_cast<unsigned>(m_sliceMs));
        if (written < 0) {
            char* message = m_api.sp_last_error_message();
            const QString text = message ? QString::fromLocal8Bit(message) : QString();
            if (message)
                m_api.sp_free_error_message(message);
            qWarning().noquote() << "Cannot write to Serial Port:" << written << text
                                 << m_api.sp_last_error_code();
            return WriteResult::failed(done);
        }
        done += written;
    }
    // A block of no bytes is not a command that went out.
    return done >= 1 ? WriteResult::written(done) : WriteResult::failed();
}

// Worker thread.
void SerialPortWriter::post(quint64 id, WriteResult result) {
    {
        std::lock_guard lock(m_mutex);
        m_results[id] = result;
    }
    wakeUiThread();
}
