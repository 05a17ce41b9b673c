#include "ui/comment_highlighter.h"

#include "shared/comment_syntax.h"

CommentHighlighter::CommentHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
}

QTextCharFormat CommentHighlighter::styleOf(const QString& className) {
    QTextCharFormat format;
    if (className == QLatin1String("comment"))
        format.setForeground(QColor::fromRgba(commentColor));
    return format;
}

void CommentHighlighter::highlightBlock(const QString& text) {
    for (const auto& run : commentSyntax().runs(text))
        setFormat(int(run.start), int(run.length), styleOf(run.className));
}
