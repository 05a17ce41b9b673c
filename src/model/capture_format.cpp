/*
 * Reads and writes the JSON Lines recording: names for line endings and markers, strict hex
 * decoding, a parser-free path for data lines in exactly the spelling the writer produces, and a
 * buffered reader. CaptureWriter builds data lines by hand and marker lines through QJsonDocument.
 * CaptureReader::next cuts complete lines out of the fed buffer, requires the header first, then
 * hands each non-blank line to parseLine, which tries parseWrittenLine before the JSON parser.
 * Once an error is set, the reader returns nothing more. readCapture feeds a whole file and
 * collects its records, its error and whether its last line was cut.
 */
#include "model/capture_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace {
// The names are the spellings of the "eol" key; none shares the fallback return with any value
// outside the enum.
const char* eolName(LineEnding ending) {
    switch (ending) {
    case LineEnding::lf:
        return "lf";
    case LineEnding::cr:
        return "cr";
    case LineEnding::crlf:
        return "crlf";
    case LineEnding::none:
        break;
    }
    return "none";
}

// Exact, case-sensitive match against the four names; anything else gives nullopt, which parseLine
// reports as an unknown "eol".
std::optional<LineEnding> eolFromName(const QString& name) {
    for (LineEnding e : {LineEnding::none, LineEnding::lf, LineEnding::cr, LineEnding::crlf})
        if (name == QLatin1String(eolName(e)))
            return e;
    return std::nullopt;
}

// linkLost is spelled "lost" in files; end uses the fallback return.
const char* markerName(CaptureMarker marker) {
    switch (marker) {
    case CaptureMarker::connect:
        return "connect";
    case CaptureMarker::disconnect:
        return "disconnect";
    case CaptureMarker::linkLost:
        return "lost";
    case CaptureMarker::end:
        break;
    }
    return "end";
}

std::optional<CaptureMarker> markerFromName(const QString& name) {
    for (CaptureMarker m : {CaptureMarker::connect, CaptureMarker::disconnect,
                            CaptureMarker::linkLost, CaptureMarker::end})
        if (name == QLatin1String(markerName(m)))
            return m;
    return std::nullopt;
}

