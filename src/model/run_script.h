#pragma once

#include "model/command_line.h"

#include <QString>
#include <optional>
#include <variant>
#include <vector>

// A command file read as a check: its command lines plus the directives in
// its comments. A directive is a comment-only line whose comment text starts
// with "@":
//   @expect <regex>   a received line after the last send must match
//   @timeout <ms>     time-out of the expectations below it (default 1000)
//   @wait <ms>        pause
//   @repeat <n> ... @end   repeat the block (nesting allowed)
//   @link <name>      the commands and expectations below go to the link of
//                     that name (until the next @link); the caller resolves it
// Every other line is what Enter would send (nothing for blank and plain
// comment lines), so the file still works by hand.
struct RunScript {
    struct Send {
        QString command; // as Enter sends it: comments stripped, trimmed
    };
    struct Expect {
        QString pattern; // ECMAScript, checked to compile
        int timeoutMs = 0;
    };
    struct Wait {
        int ms = 0;
    };
    struct Repeat {
        qint64 count = 0;
        size_t end = 0; // index of the matching End
    };
    struct End {
        size_t begin = 0; // index of the matching Repeat
    };
    struct Link {
        QString name; // as written; matched without regard to case
    };
    struct Op {
        qint64 lineNo = 0; // 1-based line in the file
        std::variant<Send, Expect, Wait, Repeat, End, Link> what;
    };
    // Why a file cannot run: the first offending line and the reason.
    struct Refusal {
        qint64 lineNo = 0;
        QString reason;
        // "Line 7: unknown directive @expcet"
        QString text() const { return QStringLiteral("Line %1: %2").arg(lineNo).arg(reason); }
    };

    std::vector<Op> ops;

    static constexpr int defaultTimeoutMs = 1000;
    // Bounds that keep a typo from turning into a run of days.
    static constexpr qint64 maxMs = 24LL * 60 * 60 * 1000;
    static constexpr qint64 maxRepeat = 1000000000LL;

    // Reads `lines`, the first numbered `firstLineNo`. A refused file gives
    // no script: nothing of it may be sent.
    static std::variant<RunScript, Refusal> parse(const CmdLines& lines, qint64 firstLineNo = 1);

    // The directive name and argument when `commentFree` is the text of a
    // comment-only line whose comment starts with "@"; the name is without "@".
    struct Directive {
        QString name;
        QString argument;
    };
    static std::optional<Directive> directiveOf(QStringView line);

    // How many expectations the script holds, counted once per line.
    qsizetype expectationLines() const;
};
