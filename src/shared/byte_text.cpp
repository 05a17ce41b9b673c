/*
 * Converts between bytes and Latin-1 text and renders bytes as upper-case hex. toHexString sizes
 * its result exactly with hexLength and fills it through writeHex, which copies two-digit pairs
 * from a table built at compile time. With a comment filter, only the bytes before the filter's
 * first match are hex-encoded, followed by the separator and the remaining bytes copied one
 * character per byte.
 */
#include "shared/byte_text.h"

#include "shared/ecma_regexp.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The two hex digits of every byte value, so each byte costs one table load
// and one store instead of two lookups and two character writes.
struct HexPair {
    char16_t digits[2];
};

// Entry b holds digits[b >> 4] and digits[b & 15], so byte 0x3C maps to the pair '3', 'C'.
constexpr std::array<HexPair, 256> kHexPairs = [] {
    constexpr char16_t digits[] = u"0123456789ABCDEF";
    std::array<HexPair, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[size_t(b)] = {{digits[b >> 4], digits[b & 15]}};
    return table;
}();

// Writes the hex form of `bytes` into `out` and returns the end position.
QChar* writeHex(QChar* out, QByteArrayView bytes, QStringView separator) {
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    if (n == 0)
        return out;
    auto* dst = reinterpret_cast<char16_t*>(out);
    // The first byte is written before the loops, so each loop puts a separator in front of the
    // following bytes and none trails at the end.
    std::memcpy(dst, &kHexPairs[src[0]], sizeof(HexPair));
    dst += 2;
    if (separator.isEmpty()) {
        for (qsizetype i = 1; i < n; ++i, dst += 2)
            std::memcpy(dst, &kHexPairs[src[i]], sizeof(HexPair));
    } else if (separator.size() == 1) {
        const char16_t sep = separator.front().unicode();
        for (qsizetype i = 1; i < n; ++i, dst += 3) {
            dst[0] = sep;
            std::memcpy(dst + 1, &kHexPairs[src[i]], sizeof(HexPair));
        }
    } else {
        const auto* sep = reinterpret_cast<const char16_t*>(separator.utf16());
        const size_t sepBytes = size_t(separator.size()) * sizeof(char16_t);
        for (qsizetype i = 1; i < n; ++i) {
            std::memcpy(dst, sep, sepBytes);
            dst += separator.size();
            std::memcpy(dst, &kHexPairs[src[i]], sizeof(HexPair));
            dst += 2;
        }
    }
    return reinterpret_cast<QChar*>(dst);
}

qsizetype hexLength(qsizetype byteCount, qsizetype separatorLength) {
    // Two digits per byte plus one separator between neighbours: 3 bytes with a one-character
    // separator need 6 + 2 = 8 units, and 0 bytes need none.
    return byteCount == 0 ? 0 : byteCount * 2 + (byteCount - 1) * separatorLength;
}

} // namespace

QString toAscii(QByteArrayView bytes) {
    return QString::fromLatin1(bytes);
}

QByteArray fromAscii(QStringView text) {
    QByteArray bytes(text.size(), Qt::Uninitialized);
    const char16_t* src = text.utf16();
    char* dst = bytes.data();
    for (qsizetype i = 0; i < text.size(); ++i)
        dst[i] = char(src[i] & 0xFF);
    return bytes;
}

QString toHexString(QByteArrayView bytes, const QString& separator,
                    const EcmaRegExp* commentFilter) {
    static const QString blank = QStringLiteral(" ");
    if (!commentFilter) {
        QString result(hexLength(bytes.size(), separator.size()), Qt::Uninitialized);
        writeHex(result.data(), bytes, separator);
        return result;
    }
    const auto match = commentFilter->firstMatchLatin1(bytes);
    if (!match) {
        // Without a match the caller's separator is ignored and every byte is joined with a single
        // blank.
        QString result(hexLength(bytes.size(), 1), Qt::Uninitialized);
        writeHex(result.data(), bytes, blank);
        return result;
    }
    const QByteArrayView head = bytes.first(match->start);
    const QByteArrayView tail = bytes.sliced(match->start);
    const qsizetype headLength = hexLength(head.size(), 1);
    // Sized exactly for the hex head, the separator and one unit per tail byte: a 2-byte head,
    // separator " | " and a 4-byte tail give 5 + 3 + 4 = 12.
    QString result(headLength + separator.size() + tail.size(), Qt::Uninitialized);
    QChar* out = writeHex(result.data(), head, blank);
    out = std::copy(separator.begin(), separator.end(), out);
    const auto* src = reinterpret_cast<const unsigned char*>(tail.data());
    for (qsizetype i = 0; i < tail.size(); ++i)
        *out++ = QChar(char16_t(src[i]));
    return result;
}
