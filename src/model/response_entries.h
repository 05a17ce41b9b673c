#pragma once

#include "model/line_ending.h"
#include "model/response_line.h"

#include <QByteArrayView>
#include <QString>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

// A list of log positions that grows at the end and may lose its oldest
// values, kept in chunks of 16384 that never move once full: appending never
// copies what is there, so a list of ten million stays as cheap to extend as
// a short one (a vector would copy tens of megabytes on the UI thread each
// time it doubles). The last chunk grows as a vector does, so a short list
// stays small. Positions are stable: dropping values from the front frees
// their chunks but does not renumber the rest, so positions held elsewhere
// keep meaning the same value (or one that is gone: below first()).
class IndexChunks {
    static constexpr int chunkShift = 14;
    static constexpr qsizetype chunkSize = qsizetype(1) << chunkShift;

public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = qint64;
        using difference_type = std::ptrdiff_t;
        using pointer = const qint64*;
        using reference = const qint64&;

        const_iterator() = default;
        const_iterator(const IndexChunks* list, qsizetype at) : m_list(list), m_at(at) {}
        reference operator*() const { return (*m_list)[m_at]; }
        reference operator[](difference_type n) const { return (*m_list)[m_at + n]; }
        const_iterator& operator++() { return ++m_at, *this; }
        const_iterator operator++(int) { return {m_list, m_at++}; }
        const_iterator& operator--() { return --m_at, *this; }
        const_iterator operator--(int) { return {m_list, m_at--}; }
        const_iterator& operator+=(difference_type n) { return m_at += n, *this; }
        const_iterator& operator-=(difference_type n) { return m_at -= n, *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const_iterator a, const_iterator b) {
            return a.m_at - b.m_at;
        }
        friend bool operator==(const_iterator a, const_iterator b) { return a.m_at == b.m_at; }
        friend auto operator<=>(const_iterator a, const_iterator b) { return a.m_at <=> b.m_at; }

    private:
        const IndexChunks* m_list = nullptr;
        qsizetype m_at = 0;
    };
    using value_type = qint64;
    using size_type = size_t;

    IndexChunks() = default;
    IndexChunks(std::initializer_list<qint64> values) { append(values.begin(), values.end()); }

    // The end position: every value ever appended, dropped ones included.
    size_t size() const { return size_t(m_size); }
    // The first position still held.
    qsizetype first() const { return m_first; }
    bool empty() const { return m_size == m_first; }
    // Valid for first() <= i < size().
    const qint64& operator[](qsizetype i) const {
        return m_chunks[size_t((i >> chunkShift) - m_firstChunk)][size_t(i & (chunkSize - 1))];
    }
    const qint64& back() const { return m_chunks.back().back(); }
    const_iterator begin() const { return {this, m_first}; }
    const_iterator end() const { return {this, m_size}; }

    void push_back(qint64 value) {
        if (m_chunks.empty() || m_chunks.back().size() == size_t(chunkSize))
            startChunk();
        m_chunks.back().push_back(value);
        ++m_size;
    }
    template <typename It> void append(It first, It last) {
        for (; first != last; ++first)
            push_back(qint64(*first));
    }
    // Vector-like: only at the end.
    template <typename It> void insert(const_iterator at, It first, It last) {
        Q_ASSERT(at == end());
        Q_UNUSED(at);
        append(first, last);
    }
    void clear() {
        m_chunks.clear();
        m_first = m_size = 0;
        m_firstChunk = 0;
    }
    // Drops the values below `value` from the front (the list is sorted).
    void dropBelow(qint64 value);
    // Puts `value` into the sorted list where it belongs, moving the values
    // after it up by one (their positions change); false when it is there
    // already. Costs the values after it.
    bool insertSorted(qint64 value);
    // Bytes held.
    qint64 memoryUsage() const {
        return qint64(m_chunks.size()) * chunkSize * qint64(sizeof(qint64));
    }

