/*
 * Checks that RunScript::parse turns numbered command lines into a list of ops, or refuses the
 * file with a line-numbered reason. linesOf numbers plain texts from 1, and describe flattens the
 * resulting ops into one string, so each data row states its whole expected outcome as text. The
 * accepted and refused slots are data-driven. The other two slots pass parse a second argument,
 * which sets the number the first line takes: with 10 the ops land @10 and @11, and with 41 the
 * second line reports as 42.
 */
#include "model/run_script.h"
#include "shared/comment_syntax.h"
#include "shared/ecma_regexp.h"

#include <QTest>

// How a command file reads as a check: commands as Enter sends them,
// directives in comments, and the files that are refused before anything is
// sent.
class TestRunScript : public QObject {
    Q_OBJECT

    static CmdLines linesOf(const QStringList& texts) {
        // Each text is numbered one past the count already pushed, so texts are numbered 1, 2, 3
        // in order, as the @ suffixes in the expected strings assume.
        CmdLines lines;
        for (const QString& t : texts)
            lines.push_back(CommandLine::fromString(qint64(lines.size()) + 1, t));
        return lines;
    }
    // A compact picture of the ops: "S:ver@1 E:^OK/1000@2 W:50@3 R:2->5@4 N:4@5".
    static QString describe(const RunScript& script) {
        QStringList parts;
        // Repeat's end and End's begin are op indices, not line numbers: in "wait and nested
        // repeats" the ops sit at 0 to 5, so the outer R points to its N at index 5 and the inner
        // N points back to index 2.
        for (const RunScript::Op& op : script.ops) {
            QString p;
            if (const auto* s = std::get_if<RunScript::Send>(&op.what))
                p = "S:" + s->command;
            else if (const auto* e = std::get_if<RunScript::Expect>(&op.what))
                p = QStringLiteral("E:%1/%2").arg(e->pattern).arg(e->timeoutMs);
            else if (const auto* w = std::get_if<RunScript::Wait>(&op.what))
                p = QStringLiteral("W:%1").arg(w->ms);
            else if (const auto* r = std::get_if<RunScript::Repeat>(&op.what))
                p = QStringLiteral("R:%1->%2").arg(r->count).arg(r->end);
            else if (const auto* l = std::get_if<RunScript::Link>(&op.what))
                p = "L:" + l->name;
            else
                p = QStringLiteral("N:%1").arg(std::get<RunScript::End>(op.what).begin);
            // The suffix is the op's own line number, so lines that yield no op leave gaps, such
            // as @1 then @4.
            parts << p + "@" + QString::number(op.lineNo);
        }
        return parts.join(' ');
    }

private Q_SLOTS:
    void accepted_data() {
        QTest::addColumn<QStringList>("file");
        QTest::addColumn<QString>("ops");
        // Blank lines and comment-only lines give no op, and a trailing // or # comment is cut.
        // The backslash before # stays in the command exactly as written.
        QTest::newRow("plain commands as Enter sends them")
            << QStringList{"ver  // first", "", "# note", "  inv # all", "echo a\\#b"}
            << "S:ver@1 S:inv@4 S:echo a\\#b@5";
        // Either comment mark can carry a directive. Spaces around the pattern are trimmed, and
        // with no @timeout seen the expectation gets 1000.
        QTest::newRow("expect after a command, both comment marks")
            << QStringList{"ver", "// @expect ^READER", "#@expect   OK \\d+  "}
            << "S:ver@1 E:^READER/1000@2 E:OK \\d+/1000@3";
        // @timeout changes only expectations that come after it: a keeps 1000, while b and c get
        // 250.
        QTest::newRow("timeout applies to the expectations below it")
            << QStringList{"ver",          "// @expect a", "// @timeout 250",
                           "// @expect b", "inv",          "// @expect c"}
            << "S:ver@1 E:a/1000@2 E:b/250@4 S:inv@5 E:c/250@6";
        // Indentation before the comment mark does not stop a directive from being read.
        QTest::newRow("wait and nested repeats")
            << QStringList{"// @repeat 2", "ver",     "  // @repeat 3",
                           "// @wait 50",  "// @end", "// @end"}
            << "R:2->5@1 S:ver@2 R:3->4@3 W:50@4 N:2@5 N:0@6";
        // A comment counts as a directive only when @ opens it. A directive after a command on the
        // same line, or an @ later in the text, stays an ordinary comment.
        QTest::newRow("a comment that merely mentions @ stays a comment")
            << QStringList{"ver // @expect x", "// mail to a@b", "// see @expect"} << "S:ver@1";
        // A count of 0 still produces both the Repeat and End ops, at indices 0 and 1.
        QTest::newRow("repeat zero is allowed")
            << QStringList{"// @repeat 0", "// @end"} << "R:0->1@1 N:0@2";
        // The name is resolved by the run: the parse keeps it as written.
        QTest::newRow("link switches, a name with a space, inside a repeat")
            << QStringList{"// @link PLC",         "ver", "// @repeat 2",
                           "#@link  Old reader  ", "inv", "// @end"}
            << "L:PLC@1 S:ver@2 R:2->5@3 L:Old reader@4 S:inv@5 N:2@6";
    }
    void accepted() {
        QFETCH(QStringList, file);
        QFETCH(QString, ops);
        // linesOf numbers the lines from 1, and parse gets no start number here, so the expected @
        // values begin at 1.
        auto result = RunScript::parse(linesOf(file));
        if (const auto* refusal = std::get_if<RunScript::Refusal>(&result))
            QFAIL(qPrintable(refusal->text()));
        QCOMPARE(describe(std::get<RunScript>(result)), ops);
    }

