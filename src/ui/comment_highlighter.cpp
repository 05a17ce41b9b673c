#include "ui/comment_highlighter.h"

#include "shared/comment_syntax.h"

CommentHighlighter::CommentHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document), m_comment(QColor::fromRgba(::commentColor)) {
}

void CommentHighlighter::setCommentColor(const QColor& color) {
    if (color == m_comment)
        return;
    m_comment = color;
    rehighlight();
}

QTextCharFormat CommentHighlighter::styleOf(const QString& className, const QColor& comment) {
    QTextCharFormat format;
    if (className == QLatin1String("comment"))
        format.setForeground(comment);
    return format;
}

void CommentHighlighter::highlightBlock(const QString& text) {
    for (const auto& run : commentSyntax().runs(text))
        setFormat(int(run.start), int(run.length), styleOf(run.className, m_comment));
}
