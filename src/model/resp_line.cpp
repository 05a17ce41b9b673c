/*
 * Formats raw line bytes for display, either as spaced uppercase hex or as Latin-1 text with line
 * endings shown as marks or as line breaks. It also gives a line ending's name in either form.
 */
#include "model/resp_line.h"

namespace {
constexpr char hexDigits[] = "0123456789ABCDEF";

QString mark(const char* name) {
    return RespLine::markDelimiter + QString::fromLatin1(name) + RespLine::markDelimiter;
}
} // namespace

// Each byte takes two digits, plus one space before every byte but the first when spaced. {0x0A,
// 0xFF} gives "0A FF" and returns 5.
qsizetype RespLine::hexInto(char* out, QByteArrayView bytes, bool spaced) {
    char* p = out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (spaced && i > 0)
            *p++ = ' ';
        *p++ = hexDigits[b >> 4];
        *p++ = hexDigits[b & 15];
    }
    return p - out;
}

QString RespLine::getString(QByteArrayView bytes, bool asHex, bool showLineEndings) {
    if (asHex) {
        // Three places per byte is one more than spaced hex needs; truncate keeps only what was
        // written.
        QByteArray hex(bytes.size() * 3, Qt::Uninitialized);
        hex.truncate(hexInto(hex.data(), bytes, true));
        return QString::fromLatin1(hex);
    }
    QString text = QString::fromLatin1(bytes);
    if (showLineEndings) {
        // LF first, so the LF that follows each CR mark is not marked again.
        text.replace(QChar(u'\n'), mark("<LF>") + u'\n');
        text.replace(QChar(u'\r'), mark("<CR>") + u'\n');
    } else {
        // A lone CR becomes a line break as well.
        text.replace(QChar(u'\r'), QChar(u'\n'));
    }
    return text;
}

// The hex forms start with a space so that they can follow the line's hex bytes directly. `none`
// gives an empty string.
QString RespLine::getLineEnding(LineEnding ending, bool asHex) {
    switch (ending) {
    case LineEnding::lf:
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
