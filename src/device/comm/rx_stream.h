#pragma once

#include "model/line_ending.h"
#include "model/line_framer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

class Inbox;
class RxBufferPool;

// A buffer a link's I/O thread reads into. Reads fill it front to back;
// what was read is never written again, so readers on other threads share
// it without copying.
class RxBuffer {
public:
    explicit RxBuffer(qsizetype capacity)
        : m_data(new char[size_t(capacity)]), m_capacity(capacity) {}
    char* data() { return m_data.get(); }
    const char* data() const { return m_data.get(); }
    qsizetype capacity() const { return m_capacity; }

private:
    std::unique_ptr<char[]> m_data;
    qsizetype m_capacity;
};

// The bytes one read of the link delivered, stamped when they arrived
// (microseconds since the epoch).
struct RxRead {
    std::shared_ptr<const RxBuffer> buffer;
    qsizetype offset = 0;
    qsizetype size = 0;
    qint64 timeUs = 0;
    QByteArrayView bytes() const { return {buffer->data() + offset, size}; }
};

// Received data handed from the I/O thread to the UI thread, in arrival
// order. A piece for the terminal holds the reads only; one for the log also
// the lines they closed (cut on the I/O thread), stamped with the time of the
// read that closed them.
struct RxPiece {
    struct Line {
        const char* data = nullptr; // into a read's buffer or into owned[owned]
        qint32 size = 0;
        qint16 owned = -1; // a line not inside one read: its own buffer
        LineEnding ending = LineEnding::none;
    };

    bool terminal = false;
    // When the lines closed: the arrival of the read that closed them.
    qint64 timeUs = 0;
    std::vector<RxRead> reads;
    std::vector<Line> lines;
    std::vector<QByteArray> owned;
    // Bytes of the reads, and of the lines closed (separators included).
    qint64 receivedBytes = 0;
    qint64 closedBytes = 0;

    // Every byte of the reads, in order (tests, the terminal).
    QByteArray bytes() const;
    QByteArrayView line(const Line& l) const {
        return l.owned >= 0 ? QByteArrayView(owned[size_t(l.owned)])
                            : QByteArrayView(l.data, l.size);
    }
};

// Sees every read of a link on its I/O thread, before the UI thread does
// (the session recorder). Any thread may call `wake`.
class ReceiveTap {
public:
    virtual ~ReceiveTap() = default;
    virtual void received(const RxRead& read) = 0;
    // True when the tap takes more now. Otherwise the link stops reading and
    // the tap calls `wake` once it does (the kernel buffers meanwhile).
    virtual bool hasRoom(const std::function<void()>& wake) = 0;
    // UI thread. Reads that arrive between hold(true) and the matching
    // hold(false) are kept back, so that what the UI thread records meanwhile
    // (the command being written, the mark of a link opening) comes first.
    // Holds nest.
    virtual void hold(bool on) { Q_UNUSED(on); }
};

// The receiving half of one link, shared by its I/O thread and the UI
// thread. The I/O thread reads into buffers it takes here (reused, so a fast
// stream maps no fresh memory), then `commit`s each read: the tap sees it,
// the framer cuts it into lines and it joins a bounded queue; the UI thread
// is woken through the inbox once per batch and `take`s everything queued.
// When the queue holds `maxQueuedBytes` (the UI thread fell behind) or the
// tap has no room, `canRead` says so and the I/O thread stops reading until
// woken: nothing is dropped, the kernel buffers.
//
// The receive time-out of a line ending `none` also runs here: the pending
// text closes as a line `timeoutMs` after the last read.
class RxStream {
public:
    struct Config {
        LineEnding ending = LineEnding::lf;
        int timeoutMs = 50;
        // Reads go to the terminal as they are, not into lines.
        bool terminal = false;
    };

    // `ready` runs on the inbox's thread when pieces are queued.
    RxStream(Inbox& inbox, std::function<void()> ready);
    ~RxStream();
    RxStream(const RxStream&) = delete;
    RxStream& operator=(const RxStream&) = delete;

    // UI thread.
    void setConfig(const Config& config);
    void setTap(std::shared_ptr<ReceiveTap> tap);
    // Takes the queued pieces in order, up to about `maxBytes` (at least
    // one piece); the UI thread is woken again only once it took them all.
    std::vector<RxPiece> take(qint64 maxBytes = std::numeric_limits<qint64>::max());
    // Bytes queued and not taken yet.
    qint64 queuedBytes() const;
    // Any thread: bytes of the line the framer holds unfinished. Told after
    // the lines before it are queued.
    qint64 pendingBytes() const { return m_pendingBytes.load(std::memory_order_acquire); }
    // Past this many queued bytes reading stops (maxQueuedBytes unless set).
    void setQueueLimit(qint64 bytes);

    // I/O thread. Where the next read goes: at least `minReadBytes`.
    char* readSpace(qsizetype* capacity);
    // The read put `n` bytes at readSpace(), arriving at `timeUs`.
    void commit(qsizetype n, qint64 timeUs);
    // True when the next read may go ahead; otherwise `wake` (any thread) is
    // called once there is room again.
    bool canRead(const std::function<void()>& wake);
    // Milliseconds until the receive time-out closes the pending text, or -1.
    int msUntilTimeout(qint64 nowUs) const;
    // Closes the pending text if its time-out has passed, and applies a
    // changed line ending.
    void poll(qint64 nowUs);

    // Microseconds since the epoch, now: the clock of the log's timestamps.
    static qint64 nowUs();

    static constexpr qsizetype bufferBytes = 256 * 1024;
    static constexpr qsizetype minReadBytes = 16 * 1024;
    static constexpr qint64 maxQueuedBytes = qint64(16) << 20;

private:
    struct Sink;
    // Queues a piece and wakes the UI thread unless a wake-up is pending.
    void queue(RxPiece&& piece);
    void recut(RxPiece& piece, LineEnding ending);

    Inbox& m_inbox;
    const std::function<void()> m_ready;
    const std::shared_ptr<RxBufferPool> m_pool;

    // I/O thread only.
    LineFramer m_framer;
    std::shared_ptr<RxBuffer> m_buffer;
    qsizetype m_fill = 0;
    qint64 m_lastReadUs = 0;
    int m_timeoutMs = 0;
    bool m_pendingTimed = false;
    std::atomic<qint64> m_pendingBytes{0};

    mutable std::mutex m_mutex;
    Config m_config;
    std::shared_ptr<ReceiveTap> m_tap;
    std::deque<RxPiece> m_queue;
    qint64 m_queuedBytes = 0;
    qint64 m_queueLimit = maxQueuedBytes;
    bool m_readyPosted = false;
    std::function<void()> m_roomWake;
};
