#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// The helpers of the command editor while hex is typed: which correction a
// just-entered character calls for, and the edit that applies it. Pure
// functions over the text after the edit, so they can be tested apart from
// the widget.
namespace HexTyping {

// Corrections found for one edit; at most the first set one is applied,
// except that an upper-case fix travels with an inserted blank.
struct Corrections {
    std::optional<qsizetype> invalidCharIndex;
    std::optional<qsizetype> upperCaseIndex;
    std::optional<qsizetype> spaceIndex;
    std::optional<qsizetype> cursorIndex;

    bool any() const { return invalidCharIndex || upperCaseIndex || spaceIndex; }
    bool operator==(const Corrections&) const = default;
};

// One replacement of the text: `removed` characters at `position` give way to
// `inserted`; the caret then stands at `caret` (in the new text).
struct Edit {
    qsizetype position = 0;
    qsizetype removed = 0;
    QString inserted;
    qsizetype caret = 0;
    bool operator==(const Edit&) const = default;
};

// Whitespace as ECMAScript "\s" matches it.
bool isWhitespace(QChar c);
// "[0-9A-F\s]": an upper-case hex digit or whitespace.
bool isHexChar(QChar c);

// The corrections for `text` just after an edit that left the start of the
// selection at `caret`: upper-case a typed "a"-"f", remove a character that is
// neither a hex digit nor whitespace, insert the blank between two pairs.
// Nothing inside a comment ("//" or an unescaped "#" earlier on the line).
Corrections corrections(QStringView text, qsizetype caret);

// The edit that applies `c` to `text`, or none when nothing is to be done.
std::optional<Edit> correctionEdit(QStringView text, const Corrections& c);

// `text` with `edit` applied.
QString applied(QStringView text, const Edit& edit);

} // namespace HexTyping
