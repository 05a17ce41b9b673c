#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <vector>

class EcmaRegExp;

// The command language of the editor: two comment forms and nothing else.
// "//" and a "#" not directly preceded by "\" start a comment that runs to the
// end of its line; every other character keeps the editor's normal style.
struct CommentSyntax {
    // A contained rule: a class name, a begin pattern and the end "$".
    struct Rule {
        QString name;
        QString className;
        QString begin;
        QString end;
    };
    // A class of words to mark; both classes of this language are empty.
    struct KeywordClass {
        QString className;
        QStringList words;
    };
    // A stretch of one line that belongs to a class.
    struct Run {
        qsizetype start = 0;
        qsizetype length = 0;
        QString className;
        bool operator==(const Run&) const = default;
    };

    std::vector<KeywordClass> keywords;
    std::vector<Rule> contains;

    // Splits one line (without its line break) into the runs of its classes:
    // from the earliest place where a rule begins (the rule listed first when
    // two begin at the same place) to the end of the line.
    std::vector<Run> runs(QStringView line) const;
};

// The one shared definition, made on first use.
const CommentSyntax& commentSyntax();

// The comment marks as ECMAScript patterns: "//", and "#". A "#" directly
// behind a "\" is data, not a mark: `unescapedHash` leaves it out.
namespace CommentMarks {
inline const QString slashes = QStringLiteral(R"(\/\/)");
inline const QString hash = QStringLiteral("#");
inline const QString unescapedHash = QStringLiteral(R"((?<!\\)#)");
// How a "#" is written as data.
inline const QString escapedHash = QStringLiteral(R"(\#)");
} // namespace CommentMarks

// A comment from its mark up to and including the next "\n" (or to the end).
const QString& commentPattern();
// `commentPattern` compiled once.
const EcmaRegExp& commentRegExp();

// `text` with every escaped "#" turned into a plain one, as it goes to the device.
QString withoutHashEscapes(QString text);
// The bytes of an escaped "#": a "\" in front of it.
inline constexpr char hashEscapeByte = '\\';
inline constexpr char hashByte = '#';
// Hex text shows an escaped "#" (the pairs 5C 23) as the single pair 23, the
// way it was entered.
void collapseEscapedHashPairs(QString& hex);

// The colour of the "comment" class in the light theme: 00 74 00, opaque. The
// dark theme draws a lighter shade of it (see the theme tables).
inline constexpr unsigned int commentColor = 0xFF007400u;
