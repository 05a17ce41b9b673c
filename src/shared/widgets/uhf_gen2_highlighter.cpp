/*
 * Gives each text block the comment colour on the runs the uhfGen2() language object classes as
 * comment.
 */
#include "shared/widgets/uhf_gen2_highlighter.h"

#include "shared/uhf_gen2_language.h"

UhfGen2Highlighter::UhfGen2Highlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
}

// Any other class gets an empty format, so setFormat leaves that run in the default style.
QTextCharFormat UhfGen2Highlighter::styleOf(const QString& className) {
    QTextCharFormat format;
    if (className == QLatin1String("comment"))
        format.setForeground(QColor::fromRgba(uhfGen2CommentColor));
    return format;
}

void UhfGen2Highlighter::highlightBlock(const QString& text) {
    for (const auto& run : uhfGen2().runs(text))
        setFormat(int(run.start), int(run.length), styleOf(run.className));
}
