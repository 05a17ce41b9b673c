#include "model/response_entries.h"

#include "shared/byte_text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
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
    Bases bases;
    std::deque<Block> blocks;
    std::deque<Block> records;               // chunks of chunkSize records
    std::deque<std::unique_ptr<Run[]>> runs; // chunks of runChunkSize
    std::deque<QByteArray> longLines;
    std::deque<qsizetype> longEntries;                 // the entry of each long line
    std::deque<std::unique_ptr<qsizetype[]>> commands; // chunks of commandChunkSize
    // Each link's commands (by link number), chunks of linkChunkSize.
    struct LinkCommands {
        qsizetype baseChunk = 0;
        std::deque<std::unique_ptr<LinkCommand[]>> chunks;
    };
    std::deque<LinkCommands> links;
};

namespace {
std::atomic<int> failuresForTesting{0};
} // namespace

void ResponseEntries::failAllocationsForTesting(int count) {
    failuresForTesting.store(count);
}

// A new block costs the kernel milliseconds (finding a huge page, zeroing
// and mapping it), and so does unmapping a cleared log of hundreds of
// megabytes; a stream of 100 MB/s needs some seventy blocks a second. Both
// happen here, on a thread of its own, so the thread that appends only takes
// a ready block. It keeps as many ready as the log takes in the next
// `leadMs` at the rate of its recent takes (at least two, at most eight, and
// never more than it has taken; fewer under a small budget), so a slow
// stream holds no more than it uses and a fast one does not wait; when none
// is ready the owner makes one itself, as it would without this.
//
// It also keeps the storage the budget dropped until every Reader taken
// before the drop is gone: each Reader is counted under the number of drops
// done when it was taken, each drop's storage waits under its own number.
// Blocks so freed are used again.
class ResponseEntries::BlockSupply {
public:
    // What one drop let go of.
    struct Retired {
        quint64 drop = 0;
        std::vector<Block> blocks;
        std::vector<QByteArray> longLines;
        std::vector<std::unique_ptr<qsizetype[]>> commands;
        std::vector<std::unique_ptr<LinkCommand[]>> linkCommands;
        std::vector<std::unique_ptr<Run[]>> runs;
    };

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
            noteRate();
            if (!m_ready.empty()) {
                block = std::move(m_ready.back());
                m_ready.pop_back();
            }
            startThread();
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
            startThread();
        }
        m_wake.notify_one();
    }

    void setReadyLimit(qsizetype limit) {
        const std::lock_guard lock(m_mutex);
        m_readyLimit = limit;
        while (qsizetype(m_ready.size()) > m_readyLimit) {
            m_dead.push_back(std::move(m_ready.back()));
            m_ready.pop_back();
        }
    }

    // A Reader taken now; the number to hand back to unpin().
    quint64 pin() {
        const std::lock_guard lock(m_mutex);
        ++m_readers[m_drops];
        return m_drops;
    }
    void unpin(quint64 drop) {
        {
            const std::lock_guard lock(m_mutex);
            const auto it = m_readers.find(drop);
            if (--it->second == 0)
                m_readers.erase(it);
            collect();
        }
        m_wake.notify_one();
    }
    // Storage the log dropped: used again or freed once no Reader taken
    // before now is left.
    void retire(Retired&& retired) {
        {
            const std::lock_guard lock(m_mutex);
            retired.drop = ++m_drops;
            m_retired.push_back(std::move(retired));
            collect();
        }
        m_wake.notify_one();
    }

    static constexpr qsizetype maxReady = 8;
    static constexpr qsizetype minReady = 2;
    static constexpr int leadMs = 5;

