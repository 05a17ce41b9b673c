#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <nlohmann/json.hpp>
#include <vector>

class EcmaRegExp;

// One line of a command file: the bytes of one device command exactly as
// typed, comment included, without a line ending.
struct CommandLine {
    // 1-based number as numbered when the line was built; kept as read and
    // never used to order or find lines.
    qint64 lineNo = 0;
    QByteArray payload;

    // Text mode: each UTF-16 code unit becomes one byte (its low 8 bits).
    static CommandLine fromString(qint64 lineNo, QStringView text);
    // Hex mode: blank-separated hex pairs, then an optional comment kept as
    // text. A "\" byte is put in front of every 23 ("#") given in hex so it is
    // not taken for a comment mark later. Pieces that are not hexadecimal
    // numbers of at most 64 bits are skipped.
    static CommandLine fromHexString(const EcmaRegExp& commentPattern, qint64 lineNo,
                                     QStringView text);

    // One line object of the file format; throws std::runtime_error when
    // "lineNo" is not an integer or "payload" not a string.
    static CommandLine fromJson(const nlohmann::ordered_json& map);
    nlohmann::ordered_json toMap() const;

    // What the editor shows for this line in hex mode: the bytes before the
    // first comment as upper-case pairs, then the comment as text; an escaped
    // "#" (5C 23) shows as the single pair 23.
    QString toHexText(const EcmaRegExp& commentPattern) const;
    // The hex text of every line, joined with "\n".
    static QString toHexText(const std::vector<CommandLine>& lines,
                             const EcmaRegExp& commentPattern);

    bool operator==(const CommandLine&) const = default;
};

using CmdLines = std::vector<CommandLine>;