private:
    void startChunk() {
        m_chunks.emplace_back();
        // The first chunk grows from small; the next ones are full size at once.
        if (m_firstChunk + qsizetype(m_chunks.size()) > 1)
            m_chunks.back().reserve(size_t(chunkSize));
    }

    std::vector<std::vector<qint64>> m_chunks; // from chunk m_firstChunk on
    qsizetype m_firstChunk = 0;
    qsizetype m_first = 0;
    qsizetype m_size = 0;
};

// The response log, stored compactly: an append-only byte arena in 2 MiB
// blocks plus one 8-byte record per entry (arena position and length, the
// link). The microsecond timestamp and the flags (command, line ending...)
// are kept per run of entries that share them: the lines of one read share
// its clock reading, so a stream needs one run per read, not per line. No
// heap object per entry; lines of 65535 bytes or more get a buffer of their
// own.
//
// Entries of several links interleave in arrival order; each carries its
// link's session-local number (0 for the first or only link). Commands and
// answers pair per link: a received line belongs to the latest command of
// its own link before it. Separators carry link 0 and are never paired.
//
// Entries are numbered from 0 at the last clear(). Past the memory budget
// the oldest entries are dropped, whole arena blocks at a time: the numbers
// stay (entries [first(), size()) are held, those below first() are gone),
// so positions held elsewhere never shift. Entry views point into the arena
// and stay valid until their entry is dropped or the log cleared. Appending
// never moves stored bytes or records. UI thread only, except through a
// Reader: the arena is owned by one shared Storage that clear() lets go of,
// so a Reader taken before a clear keeps its entries alive; storage dropped
// for the budget is freed only once every Reader taken before the drop is
// gone.
//
// The owner's thread neither maps nor unmaps memory while the log grows or
// is cleared: a helper thread keeps a few blocks ready (made and populated
// ahead) and frees the storage a clear lets go of. Dropped blocks go back to
// it to be used again.
class ResponseEntries {
    // (Declared first: the Reader below uses them.)
    struct Record {
        // (arena offset << 24) | (link << 16) | length; length 0xFFFF: a long
        // line (then the offset is its number), never an inline length.
        quint64 pos;
    };
    static_assert(sizeof(Record) == 8);
    // Entries from firstEntry up to the next run's share tsFlags:
    // (timestamp << 5) | separator << 4 | in terminal << 3 | command << 2 | line ending.
    // A new run starts wherever they change, so a log of one line per read
    // costs 16 bytes more per entry (24 in all); a stream of reads of many
    // lines, next to nothing.
    struct Run {
        qsizetype firstEntry;
        quint64 tsFlags;
    };
    static constexpr quint64 commandBit = 4;
    // 2 MiB: the size of a huge page, so on Linux a block can be one page
    // (one page fault instead of 512 while a stream fills the log).
    static constexpr int blockShift = 21;
    static constexpr qsizetype blockSize = qsizetype(1) << blockShift;
    // A record holds 40 bits of arena offset: block numbers wrap at 2^19
    // (1 TiB), far more than are ever held at once.
    static constexpr quint64 blockNumberMask = (quint64(1) << (40 - blockShift)) - 1;
    // Inline lengths take 16 bits; the mark is the one value no inline line has.
    static constexpr qsizetype longLine = 0xFFFF;
    static constexpr quint64 lengthMask = 0xFFFF;
    static constexpr quint64 longMark = 0xFFFF;
    static constexpr int linkShift = 16;
    // 262144 records: a chunk is an arena block, so it comes ready from the
    // helper thread (a huge page) and goes back to it when dropped.
    static constexpr int chunkShift = 18;
    static constexpr qsizetype chunkSize = qsizetype(1) << chunkShift;
    static_assert(chunkSize * qsizetype(sizeof(Record)) == blockSize);
    // Runs in chunks of 64 KiB that never move: small enough for a short
    // log, and below the size malloc maps on its own, so the owner's thread
    // does not map memory for them.
    static constexpr int runChunkShift = 12;
    static constexpr qsizetype runChunkSize = qsizetype(1) << runChunkShift;
    // Indices of the commands, in chunks that never move.
    static constexpr int commandChunkShift = 12;
    static constexpr qsizetype commandChunkSize = qsizetype(1) << commandChunkShift;

public:
    // One command in its link's list: where it is, the link's received lines
    // before it, and its first answer (-1 until one arrives; set once, later,
    // so atomic: Readers on other threads read it and ignore an answer past
    // their end).
    struct LinkCommand {
        qsizetype entry = 0;
        qsizetype receivedBefore = 0;
        std::atomic<qsizetype> firstAnswer{-1};
    };
    // A set of link numbers.
    using Links = std::bitset<256>;

private:
    // Each link's commands, in chunks that never move.
    static constexpr int linkChunkShift = 10;
    static constexpr qsizetype linkChunkSize = qsizetype(1) << linkChunkShift;
    // Where a link's command list is: held from firstCommand on.
    struct LinkState {
        qsizetype firstCommand = 0;
        qsizetype commandCount = 0;
        qsizetype received = 0; // received lines of the link, dropped ones included
    };
    // The arena, the records and the long lines; shared with Readers.
    struct Storage;
    // Where each table of a Storage starts: the number of its first element.
    struct Bases {
        quint64 block = 0;         // arena block number (before wrapping)
        qsizetype recordChunk = 0; // record chunk number
        qsizetype runChunk = 0;    // run chunk number
        qsizetype longLine = 0;    // long line number
        qsizetype commandChunk = 0;
    };
    // Makes blocks ready and frees old storage on a helper thread.
    class BlockSupply;
    // Held by each Reader: storage dropped after it was taken waits for it.
    class Pin;
    // The run found last: entries are mostly read in order, so the next one
    // is in it or the next. Worker threads may share one Reader, so it is
    // atomic; relaxed, as the value is only a guess, checked before use, and
    // stored only when it changes, so readers of one long run do not write.
    class RunHint {
    public:
        RunHint() = default;
        explicit RunHint(qsizetype at) : m_at(at) {}
        RunHint(const RunHint& other) : m_at(other.get()) {}
        RunHint& operator=(const RunHint& other) {
            set(other.get());
            return *this;
        }
        qsizetype get() const { return m_at.load(std::memory_order_relaxed); }
        void set(qsizetype at) const {
            if (get() != at)
                m_at.store(at, std::memory_order_relaxed);
        }

