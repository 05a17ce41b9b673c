#include "device/comm/rx_stream.h"

#include "core/inbox.h"

#include <algorithm>
#include <chrono>

QByteArray RxPiece::bytes() const {
    QByteArray all;
    all.reserve(receivedBytes);
    for (const RxRead& read : reads)
        all.append(read.bytes());
    return all;
}

// Buffers the consumers let go of come back here for the next reads: a fast
// stream then reads into memory that is already mapped and in cache.
class RxBufferPool : public std::enable_shared_from_this<RxBufferPool> {
public:
    std::shared_ptr<RxBuffer> take(qsizetype capacity) {
        std::unique_ptr<RxBuffer> buffer;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_spare.empty()) {
                buffer = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        if (!buffer)
            buffer = std::make_unique<RxBuffer>(capacity);
        return {buffer.release(), [pool = shared_from_this()](RxBuffer* b) {
                    pool->giveBack(b);
                }};
    }

private:
    void giveBack(RxBuffer* raw) {
        std::unique_ptr<RxBuffer> buffer(raw);
        const std::lock_guard lock(m_mutex);
        // As many as a full queue holds are kept: a fast stream comes back
        // for them at once.
        if (m_spare.size() < maxSpare)
            m_spare.push_back(std::move(buffer));
    }

    static constexpr size_t maxSpare = size_t(RxStream::maxQueuedBytes / RxStream::bufferBytes) + 8;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<RxBuffer>> m_spare;
};

// Collects the lines the framer closes into the open piece. A line inside
// the current read points into its buffer; one that began in an earlier read
// (or comes from the pending text alone) gets a buffer of its own.
struct RxStream::Sink {
    RxPiece& piece;
    const char* from = nullptr; // the current read
    const char* to = nullptr;
    void operator()(QByteArrayView head, QByteArrayView tail, LineEnding ending) {
        if (head.isEmpty() && tail.data() >= from && tail.data() + tail.size() <= to) {
            piece.lines.push_back({tail.data(), qint32(tail.size()), -1, ending});
            return;
        }
        QByteArray line;
        line.reserve(head.size() + tail.size());
        line.append(head).append(tail);
        adopt(std::move(line), ending);
    }
    void adopt(QByteArray&& line, LineEnding ending) {
        piece.owned.push_back(std::move(line));
        piece.lines.push_back(
            {nullptr, qint32(piece.owned.back().size()), qint16(piece.owned.size() - 1), ending});
    }
};

qint64 RxStream::nowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

RxStream::RxStream(Inbox& inbox, std::function<void()> ready)
    : m_inbox(inbox), m_ready(std::move(ready)), m_pool(std::make_shared<RxBufferPool>()) {
}

RxStream::~RxStream() = default;

void RxStream::setConfig(const Config& config) {
    const std::lock_guard lock(m_mutex);
    m_config = config;
}

void RxStream::setTap(std::shared_ptr<ReceiveTap> tap) {
    std::function<void()> wake;
    {
        const std::lock_guard lock(m_mutex);
        m_tap = std::move(tap);
        // A reader waiting for the old tap's room need not wait any more.
        wake = std::exchange(m_roomWake, nullptr);
    }
    if (wake)
        wake();
}