// The value of one hex digit in either case, or -1, which decodeHex treats as failure.
int nibble(char16_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Strict: an odd length or any other character than 0-9, a-f, A-F fails
// (QByteArray::fromHex would skip it and lose a byte silently).
template <typename Char> std::optional<QByteArray> decodeHex(const Char* p, qsizetype length) {
    if (length % 2)
        return std::nullopt;
    // Half the characters: "0d0a" has length 4 and gives the two bytes 0x0d 0x0a.
    QByteArray out(length / 2, Qt::Uninitialized);
    char* to = out.data();
    for (qsizetype i = 0; i < out.size(); ++i) {
        // Cast to the unsigned type first, so a char above 0x7f stays below 0x100 instead of being
        // sign-extended; either way it is not a digit and fails.
        const int hi = nibble(char16_t(static_cast<std::make_unsigned_t<Char>>(p[2 * i])));
        const int lo = nibble(char16_t(static_cast<std::make_unsigned_t<Char>>(p[2 * i + 1])));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // For "7e": hi 7, lo 14, giving 0x7e.
        to[i] = char(hi << 4 | lo);
    }
    return out;
}

std::optional<QByteArray> decodeHex(const QString& hex) {
    // Reads the UTF-16 units of the string in place, with no conversion to bytes.
    return decodeHex(reinterpret_cast<const char16_t*>(hex.utf16()), hex.size());
}

// A value as the file spells it, for messages: "1" for a string, 1e+300 for
// a number.
QString jsonText(const QJsonValue& value) {
    // Wrapping in an array lets Qt spell a value of any type; mid drops the brackets, so the
    // string "1" comes back as "\"1\"" and a number as its digits.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// The lines of received and sent bytes exactly as CaptureWriter writes them
// are nearly all of a recording; they are read without a JSON parser. Any
// other spelling (keys in another order, spaces, more keys) returns false
// and goes through the parser, with the same result.
bool parseWrittenLine(QByteArrayView line, CaptureRecord& record) {
    static constexpr QByteArrayView head = "{\"t\":";
    if (!line.startsWith(head))
        return false;
    qsizetype at = head.size();
    qint64 time = 0;
    const qsizetype digitsStart = at;
    // At most 16 digits, so time cannot overflow; a 17th digit is left in the line, the rest then
    // does not start with a direction key and the line goes to the parser.
    while (at < line.size() && line[at] >= '0' && line[at] <= '9' && at - digitsStart < 16)
        time = time * 10 + (line[at++] - '0');
    // Up to 2^53: the parser reads the number as a double, exact up to there.
    if (at == digitsStart || (line[digitsStart] == '0' && at - digitsStart > 1) ||
        time > (qint64(1) << 53))
        return false;
    static constexpr QByteArrayView rx = ",\"d\":\"rx\",\"hex\":\"";
    static constexpr QByteArrayView tx = ",\"d\":\"tx\",\"hex\":\"";
    const QByteArrayView rest = line.sliced(at);
    CaptureDirection direction;
    if (rest.startsWith(rx))
        direction = CaptureDirection::rx;
    else if (rest.startsWith(tx))
        direction = CaptureDirection::tx;
    else
        return false;
    // The rx and tx keys have the same length, so one slice serves both.
    const QByteArrayView afterKey = rest.sliced(rx.size());
    // Hex digits never include a quote, so the first quote ends the hex string and its index is
    // the hex length.
    const qsizetype quote = afterKey.indexOf('"');
    if (quote < 0)
        return false;
    // What follows the hex: `"}` (rx) or `","eol":"cr"}` (tx), with
    // `,"link_name":"NAME"` before the brace in version 2. A name the
    // writer had to escape goes the slow way.
    QByteArrayView tail = afterKey.sliced(quote);
    if (!tail.endsWith("\"}"))
        return false;
    // An rx tail without a name is now a lone quote; a tx tail is `","eol":"cr"` followed by any
    // link field.
    tail.chop(1); // the brace
    static constexpr QByteArrayView linkKey = ",\"link_name\":\"";
    QString linkName;
    if (const qsizetype named = tail.indexOf(linkKey); named >= 0) {
        // The name between the key and the final quote; a quote, backslash or control character
        // means the writer escaped something, so the line goes to the parser.
        const QByteArrayView text = tail.sliced(named + linkKey.size()).chopped(1);
        for (const char c : text)
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
                return false;
        linkName = QString::fromUtf8(text);
        // Cut back to what preceded the link field, so the direction checks below see the same
        // tail as in a version 1 line.
        tail = tail.first(named);
    }
    LineEnding ending = LineEnding::none;
    if (direction == CaptureDirection::rx) {
        if (tail != "\"")
            return false;
    } else {
        static constexpr QByteArrayView eolKey = "\",\"eol\":\"";
        // A tx tail must be `","eol":"NAME"` with a non-empty name.
        if (!tail.startsWith(eolKey) || !tail.endsWith('"') || tail.size() <= eolKey.size())
            return false;
        const QByteArrayView name = tail.sliced(eolKey.size()).chopped(1);
        bool known = false;
        // Matches the name against the four spellings; "cr" sets cr.
        for (LineEnding e : {LineEnding::none, LineEnding::lf, LineEnding::cr, LineEnding::crlf})
            if (name == eolName(e)) {
                ending = e;
                known = true;
            }
        if (!known)
            return false;
    }
    // Decoded only after the rest of the line was checked; a bad digit returns false and the
    // parser then reports the hex error.
    auto bytes = decodeHex(afterKey.data(), quote);
    if (!bytes)
        return false;
    record.kind = CaptureRecord::Kind::data;
    record.timeUs = time;
    record.direction = direction;
    record.bytes = std::move(*bytes);
    record.txEnding = ending;
    record.linkName = linkName;
    return true;
}

// The time of a line: a whole number of microseconds.
std::optional<qint64> timeOf(const QJsonObject& object) {
    // JSON numbers are doubles; toInteger(-1) gives -1 for a fractional or out-of-range value, so
    // 1.5 and any negative time both fail.
    const QJsonValue t = object.value(QLatin1String("t"));
    if (!t.isDouble())
        return std::nullopt;
    const qint64 value = t.toInteger(-1);
    if (value < 0)
        return std::nullopt;
    return value;
}
} // namespace

// Dashes instead of colons in the time, so 22:05:00 becomes 22-05-00 in the name.
QString CaptureFormat::fileName(const QDateTime& localTime) {
    return localTime.toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss")) + QStringLiteral("_capture.") +
           QLatin1String(extension);
}

bool CaptureFormat::openForReading(QFile& file, const QString& path, QString* error) {
    auto failWith = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    const QByteArray encoded = QFile::encodeName(path);
    // Non-blocking, so that opening a FIFO never waits for a writer; the
    // type is checked on what was opened, not on the name.
    int fd = -1;
    // Retried while interrupted by a signal before it could open.
    do
        fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return failWith(qt_error_string(errno));
    // The type comes from fstat on the opened descriptor, so a name swapped between a check and
    // the open cannot slip through.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        return failWith(qt_error_string(code));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return failWith(QStringLiteral("not a regular file"));
    }
    // Blocking again for the reads that follow; if the flags cannot be read they stay as opened.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file.setFileName(path);
    // With AutoCloseHandle the QFile owns the descriptor after a successful open; on failure it is
    // closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return failWith(file.errorString());
    }
    return true;
}

