/*
 * Keeps log lines compactly. A short line is copied into large arena blocks, and a line of
 * longLine bytes or more is kept as its own QByteArray. Each line gets a Record: `pos` packs where
 * its bytes are and their length, and `tsFlags` packs the timestamp, the command flag and the line
 * ending. Records sit in fixed chunks that never move, and entry() unpacks one into a view of the
 * stored bytes. clear() advances the generation so views can tell.
 */
#include "model/resp_collection.h"

#include <chrono>
#include <cstring>

RespCollection::RespCollection() = default;
RespCollection::~RespCollection() = default;
RespCollection::RespCollection(RespCollection&&) noexcept = default;
RespCollection& RespCollection::operator=(RespCollection&&) noexcept = default;

qint64 RespCollection::nowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {
// Keeps only the low byte of each UTF-16 unit. A character above U+00FF therefore loses its high
// byte: U+20AC is stored as 0xAC.
QByteArray lowBytes(const QString& text) {
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        bytes[i] = static_cast<char>(text[i].unicode() & 0xFF);
    return bytes;
}
} // namespace

void RespCollection::addLine(const QString& text, LineEnding ending) {
    append(lowBytes(text), nowUs(), false, ending);
}

void RespCollection::addCommand(const QString& text, LineEnding ending) {
    append(lowBytes(text), nowUs(), true, ending);
}

void RespCollection::clear() {
    m_blocks.clear();
    // Setting blockSize as the fill means that the next short line finds no room and starts a new
    // block.
    m_blockFill = blockSize;
    m_records.clear();
    m_longLines.clear();
    m_size = 0;
    ++m_generation;
}

char* RespCollection::reserveArena(qsizetype length, quint64& offset) {
    // This assumes that a short line fits in one block. The rest of the current block is then
    // abandoned.
    if (blockSize - m_blockFill < length) {
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(size_t(blockSize)));
        m_blockFill = 0;
    }
    // The block number sits above blockShift and the fill below it; entry() recovers the fill with
    // blockSize - 1, so blockSize is 1 << blockShift. The third block at fill 100 gives (2 <<
    // blockShift) | 100.
    offset = (quint64(m_blocks.size() - 1) << blockShift) | quint64(m_blockFill);
    char* at = m_blocks.back().get() + m_blockFill;
    m_blockFill += length;
    return at;
}

void RespCollection::append(QByteArrayView head, QByteArrayView tail, qint64 timestampUs,
                            bool isCommand, LineEnding ending) {
    const qsizetype length = head.size() + tail.size();
    Record r;
    if (length >= longLine) {
        QByteArray bytes;
        bytes.reserve(length);
        bytes.append(head).append(tail);
        // A long line stores its index in m_longLines above bit 24, and longMark fills the whole
        // length field.
        r.pos = (quint64(m_longLines.size()) << 24) | longMark;
        m_longLines.push_back(std::move(bytes));
    } else {
        quint64 offset = 0;
        // An empty line takes no arena space and stores offset 0 with length 0.
        char* at = length ? reserveArena(length, offset) : nullptr;
        if (!head.isEmpty())
            std::memcpy(at, head.data(), size_t(head.size()));
        if (!tail.isEmpty())
            std::memcpy(at + head.size(), tail.data(), size_t(tail.size()));
        r.pos = (offset << 24) | quint64(length);
    }
    // The low two bits hold the ending, read back with & 3. commandBit marks a command. The
    // timestamp starts at bit 3.
    r.tsFlags = (quint64(timestampUs) << 3) | (isCommand ? commandBit : 0) | quint64(ending);
    // A chunk is added only when m_size starts a new chunk and no chunk for it exists yet. This
    // relies on chunkSize being a power of two.
    if ((m_size & (chunkSize - 1)) == 0 && size_t(m_size >> chunkShift) == m_records.size())
        m_records.push_back(std::make_unique_for_overwrite<Record[]>(size_t(chunkSize)));
    m_records[size_t(m_size >> chunkShift)][size_t(m_size & (chunkSize - 1))] = r;
    ++m_size;
}

RespCollection::Entry RespCollection::entry(qsizetype i) const {
    const Record& r = record(i);
    Entry e;
    // Masking with longMark keeps only the length field. A value equal to the mark means a long
    // line, and 0 means an empty line with no bytes.
    const quint64 length = r.pos & longMark;
    if (length == longMark) {
        e.bytes = m_longLines[size_t(r.pos >> 24)];
    } else if (length) {
        const quint64 offset = r.pos >> 24;
        e.bytes = QByteArrayView(m_blocks[size_t(offset >> blockShift)].get() +
                                     (offset & quint64(blockSize - 1)),
                                 qsizetype(length));
    }
    // The signed shift restores the timestamp's sign.
    e.timestamp = qint64(r.tsFlags) >> 3;
    e.isCommand = r.tsFlags & commandBit;
    e.lineEnding = static_cast<LineEnding>(r.tsFlags & 3);
    return e;
}

std::vector<RespLine> RespCollection::respLines() const {
    std::vector<RespLine> lines;
    lines.reserve(size_t(m_size));
    for (qsizetype i = 0; i < m_size; ++i)
        lines.push_back(entry(i).toRespLine());
    return lines;
}

qint64 RespCollection::memoryUsage() const {
    // Counts whole blocks and record chunks however full they are, plus the pointer slots of the
    // vectors' capacities.
    qint64 total = qint64(m_blocks.size()) * blockSize +
                   qint64(m_records.size()) * chunkSize * qint64(sizeof(Record)) +
                   qint64(m_blocks.capacity() + m_records.capacity()) * qint64(sizeof(void*));
    for (const QByteArray& line : m_longLines)
        total += line.capacity();
    return total + qint64(m_longLines.capacity() * sizeof(QByteArray));
}
