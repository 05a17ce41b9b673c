#include "ui/comment_highlighter.h"

#include "model/run_script.h"
#include "shared/comment_syntax.h"

CommentHighlighter::CommentHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document), m_comment(QColor::fromRgba(::commentColor)),
      m_directive(QColor::fromRgba(directiveColor)) {
}

void CommentHighlighter::setColors(const QColor& comment, const QColor& directive) {
    if (comment == m_comment && directive == m_directive)
        return;
    m_comment = comment;
    m_directive = directive;
    rehighlight();
}

QTextCharFormat CommentHighlighter::styleOf(const QString& className, const QColor& comment,
                                            const QColor& directive) {
    QTextCharFormat format;
    if (className == QLatin1String("comment")) {
        format.setForeground(comment);
    } else if (className == QLatin1String("directive")) {
        // Run directives stand apart from notes: they change what a run does.
        format.setForeground(directive);
        format.setFontWeight(QFont::Bold);
    }
    return format;
}

bool CommentHighlighter::isKnownDirective(QStringView line) {
    const auto directive = RunScript::directiveOf(line);
    if (!directive)
        return false;
    for (const char* name : {"expect", "timeout", "wait", "repeat", "end"})
        if (directive->name == QLatin1String(name))
            return true;
    return false;
}

void CommentHighlighter::highlightBlock(const QString& text) {
    const bool directive = isKnownDirective(text);
    for (const auto& run : commentSyntax().runs(text))
        setFormat(int(run.start), int(run.length),
                  styleOf(directive && run.className == QLatin1String("comment")
                              ? QStringLiteral("directive")
                              : run.className,
                          m_comment, m_directive));
}