// Strips one line ending only if the bytes end with it: "ver\r" sent with cr shows as "ver", and
// without a matching ending the bytes are shown whole.
QString CaptureRecord::commandText() const {
    QByteArrayView text = bytes;
    const QByteArray eol = lineEndingBytes(txEnding);
    if (!eol.isEmpty() && text.endsWith(eol))
        text.chop(eol.size());
    return QString::fromLatin1(text);
}

QByteArray CaptureWriter::headerLine(qint64 timeUs, const QDateTime& localStart) {
    // The fields in the order the header is read back: format, version, start time in
    // microseconds, local start with milliseconds.
    return QByteArrayLiteral("{\"format\":\"") + CaptureFormat::formatName +
           QByteArrayLiteral("\",\"version\":") + QByteArray::number(CaptureFormat::version) +
           QByteArrayLiteral(",\"t\":") + QByteArray::number(timeUs) +
           QByteArrayLiteral(",\"started\":\"") +
           localStart.toString(Qt::ISODateWithMs).toLatin1() + QByteArrayLiteral("\"}\n");
}

QByteArray CaptureWriter::linkNameField(const QString& linkName) {
    if (linkName.isEmpty())
        return {};
    // A one-element array is the shortest document Qt escapes a string in.
    QByteArray quoted = QJsonDocument(QJsonArray{linkName}).toJson(QJsonDocument::Compact);
    // Slicing `["NAME"]` leaves the escaped `"NAME"`, quotes included.
    return QByteArrayLiteral(",\"link_name\":") + quoted.sliced(1, quoted.size() - 2);
}

QByteArray CaptureWriter::dataLine(qint64 timeUs, CaptureDirection direction, QByteArrayView bytes,
                                   LineEnding txEnding, QByteArrayView linkField) {
    QByteArray line;
    appendDataLine(line, timeUs, direction, bytes, txEnding, linkField);
    return line;
}

