#pragma once

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

// Colours a document by the commentSyntax language: each "comment" run in the
// comment colour, a comment-only line holding a run directive ("// @expect
// ...") in the directive style, everything else untouched. Works line by line, so an edit
// re-colours only the lines it touched.
class CommentHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit CommentHighlighter(QTextDocument* document);

    // The style of a class name; a default format for classes without one.
    static QTextCharFormat styleOf(const QString& className);
    // A comment-only line whose comment is a directive a run understands.
    static bool isKnownDirective(QStringView line);

    // Directives: 6A 1B 9A, bold, in light and dark themes.
    static constexpr unsigned int directiveColor = 0xFF6A1B9Au;

protected:
    void highlightBlock(const QString& text) override;
};
