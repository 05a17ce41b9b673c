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

    // The colour of comments (the light theme's until set); a change
    // re-colours the document.
    void setCommentColor(const QColor& color);

    // The style of a class name; a default format for classes without one.
    static QTextCharFormat styleOf(const QString& className, const QColor& comment);

protected:
    void highlightBlock(const QString& text) override;

private:
    QColor m_comment;
};
