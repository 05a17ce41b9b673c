/*
 * Checks the shared comment syntax of the command language and the highlighter built on it.
 * commentSyntax hands out one shared definition, holding two empty keyword groups and the
 * line-comment and hash-comment modes. Its runs method turns a line into comment runs, each a
 * start and a length. CommentHighlighter colours those runs in a QTextDocument, and the tests read
 * the colours back from each block's layout formats.
 */
#include "shared/comment_syntax.h"
#include "ui/comment_highlighter.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

using Run = CommentSyntax::Run;
// Registers the vector of runs as a metatype, so it can be used as a QTest data column.
Q_DECLARE_METATYPE(std::vector<Run>)

// The command language: which stretches of a line are comments, and the
// colour the highlighter gives them in a real text document.
class TestCommentSyntax : public QObject {
    Q_OBJECT

    static Run comment(qsizetype start, qsizetype length) {
        // A comment-class run beginning at start and covering length characters; for example,
        // comment(4, 7) covers "# reset" in "RST # reset".
        return {start, length, QStringLiteral("comment")};
    }

private Q_SLOTS:
    void definition() {
        const CommentSyntax& language = commentSyntax();
        // Both calls return the same address, so there is one shared definition rather than a copy
        // per call.
        QCOMPARE(&language, &commentSyntax());
        QCOMPARE(language.keywords.size(), size_t(2));
        QCOMPARE(language.keywords[0].className, QString("keyword"));
        QCOMPARE(language.keywords[1].className, QString("built_in"));
        // Both keyword lists are empty, so no word is ever highlighted as a keyword.
        QVERIFY(language.keywords[0].words.isEmpty() && language.keywords[1].words.isEmpty());
        QCOMPARE(language.contains.size(), size_t(2));
        QCOMPARE(language.contains[0].name, QString("C_LINE_COMMENT_MODE"));
        QCOMPARE(language.contains[1].name, QString("HASH_COMMENT_MODE"));
        QCOMPARE(commentColor, 0xFF007400u);
    }

    // Whichever comes first, // or a # without a backslash, opens the comment, and the comment
    // runs to the end of the line. A later marker inside it opens nothing new. A backslash makes
    // the # that follows it plain text, and a single slash is never a comment.
    void runs_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<std::vector<Run>>("expected");
        QTest::newRow("hash comment") << "RST # reset" << std::vector<Run>{comment(4, 7)};
        QTest::newRow("escaped hash") << "SET \\#1" << std::vector<Run>{};
        QTest::newRow("slashes first, hash inside")
            << "A // x # y" << std::vector<Run>{comment(2, 8)};
        QTest::newRow("hash first, slashes inside")
            << "A # x // y" << std::vector<Run>{comment(2, 8)};
        QTest::newRow("single slash") << "A / B" << std::vector<Run>{};
        QTest::newRow("line starts with hash") << "# x" << std::vector<Run>{comment(0, 3)};
        QTest::newRow("escaped then plain hash") << "A\\#B#c" << std::vector<Run>{comment(4, 2)};
        QTest::newRow("hex text") << "52 53 54 20 # reset" << std::vector<Run>{comment(12, 7)};
        QTest::newRow("hex comment only") << " # reset" << std::vector<Run>{comment(1, 7)};
        QTest::newRow("empty") << "" << std::vector<Run>{};
        QTest::newRow("keywords are plain") << "READ keyword built_in" << std::vector<Run>{};
    }
    void runs() {
        QFETCH(QString, line);
        QFETCH(std::vector<Run>, expected);
        QCOMPARE(commentSyntax().runs(line), expected);
    }

    // A comment ends with its line: the next line starts uncoloured.
    void highlighterColoursOnlyComments() {
        // A plain-text document, as the editor's field has.
        QPlainTextEdit field;
        QTextDocument& document = *field.document();
        CommentHighlighter highlighter(&document);
        document.setPlainText(QStringLiteral("# x\nRST # reset\nA / B"));
        const QColor green = QColor::fromRgba(0xFF007400u);
        // Collects, as start and length pairs, the format ranges on one block whose foreground is
        // exactly the comment colour.
        auto ranges = [&](int blockNo) {
            QList<QPair<int, int>> out;
            for (const auto& r : document.findBlockByNumber(blockNo).layout()->formats())
                if (r.format.foreground().color() == green)
                    out << qMakePair(r.start, r.length);
            return out;
        };
        // The first pass runs once the event loop turns.
        QTRY_COMPARE(ranges(0), (QList<QPair<int, int>>{{0, 3}}));
        QCOMPARE(ranges(1), (QList<QPair<int, int>>{{4, 7}}));
        QVERIFY(ranges(2).isEmpty());
        // The last block has no formats at all, not merely none in the comment colour.
        QCOMPARE(document.findBlockByNumber(2).layout()->formats().size(), 0);

        // Editing one line re-colours it.
        QTextCursor cursor(document.findBlockByNumber(2));
        cursor.movePosition(QTextCursor::EndOfBlock);
        cursor.insertText(QStringLiteral(" // c"));
        // Appending " // c" to "A / B" puts the comment at column 6, four characters long.
        QCOMPARE(ranges(2), (QList<QPair<int, int>>{{6, 4}}));
    }

    // Run directives stand out from plain comments; a comment behind a
    // command or an unknown "@word" stays a plain comment.
    void directivesAreDistinct() {
        QPlainTextEdit field;
        QTextDocument& document = *field.document();
        CommentHighlighter highlighter(&document);
        document.setPlainText(
            QStringLiteral("ver\n  // @expect ^OK\n# note\nver # @wait 5\n// @author me\n#@end"));
        const QColor purple = QColor::fromRgba(CommentHighlighter::directiveColor);
        // A range counts as a directive only with both the directive colour and bold weight, so a
        // plain comment never matches.
        auto directive = [&](int blockNo) {
            QList<QPair<int, int>> out;
            for (const auto& r : document.findBlockByNumber(blockNo).layout()->formats())
                if (r.format.foreground().color() == purple && r.format.fontWeight() == QFont::Bold)
                    out << qMakePair(r.start, r.length);
            return out;
        };
        // Block 1, "  // @expect ^OK", is marked from the // at column 2 to its end, 14
        // characters; the leading blanks stay plain.
        QTRY_COMPARE(directive(1), (QList<QPair<int, int>>{{2, 14}}));
        QVERIFY(directive(0).isEmpty());
        QVERIFY(directive(2).isEmpty());
        QVERIFY(directive(3).isEmpty());
        QVERIFY(directive(4).isEmpty());
        // "#@end" counts as a directive even with no blank after the hash, and covers all five
        // characters from column 0.
        QCOMPARE(directive(5), (QList<QPair<int, int>>{{0, 5}}));
    }
};

QTEST_MAIN(TestCommentSyntax)
#include "test_comment_syntax.moc"
