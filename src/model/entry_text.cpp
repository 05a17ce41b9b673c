/*
 * Turns ResponseEntries entries into text through one template, write, which targets UTF-8 bytes
 * (char) or UTF-16 (char16_t). Callers allocate a buffer sized by bound(contentBound(...)) or
 * utf8Bound, write fills it without checking room, and the result is cut to the returned end.
 * Every piece write emits must therefore stay within those bounds. Parts records offsets for
 * colouring, and the object caches the last formatted second and each link's prefix across the
 * entries it formats.
 */
#include "model/entry_text.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace {
// The most a timestamp takes ("+2 min 3.456 s", "1700000000123", "HH:mm:ss:SSS").
constexpr qsizetype timestampChars = 28;
// "  [1.3 ms · 4 lines]" after a command.
constexpr qsizetype answersChars = 64;

// Built at compile time: byte b maps to its two upper-case digits, so 0x3C gives '3', 'C'.
constexpr std::array<std::array<char, 2>, 256> hexPairs = [] {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<std::array<char, 2>, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[size_t(b)] = {digits[b >> 4], digits[b & 15]};
    return table;
}();

// ASCII text, the same characters in either encoding.
template <typename Ch> Ch* put(Ch* p, std::string_view ascii) {
    if constexpr (std::is_same_v<Ch, char>) {
        std::memcpy(p, ascii.data(), ascii.size());
        return p + ascii.size();
    } else {
        // Each char is widened on its own, which gives the same character only for ASCII input.
        for (const char c : ascii)
            *p++ = Ch(c);
        return p;
    }
}

// Text of the program's own (a summary, a separator), truncated to `limit` characters.
template <typename Ch> Ch* put(Ch* p, const QString& text, qsizetype limit) {
    if constexpr (std::is_same_v<Ch, char>) {
        const QByteArray bytes = text.toUtf8();
        // The limit counts UTF-8 bytes in the char branch and UTF-16 code units in the other.
        const qsizetype n = std::min(bytes.size(), limit);
        std::memcpy(p, bytes.constData(), size_t(n));
        return p + n;
    } else {
        const qsizetype n = std::min(text.size(), limit);
        std::memcpy(p, text.utf16(), size_t(n) * sizeof(char16_t));
        return p + n;
    }
}

// Characters the content of `bytes` bytes takes at most.
qsizetype contentBound(qsizetype bytes, const EntryTextOptions& o, bool utf8) {
    // Hex takes at most three characters per byte: two digits and a blank.
    if (o.asHex)
        return bytes * 3;
    // In text mode each byte takes at most five: a four-character mark plus the line break.
    if (o.showLineEndings)
        return bytes * 5; // "<LF>" and the line break
    // In UTF-8 a byte of 80-FF takes two bytes; in UTF-16 each byte takes one code unit.
    return utf8 ? bytes * 2 : bytes;
}

// "[name] " before the content: a name of nameChars UTF-16 units takes at
// most three bytes each in UTF-8.
constexpr qsizetype linkChars = 3 + 3 * EntryTextOptions::nameChars;

qsizetype bound(qsizetype contentChars) {
    // Label, timestamp and its gap, link, content, ending mark, answers; a separator's dashes.
    return 16 + timestampChars + 2 + linkChars + contentChars + 16 + answersChars;
}
} // namespace

qsizetype EntryText::utf8Bound(qsizetype contentBytes) {
    // Five per byte is the largest factor contentBound uses, so this bound holds whatever the
    // options.
    return bound(contentBytes * 5);
}