    private:
        mutable std::atomic<qsizetype> m_at{0};
    };

public:
    // The flag bits below the timestamp in a record (public for the decoder).
    static constexpr int flagBits = 5;
    // A command sent while the terminal took what came back.
    static constexpr quint64 terminalBit = 8;
    // A line of the program's own, where a replay began or ended.
    static constexpr quint64 separatorBit = 16;

    // A read-only view of one entry. `bytes` is valid until the entry is
    // dropped or the log cleared.
    struct Entry {
        QByteArrayView bytes;
        qint64 timestamp = 0; // microseconds since the epoch
        bool isCommand = false;
        LineEnding lineEnding = LineEnding::none;
        // A command sent while the terminal took what came back: its answers
        // are not in the log.
        bool answeredInTerminal = false;
        // A line of the program's own between the others (where a replay
        // began or ended): neither received nor sent.
        bool isSeparator = false;
        // The link it came from or went to (0 for a separator).
        quint8 link = 0;

        ResponseLine toRespLine() const {
            return {bytes.toByteArray(), timestamp, isCommand, lineEnding};
        }
        QString getString(bool asHex, bool showLineEndings,
                          std::vector<ResponseLine::MarkRange>* marks = nullptr) const {
            return ResponseLine::getString(bytes, asHex, showLineEndings, marks);
        }
        QString getLineEnding(bool asHex) const {
            return ResponseLine::getLineEnding(lineEnding, asHex);
        }
        // Where the relative timestamps measure from, set by withContext():
        // the entry before this one and the command this line answers; -1
        // when there is none.
        qint64 previousTimestamp = -1;
        qint64 commandTimestamp = -1;
        // For a command, set by withContext(): its answers so far and the
        // time to the first one (-1 without an answer).
        qsizetype answerCount = -1;
        qint64 answerLatencyUs = -1;

        // What a command's answers came to, as the list, a copy and the
        // export show it: "9.3 ms · 1 line", "no answer", "answered in
        // terminal". Needs withContext().
        QString answerSummary() const;

