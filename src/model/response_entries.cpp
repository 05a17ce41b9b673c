#include "model/response_entries.h"

#include "shared/byte_text.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#ifdef __linux__
#include <pthread.h>
#include <sys/mman.h>
#endif

struct ResponseEntries::Storage {
    std::vector<Block> blocks;
    std::vector<Block> records; // chunks of chunkSize records
    std::vector<QByteArray> longLines;
    std::vector<std::unique_ptr<qsizetype[]>> commands; // chunks of commandChunkSize
};

// A new block costs the kernel milliseconds (finding a huge page, zeroing
// and mapping it), and so does unmapping a cleared log of hundreds of
// megabytes; a stream of 100 MB/s needs some seventy blocks a second. Both
// happen here, on a thread of its own, so the thread that appends only takes
// a ready block. It keeps as many ready as the log has taken, up to eight
// (16 MiB), so a small log holds no more than it uses; when none is ready
// the owner makes one itself, as it would without this.
class ResponseEntries::BlockSupply {
public:
    BlockSupply() = default;
    BlockSupply(const BlockSupply&) = delete;
    BlockSupply& operator=(const BlockSupply&) = delete;
    ~BlockSupply() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    Block take() {
        Block block;
        {
            const std::lock_guard lock(m_mutex);
            ++m_taken;
            if (!m_ready.empty()) {
                block = std::move(m_ready.back());
                m_ready.pop_back();
            }
            if (!m_thread.joinable())
                m_thread = std::thread([this] { loop(); });
        }
        m_wake.notify_one();
        return block ? std::move(block) : allocateBlock();
    }

    // Frees `storage` on the helper thread, unless a Reader still holds it
    // (then the last Reader frees it).
    void release(std::shared_ptr<Storage> storage) {
        {
            const std::lock_guard lock(m_mutex);
            m_released.push_back(std::move(storage));
            m_failed = false; // memory comes back

            if (!m_thread.joinable())
                m_thread = std::thread([this] { loop(); });
        }
        m_wake.notify_one();
    }

    static constexpr qsizetype maxReady = 8;

private:
    bool wantsBlock() const {
        return !m_failed && qsizetype(m_ready.size()) < std::min(maxReady, m_taken);
    }

    void loop() {
#ifdef __linux__
        pthread_setname_np(pthread_self(), "log-blocks");
#endif
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_released.empty() || wantsBlock(); });
            if (m_stop)
                return;
            if (!m_released.empty()) {
                std::vector<std::shared_ptr<Storage>> released;
                released.swap(m_released);
                lock.unlock();
                released.clear();
                lock.lock();
                continue;
            }
            lock.unlock();
            Block block;
            try {
                block = allocateBlock();
            } catch (const std::bad_alloc&) {
                // Out of memory: the owner's own attempt reports it.
            }
            lock.lock();
            if (block)
                m_ready.push_back(std::move(block));
            else
                m_failed = true;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Block> m_ready;
    std::vector<std::shared_ptr<Storage>> m_released;
    qsizetype m_taken = 0;
    bool m_failed = false;
    bool m_stop = false;
    std::thread m_thread;
};