template <typename Ch> Ch* EntryText::writeTimestamp(Ch* p, const ResponseEntries::Entry& e) {
    const TimestampFormat format = m_options.timestamps;
    if (m_options.relativeTimestamps())
        return put(p, e.getTimeStamp(format), timestampChars);
    // The timestamp is in microseconds. Division truncates toward zero, and the next step turns
    // that into flooring: -1500 µs gives -1, then -2 ms.
    qint64 ms = e.timestamp / 1000;
    if (e.timestamp % 1000 < 0)
        --ms;
    if (format == TimestampFormat::ms) {
        char digits[24];
        return put(p, std::string_view(
                          digits, size_t(std::to_chars(digits, digits + 24, ms).ptr - digits)));
    }
    qint64 sec = ms / 1000;
    qint64 msInSec = ms % 1000;
    // Floors again for negative times: ms -2 gives sec -1 and msInSec 998.
    if (msInSec < 0) {
        --sec;
        msInSec += 1000;
    }
    SecondCache& c = m_seconds;
    // Local-time conversion runs only when the second changes; entries within the same second
    // reuse the cached text.
    if (!c.valid || sec != c.second) {
        const QByteArray text = formatTimestamp(TimestampFormat::hhmmss, sec * 1000000).toLatin1();
        // Text longer than the 16-char buffer is cut.
        c.length = qMin<qsizetype>(text.size(), sizeof c.text);
        std::memcpy(c.text, text.constData(), size_t(c.length));
        c.second = sec;
        c.valid = true;
    }
    p = put(p, std::string_view(c.text, size_t(c.length)));
    // The milliseconds are written digit by digit, so 45 ms becomes ":045".
    if (format == TimestampFormat::hhmmssSSS) {
        *p++ = ':';
        *p++ = Ch('0' + msInSec / 100);
        *p++ = Ch('0' + msInSec / 10 % 10);
        *p++ = Ch('0' + msInSec % 10);
    }
    return p;
}

const QString& EntryText::linkPrefix(quint8 link) {
    QString& prefix = m_prefixes[link];
    // An empty string means the prefix has not been built yet; a built one always holds the
    // brackets. The prefix is never rebuilt, and m_options is fixed at construction.
    if (prefix.isEmpty())
        prefix = QStringLiteral("[") + m_options.linkName(link).left(EntryTextOptions::nameChars) +
                 QStringLiteral("] ");
    return prefix;
}

const QByteArray& EntryText::linkPrefixUtf8(quint8 link) {
    QByteArray& prefix = m_prefixesUtf8[link];
    if (prefix.isEmpty())
        prefix = linkPrefix(link).toUtf8();
    return prefix;
}