        QString getTimeStamp(TimestampFormat format) const {
            const qint64 from = format == TimestampFormat::sinceCommand    ? commandTimestamp
                                : format == TimestampFormat::sincePrevious ? previousTimestamp
                                                                           : -1;
            if (from >= 0)
                return QStringLiteral("+") + formatDuration(timestamp - from);
            return formatTimestamp(format, timestamp);
        }
    };

    // A command's answers: the received lines of its link after it up to the
    // link's next command.
    struct Answers {
        qsizetype count = 0;
        // From the command to its first answer; -1 without an answer.
        qint64 latencyUs = -1;
    };

    ResponseEntries();
    ~ResponseEntries();
    ResponseEntries(ResponseEntries&&) noexcept;
    ResponseEntries& operator=(ResponseEntries&&) noexcept;
    ResponseEntries(const ResponseEntries&) = delete;
    ResponseEntries& operator=(const ResponseEntries&) = delete;

    // Appends a received line: text converted to bytes (low 8 bits of each
    // code unit), now as timestamp.
    void addLine(const QString& text, LineEnding ending = LineEnding::none, quint8 link = 0);
    // Appends a sent command the same way, flagged as a command.
    void addCommand(const QString& text, LineEnding ending, quint8 link = 0);
    // Marks the last entry, a command, as sent while the terminal took the answers.
    void markLastAnsweredInTerminal();
    // Empties the log and frees its memory.
    void clear();

    // The fast path: an entry whose content is `head` followed by `tail`.
    // Throws std::bad_alloc, the log unchanged, only when memory runs out
    // and no older entry is left to drop.
    void append(QByteArrayView head, QByteArrayView tail, qint64 timestampUs, bool isCommand,
                LineEnding ending, quint8 link = 0) {
        store(head, tail, timestampUs, flagsFor(isCommand, ending), link);
    }
    void append(QByteArrayView bytes, qint64 timestampUs, bool isCommand, LineEnding ending,
                quint8 link = 0) {
        store(bytes, {}, timestampUs, flagsFor(isCommand, ending), link);
    }

    // A separator line with `text`, now as timestamp.
    void appendSeparator(QByteArrayView text);

    // The same for a line already in a buffer of its own: a long one is kept
    // in it, not copied.
    void appendOwned(QByteArray&& bytes, qint64 timestampUs, bool isCommand, LineEnding ending,
                     quint8 link = 0) {
        storeOwned(std::move(bytes), timestampUs, flagsFor(isCommand, ending), link);
    }

    // Past `bytes` of memoryUsage() the oldest entries are dropped (0: no
    // limit). The newest block and record chunk always stay, so a budget
    // below a few blocks holds a few blocks.
    void setMemoryBudget(qint64 bytes);
    qint64 memoryBudget() const { return m_budget; }
    // Drops the oldest arena block and the entries in it (or, when the
    // records or long lines are what fills the memory, the oldest of those);
    // false when only the newest block is left.
    bool dropOldest();

    // One past the newest entry: entries ever appended since the last clear.
    qsizetype size() const { return m_size; }
    // The oldest entry held; the ones before it were dropped.
    qsizetype first() const { return m_first; }
    // Entries held.
    qsizetype heldCount() const { return m_size - m_first; }
    bool isEmpty() const { return m_size == m_first; }
    // Valid for first() <= i < size().
    Entry entry(qsizetype i) const;
    bool isCommand(qsizetype i) const { return tsFlags(i) & commandBit; }
    bool isSeparator(qsizetype i) const { return tsFlags(i) & separatorBit; }
    qint64 timestamp(qsizetype i) const { return qint64(tsFlags(i)) >> flagBits; }
    quint8 link(qsizetype i) const { return quint8(record(i).pos >> linkShift); }
    // The links with entries since the last clear (dropped ones included).
    const Links& linksSeen() const { return m_linksSeen; }

