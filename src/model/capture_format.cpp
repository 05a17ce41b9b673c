#include "model/capture_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <array>
#include <cstdio>
#include <cstring>

namespace {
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

std::optional<LineEnding> eolFromName(const QString& name) {
    for (LineEnding e : {LineEnding::none, LineEnding::lf, LineEnding::cr, LineEnding::crlf})
        if (name == QLatin1String(eolName(e)))
            return e;
    return std::nullopt;
}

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

// Strict: an odd length or any other character than 0-9, a-f, A-F fails
// (QByteArray::fromHex would skip it and lose a byte silently).
std::optional<QByteArray> decodeHex(const QString& hex) {
    if (hex.size() % 2)
        return std::nullopt;
    QByteArray out(hex.size() / 2, Qt::Uninitialized);
    auto nibble = [](char16_t c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    const char16_t* p = reinterpret_cast<const char16_t*>(hex.utf16());
    for (qsizetype i = 0; i < out.size(); ++i) {
        const int hi = nibble(p[2 * i]);
        const int lo = nibble(p[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out[i] = char(hi << 4 | lo);
    }
    return out;
}

// The time of a line: a whole number of microseconds.
std::optional<qint64> timeOf(const QJsonObject& object) {
    const QJsonValue t = object.value(QLatin1String("t"));
    if (!t.isDouble())
        return std::nullopt;
    const qint64 value = t.toInteger(-1);
    if (value < 0)
        return std::nullopt;
    return value;
}
} // namespace

QString CaptureFormat::fileName(const QDateTime& localTime) {
    return localTime.toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss")) + QStringLiteral("_capture.") +
           QLatin1String(extension);
}

QString CaptureRecord::commandText() const {
    QByteArrayView text = bytes;
    const QByteArray eol = lineEndingBytes(txEnding);
    if (!eol.isEmpty() && text.endsWith(eol))
        text.chop(eol.size());
    return QString::fromLatin1(text);
}

QByteArray CaptureWriter::headerLine(qint64 timeUs, const QDateTime& localStart) {
    return QByteArrayLiteral("{\"format\":\"") + CaptureFormat::formatName +
           QByteArrayLiteral("\",\"version\":") + QByteArray::number(CaptureFormat::version) +
           QByteArrayLiteral(",\"t\":") + QByteArray::number(timeUs) +
           QByteArrayLiteral(",\"started\":\"") +
           localStart.toString(Qt::ISODateWithMs).toLatin1() + QByteArrayLiteral("\"}\n");
}

QByteArray CaptureWriter::dataLine(qint64 timeUs, CaptureDirection direction, QByteArrayView bytes,
                                   LineEnding txEnding) {
    QByteArray line;
    appendDataLine(line, timeUs, direction, bytes, txEnding);
    return line;
}

void CaptureWriter::appendDataLine(QByteArray& out, qint64 timeUs, CaptureDirection direction,
                                   QByteArrayView bytes, LineEnding txEnding) {
    // Built by hand: this runs once per received chunk while a stream floods
    // the link, so no allocation of its own.
    static constexpr std::array<char, 16> digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    char head[64];
    const int headLength = std::snprintf(head, sizeof head, "{\"t\":%lld,\"d\":\"%s\",\"hex\":\"",
                                         static_cast<long long>(timeUs),
                                         direction == CaptureDirection::rx ? "rx" : "tx");
    QByteArray tail = QByteArrayLiteral("\"}\n");
    if (direction == CaptureDirection::tx)
        tail = QByteArrayLiteral("\",\"eol\":\"") + eolName(txEnding) + QByteArrayLiteral("\"}\n");
    const qsizetype start = out.size();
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
        const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), toLetter);
        return _mm_add_epi8(_mm_add_epi8(nibbles, zero), letters);
    };
    for (; i + 16 <= size; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), low4);
        const __m128i low = _mm_and_si128(x, low4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), digitsOf(_mm_unpacklo_epi8(high, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16),
                         digitsOf(_mm_unpackhi_epi8(high, low)));
        at += 32;
    }
#endif
    for (; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(in[i]);
        *at++ = digits[byte >> 4];
        *at++ = digits[byte & 15];
    }
    std::memcpy(at, tail.constData(), size_t(tail.size()));
}

QByteArray CaptureWriter::markerLine(qint64 timeUs, CaptureMarker marker, const QString& link) {
    QJsonObject object{{QStringLiteral("t"), timeUs},
                       {QStringLiteral("m"), QLatin1String(markerName(marker))}};
    if (marker == CaptureMarker::connect)
        object.insert(QStringLiteral("link"), link);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<CaptureRecord> CaptureReader::parseLine(QByteArrayView line, QString* error) {
    auto failWith = [error](const QString& reason) -> std::optional<CaptureRecord> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &parseError);
    if (!document.isObject())
        return failWith(parseError.error != QJsonParseError::NoError
                            ? parseError.errorString()
                            : QStringLiteral("not an object"));
    const QJsonObject object = document.object();
    CaptureRecord record;
    const auto time = timeOf(object);
    if (!time)
        return failWith(QStringLiteral("\"t\" must be a whole number of microseconds"));
    record.timeUs = *time;
    if (object.contains(QLatin1String("m"))) {
        const auto marker = markerFromName(object.value(QLatin1String("m")).toString());
        if (!marker)
            return failWith(QStringLiteral("unknown marker"));
        record.kind = CaptureRecord::Kind::marker;
        record.marker = *marker;
        record.link = object.value(QLatin1String("link")).toString();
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
    auto bytes = hex.isString() ? decodeHex(hex.toString()) : std::nullopt;
    if (!bytes)
        return failWith(QStringLiteral("\"hex\" must be pairs of hex digits"));
    record.bytes = std::move(*bytes);
    if (record.direction == CaptureDirection::tx && object.contains(QLatin1String("eol"))) {
        const auto eol = eolFromName(object.value(QLatin1String("eol")).toString());
        if (!eol)
            return failWith(QStringLiteral("unknown \"eol\""));
        record.txEnding = *eol;
    }
    return record;
}

bool CaptureReader::fail(const QString& reason) {
    m_error = QStringLiteral("line %1: %2").arg(m_lineNumber).arg(reason);
    return false;
}

std::optional<CaptureRecord> CaptureReader::next() {
    while (!failed()) {
        const qsizetype newline = m_buffer.indexOf('\n', m_pos);
        if (newline < 0) {
            // Keep only the unfinished line.
            if (m_pos > 0) {
                m_buffer.remove(0, m_pos);
                m_pos = 0;
            }
            return std::nullopt;
        }
        QByteArrayView line(m_buffer.constData() + m_pos, newline - m_pos);
        m_pos = newline + 1;
        ++m_lineNumber;
        if (line.endsWith('\r'))
            line.chop(1);
        if (!m_headerSeen) {
            const QJsonObject header = QJsonDocument::fromJson(line.toByteArray()).object();
            if (header.value(QLatin1String("format")).toString() !=
                QLatin1String(CaptureFormat::formatName)) {
                fail(QStringLiteral("not a recording of this program"));
                return std::nullopt;
            }
            const qint64 version = header.value(QLatin1String("version")).toInteger(-1);
            if (version < 1 || version > CaptureFormat::version) {
                fail(QStringLiteral("recording format version %1 is not supported").arg(version));
                return std::nullopt;
            }
            m_startUs = timeOf(header).value_or(0);
            m_headerSeen = true;
            continue;
        }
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
