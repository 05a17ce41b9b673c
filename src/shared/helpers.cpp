/*
 * Converts bytes to text and back, one character per byte, and renders bytes as uppercase hex.
 * Each result is sized by hexLength before writeHex fills it, so the two must agree.
 */
#include "shared/helpers.h"

#include "shared/ecma_regexp.h"

#include <algorithm>

namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// Writes the hex form of `bytes` into `out` and returns the end position.
QChar* writeHex(QChar* out, QByteArrayView bytes, QStringView separator) {
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0 && !separator.isEmpty()) {
            std::copy(separator.begin(), separator.end(), out);
            out += separator.size();
        }
        *out++ = QChar(kHexDigits[src[i] >> 4]);
        *out++ = QChar(kHexDigits[src[i] & 0x0F]);
    }
    return out;
}

// For example, 3 bytes with a 2-character separator give 6 digits plus 2 separators of 2, which is
// 10; no bytes give 0.
qsizetype hexLength(qsizetype byteCount, qsizetype separatorLength) {
    return byteCount == 0 ? 0 : byteCount * 2 + (byteCount - 1) * separatorLength;
}

} // namespace

QString toAscii(QByteArrayView bytes) {
    return QString::fromLatin1(bytes);
}

// Keeps only the low 8 bits of each UTF-16 unit, so characters above U+00FF do not survive a round
// trip.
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
    // Without a match, the bytes are hex joined by single spaces; the given separator only marks
    // where a match starts.
    const auto match = commentFilter->firstMatchLatin1(bytes);
    if (!match) {
        QString result(hexLength(bytes.size(), 1), Qt::Uninitialized);
        writeHex(result.data(), bytes, blank);
        return result;
    }
    // For example, "AB#x" matching at 2 gives "41 42", the separator, then "#x" as is; a match at
    // 0 starts the result with the separator.
    const QByteArrayView head = bytes.first(match->start);
    const QByteArrayView tail = bytes.sliced(match->start);
    const qsizetype headLength = hexLength(head.size(), 1);
    QString result(headLength + separator.size() + tail.size(), Qt::Uninitialized);
    QChar* out = writeHex(result.data(), head, blank);
    out = std::copy(separator.begin(), separator.end(), out);
    const auto* src = reinterpret_cast<const unsigned char*>(tail.data());
    for (qsizetype i = 0; i < tail.size(); ++i)
        *out++ = QChar(char16_t(src[i]));
    return result;
}