void CaptureWriter::appendDataLine(QByteArray& out, qint64 timeUs, CaptureDirection direction,
                                   QByteArrayView bytes, LineEnding txEnding,
                                   QByteArrayView linkField) {
    // Built by hand: this runs once per received chunk while a stream floods
    // the link, so no allocation of its own.
    static constexpr std::array<char, 16> digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    // The longest head is under 50 characters: a 20-digit time plus the fixed keys.
    char head[64];
    const int headLength = std::snprintf(head, sizeof head, "{\"t\":%lld,\"d\":\"%s\",\"hex\":\"",
                                         static_cast<long long>(timeUs),
                                         direction == CaptureDirection::rx ? "rx" : "tx");
    // For tx with cr and no link name, the tail is `","eol":"cr"}` and a newline.
    QByteArray tail = QByteArrayLiteral("\"");
    if (direction == CaptureDirection::tx)
        tail += QByteArrayLiteral(",\"eol\":\"") + eolName(txEnding) + '"';
    tail += linkField;
    tail += QByteArrayLiteral("}\n");
    const qsizetype start = out.size();
    // One resize to the exact final length: two digits per byte plus head and tail, then every
    // character is written in place.
    out.resize(start + headLength + 2 * bytes.size() + tail.size());
    char* at = out.data() + start;
    std::memcpy(at, head, size_t(headLength));
    at += headLength;
    const char* in = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: split into nibbles, interleave high and low,
    // and map 0-9 and 10-15 onto their digits with one compare.
    const __m128i low4 = _mm_set1_epi8(0x0f);
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i toLetter = _mm_set1_epi8('a' - '0' - 10);
    const auto digitsOf = [&](__m128i nibbles) {
        // Nibbles above 9 get 'a' - '0' - 10 (39) added: 12 becomes 48 + 12 + 39 = 99, the
        // character 'c'.
        const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), toLetter);
        return _mm_add_epi8(_mm_add_epi8(nibbles, zero), letters);
    };
    for (; i + 16 <= size; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // The 16-bit shift moves bits of the neighbouring byte in; the mask keeps only each byte's
        // high nibble.
        const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), low4);
        const __m128i low = _mm_and_si128(x, low4);
        // Interleaving puts each high digit before its low digit: the first 8 bytes fill 16
        // characters, the last 8 the next 16.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), digitsOf(_mm_unpacklo_epi8(high, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16),
                         digitsOf(_mm_unpackhi_epi8(high, low)));
        at += 32;
    }
#endif
    // The bytes left over after the 16-byte blocks, or all of them without SSE2.
    for (; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(in[i]);
        *at++ = digits[byte >> 4];
        *at++ = digits[byte & 15];
    }
    std::memcpy(at, tail.constData(), size_t(tail.size()));
}

QByteArray CaptureWriter::markerLine(qint64 timeUs, CaptureMarker marker, const QString& link,
                                     const QString& linkName) {
    // Markers are rare, so they go through QJsonObject; their lines never match the fast path and
    // are read by the JSON parser.
    QJsonObject object{{QStringLiteral("t"), timeUs},
                       {QStringLiteral("m"), QLatin1String(markerName(marker))}};
    if (marker == CaptureMarker::connect)
        object.insert(QStringLiteral("link"), link);
    if (!linkName.isEmpty())
        object.insert(QStringLiteral("link_name"), linkName);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<CaptureRecord> CaptureReader::parseLine(QByteArrayView line, QString* error) {
    auto failWith = [error](const QString& reason) -> std::optional<CaptureRecord> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    CaptureRecord record;
    // The fast path gives the same record the parser would, so a match returns at once.
    if (parseWrittenLine(line, record))
        return record;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &parseError);
    // Valid JSON that is not an object, such as an array, reports "not an object".
    if (!document.isObject())
        return failWith(parseError.error != QJsonParseError::NoError
                            ? parseError.errorString()
                            : QStringLiteral("not an object"));
    const QJsonObject object = document.object();
    const auto time = timeOf(object);
    if (!time)
        return failWith(QStringLiteral("\"t\" must be a whole number of microseconds"));
    record.timeUs = *time;
    // A "m" key makes the line a marker whatever else it holds; a non-string value reads as empty
    // and fails as an unknown marker.
    if (object.contains(QLatin1String("m"))) {
        const auto marker = markerFromName(object.value(QLatin1String("m")).toString());
        if (!marker)
            return failWith(QStringLiteral("unknown marker"));
        record.kind = CaptureRecord::Kind::marker;
        record.marker = *marker;
        // A missing "link" or "link_name" reads as an empty string.
        record.link = object.value(QLatin1String("link")).toString();
        record.linkName = object.value(QLatin1String("link_name")).toString();
        return record;
    }
    const QString direction = object.value(QLatin1String("d")).toString();
    if (direction == QLatin1String("rx"))
        record.direction = CaptureDirection::rx;
    else if (direction == QLatin1String("tx"))
        record.direction = CaptureDirection::tx;
    else
        return failWith(QStringLiteral("\"d\" must be \"rx\" or \"tx\""));
    const QJsonValue hex = object.value(QLatin1String("hex"));
    // A non-string "hex" fails like bad digits.
    auto bytes = hex.isString() ? decodeHex(hex.toString()) : std::nullopt;
    if (!bytes)
        return failWith(QStringLiteral("\"hex\" must be pairs of hex digits"));
    record.bytes = std::move(*bytes);
    // "eol" is read only for tx; when absent the ending stays none.
    if (record.direction == CaptureDirection::tx && object.contains(QLatin1String("eol"))) {
        const auto eol = eolFromName(object.value(QLatin1String("eol")).toString());
        if (!eol)
            return failWith(QStringLiteral("unknown \"eol\""));
        record.txEnding = *eol;
    }
    record.linkName = object.value(QLatin1String("link_name")).toString();
    return record;
}