private:
    // With m_mutex held: the blocks the next leadMs will take, from the
    // times of the last takes.
    void noteRate() {
        const auto now = std::chrono::steady_clock::now();
        m_takeTimes.push_back(now);
        if (m_takeTimes.size() > 16)
            m_takeTimes.pop_front();
        const double seconds = std::chrono::duration<double>(now - m_takeTimes.front()).count();
        const double perSecond =
            seconds > 0 ? double(m_takeTimes.size() - 1) / seconds : double(maxReady);
        m_rateTarget =
            std::clamp<qsizetype>(qsizetype(perSecond * leadMs / 1000.0) + 1, minReady, maxReady);
    }

    void startThread() {
        if (!m_thread.joinable())
            m_thread = std::thread([this] { loop(); });
    }

    bool wantsBlock() const {
        return !m_failed &&
               qsizetype(m_ready.size()) < std::min({m_readyLimit, m_taken, m_rateTarget});
    }

    // With m_mutex held: storage no Reader needs any more becomes ready
    // blocks, or is freed on the helper thread.
    void collect() {
        const quint64 oldestReader =
            m_readers.empty() ? std::numeric_limits<quint64>::max() : m_readers.begin()->first;
        while (!m_retired.empty() && m_retired.front().drop <= oldestReader) {
            Retired& retired = m_retired.front();
            for (Block& block : retired.blocks) {
                if (qsizetype(m_ready.size()) < m_readyLimit)
                    m_ready.push_back(std::move(block));
                else
                    m_dead.push_back(std::move(block));
            }
            m_failed = false;
            for (QByteArray& line : retired.longLines)
                m_deadLines.push_back(std::move(line));
            m_retired.pop_front();
        }
    }

    void loop() {
#ifdef __linux__
        pthread_setname_np(pthread_self(), "log-blocks");
#endif
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] {
                return m_stop || !m_released.empty() || !m_dead.empty() || !m_deadLines.empty() ||
                       wantsBlock();
            });
            if (m_stop)
                return;
            if (!m_released.empty() || !m_dead.empty() || !m_deadLines.empty()) {
                std::vector<std::shared_ptr<Storage>> released;
                std::vector<Block> dead;
                std::vector<QByteArray> deadLines;
                released.swap(m_released);
                dead.swap(m_dead);
                deadLines.swap(m_deadLines);
                lock.unlock();
                released.clear();
                dead.clear();
                deadLines.clear();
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
    std::vector<Block> m_dead;
    std::vector<QByteArray> m_deadLines;
    std::map<quint64, int> m_readers; // by the drops done when taken
    std::deque<Retired> m_retired;
    quint64 m_drops = 0;
    qsizetype m_readyLimit = maxReady;
    qsizetype m_taken = 0;
    qsizetype m_rateTarget = minReady;
    std::deque<std::chrono::steady_clock::time_point> m_takeTimes;
    bool m_failed = false;
    bool m_stop = false;
    std::thread m_thread;
};

class ResponseEntries::Pin {
public:
    explicit Pin(std::shared_ptr<BlockSupply> supply)
        : m_supply(std::move(supply)), m_drop(m_supply->pin()) {}
    ~Pin() { m_supply->unpin(m_drop); }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

private:
    std::shared_ptr<BlockSupply> m_supply;
    quint64 m_drop;
};