namespace {
// One entry from its record; shared by the owner and its Readers.
template <typename Record, typename BlockAt, typename LongAt>
ResponseEntries::Entry decode(const Record& r, quint64 longMark, int blockShift,
                              qsizetype blockSize, quint64 commandBit, BlockAt blockAt,
                              LongAt longAt) {
    ResponseEntries::Entry e;
    const quint64 length = r.pos & longMark;
    if (length == longMark) {
        e.bytes = longAt(size_t(r.pos >> 24));
    } else if (length) {
        const quint64 offset = r.pos >> 24;
        e.bytes = QByteArrayView(blockAt(size_t(offset >> blockShift)) +
                                     (offset & quint64(blockSize - 1)),
                                 qsizetype(length));
    }
    e.timestamp = qint64(r.tsFlags) >> ResponseEntries::flagBits;
    e.isCommand = r.tsFlags & commandBit;
    e.answeredInTerminal = r.tsFlags & ResponseEntries::terminalBit;
    e.isSeparator = r.tsFlags & ResponseEntries::separatorBit;
    e.lineEnding = static_cast<LineEnding>(r.tsFlags & 3);
    return e;
}
// Pairing over the sorted command indices, shared by the owner and its
// Readers: how many commands are at or before entry `i` (so the next one
// after `i` is the one at that position in the list). `commandAt(k)` is the
// k-th command's entry index.
template <typename CommandAt>
qsizetype commandsUpTo(qsizetype i, qsizetype commandCount, CommandAt commandAt) {
    qsizetype low = 0, high = commandCount;
    while (low < high) {
        const qsizetype mid = low + (high - low) / 2;
        if (commandAt(mid) <= i)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}
} // namespace

ResponseEntries::ResponseEntries()
    : m_storage(std::make_shared<Storage>()), m_supply(std::make_unique<BlockSupply>()) {
}
ResponseEntries::~ResponseEntries() = default;
// A moved-from log is left with empty storage, so it stays usable.
ResponseEntries::ResponseEntries(ResponseEntries&& other) noexcept : ResponseEntries() {
    *this = std::move(other);
}

ResponseEntries& ResponseEntries::operator=(ResponseEntries&& other) noexcept {
    std::swap(m_storage, other.m_storage);
    std::swap(m_supply, other.m_supply);
    std::swap(m_block, other.m_block);
    std::swap(m_blockBase, other.m_blockBase);
    std::swap(m_blockFill, other.m_blockFill);
    std::swap(m_recordChunk, other.m_recordChunk);
    std::swap(m_commandCount, other.m_commandCount);
    std::swap(m_size, other.m_size);
    std::swap(m_generation, other.m_generation);
    other.clear();
    return *this;
}

const ResponseEntries::Record& ResponseEntries::record(qsizetype i) const {
    return reinterpret_cast<const Record*>(
        m_storage->records[size_t(i >> chunkShift)].get())[size_t(i & (chunkSize - 1))];
}

qint64 ResponseEntries::nowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void ResponseEntries::addLine(const QString& text, LineEnding ending) {
    append(fromAscii(text), nowUs(), false, ending);
}

void ResponseEntries::addCommand(const QString& text, LineEnding ending) {
    append(fromAscii(text), nowUs(), true, ending);
}

void ResponseEntries::markLastAnsweredInTerminal() {
    // Before any Reader is taken that includes it: those taken earlier stop short of it.
    if (m_size > 0)
        m_recordChunk[(m_size - 1) & (chunkSize - 1)].tsFlags |= terminalBit;
}

void ResponseEntries::clear() {
    // A Reader on another thread may still hold the old storage; the last
    // holder frees it, the helper thread when that is this log.
    if (m_size > 0)
        m_supply->release(std::exchange(m_storage, std::make_shared<Storage>()));
    else
        m_storage = std::make_shared<Storage>();
    m_block = nullptr;
    m_blockBase = 0;
    m_blockFill = blockSize;
    m_recordChunk = nullptr;
    m_commandCount = 0;
    m_size = 0;
    ++m_generation;
}

#ifdef __linux__
// Blocks come straight from the kernel, aligned to their size and marked for
// transparent huge pages, then populated in one call: a fast stream otherwise
// spends most of its time in page faults, one per 4 KiB it stores.
ResponseEntries::Block ResponseEntries::allocateBlock() {
    const auto size = size_t(blockSize);
    void* raw = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + size - 1) & ~std::uintptr_t(size - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    if (start + 2 * size > aligned + size)
        munmap(reinterpret_cast<void*>(aligned + size), start + size - aligned);
    auto* block = reinterpret_cast<char*>(aligned);
    // Both are hints: without them the block still works, page by page.
    madvise(block, size, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    madvise(block, size, MADV_POPULATE_WRITE);
#endif
    return Block(block);
}

void ResponseEntries::BlockFree::operator()(char* block) const {
    munmap(block, size_t(blockSize));
}
#else
ResponseEntries::Block ResponseEntries::allocateBlock() {
    return Block(new char[size_t(blockSize)]);
}

void ResponseEntries::BlockFree::operator()(char* block) const {
    delete[] block;
}
#endif

void ResponseEntries::startBlock() {
    std::vector<Block>& blocks = m_storage->blocks;
    blocks.push_back(m_supply->take());
    m_block = blocks.back().get();
    m_blockBase = quint64(blocks.size() - 1) << blockShift;
    m_blockFill = 0;
}

void ResponseEntries::startRecordChunk() {
    m_storage->records.push_back(m_supply->take());
    m_recordChunk = reinterpret_cast<Record*>(m_storage->records.back().get());
}

void ResponseEntries::append(QByteArrayView head, QByteArrayView tail, qint64 timestampUs,
                             bool isCommand, LineEnding ending) {
    const qsizetype length = head.size() + tail.size();
    Record r;
    if (length >= longLine) {
        QByteArray bytes;
        bytes.reserve(length);
        bytes.append(head).append(tail);
        r.pos = (quint64(m_storage->longLines.size()) << 24) | longMark;
        m_storage->longLines.push_back(std::move(bytes));
    } else if (length == 0) {
        r.pos = 0;
    } else {
        if (blockSize - m_blockFill < length)
            startBlock();
        char* at = m_block + m_blockFill;
        if (!head.isEmpty())
            std::memcpy(at, head.data(), size_t(head.size()));
        if (!tail.isEmpty())
            std::memcpy(at + head.size(), tail.data(), size_t(tail.size()));
        r.pos = ((m_blockBase | quint64(m_blockFill)) << 24) | quint64(length);
        m_blockFill += length;
    }
    r.tsFlags = (quint64(timestampUs) << flagBits) | (isCommand ? commandBit : 0) | quint64(ending);
    if ((m_size & (chunkSize - 1)) == 0)
        startRecordChunk();
    m_recordChunk[m_size & (chunkSize - 1)] = r;
    if (isCommand) {
        if ((m_commandCount & (commandChunkSize - 1)) == 0)
            m_storage->commands.push_back(std::make_unique<qsizetype[]>(commandChunkSize));
        m_storage->commands.back()[size_t(m_commandCount & (commandChunkSize - 1))] = m_size;
        ++m_commandCount;
    }
    ++m_size;
}

void ResponseEntries::appendSeparator(QByteArrayView text) {
    append(text, nowUs(), false, LineEnding::none);
    m_recordChunk[(m_size - 1) & (chunkSize - 1)].tsFlags |= separatorBit;
}

void ResponseEntries::appendOwned(QByteArray&& bytes, qint64 timestampUs, bool isCommand,
                                  LineEnding ending) {
    if (bytes.size() < longLine) {
        append(QByteArrayView(bytes), timestampUs, isCommand, ending);
        return;
    }
    // A buffer grown by appends may hold up to twice its bytes; giving the
    // rest back shrinks it in place. A shared buffer stays as it is.
    if (bytes.isDetached() && bytes.capacity() - bytes.size() > bytes.size() / 8)
        bytes.squeeze();
    Record r;
    r.pos = (quint64(m_storage->longLines.size()) << 24) | longMark;
    m_storage->longLines.push_back(std::move(bytes));
    r.tsFlags = (quint64(timestampUs) << flagBits) | (isCommand ? commandBit : 0) | quint64(ending);
    if ((m_size & (chunkSize - 1)) == 0)
        startRecordChunk();
    m_recordChunk[m_size & (chunkSize - 1)] = r;
    ++m_size;
}

ResponseEntries::Entry ResponseEntries::entry(qsizetype i) const {
    const Storage& s = *m_storage;
    return decode(
        record(i), longMark, blockShift, blockSize, commandBit,
        [&s](size_t b) { return s.blocks[b].get(); },
        [&s](size_t l) { return QByteArrayView(s.longLines[l]); });
}

ResponseEntries::Reader ResponseEntries::reader() const {
    Reader r;
    r.m_storage = m_storage;
    const Storage& s = *m_storage;
    r.m_blocks.reserve(s.blocks.size());
    for (const Block& block : s.blocks)
        r.m_blocks.push_back(block.get());
    r.m_records.reserve(s.records.size());
    for (const Block& chunk : s.records)
        r.m_records.push_back(reinterpret_cast<const Record*>(chunk.get()));
    // The buffers of long lines never move, though the list of them may.
    r.m_longLines.reserve(s.longLines.size());
    for (const QByteArray& line : s.longLines)
        r.m_longLines.emplace_back(line);
    r.m_commands.reserve(s.commands.size());
    for (const auto& chunk : s.commands)
        r.m_commands.push_back(chunk.get());
    r.m_commandCount = m_commandCount;
    r.m_size = m_size;
    return r;
}

ResponseEntries::Entry ResponseEntries::Reader::entry(qsizetype i) const {
    return decode(
        record(i), longMark, blockShift, blockSize, commandBit,
        [this](size_t b) { return m_blocks[b]; }, [this](size_t l) { return m_longLines[l]; });
}

std::vector<ResponseLine> ResponseEntries::respLines() const {
    std::vector<ResponseLine> lines;
    lines.reserve(size_t(m_size));
    for (qsizetype i = 0; i < m_size; ++i)
        lines.push_back(entry(i).toRespLine());
    return lines;
}

qint64 ResponseEntries::memoryUsage() const {
    const Storage& s = *m_storage;
    qint64 total = qint64(s.blocks.size()) * blockSize + qint64(s.records.size()) * blockSize +
                   qint64(s.blocks.capacity() + s.records.capacity()) * qint64(sizeof(void*));
    for (const QByteArray& line : s.longLines)
        total += line.capacity();
    total += qint64(s.commands.size()) * commandChunkSize * qint64(sizeof(qsizetype));
    return total + qint64(s.longLines.capacity() * sizeof(QByteArray)) + qint64(sizeof(Storage));
}

// Pairing, the same for the log and its Readers.
template <typename Log>
static ResponseEntries::Answers answersIn(const Log& log, qsizetype command) {
    ResponseEntries::Answers answers;
    if (command < 0 || command >= log.size() || !log.isCommand(command))
        return answers;
    answers.count = log.groupEnd(command) - command - 1;
    if (answers.count > 0)
        answers.latencyUs = log.timestamp(command + 1) - log.timestamp(command);
    return answers;
}

template <typename Log> static ResponseEntries::Entry entryInContext(const Log& log, qsizetype i) {
    ResponseEntries::Entry e = log.entry(i);
    if (i > 0)
        e.previousTimestamp = log.timestamp(i - 1);
    if (!e.isCommand) {
        const qsizetype command = log.commandOf(i);
        if (command >= 0)
            e.commandTimestamp = log.timestamp(command);
    } else {
        const ResponseEntries::Answers answers = answersIn(log, i);
        e.answerCount = answers.count;
        e.answerLatencyUs = answers.latencyUs;
    }
    return e;
}

template <typename Log> static qsizetype commandOfIn(const Log& log, qsizetype i) {
    const qsizetype k =
        commandsUpTo(i, log.commandCount(), [&log](qsizetype n) { return log.commandIndex(n); });
    return k == 0 ? -1 : log.commandIndex(k - 1);
}

template <typename Log> static qsizetype groupEndIn(const Log& log, qsizetype i) {
    const qsizetype k =
        commandsUpTo(i, log.commandCount(), [&log](qsizetype n) { return log.commandIndex(n); });
    return k < log.commandCount() ? std::min(log.commandIndex(k), log.size()) : log.size();
}

qsizetype ResponseEntries::commandIndex(qsizetype k) const {
    return m_storage->commands[size_t(k >> commandChunkShift)][size_t(k & (commandChunkSize - 1))];
}
qsizetype ResponseEntries::commandOf(qsizetype i) const {
    return commandOfIn(*this, i);
}
qsizetype ResponseEntries::groupEnd(qsizetype i) const {
    return groupEndIn(*this, i);
}
ResponseEntries::Answers ResponseEntries::answersOf(qsizetype command) const {
    return answersIn(*this, command);
}
ResponseEntries::Entry ResponseEntries::withContext(qsizetype i) const {
    return entryInContext(*this, i);
}

qsizetype ResponseEntries::Reader::commandIndex(qsizetype k) const {
    return m_commands[size_t(k >> commandChunkShift)][size_t(k & (commandChunkSize - 1))];
}
qsizetype ResponseEntries::Reader::commandOf(qsizetype i) const {
    return commandOfIn(*this, i);
}
qsizetype ResponseEntries::Reader::groupEnd(qsizetype i) const {
    return groupEndIn(*this, i);
}
ResponseEntries::Answers ResponseEntries::Reader::answersOf(qsizetype command) const {
    return answersIn(*this, command);
}
ResponseEntries::Entry ResponseEntries::Reader::withContext(qsizetype i) const {
    return entryInContext(*this, i);
}