    // Each received line belongs to the most recent command of its link sent
    // before it. The command entry `i` belongs to: itself for a command, -1
    // for a separator or a line received before any command of its link held.
    qsizetype commandOf(qsizetype i) const;
    // The commands ever in the log; those from firstCommand() on are held.
    // The entry index of the k-th one, for firstCommand() <= k < commandCount().
    qsizetype commandCount() const { return m_commandCount; }
    qsizetype firstCommand() const { return m_firstCommand; }
    qsizetype commandIndex(qsizetype k) const;
    // The commands ever sent before entry `i` (first() <= i <= size()).
    qsizetype commandsBefore(qsizetype i) const;
    // The entry of the p-th received line ever (commands not counted), for
    // the lines whose entries are held.
    qsizetype receivedLineEntry(qsizetype p) const;
    // The end of the group that entry `i` is in: the next command of its link
    // after it, or size(). Entries of other links may lie inside.
    qsizetype groupEnd(qsizetype i) const;
    Answers answersOf(qsizetype command) const;
    // entry() with the moments the relative timestamps need.
    Entry withContext(qsizetype i) const;

    // Copies of every entry held, oldest first; meant for small logs and tests.
    std::vector<ResponseLine> respLines() const;

    // A read-only handle on entries [first(), size()) for another thread: it
    // copies the tables of block addresses (a few hundred pointers for ten
    // million lines) and shares the storage, so the owner may append, drop
    // and clear meanwhile. Take it on the owner's thread.
    class Reader {
    public:
        Reader() = default;
        qsizetype size() const { return m_size; }
        qsizetype first() const { return m_first; }
        Entry entry(qsizetype i) const;
        bool isCommand(qsizetype i) const { return tsFlags(i) & commandBit; }
        bool isSeparator(qsizetype i) const { return tsFlags(i) & separatorBit; }
        qint64 timestamp(qsizetype i) const { return qint64(tsFlags(i)) >> flagBits; }
        quint8 link(qsizetype i) const { return quint8(record(i).pos >> linkShift); }
        const Links& linksSeen() const { return m_linksSeen; }
        // As on the log itself.
        qsizetype commandOf(qsizetype i) const;
        qsizetype commandCount() const { return m_commandCount; }
        qsizetype firstCommand() const { return m_firstCommand; }
        qsizetype commandIndex(qsizetype k) const;
        qsizetype groupEnd(qsizetype i) const;
        Answers answersOf(qsizetype command) const;
        Entry withContext(qsizetype i) const;

        // The link's command list as the Reader was taken (shared helpers).
        qsizetype linkFirstCommand(quint8 l) const {
            return l < m_links.size() ? m_links[l].state.firstCommand : 0;
        }
        qsizetype linkCommandCount(quint8 l) const {
            return l < m_links.size() ? m_links[l].state.commandCount : 0;
        }
        qsizetype linkReceived(quint8 l) const {
            return l < m_links.size() ? m_links[l].state.received : 0;
        }
        const LinkCommand& linkCommand(quint8 l, qsizetype k) const {
            const LinkView& v = m_links[l];
            return v.chunks[size_t((k >> linkChunkShift) - v.baseChunk)]
                           [size_t(k & (linkChunkSize - 1))];
        }

    private:
        friend class ResponseEntries;
        struct LinkView {
            LinkState state;
            qsizetype baseChunk = 0;
            std::vector<const LinkCommand*> chunks;
        };
        std::vector<LinkView> m_links;
        Links m_linksSeen;
        const Record& record(qsizetype i) const {
            return m_records[size_t((i >> chunkShift) - m_bases.recordChunk)]
                            [size_t(i & (chunkSize - 1))];
        }
        const Run& run(qsizetype k) const {
            return m_runs[size_t((k >> runChunkShift) - m_bases.runChunk)]
                         [size_t(k & (runChunkSize - 1))];
        }
        // The hint is always a run of this Reader's, [m_firstRun, m_runCount).
        quint64 tsFlags(qsizetype i) const {
            const qsizetype k = m_runHint.get();
            const Run& r = run(k);
            if (r.firstEntry <= i && (k + 1 == m_runCount || run(k + 1).firstEntry > i))
                return r.tsFlags;
            return findTsFlags(i);
        }
        quint64 findTsFlags(qsizetype i) const;
        std::shared_ptr<const Storage> m_storage;
        std::shared_ptr<const Pin> m_pin;
        Bases m_bases;
        std::vector<const char*> m_blocks;
        std::vector<const Record*> m_records;
        std::vector<const Run*> m_runs;
        qsizetype m_firstRun = 0;
        qsizetype m_runCount = 0;
        RunHint m_runHint;
        std::vector<QByteArrayView> m_longLines;
        std::vector<const qsizetype*> m_commands;
        qsizetype m_firstCommand = 0;
        qsizetype m_commandCount = 0;
        qsizetype m_first = 0;
        qsizetype m_size = 0;
    };
    Reader reader() const;

