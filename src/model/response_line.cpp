/*
 * Turns a log entry's bytes into display text. hexInto writes upper-case hex digits into a
 * caller's buffer, using a 256-entry table of digit pairs. getString builds either hex text or
 * character text, and in the character form a CR or LF can be shown as a visible mark; the offsets
 * of those marks go to the caller. getLineEnding gives the mark for an entry's stored ending.
 */
#include "model/response_line.h"

#include "shared/byte_text.h"

#include <array>
#include <cstring>
#include <string_view>

namespace {
// The two hex digits of every byte value: one load and one 2-byte store per byte.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
    // Byte 0xAB, for example, becomes digits[0xA] and digits[0xB], which is "AB".
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<std::array<char, 2>, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[size_t(b)] = {digits[b >> 4], digits[b & 15]};
    return table;
}();
} // namespace

qsizetype ResponseLine::hexInto(char* out, QByteArrayView bytes, bool spaced) {
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    char* p = out;
    if (spaced) {
        for (qsizetype i = 0; i < n; ++i) {
            std::memcpy(p, kHexPairs[src[i]].data(), 2);
            p[2] = ' ';
            p += 3;
        }
        // The blank after the last byte was only scratch.
        return n ? p - out - 1 : 0;
    }
    for (qsizetype i = 0; i < n; ++i, p += 2)
        std::memcpy(p, kHexPairs[src[i]].data(), 2);
    return p - out;
}

QString ResponseLine::getString(QByteArrayView bytes, bool asHex, bool showLineEndings,
                                std::vector<MarkRange>* marks) {
    if (asHex)
        return toHexString(bytes, QStringLiteral(" "));
    if (!showLineEndings) {
        QString text = toAscii(bytes);
        // Each CR becomes its own line break, so "\r\n" shows as two breaks.
        text.replace(QChar(u'\r'), QChar(u'\n'));
        return text;
    }
    // Each CR and LF becomes its mark and a line break: 5 characters.
    QString text(bytes.size() * 5, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    char16_t* const begin = out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\n' || b == '\r') {
            if (marks)
                marks->push_back({int(out - begin), 4});
            for (const char m : std::string_view(b == '\n' ? "<LF>" : "<CR>"))
                *out++ = char16_t(m);
            *out++ = u'\n';
        } else {
            *out++ = char16_t(b);
        }
    }
    text.truncate(out - begin);
    return text;
}

QString ResponseLine::getLineEnding(LineEnding ending, bool asHex) {
    switch (ending) {
    case LineEnding::lf:
        // Each hex form starts with a blank so that, appended to spaced hex digits, it keeps one
        // blank between bytes.
        return asHex ? QStringLiteral(" 0A") : QStringLiteral("<LF>");
    case LineEnding::cr:
        return asHex ? QStringLiteral(" 0D") : QStringLiteral("<CR>");
    case LineEnding::crlf:
        return asHex ? QStringLiteral(" 0D 0A") : QStringLiteral("<CR><LF>");
    case LineEnding::none:
        break;
    }
    return {};
}