    // Hex lines are built with the shared comment pattern, so the comment after the bytes is cut.
    // The expected command is the text of those bytes, and a comment line still carries a
    // directive.
    void hexLinesSendTheirBytes() {
        const EcmaRegExp& marks = commentRegExp();
        CmdLines lines{CommandLine::fromHexString(marks, 1, u"41 42 // tag"),
                       CommandLine::fromHexString(marks, 2, u"// @expect ^AB$")};
        auto result = RunScript::parse(lines, 10);
        QVERIFY(std::holds_alternative<RunScript>(result));
        QCOMPARE(describe(std::get<RunScript>(result)), QString("S:AB@10 E:^AB$/1000@11"));
    }

    void refused_data() {
        QTest::addColumn<QStringList>("file");
        QTest::addColumn<QString>("refusal");
        // A misspelt directive is refused by its name rather than skipped as a comment.
        QTest::newRow("unknown directive")
            << QStringList{"ver", "// @expcet OK"} << "Line 2: unknown directive @expcet";
        QTest::newRow("bare @") << QStringList{"# @"} << "Line 1: unknown directive @";
        QTest::newRow("bad timeout")
            << QStringList{"// @timeout 1s"}
            << "Line 1: bad number \"1s\" for @timeout (milliseconds, 0 to 86400000)";
        QTest::newRow("negative wait")
            << QStringList{"// @wait -5"}
            << "Line 1: bad number \"-5\" for @wait (milliseconds, 0 to 86400000)";
        QTest::newRow("wait beyond a day")
            << QStringList{"// @wait 86400001"}
            << "Line 1: bad number \"86400001\" for @wait (milliseconds, 0 to 86400000)";
        QTest::newRow("missing wait time")
            << QStringList{"// @wait"} << "Line 1: @wait needs a time in milliseconds";
        QTest::newRow("bad repeat count")
            << QStringList{"// @repeat x"}
            << "Line 1: bad number \"x\" for @repeat (a count, 0 to 1000000000)";
        QTest::newRow("invalid pattern")
            << QStringList{"ver", "// @expect (OK"} << "Line 2: invalid pattern \"(OK\": ";
        QTest::newRow("expect needs a pattern")
            << QStringList{"ver", "// @expect   "} << "Line 2: @expect needs a pattern";
        // An expectation is refused when no Send op comes before it.
        QTest::newRow("expect before any command")
            << QStringList{"// @expect OK", "ver"} << "Line 1: @expect has no command above it";
        QTest::newRow("link needs a name")
            << QStringList{"ver", "// @link  "} << "Line 2: @link needs a link name";
        QTest::newRow("end without repeat")
            << QStringList{"ver", "// @end"} << "Line 2: @end without @repeat";
        QTest::newRow("end with an argument")
            << QStringList{"// @repeat 2", "// @end 2"} << "Line 2: @end takes nothing after it";
        // The third line closes the second repeat, and the refusal names the repeat that is still
        // open.
        QTest::newRow("unclosed repeat, the innermost is named")
            << QStringList{"// @repeat 2", "// @repeat 3", "// @end", "// @repeat 4"}
            << "Line 4: @repeat without @end";
        QTest::newRow("first refusal wins")
            << QStringList{"// @wait x", "// @nope"}
            << "Line 1: bad number \"x\" for @wait (milliseconds, 0 to 86400000)";
    }
    void refused() {
        QFETCH(QStringList, file);
        QFETCH(QString, refusal);
        auto result = RunScript::parse(linesOf(file));
        // Only a prefix is compared, which lets the invalid-pattern row leave out the text that
        // follows the colon.
        QVERIFY(std::holds_alternative<RunScript::Refusal>(result));
        // An invalid pattern ends with the expression engine's own reason.
        QVERIFY2(std::get<RunScript::Refusal>(result).text().startsWith(refusal),
                 qPrintable(std::get<RunScript::Refusal>(result).text()));
    }

    void lineNumbersFollowTheSelection() {
        // linesOf numbers the texts 1 and 2, and the start of 41 shifts them to 41 and 42.
        auto result = RunScript::parse(linesOf({"ver", "// @bad"}), 41);
        QCOMPARE(std::get<RunScript::Refusal>(result).lineNo, 42);
    }
};

// The tests run without a GUI application object.
QTEST_GUILESS_MAIN(TestRunScript)
#include "test_run_script.moc"