    // Bytes held: arena blocks, records, runs, long-line buffers.
    qint64 memoryUsage() const;
    // Bumped by clear(), so views can tell that their indices went stale.
    quint64 generation() const { return m_generation; }

    // Microseconds since the epoch, now.
    static qint64 nowUs();

    // The next `count` block allocations fail as if memory ran out (tests).
    static void failAllocationsForTesting(int count);

    // The link's command list (shared helpers with the Reader).
    qsizetype linkFirstCommand(quint8 l) const {
        return l < m_links.size() ? m_links[l].firstCommand : 0;
    }
    qsizetype linkCommandCount(quint8 l) const {
        return l < m_links.size() ? m_links[l].commandCount : 0;
    }
    qsizetype linkReceived(quint8 l) const { return l < m_links.size() ? m_links[l].received : 0; }
    const LinkCommand& linkCommand(quint8 l, qsizetype k) const;

private:
    static quint64 flagsFor(bool isCommand, LineEnding ending) {
        return (isCommand ? commandBit : 0) | quint64(ending);
    }
    // Appends an entry with these flag bits (command, separator, ending).
    void store(QByteArrayView head, QByteArrayView tail, qint64 timestampUs, quint64 flags,
               quint8 link);
    void storeOwned(QByteArray&& bytes, qint64 timestampUs, quint64 flags, quint8 link);
    // Before an entry of `link` is stored: room in its command list.
    void prepareLink(quint8 link, bool isCommand);
    // After the record of entry m_size is written: the command lists, the
    // link's answers and the links seen.
    void noteEntry(quint64 flags, quint8 link);
    LinkCommand& linkCommandAt(quint8 l, qsizetype k);
    struct BlockFree {
        void operator()(char* block) const;
    };
    using Block = std::unique_ptr<char[], BlockFree>;
    static Block allocateBlock();

    const Record& record(qsizetype i) const;
    const Run& run(qsizetype k) const;
    Run& lastRun();
    // Entry i's timestamp and flags.
    quint64 tsFlags(qsizetype i) const;
    // Before entry m_size is stored with `tsFlags`: room for its run when it
    // starts one (true then).
    bool prepareRun(quint64 tsFlags);
    void appendRun(quint64 tsFlags);
    // A new block, dropping the oldest entries first when the budget or the
    // memory asks for it; throws std::bad_alloc when none is to be had.
    Block takeBlock();
    // Makes room for `bytes` more within the budget.
    void makeRoom(qint64 bytes);
    void startBlock();
    void startRecordChunk();
    // Drops entries [m_first, newFirst) and the storage only they used.
    void dropTo(qsizetype newFirst);
    void ensureCommandRoom();

    std::shared_ptr<Storage> m_storage;
    std::shared_ptr<BlockSupply> m_supply;
    char* m_block = nullptr;           // the last block
    quint64 m_blockBase = 0;           // arena offset of the last block (wrapped)
    qsizetype m_blockFill = blockSize; // bytes used in the last block
    Record* m_recordChunk = nullptr;   // the last chunk
    qsizetype m_firstRun = 0;          // the run of entry m_first
    qsizetype m_runCount = 0;
    RunHint m_runHint;
    qsizetype m_commandCount = 0;
    qsizetype m_firstCommand = 0;
    qsizetype m_first = 0;
    qsizetype m_size = 0;
    qint64 m_longBytes = 0;         // capacity of the long lines held
    std::vector<LinkState> m_links; // by link number
    qsizetype m_linkChunks = 0;     // chunks of link commands held
    Links m_linksSeen;
    qint64 m_budget = 0;
    quint64 m_generation = 0;
};
