#pragma once

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

// Colours a document by the commentSyntax language: each "comment" run in the
// comment colour, everything else untouched. Works line by line, so an edit
// re-colours only the lines it touched.
class CommentHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit CommentHighlighter(QTextDocument* document);

    // The style of a class name; a default format for classes without one.
    static QTextCharFormat styleOf(const QString& className);

protected:
    void highlightBlock(const QString& text) override;
};