std::vector<RxPiece> RxStream::take(qint64 maxBytes) {
    std::vector<RxPiece> pieces;
    std::function<void()> wake;
    {
        const std::lock_guard lock(m_mutex);
        qint64 taken = 0;
        while (!m_queue.empty() &&
               (pieces.empty() || taken + m_queue.front().receivedBytes <= maxBytes)) {
            taken += m_queue.front().receivedBytes;
            pieces.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        m_queuedBytes -= taken;
        if (m_queue.empty())
            m_readyPosted = false;
        if (m_queuedBytes < m_queueLimit)
            wake = std::exchange(m_roomWake, nullptr);
    }
    if (wake)
        wake();
    return pieces;
}

qint64 RxStream::queuedBytes() const {
    const std::lock_guard lock(m_mutex);
    return m_queuedBytes;
}

void RxStream::setQueueLimit(qint64 bytes) {
    const std::lock_guard lock(m_mutex);
    m_queueLimit = bytes;
}

char* RxStream::readSpace(qsizetype* capacity) {
    if (!m_buffer || m_buffer->capacity() - m_fill < minReadBytes) {
        m_buffer = m_pool->take(bufferBytes);
        m_fill = 0;
    }
    *capacity = m_buffer->capacity() - m_fill;
    return m_buffer->data() + m_fill;
}

void RxStream::commit(qsizetype n, qint64 timeUs) {
    if (n <= 0)
        return;
    RxRead read{m_buffer, m_fill, n, timeUs};
    m_fill += n;
    Config config;
    std::shared_ptr<ReceiveTap> tap;
    {
        const std::lock_guard lock(m_mutex);
        config = m_config;
        tap = m_tap;
    }
    if (tap)
        tap->received(read);
    RxPiece piece;
    piece.terminal = config.terminal;
    piece.timeUs = timeUs;
    piece.receivedBytes = n;
    if (!config.terminal) {
        if (config.ending != m_framer.ending())
            recut(piece, config.ending);
        // Short lines are the common case: room for them up front, so the
        // list is not copied as it grows.
        piece.lines.reserve(size_t(n / 32 + 1));
        Sink sink{piece, read.buffer->data() + read.offset,
                  read.buffer->data() + read.offset + read.size};
        piece.closedBytes += m_framer.feed(read.bytes(), sink);
        m_lastReadUs = timeUs;
        m_pendingTimed = config.ending == LineEnding::none && !m_framer.pending().isEmpty();
        m_timeoutMs = config.timeoutMs;
    }
    piece.reads.push_back(std::move(read));
    queue(std::move(piece));
    m_pendingBytes.store(m_framer.pending().size(), std::memory_order_release);
}

// A new line ending cuts the pending text at its separators: the text is
// kept by the piece, and the lines point into it.
void RxStream::recut(RxPiece& piece, LineEnding ending) {
    QByteArray held = m_framer.pending();
    m_framer = LineFramer(ending);
    if (held.isEmpty())
        return;
    piece.owned.push_back(std::move(held));
    const QByteArray& text = piece.owned.back();
    Sink sink{piece, text.constData(), text.constData() + text.size()};
    piece.closedBytes += m_framer.feed(QByteArrayView(text), sink);
}

void RxStream::queue(RxPiece&& piece) {
    bool post = false;
    {
        const std::lock_guard lock(m_mutex);
        m_queuedBytes += piece.receivedBytes;
        m_queue.push_back(std::move(piece));
        post = !std::exchange(m_readyPosted, true);
    }
    if (post)
        m_inbox.post(m_ready);
}

bool RxStream::canRead(const std::function<void()>& wake) {
    std::shared_ptr<ReceiveTap> tap;
    {
        const std::lock_guard lock(m_mutex);
        if (m_queuedBytes >= m_queueLimit) {
            m_roomWake = wake;
            return false;
        }
        tap = m_tap;
    }
    return !tap || tap->hasRoom(wake);
}

int RxStream::msUntilTimeout(qint64 nowUs) const {
    if (!m_pendingTimed)
        return -1;
    const qint64 left = m_lastReadUs + qint64(std::max(0, m_timeoutMs)) * 1000 - nowUs;
    return left <= 0 ? 0 : int((left + 999) / 1000);
}

void RxStream::poll(qint64 nowUs) {
    Config config;
    {
        const std::lock_guard lock(m_mutex);
        config = m_config;
    }
    RxPiece piece;
    Sink sink{piece};
    if (!config.terminal && config.ending != m_framer.ending()) {
        recut(piece, config.ending);
        m_pendingTimed = config.ending == LineEnding::none && !m_framer.pending().isEmpty();
    }
    if (m_pendingTimed && msUntilTimeout(nowUs) == 0) {
        m_pendingTimed = false;
        piece.closedBytes += m_framer.flush(sink);
    }
    if (piece.lines.empty())
        return;
    piece.timeUs = nowUs;
    queue(std::move(piece));
    m_pendingBytes.store(m_framer.pending().size(), std::memory_order_release);
}
