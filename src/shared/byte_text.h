#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

class EcmaRegExp;

// Byte-text conversions shared by the response log, the command editor and
// the command files: a byte is the character with the same code (Latin-1).

// One character per byte; nothing is escaped, dropped or replaced.
QString toAscii(QByteArrayView bytes);

// The low 8 bits of each UTF-16 code unit, one byte per unit.
QByteArray fromAscii(QStringView text);

// Every byte as two upper-case hex digits joined by `separator`. With a
// `commentFilter`, the bytes before its first match are shown in hex (single
// blanks between bytes), followed by `separator` and the rest of the text
// unchanged; without a match, all bytes in hex with single blanks.
QString toHexString(QByteArrayView bytes, const QString& separator = QString(),
                    const EcmaRegExp* commentFilter = nullptr);
