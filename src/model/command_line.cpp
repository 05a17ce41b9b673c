/*
 * Builds CommandLine records from typed text, from hex text and from the file format's JSON line
 * objects, and turns them back into JSON and into hex for the editor. Hex input is split at the
 * first match of the comment pattern: blank-separated pieces before it become bytes, and the rest
 * is kept as text bytes. A data byte equal to hashByte gets hashEscapeByte put in front of it, so
 * a later comment search does not take it for a comment mark. Hex output passes the same pattern
 * to toHexString, then collapseEscapedHashPairs hides that escape again.
 */
#include "model/command_line.h"

#include "model/json_read.h"
#include "shared/byte_text.h"
#include "shared/comment_syntax.h"
#include "shared/ecma_regexp.h"

#include <QList>
#include <QStringList>
#include <limits>
#include <optional>

namespace {

// One hex piece: an optional sign and hexadecimal digits that fit in 64 bits.
// Pasted text that is anything else yields nothing, so it cannot turn into
// bytes nobody typed.
std::optional<quint8> hexPieceByte(QStringView piece) {
    piece = piece.trimmed();
    bool negative = false;
    if (!piece.isEmpty() && (piece[0] == u'+' || piece[0] == u'-')) {
        negative = piece[0] == u'-';
        piece = piece.mid(1);
    }
    if (piece.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    int significant = 0;
    for (QChar c : piece) {
        // Only upper-case digits count here; fromHexString upper-cases the whole text first, so a
        // typed "ff" still reads as FF.
        const int digit = (c >= u'0' && c <= u'9')   ? c.unicode() - '0'
                          : (c >= u'A' && c <= u'F') ? c.unicode() - 'A' + 10
                                                     : -1;
        if (digit < 0)
            return std::nullopt;
        // Leading zeros do not count toward the 16-digit limit, so "0000000000000000FF" is
        // accepted while any 17 significant digits are refused.
        if (significant > 0 || digit != 0)
            ++significant;
        if (significant > 16)
            return std::nullopt;
        value = (value << 4) | quint64(digit);
    }
    if (negative)
        value = ~value + 1; // two's complement, as a signed number's low bits
    // Only the low byte survives: "1FF" gives FF, and "-1" gives FF because ~1 + 1 is all ones.
    return quint8(value & 0xFF);
}

} // namespace

CommandLine CommandLine::fromString(qint64 lineNo, QStringView text) {
    return {lineNo, fromAscii(text)};
}

CommandLine CommandLine::fromJson(const nlohmann::ordered_json& map) {
    if (!map.is_object())
        json_read::fail("cmdLines", "an array of objects");
    const auto no = map.find("lineNo");
    // An unsigned value above qint64's maximum would wrap in get<qint64>(), so it is refused;
    // negative integers pass.
    if (no == map.end() || !no->is_number_integer() ||
        (no->is_number_unsigned() &&
         no->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())))
        json_read::fail("lineNo", "an integer");
    const auto payload = map.find("payload");
    if (payload == map.end() || !payload->is_string())
        json_read::fail("payload", "a string");
    const std::string& utf8 = payload->get_ref<const std::string&>();
    // fromAscii keeps each code unit's low 8 bits, so the U+0080-U+00FF characters that toMap
    // writes come back as bytes 80-FF.
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    return {no->get<qint64>(), fromAscii(text)};
}

nlohmann::ordered_json CommandLine::toMap() const {
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    map["lineNo"] = lineNo;
    // Bytes 80-FF travel as U+0080-U+00FF, UTF-8 encoded.
    map["payload"] = toAscii(payload).toStdString();
    return map;
}

CommandLine CommandLine::fromHexString(const EcmaRegExp& pattern, qint64 lineNo, QStringView text) {
    QStringView hexPart = text;
    QByteArray comment;
    // The match and everything after it are stored as text bytes, with no hex parsing and no
    // escaping.
    if (const auto match = pattern.firstMatch(text)) {
        hexPart = text.left(match->start);
        comment = fromAscii(text.mid(match->start));
    }
    QByteArray payload;
    const QString upper = hexPart.toString().toUpper();
    // Only the blank separates pieces. "12\t34" is a single piece, the tab makes it non-hex, and
    // it is dropped.
    for (QStringView piece : QStringView(upper).split(u' ', Qt::SkipEmptyParts)) {
        const auto byte = hexPieceByte(piece);
        // A bad piece is dropped on its own; the rest of the line is still kept.
        if (!byte)
            continue;
        // A "#" given as data carries its escape, so it is never read as a comment mark.
        if (*byte == hashByte)
            payload.append(hashEscapeByte);
        payload.append(char(*byte));
    }
    payload.append(comment);
    return {lineNo, payload};
}

QString CommandLine::toHexText(const EcmaRegExp& pattern) const {
    QString hex = toHexString(payload, QStringLiteral(" "), &pattern);
    // Each escape pair is shown as the single pair again, the reverse of what fromHexString
    // inserted.
    collapseEscapedHashPairs(hex);
    return hex;
}

QString CommandLine::toHexText(const std::vector<CommandLine>& lines, const EcmaRegExp& pattern) {
    QStringList texts;
    texts.reserve(qsizetype(lines.size()));
    for (const CommandLine& line : lines)
        texts << toHexString(line.payload, QStringLiteral(" "), &pattern);
    QString hex = texts.join(u'\n');
    // The pairs are collapsed once over the joined text rather than line by line.
    collapseEscapedHashPairs(hex);
    return hex;
}
