/*
 * Parses a command file into a flat list of operations: sends, expectations, waits, repeat and end
 * markers, and link switches. A line whose only comment text starts with "@" is a directive; every
 * other line yields whatever command Enter would send. The matching Repeat and End entries each
 * hold the other's index, so a runner can jump between them. Any error stops the parse at the
 * first offending line, and no script is returned.
 */
#include "model/run_script.h"

#include "model/command_editor_text.h"
#include "shared/byte_text.h"
#include "shared/comment_syntax.h"
#include "shared/ecma_regexp.h"

namespace {

// A whole non-negative decimal number up to `max`, or nothing.
std::optional<qint64> number(const QString& text, qint64 max) {
    // At most 12 digits keeps toLongLong within qint64; signs, blanks and an empty text are
    // refused.
    if (text.isEmpty() || text.size() > 12)
        return std::nullopt;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    const qint64 value = text.toLongLong();
    if (value > max)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<RunScript::Directive> RunScript::directiveOf(QStringView line) {
    const auto mark = commentRegExp().firstMatch(line);
    if (!mark)
        return std::nullopt;
    // Only whitespace may come before the comment mark, so a command that has a trailing comment
    // is never taken for a directive.
    if (!line.first(mark->start).trimmed().isEmpty())
        return std::nullopt;
    // The mark "//" is two characters long, and any other mark is one.
    const qsizetype markLength = line[mark->start] == u'/' ? 2 : 1;
    QStringView body = line.mid(mark->start + markLength).trimmed();
    if (!body.startsWith(u'@'))
        return std::nullopt;
    body = body.mid(1);
    qsizetype nameEnd = 0;
    // The name runs up to the first blank: "@timeout 500" gives the name "timeout" and the
    // argument "500".
    while (nameEnd < body.size() && !body[nameEnd].isSpace())
        ++nameEnd;
    return Directive{body.first(nameEnd).toString(), body.mid(nameEnd).trimmed().toString()};
}

std::variant<RunScript, RunScript::Refusal> RunScript::parse(const CmdLines& lines,
                                                             qint64 firstLineNo) {
    RunScript script;
    std::vector<size_t> open; // indices of the Repeats not yet closed
    int timeoutMs = defaultTimeoutMs;
    // This records any send seen earlier in the file, not one since the last @link or inside the
    // same repeat block.
    bool sentBefore = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const qint64 lineNo = firstLineNo + qint64(i);
        const auto refuse = [lineNo](const QString& reason) {
            return Refusal{lineNo, reason};
        };
        const QString text = toAscii(lines[i].payload);
        const auto directive = directiveOf(text);
        if (!directive) {
            // The line is passed with the whole list and its index, so the command comes out as
            // Enter would send it.
            QString command = CommandEditorText::lineCommand(&lines, qsizetype(i));
            if (!command.isEmpty()) {
                script.ops.push_back({lineNo, Send{std::move(command)}});
                sentBefore = true;
            }
            continue;
        }
        const QString& name = directive->name;
        const QString& arg = directive->argument;
        const auto milliseconds = [&]() -> std::variant<int, Refusal> {
            if (arg.isEmpty())
                return refuse(QStringLiteral("@%1 needs a time in milliseconds").arg(name));
            const auto ms = number(arg, maxMs);
            if (!ms)
                return refuse(QStringLiteral("bad number \"%1\" for @%2 (milliseconds, 0 to %3)")
                                  .arg(arg, name)
                                  .arg(maxMs));
            return int(*ms);
        };
        if (name == QLatin1String("expect")) {
            if (arg.isEmpty())
                return refuse(QStringLiteral("@expect needs a pattern"));
            const EcmaRegExp expression(arg);
            if (!expression.isValid())
                return refuse(QStringLiteral("invalid pattern \"%1\": %2")
                                  .arg(arg, expression.errorString()));
            // A bad pattern is reported before a missing command, because the pattern is checked
            // first.
            if (!sentBefore)
                return refuse(QStringLiteral("@expect has no command above it"));
            // Each expectation takes the time-out in force at its line; a later @timeout leaves it
            // unchanged.
            script.ops.push_back({lineNo, Expect{arg, timeoutMs}});
        } else if (name == QLatin1String("timeout")) {
            const auto ms = milliseconds();
            if (const auto* r = std::get_if<Refusal>(&ms))
                return *r;
            timeoutMs = std::get<int>(ms);
        } else if (name == QLatin1String("wait")) {
            const auto ms = milliseconds();
            if (const auto* r = std::get_if<Refusal>(&ms))
                return *r;
            script.ops.push_back({lineNo, Wait{std::get<int>(ms)}});
        } else if (name == QLatin1String("repeat")) {
            if (arg.isEmpty())
                return refuse(QStringLiteral("@repeat needs a count"));
            const auto count = number(arg, maxRepeat);
            if (!count)
                return refuse(QStringLiteral("bad number \"%1\" for @repeat (a count, 0 to %2)")
                                  .arg(arg)
                                  .arg(maxRepeat));
            // The Repeat's own index goes on the stack, and @end later patches that Repeat.
            open.push_back(script.ops.size());
            script.ops.push_back({lineNo, Repeat{*count, 0}});
        } else if (name == QLatin1String("end")) {
            if (!arg.isEmpty())
                return refuse(QStringLiteral("@end takes nothing after it"));
            if (open.empty())
                return refuse(QStringLiteral("@end without @repeat"));
            const size_t begin = open.back();
            open.pop_back();
            // For "@repeat 3", "X", "@end" the ops are Repeat, Send, End: Repeat.end is 2 and
            // End.begin is 0.
            std::get<Repeat>(script.ops[begin].what).end = script.ops.size();
            script.ops.push_back({lineNo, End{begin}});
        } else if (name == QLatin1String("link")) {
            if (arg.isEmpty())
                return refuse(QStringLiteral("@link needs a link name"));
            script.ops.push_back({lineNo, Link{arg}});
        } else {
            return refuse(QStringLiteral("unknown directive @%1").arg(name));
        }
    }
    if (!open.empty())
        return Refusal{script.ops[open.back()].lineNo, QStringLiteral("@repeat without @end")};
    return script;
}

qsizetype RunScript::expectationLines() const {
    qsizetype n = 0;
    // An @expect inside "@repeat 3" counts once here, although it runs three times.
    for (const Op& op : ops)
        n += std::holds_alternative<Expect>(op.what) ? 1 : 0;
    return n;
}