// NOLINTBEGIN(bugprone-not-null-terminated-result): text, never a C string
template <typename Ch> Ch* EntryText::write(Ch* p, const ResponseEntries::Entry& e, Parts* parts) {
    const EntryTextOptions& o = m_options;
    Ch* const begin = p;
    // A separator gets no label, timestamp or link, and contentStart stays 0.
    if (e.isSeparator) {
        // The program's own line: never passed off as a received one.
        const std::string_view open = o.asciiSeparators ? "-- " : "\u2014\u2014 ";
        const std::string_view close = o.asciiSeparators ? " --" : " \u2014\u2014";
        if constexpr (std::is_same_v<Ch, char>) {
            p = put(p, open);
            // A separator's bytes are copied as UTF-8 here and decoded as UTF-8 for UTF-16, unlike
            // content bytes, which are read as Latin-1.
            std::memcpy(p, e.bytes.data(), size_t(e.bytes.size()));
            p = put(p + e.bytes.size(), close);
        } else {
            // The em dashes are multi-byte UTF-8, which the ASCII put would widen byte by byte, so
            // the text is decoded first.
            const QString text = QString::fromUtf8(open.data(), qsizetype(open.size())) +
                                 QString::fromUtf8(e.bytes.data(), e.bytes.size()) +
                                 QString::fromUtf8(close.data(), qsizetype(close.size()));
            p = put(p, text, text.size());
        }
        if (parts)
            parts->contentEnd = int(p - begin);
        return p;
    }
    if (o.directionLabels)
        p = put(p, e.isCommand ? std::string_view("Command: ") : std::string_view("Response: "));
    if (o.timestamps != TimestampFormat::none) {
        p = writeTimestamp(p, e);
        p = put(p, "  ");
    }
    if (o.linkName) {
        if constexpr (std::is_same_v<Ch, char>) {
            const QByteArray& prefix = linkPrefixUtf8(e.link);
            std::memcpy(p, prefix.constData(), size_t(prefix.size()));
            p += prefix.size();
        } else {
            const QString& prefix = linkPrefix(e.link);
            p = put(p, prefix, prefix.size());
        }
    }
    if (parts)
        parts->contentStart = int(p - begin);
    if (o.asHex) {
        if constexpr (std::is_same_v<Ch, char>) {
            // hexInto returns how many bytes it wrote, and the pointer is advanced by that count.
            p += ResponseLine::hexInto(p, e.bytes, true);
        } else {
            const auto* src = reinterpret_cast<const unsigned char*>(e.bytes.data());
            // Pairs are joined by one blank with none before the first, so three bytes give "01 02
            // 03", eight characters.
            for (qsizetype i = 0; i < e.bytes.size(); ++i) {
                if (i)
                    *p++ = u' ';
                *p++ = Ch(hexPairs[src[i]][0]);
                *p++ = Ch(hexPairs[src[i]][1]);
            }
        }
    } else {
        // Every byte as its Latin-1 character; a CR or LF as a line break,
        // after its mark when marks are shown.
        for (const char c : e.bytes) {
            const auto b = static_cast<unsigned char>(c);
            // Marks are recorded as offsets from this entry's start, four characters long.
            if (b == '\n' || b == '\r') {
                if (o.showLineEndings) {
                    if (parts)
                        parts->marks.push_back({int(p - begin), 4});
                    p = put(p, b == '\n' ? "<LF>" : "<CR>");
                }
                *p++ = Ch('\n');
            } else if constexpr (std::is_same_v<Ch, char>) {
                // A Latin-1 byte is encoded as two UTF-8 bytes: E9 gives C3 A9.
                if (b >= 0x80) {
                    *p++ = char(0xC0 | (b >> 6));
                    *p++ = char(0x80 | (b & 0x3F));
                } else {
                    *p++ = char(b);
                }
            } else {
                *p++ = Ch(b);
            }
        }
    }
    if (parts)
        parts->contentEnd = int(p - begin);
    // The ending mark comes after contentEnd, so it lies outside the content range.
    if (o.showLineEndings && o.endingMark) {
        static constexpr std::string_view marks[2][4] = {{"", "<LF>", "<CR>", "<CR><LF>"},
                                                         {"", " 0A", " 0D", " 0D 0A"}};
        // The table is indexed by LineEnding's value (none, lf, cr, crlf); the hex marks start
        // with a blank so they continue the pairs.
        p = put(p, marks[o.asHex ? 1 : 0][int(e.lineEnding)]);
    }
    // The summary is cut to answersChars, the room that bound reserves for it; a command with a
    // negative answerCount gets none.
    if (o.answers && e.isCommand && e.answerCount >= 0)
        p = put(p, QStringLiteral("  [") + e.answerSummary() + u']', answersChars);
    return p;
}
// NOLINTEND(bugprone-not-null-terminated-result)

char* EntryText::writeUtf8(char* out, const ResponseEntries::Entry& entry) {
    // No Parts are filled; the caller's buffer must hold utf8Bound(entry.bytes.size()) bytes.
    return write(out, entry, nullptr);
}

QByteArray EntryText::utf8(const ResponseEntries::Entry& entry) {
    // The buffer is allocated at its upper bound without initialising it, then cut to what write
    // produced.
    QByteArray text(bound(contentBound(entry.bytes.size(), m_options, true)), Qt::Uninitialized);
    text.truncate(write(text.data(), entry, nullptr) - text.data());
    return text;
}

QString EntryText::text(const ResponseEntries::Entry& entry, Parts* parts) {
    // Parts is reset so marks from an earlier call do not remain.
    if (parts)
        *parts = {};
    QString text(bound(contentBound(entry.bytes.size(), m_options, false)), Qt::Uninitialized);
    // QChar storage is the same 16-bit units, so it can be written through as char16_t.
    auto* begin = reinterpret_cast<char16_t*>(text.data());
    text.truncate(write(begin, entry, parts) - begin);
    return text;
}