bool CaptureReader::fail(const QString& reason) {
    m_error = QStringLiteral("line %1: %2").arg(m_lineNumber).arg(reason);
    return false;
}

std::optional<CaptureRecord> CaptureReader::next() {
    while (!failed()) {
        // Starts past the part already searched, since [m_pos, m_scanned) holds no newline.
        const qsizetype newline = m_buffer.indexOf('\n', std::max(m_scanned, m_pos));
        const qsizetype lineLength = (newline < 0 ? m_buffer.size() : newline) - m_pos;
        // Checked before a newline is found too, so a line still growing is refused as soon as it
        // passes the limit.
        if (lineLength > maxLineBytes) {
            ++m_lineNumber;
            fail(QStringLiteral("longer than %1 MiB, the limit for one line")
                     .arg(maxLineBytes >> 20));
            // Nothing more is read from it.
            m_buffer = QByteArray();
            // With the buffer emptied, pendingBytes is zero and failed() keeps every later call
            // empty.
            m_pos = m_scanned = 0;
            return std::nullopt;
        }
        if (newline < 0) {
            // Keep only the unfinished line; the next search starts past
            // what was searched, so a long line costs its length once.
            if (m_pos > 0) {
                // Drops the lines already returned, so the buffer holds only the unfinished line.
                m_buffer.remove(0, m_pos);
                m_pos = 0;
            }
            m_scanned = m_buffer.size();
            return std::nullopt;
        }
        QByteArrayView line(m_buffer.constData() + m_pos, newline - m_pos);
        m_pos = newline + 1;
        ++m_lineNumber;
        // Lines ending in CRLF read like lines ending in LF.
        if (line.endsWith('\r'))
            line.chop(1);
        if (!m_headerSeen) {
            // A line that is not a JSON object gives an empty object, which fails the format
            // check.
            const QJsonObject header = QJsonDocument::fromJson(line.toByteArray()).object();
            if (header.value(QLatin1String("format")).toString() !=
                QLatin1String(CaptureFormat::formatName)) {
                fail(QStringLiteral("not a recording of this program"));
                return std::nullopt;
            }
            const QJsonValue versionValue = header.value(QLatin1String("version"));
            if (versionValue.isUndefined()) {
                fail(QStringLiteral("the recording format version is missing"));
                return std::nullopt;
            }
            // Only a whole number of a version this program knows; anything
            // else is named as the file spells it.
            const qint64 version = versionValue.isDouble() ? versionValue.toInteger(-1) : -1;
            if (version < 1 || version > CaptureFormat::version) {
                fail(QStringLiteral("recording format version %1 is not supported")
                         .arg(jsonText(versionValue)));
                return std::nullopt;
            }
            // A header without a usable time starts at 0.
            m_startUs = timeOf(header).value_or(0);
            m_headerSeen = true;
            continue;
        }
        // Blank lines are skipped only after the header, so a blank first line fails the format
        // check.
        if (line.trimmed().isEmpty())
            continue;
        QString reason;
        auto record = parseLine(line, &reason);
        if (!record) {
            fail(reason);
            return std::nullopt;
        }
        return record;
    }
    return std::nullopt;
}

// Content is fed once and read to the end: empty content has no header line, and a last line
// without its newline stays pending and sets cut.
CaptureFile readCapture(QByteArrayView content) {
    CaptureFile file;
    CaptureReader reader;
    reader.feed(content);
    while (auto record = reader.next())
        file.records.push_back(std::move(*record));
    file.error = reader.error();
    if (file.error.isEmpty() && !reader.hasHeader())
        file.error = QStringLiteral("no header line");
    file.cut = reader.pendingBytes() > 0;
    return file;
}