namespace {
// One entry from its record and its run's tsFlags; shared by the owner and
// its Readers.
template <typename Record, typename BlockAt, typename LongAt>
ResponseEntries::Entry decode(const Record& r, quint64 tsFlags, quint64 longMark, int blockShift,
                              qsizetype blockSize, quint64 commandBit, BlockAt blockAt,
                              LongAt longAt) {
    ResponseEntries::Entry e;
    const quint64 length = r.pos & 0xFFFF;
    if (length == longMark) {
        e.bytes = longAt(qsizetype(r.pos >> 24));
    } else if (length) {
        const quint64 offset = r.pos >> 24;
        e.bytes = QByteArrayView(blockAt(offset >> blockShift) + (offset & quint64(blockSize - 1)),
                                 qsizetype(length));
    }
    e.timestamp = qint64(tsFlags) >> ResponseEntries::flagBits;
    e.isCommand = tsFlags & commandBit;
    e.answeredInTerminal = tsFlags & ResponseEntries::terminalBit;
    e.isSeparator = tsFlags & ResponseEntries::separatorBit;
    e.lineEnding = static_cast<LineEnding>(tsFlags & 3);
    e.link = quint8(r.pos >> 16);
    return e;
}
// The run of entry `i`: the last of runs [firstRun, runCount) that starts
// at or before it (the first covers the oldest entry held). The hint and
// its neighbours first, as reads mostly go in order, either way; else a
// binary search. Shared by the owner and its Readers; `runAt(k)` is run k.
template <typename RunAt>
qsizetype findRun(qsizetype i, qsizetype firstRun, qsizetype runCount, qsizetype hint,
                  RunAt runAt) {
    auto covers = [&](qsizetype k) {
        return runAt(k).firstEntry <= i && (k + 1 == runCount || runAt(k + 1).firstEntry > i);
    };
    if (hint >= firstRun && hint < runCount) {
        if (covers(hint))
            return hint;
        if (hint + 1 < runCount && covers(hint + 1))
            return hint + 1;
        if (hint > firstRun && covers(hint - 1))
            return hint - 1;
    }
    qsizetype low = firstRun + 1, high = runCount;
    while (low < high) {
        const qsizetype mid = low + (high - low) / 2;
        if (runAt(mid).firstEntry <= i)
            low = mid + 1;
        else
            high = mid;
    }
    return low - 1;
}
// Pairing over the sorted command indices, shared by the owner and its
// Readers: how many commands are at or before entry `i` (so the next one
// after `i` is the one at that position in the list), counting from
// `firstCommand`, the oldest held. `commandAt(k)` is the k-th command's
// entry index.
template <typename CommandAt>
qsizetype commandsUpTo(qsizetype i, qsizetype firstCommand, qsizetype commandCount,
                       CommandAt commandAt) {
    qsizetype low = firstCommand, high = commandCount;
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
    : m_storage(std::make_shared<Storage>()), m_supply(std::make_shared<BlockSupply>()) {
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
    std::swap(m_firstRun, other.m_firstRun);
    std::swap(m_runCount, other.m_runCount);
    const qsizetype hint = m_runHint.get();
    m_runHint.set(other.m_runHint.get());
    other.m_runHint.set(hint);
    std::swap(m_commandCount, other.m_commandCount);
    std::swap(m_firstCommand, other.m_firstCommand);
    std::swap(m_first, other.m_first);
    std::swap(m_size, other.m_size);
    std::swap(m_longBytes, other.m_longBytes);
    std::swap(m_links, other.m_links);
    std::swap(m_linkChunks, other.m_linkChunks);
    std::swap(m_linksSeen, other.m_linksSeen);
    std::swap(m_budget, other.m_budget);
    std::swap(m_generation, other.m_generation);
    other.clear();
    return *this;
}

const ResponseEntries::Record& ResponseEntries::record(qsizetype i) const {
    const Storage& s = *m_storage;
    return reinterpret_cast<const Record*>(
        s.records[size_t((i >> chunkShift) - s.bases.recordChunk)]
            .get())[size_t(i & (chunkSize - 1))];
}

const ResponseEntries::Run& ResponseEntries::run(qsizetype k) const {
    const Storage& s = *m_storage;
    return s.runs[size_t((k >> runChunkShift) - s.bases.runChunk)][size_t(k & (runChunkSize - 1))];
}

ResponseEntries::Run& ResponseEntries::lastRun() {
    return const_cast<Run&>(run(m_runCount - 1));
}

quint64 ResponseEntries::tsFlags(qsizetype i) const {
    const qsizetype k = findRun(i, m_firstRun, m_runCount, m_runHint.get(),
                                [this](qsizetype n) -> const Run& { return run(n); });
    m_runHint.set(k);
    return run(k).tsFlags;
}

quint64 ResponseEntries::Reader::findTsFlags(qsizetype i) const {
    const qsizetype k = findRun(i, m_firstRun, m_runCount, m_runHint.get(),
                                [this](qsizetype n) -> const Run& { return run(n); });
    m_runHint.set(k);
    return run(k).tsFlags;
}

bool ResponseEntries::prepareRun(quint64 tsFlags) {
    // A command always starts a run, so that marking it later
    // (markLastAnsweredInTerminal) changes its run alone and needs no memory.
    if (m_runCount > 0 && lastRun().tsFlags == tsFlags && !(tsFlags & commandBit))
        return false;
    Storage& s = *m_storage;
    // Already there when a line that needed it failed for want of memory.
    if ((m_runCount >> runChunkShift) < s.bases.runChunk + qsizetype(s.runs.size()))
        return true;
    makeRoom(runChunkSize * qint64(sizeof(Run)));
    auto chunk = std::make_unique_for_overwrite<Run[]>(size_t(runChunkSize));
    if (s.runs.empty())
        s.bases.runChunk = m_runCount >> runChunkShift;
    s.runs.push_back(std::move(chunk));
    return true;
}

void ResponseEntries::appendRun(quint64 tsFlags) {
    ++m_runCount;
    lastRun() = Run{m_size, tsFlags};
}

qint64 ResponseEntries::nowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void ResponseEntries::addLine(const QString& text, LineEnding ending, quint8 link) {
    append(fromAscii(text), nowUs(), false, ending, link);
}

void ResponseEntries::addCommand(const QString& text, LineEnding ending, quint8 link) {
    append(fromAscii(text), nowUs(), true, ending, link);
}

void ResponseEntries::markLastAnsweredInTerminal() {
    // Before any Reader is taken that includes it: those taken earlier stop
    // short of it. A command has a run of its own.
    if (m_size > 0 && lastRun().firstEntry == m_size - 1)
        lastRun().tsFlags |= terminalBit;
}

void ResponseEntries::clear() {
    // A Reader on another thread may still hold the old storage; the last
    // holder frees it, the helper thread when that is this log.
    if (m_size > m_first || !m_storage->blocks.empty() || !m_storage->records.empty())
        m_supply->release(std::exchange(m_storage, std::make_shared<Storage>()));
    else
        m_storage = std::make_shared<Storage>();
    m_block = nullptr;
    m_blockBase = 0;
    m_blockFill = blockSize;
    m_recordChunk = nullptr;
    m_firstRun = 0;
    m_runCount = 0;
    m_runHint.set(0);
    m_commandCount = 0;
    m_firstCommand = 0;
    m_first = 0;
    m_size = 0;
    m_longBytes = 0;
    m_links.clear();
    m_linkChunks = 0;
    m_linksSeen.reset();
    ++m_generation;
}

void ResponseEntries::setMemoryBudget(qint64 bytes) {
    m_budget = std::max<qint64>(0, bytes);
    // Ready blocks are memory too: a small budget keeps fewer.
    m_supply->setReadyLimit(
        m_budget > 0
            ? std::clamp<qsizetype>(qsizetype(m_budget / blockSize / 8), 1, BlockSupply::maxReady)
            : BlockSupply::maxReady);
    makeRoom(0);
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
    // NOLINTBEGIN(performance-no-int-to-ptr): addresses inside the mapping, aligned by hand
    if (start + 2 * size > aligned + size)
        munmap(reinterpret_cast<void*>(aligned + size), start + size - aligned);
    auto* block = reinterpret_cast<char*>(aligned);
    // NOLINTEND(performance-no-int-to-ptr)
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

void ResponseEntries::makeRoom(qint64 bytes) {
    if (m_budget <= 0)
        return;
    while (memoryUsage() + bytes > m_budget && dropOldest()) {
    }
}

ResponseEntries::Block ResponseEntries::takeBlock() {
    makeRoom(blockSize);
    for (;;) {
        try {
            if (failuresForTesting.load(std::memory_order_relaxed) > 0 &&
                failuresForTesting.fetch_sub(1) > 0)
                throw std::bad_alloc();
            return m_supply->take();
        } catch (const std::bad_alloc&) {
            // Out of memory: the oldest entries make way. With none left to
            // drop the caller loses this line, not the program.
            if (!dropOldest())
                throw;
        }
    }
}

void ResponseEntries::startBlock() {
    Block block = takeBlock();
    Storage& s = *m_storage;
    if (s.blocks.empty())
        s.bases.block = m_block ? (m_blockBase >> blockShift) + 1 : 0;
    s.blocks.push_back(std::move(block));
    m_block = s.blocks.back().get();
    m_blockBase = ((s.bases.block + s.blocks.size() - 1) & blockNumberMask) << blockShift;
    m_blockFill = 0;
}

void ResponseEntries::startRecordChunk() {
    Storage& s = *m_storage;
    // Already there when a line that needed it failed for want of memory.
    if ((m_size >> chunkShift) < s.bases.recordChunk + qsizetype(s.records.size()))
        return;
    Block chunk = takeBlock();
    if (s.records.empty())
        s.bases.recordChunk = m_size >> chunkShift;
    s.records.push_back(std::move(chunk));
    m_recordChunk = reinterpret_cast<Record*>(s.records.back().get());
}

void ResponseEntries::ensureCommandRoom() {
    Storage& s = *m_storage;
    if ((m_commandCount >> commandChunkShift) < s.bases.commandChunk + qsizetype(s.commands.size()))
        return;
    // Within the budget too: a log of many commands fills it with these.
    makeRoom(commandChunkSize * qint64(sizeof(qsizetype)));
    auto chunk = std::make_unique<qsizetype[]>(commandChunkSize);
    if (s.commands.empty())
        s.bases.commandChunk = m_commandCount >> commandChunkShift;
    s.commands.push_back(std::move(chunk));
}

void ResponseEntries::prepareLink(quint8 link, bool isCommand) {
    Storage& s = *m_storage;
    if (link >= m_links.size())
        m_links.resize(size_t(link) + 1);
    if (link >= s.links.size())
        s.links.resize(size_t(link) + 1);
    if (!isCommand)
        return;
    const qsizetype count = m_links[link].commandCount;
    Storage::LinkCommands& list = s.links[link];
    if ((count >> linkChunkShift) < list.baseChunk + qsizetype(list.chunks.size()))
        return;
    makeRoom(linkChunkSize * qint64(sizeof(LinkCommand)));
    auto chunk = std::make_unique<LinkCommand[]>(size_t(linkChunkSize));
    if (list.chunks.empty())
        list.baseChunk = count >> linkChunkShift;
    list.chunks.push_back(std::move(chunk));
    ++m_linkChunks;
}

ResponseEntries::LinkCommand& ResponseEntries::linkCommandAt(quint8 l, qsizetype k) {
    Storage::LinkCommands& list = m_storage->links[l];
    return list
        .chunks[size_t((k >> linkChunkShift) - list.baseChunk)][size_t(k & (linkChunkSize - 1))];
}

const ResponseEntries::LinkCommand& ResponseEntries::linkCommand(quint8 l, qsizetype k) const {
    const Storage::LinkCommands& list = m_storage->links[l];
    return list
        .chunks[size_t((k >> linkChunkShift) - list.baseChunk)][size_t(k & (linkChunkSize - 1))];
}

void ResponseEntries::noteEntry(quint64 flags, quint8 link) {
    LinkState& state = m_links[link];
    if (flags & commandBit) {
        Storage& s = *m_storage;
        s.commands.back()[size_t(m_commandCount & (commandChunkSize - 1))] = m_size;
        ++m_commandCount;
        LinkCommand& c = linkCommandAt(link, state.commandCount);
        c.entry = m_size;
        c.receivedBefore = state.received;
        c.firstAnswer.store(-1, std::memory_order_relaxed);
        ++state.commandCount;
    } else if (!(flags & separatorBit)) {
        // The first answer of the link's current command, unless that was dropped.
        if (state.commandCount > state.firstCommand) {
            LinkCommand& c = linkCommandAt(link, state.commandCount - 1);
            if (c.firstAnswer.load(std::memory_order_relaxed) < 0)
                c.firstAnswer.store(m_size, std::memory_order_relaxed);
        }
        ++state.received;
    }
    m_linksSeen.set(link);
}

void ResponseEntries::store(QByteArrayView head, QByteArrayView tail, qint64 timestampUs,
                            quint64 flags, quint8 link) {
    const bool isCommand = flags & commandBit;
    const quint64 tsFlags = (quint64(timestampUs) << flagBits) | flags;
    const qsizetype length = head.size() + tail.size();
    if (length >= longLine) {
        QByteArray bytes;
        makeRoom(length);
        for (;;) {
            try {
                bytes.reserve(length);
                break;
            } catch (const std::bad_alloc&) {
                if (!dropOldest())
                    throw;
            }
        }
        bytes.append(head).append(tail);
        storeOwned(std::move(bytes), timestampUs, flags, link);
        return;
    }
    // Everything that may fail comes first, so a failure leaves the log as it was.
    if ((m_size & (chunkSize - 1)) == 0)
        startRecordChunk();
    if (length > 0 && blockSize - m_blockFill < length)
        startBlock();
    if (isCommand)
        ensureCommandRoom();
    prepareLink(link, isCommand);
    const bool newRun = prepareRun(tsFlags);
    Record r;
    if (length == 0) {
        r.pos = 0;
    } else {
        char* at = m_block + m_blockFill;
        if (!head.isEmpty())
            std::memcpy(at, head.data(), size_t(head.size()));
        if (!tail.isEmpty())
            std::memcpy(at + head.size(), tail.data(), size_t(tail.size()));
        r.pos = ((m_blockBase | quint64(m_blockFill)) << 24) | quint64(length);
        m_blockFill += length;
    }
    r.pos |= quint64(link) << linkShift;
    m_recordChunk[m_size & (chunkSize - 1)] = r;
    if (newRun)
        appendRun(tsFlags);
    noteEntry(flags, link);
    ++m_size;
}

void ResponseEntries::appendSeparator(QByteArrayView text) {
    store(text, {}, nowUs(), separatorBit | quint64(LineEnding::none), 0);
}

void ResponseEntries::storeOwned(QByteArray&& bytes, qint64 timestampUs, quint64 flags,
                                 quint8 link) {
    if (bytes.size() < longLine) {
        store(QByteArrayView(bytes), {}, timestampUs, flags, link);
        return;
    }
    const bool isCommand = flags & commandBit;
    // A buffer grown by appends may hold up to twice its bytes; giving the
    // rest back shrinks it in place. A shared buffer stays as it is.
    if (bytes.isDetached() && bytes.capacity() - bytes.size() > bytes.size() / 8)
        bytes.squeeze();
    makeRoom(bytes.capacity());
    if ((m_size & (chunkSize - 1)) == 0)
        startRecordChunk();
    if (isCommand)
        ensureCommandRoom();
    prepareLink(link, isCommand);
    const quint64 tsFlags = (quint64(timestampUs) << flagBits) | flags;
    const bool newRun = prepareRun(tsFlags);
    Storage& s = *m_storage;
    const qsizetype number = s.bases.longLine + qsizetype(s.longLines.size());
    s.longEntries.push_back(m_size);
    try {
        s.longLines.push_back(std::move(bytes));
    } catch (...) {
        s.longEntries.pop_back();
        throw;
    }
    m_longBytes += s.longLines.back().capacity();
    Record r;
    r.pos = (quint64(number) << 24) | (quint64(link) << linkShift) | longMark;
    m_recordChunk[m_size & (chunkSize - 1)] = r;
    if (newRun)
        appendRun(tsFlags);
    noteEntry(flags, link);
    ++m_size;
}

bool ResponseEntries::dropOldest() {
    if (m_first >= m_size)
        return false;
    Storage& s = *m_storage;
    const qint64 recordBytes = qint64(s.records.size()) * blockSize;
    const qint64 arenaBytes = qint64(s.blocks.size()) * blockSize;
    // Through the end of the oldest record chunk, when another follows.
    auto chunkEnd = [&]() -> qsizetype {
        return s.records.size() >= 2 ? std::min(m_size, (s.bases.recordChunk + 1) << chunkShift)
                                     : -1;
    };
    const qint64 runBytes = qint64(s.runs.size()) * runChunkSize * qint64(sizeof(Run));
    // Up to the first run of the next run chunk, when there is one.
    auto runEnd = [&]() -> qsizetype {
        const qsizetype next = (s.bases.runChunk + 1) << runChunkShift;
        return s.runs.size() >= 2 && next < m_runCount ? run(next).firstEntry : -1;
    };
    // Through the last entry stored in the oldest block, when another follows.
    auto blockEnd = [&]() -> qsizetype {
        if (s.blocks.size() < 2)
            return -1;
        const quint64 oldest = s.bases.block & blockNumberMask;
        qsizetype i = m_first;
        for (; i < m_size; ++i) {
            const quint64 pos = record(i).pos;
            const quint64 length = pos & lengthMask;
            if (length != 0 && length != longMark &&
                ((pos >> 24 >> blockShift) & blockNumberMask) != oldest)
                break;
        }
        // Nothing held is in it any more: it goes alone.
        return i;
    };
    // Through the oldest long line.
    auto longEnd = [&]() -> qsizetype {
        return s.longEntries.empty() ? -1 : s.longEntries.front() + 1;
    };
    // The kind that fills most of the memory goes first.
    std::vector<std::pair<qint64, std::function<qsizetype()>>> order{{recordBytes, chunkEnd},
                                                                     {arenaBytes, blockEnd},
                                                                     {m_longBytes, longEnd},
                                                                     {runBytes, runEnd}};
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [bytes, end] : order) {
        const qsizetype to = end();
        if (to < 0)
            continue;
        const qint64 before = memoryUsage();
        dropTo(std::max(to, m_first));
        if (memoryUsage() < before)
            return true;
    }
    return false;
}

void ResponseEntries::dropTo(qsizetype newFirst) {
    Storage& s = *m_storage;
    BlockSupply::Retired retired;
    m_first = newFirst;
    while (m_firstCommand < m_commandCount && commandIndex(m_firstCommand) < newFirst)
        ++m_firstCommand;
    while (!s.commands.empty() &&
           (s.bases.commandChunk + 1) << commandChunkShift <= m_firstCommand) {
        retired.commands.push_back(std::move(s.commands.front()));
        s.commands.pop_front();
        ++s.bases.commandChunk;
    }
    for (size_t l = 0; l < m_links.size(); ++l) {
        LinkState& state = m_links[l];
        while (state.firstCommand < state.commandCount &&
               linkCommand(quint8(l), state.firstCommand).entry < newFirst)
            ++state.firstCommand;
        Storage::LinkCommands& list = s.links[l];
        while (!list.chunks.empty() &&
               (list.baseChunk + 1) << linkChunkShift <= state.firstCommand) {
            retired.linkCommands.push_back(std::move(list.chunks.front()));
            list.chunks.pop_front();
            ++list.baseChunk;
            --m_linkChunks;
        }
    }
    while (!s.longEntries.empty() && s.longEntries.front() < newFirst) {
        m_longBytes -= s.longLines.front().capacity();
        retired.longLines.push_back(std::move(s.longLines.front()));
        s.longLines.pop_front();
        s.longEntries.pop_front();
        ++s.bases.longLine;
    }
    // The oldest block still needed is that of the first entry held in the
    // arena; the newest block always stays.
    quint64 keep = (m_blockBase >> blockShift) & blockNumberMask;
    for (qsizetype i = newFirst; i < m_size; ++i) {
        const quint64 pos = record(i).pos;
        const quint64 length = pos & lengthMask;
        if (length != 0 && length != longMark) {
            keep = (pos >> 24 >> blockShift) & blockNumberMask;
            break;
        }
    }
    while (s.blocks.size() > 1 && (s.bases.block & blockNumberMask) != keep) {
        retired.blocks.push_back(std::move(s.blocks.front()));
        s.blocks.pop_front();
        ++s.bases.block;
    }
    // The run of the first entry held stays, and so the last run, which the
    // next entry may continue.
    if (m_runCount > 0) {
        m_firstRun = findRun(newFirst, m_firstRun, m_runCount, m_runHint.get(),
                             [this](qsizetype n) -> const Run& { return run(n); });
        while (s.runs.size() > 1 && (s.bases.runChunk + 1) << runChunkShift <= m_firstRun) {
            retired.runs.push_back(std::move(s.runs.front()));
            s.runs.pop_front();
            ++s.bases.runChunk;
        }
    }
    // The record chunk of the next entry always stays.
    while (s.records.size() > 1 && (s.bases.recordChunk + 1) << chunkShift <= newFirst) {
        retired.blocks.push_back(std::move(s.records.front()));
        s.records.pop_front();
        ++s.bases.recordChunk;
    }
    m_supply->retire(std::move(retired));
}

ResponseEntries::Entry ResponseEntries::entry(qsizetype i) const {
    const Storage& s = *m_storage;
    const quint64 blockBase = s.bases.block & blockNumberMask;
    return decode(
        record(i), tsFlags(i), longMark, blockShift, blockSize, commandBit,
        [&s, blockBase](quint64 b) {
            return s.blocks[size_t((b - blockBase) & blockNumberMask)].get();
        },
        [&s](qsizetype l) { return QByteArrayView(s.longLines[size_t(l - s.bases.longLine)]); });
}

ResponseEntries::Reader ResponseEntries::reader() const {
    Reader r;
    r.m_storage = m_storage;
    r.m_pin = std::make_shared<const Pin>(m_supply);
    const Storage& s = *m_storage;
    r.m_bases = s.bases;
    r.m_blocks.reserve(s.blocks.size());
    for (const Block& block : s.blocks)
        r.m_blocks.push_back(block.get());
    r.m_records.reserve(s.records.size());
    for (const Block& chunk : s.records)
        r.m_records.push_back(reinterpret_cast<const Record*>(chunk.get()));
    r.m_runs.reserve(s.runs.size());
    for (const auto& chunk : s.runs)
        r.m_runs.push_back(chunk.get());
    r.m_firstRun = m_firstRun;
    r.m_runCount = m_runCount;
    // Readers mostly start at the newest entries.
    r.m_runHint.set(m_runCount > 0 ? m_runCount - 1 : 0);
    // The buffers of long lines never move, though the list of them may.
    r.m_longLines.reserve(s.longLines.size());
    for (const QByteArray& line : s.longLines)
        r.m_longLines.emplace_back(line);
    r.m_commands.reserve(s.commands.size());
    for (const auto& chunk : s.commands)
        r.m_commands.push_back(chunk.get());
    r.m_firstCommand = m_firstCommand;
    r.m_commandCount = m_commandCount;
    r.m_links.resize(m_links.size());
    for (size_t l = 0; l < m_links.size(); ++l) {
        Reader::LinkView& view = r.m_links[l];
        view.state = m_links[l];
        const Storage::LinkCommands& list = s.links[l];
        view.baseChunk = list.baseChunk;
        view.chunks.reserve(list.chunks.size());
        for (const auto& chunk : list.chunks)
            view.chunks.push_back(chunk.get());
    }
    r.m_linksSeen = m_linksSeen;
    r.m_first = m_first;
    r.m_size = m_size;
    return r;
}

ResponseEntries::Entry ResponseEntries::Reader::entry(qsizetype i) const {
    const quint64 blockBase = m_bases.block & blockNumberMask;
    return decode(
        record(i), tsFlags(i), longMark, blockShift, blockSize, commandBit,
        [this, blockBase](quint64 b) {
            return m_blocks[size_t((b - blockBase) & blockNumberMask)];
        },
        [this](qsizetype l) { return m_longLines[size_t(l - m_bases.longLine)]; });
}

std::vector<ResponseLine> ResponseEntries::respLines() const {
    std::vector<ResponseLine> lines;
    lines.reserve(size_t(m_size - m_first));
    for (qsizetype i = m_first; i < m_size; ++i)
        lines.push_back(entry(i).toRespLine());
    return lines;
}

qint64 ResponseEntries::memoryUsage() const {
    const Storage& s = *m_storage;
    return (qint64(s.blocks.size()) + qint64(s.records.size())) * blockSize + m_longBytes +
           qint64(s.commands.size()) * commandChunkSize * qint64(sizeof(qsizetype)) +
           qint64(s.runs.size()) * runChunkSize * qint64(sizeof(Run)) +
           qint64(m_linkChunks) * linkChunkSize * qint64(sizeof(LinkCommand)) +
           qint64(s.longLines.size() * (sizeof(QByteArray) + sizeof(qsizetype))) +
           qint64(sizeof(Storage));
}

// Pairing, the same for the log and its Readers. Per link: the link's
// commands with their entry at or before `i` (counting from its oldest held).
template <typename Log>
static qsizetype linkCommandsUpTo(const Log& log, quint8 link, qsizetype i) {
    qsizetype low = log.linkFirstCommand(link), high = log.linkCommandCount(link);
    while (low < high) {
        const qsizetype mid = low + (high - low) / 2;
        if (log.linkCommand(link, mid).entry <= i)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

template <typename Log>
static ResponseEntries::Answers answersIn(const Log& log, qsizetype command) {
    ResponseEntries::Answers answers;
    if (command < log.first() || command >= log.size() || !log.isCommand(command))
        return answers;
    // Counted as they arrived: no scan, however many lines of other links lie between.
    const quint8 link = log.link(command);
    const qsizetype k = linkCommandsUpTo(log, link, command) - 1;
    const ResponseEntries::LinkCommand& c = log.linkCommand(link, k);
    const qsizetype receivedAfter = k + 1 < log.linkCommandCount(link)
                                        ? log.linkCommand(link, k + 1).receivedBefore
                                        : log.linkReceived(link);
    answers.count = receivedAfter - c.receivedBefore;
    // An answer past a Reader's end is not one of its entries yet.
    const qsizetype first = c.firstAnswer.load(std::memory_order_relaxed);
    if (answers.count > 0 && first >= 0 && first < log.size())
        answers.latencyUs = log.timestamp(first) - log.timestamp(command);
    return answers;
}

template <typename Log> static qsizetype commandOfIn(const Log& log, qsizetype i) {
    if (log.isCommand(i))
        return i;
    if (log.isSeparator(i))
        return -1;
    const quint8 link = log.link(i);
    const qsizetype k = linkCommandsUpTo(log, link, i);
    return k == log.linkFirstCommand(link) ? -1 : log.linkCommand(link, k - 1).entry;
}

template <typename Log> static qsizetype groupEndIn(const Log& log, qsizetype i) {
    const quint8 link = log.link(i);
    const qsizetype k = linkCommandsUpTo(log, link, i);
    return k < log.linkCommandCount(link) ? std::min(log.linkCommand(link, k).entry, log.size())
                                          : log.size();
}

template <typename Log> static ResponseEntries::Entry entryInContext(const Log& log, qsizetype i) {
    ResponseEntries::Entry e = log.entry(i);
    if (i > log.first())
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

qsizetype ResponseEntries::commandsBefore(qsizetype i) const {
    // The dropped commands all came before every held entry.
    return commandsUpTo(i - 1, m_firstCommand, m_commandCount,
                        [this](qsizetype n) { return commandIndex(n); });
}

qsizetype ResponseEntries::receivedLineEntry(qsizetype p) const {
    // The k-th command has commandIndex(k) - k received lines before it:
    // p's entry comes after every command with at most p lines before it.
    qsizetype low = m_firstCommand, high = m_commandCount;
    while (low < high) {
        const qsizetype mid = low + (high - low) / 2;
        if (commandIndex(mid) - mid <= p)
            low = mid + 1;
        else
            high = mid;
    }
    return p + low;
}

qsizetype ResponseEntries::commandIndex(qsizetype k) const {
    const Storage& s = *m_storage;
    return s.commands[size_t((k >> commandChunkShift) - s.bases.commandChunk)]
                     [size_t(k & (commandChunkSize - 1))];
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
    return m_commands[size_t((k >> commandChunkShift) - m_bases.commandChunk)]
                     [size_t(k & (commandChunkSize - 1))];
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

// The first position of the sorted `list` whose value is not below `value`.
static qsizetype lowerBound(const IndexChunks& list, qint64 value) {
    qsizetype low = list.first(), high = qsizetype(list.size());
    while (low < high) {
        const qsizetype mid = low + (high - low) / 2;
        if (list[mid] < value)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

void IndexChunks::dropBelow(qint64 value) {
    // Sorted: the first position to keep by binary search.
    m_first = lowerBound(*this, value);
    // Whole chunks below it go; the last chunk stays to be appended to.
    while (m_chunks.size() > 1 && (m_firstChunk + 1) << chunkShift <= m_first) {
        m_chunks.erase(m_chunks.begin());
        ++m_firstChunk;
    }
}

bool IndexChunks::insertSorted(qint64 value) {
    const qsizetype low = lowerBound(*this, value);
    if (low < m_size && (*this)[low] == value)
        return false;
    if (low == m_size) {
        push_back(value);
        return true;
    }
    push_back(back());
    auto at = [this](qsizetype i) -> qint64& {
        return m_chunks[size_t((i >> chunkShift) - m_firstChunk)][size_t(i & (chunkSize - 1))];
    };
    for (qsizetype i = m_size - 2; i > low; --i)
        at(i) = at(i - 1);
    at(low) = value;
    return true;
}

QString ResponseEntries::Entry::answerSummary() const {
    // Its answers went to the terminal, so the log has none to show.
    if (answerCount <= 0 && answeredInTerminal)
        return QStringLiteral("answered in terminal");
    if (answerCount <= 0)
        return QStringLiteral("no answer");
    return formatDuration(answerLatencyUs) + QStringLiteral(" \u00B7 ") +
           (answerCount == 1 ? QStringLiteral("1 line")
                             : QStringLiteral("%L1 lines").arg(answerCount));
}
