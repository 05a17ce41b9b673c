/*
 * Colours comment and directive runs in a text document by setting each block's layout formats
 * directly, without touching the text or its undo history. Each block's user state stores the
 * generation it was coloured for; setColors raises the generation so every block counts as stale.
 * Without a view, each change colours its blocks at once. With a view, small changes are coloured
 * at once, while large ones and stale blocks are coloured by colorVisible, which runs on each
 * viewport paint through the event filter.
 */
#include "ui/comment_highlighter.h"

#include "model/run_script.h"
#include "shared/comment_syntax.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

// Parented to the document, so it is destroyed with it.
CommentHighlighter::CommentHighlighter(QTextDocument* document)
    : QObject(document), m_document(document), m_comment(QColor::fromRgba(::commentColor)),
      m_directive(QColor::fromRgba(directiveColor)) {
    connect(document, &QTextDocument::contentsChange, this, &CommentHighlighter::onContentsChange);
    // Text already there is coloured once the event loop turns, as a
    // highlighter set on a filled document does.
    QTimer::singleShot(0, this, [this] {
        if (m_view)
            colorVisible();
        else
            colorAll();
    });
}

// Moves the paint filter from the old viewport to the new one; a null view turns paint-time
// colouring off.
void CommentHighlighter::setView(QPlainTextEdit* view) {
    if (m_view)
        m_view->viewport()->removeEventFilter(this);
    m_view = view;
    if (m_view)
        m_view->viewport()->installEventFilter(this);
}

void CommentHighlighter::setColors(const QColor& comment, const QColor& directive) {
    // The same colours again cause no recolouring and no generation change.
    if (comment == m_comment && directive == m_directive)
        return;
    m_comment = comment;
    m_directive = directive;
    // With a view, only the visible blocks are coloured now; the rest are coloured when they are
    // painted.
    ++m_generation;
    if (m_view) {
        colorVisible();
        m_view->viewport()->update();
    } else {
        colorAll();
    }
}

QTextCharFormat CommentHighlighter::styleOf(const QString& className, const QColor& comment,
                                            const QColor& directive) {
    QTextCharFormat format;
    // Other class names give a default format with no foreground set.
    if (className == QLatin1String("comment")) {
        format.setForeground(comment);
    } else if (className == QLatin1String("directive")) {
        // Run directives stand apart from notes: they change what a run does.
        format.setForeground(directive);
        format.setFontWeight(QFont::Bold);
    }
    return format;
}

// Only these five directive names count; for any other name, the line's comments keep the plain
// comment style.
bool CommentHighlighter::isKnownDirective(QStringView line) {
    const auto directive = RunScript::directiveOf(line);
    if (!directive)
        return false;
    for (const char* name : {"expect", "timeout", "wait", "repeat", "end"})
        if (directive->name == QLatin1String(name))
            return true;
    return false;
}

QList<QTextLayout::FormatRange> CommentHighlighter::formatsOf(const QString& text) const {
    QList<QTextLayout::FormatRange> ranges;
    // Decided once for the whole line: in a known directive line, every comment run gets the
    // directive style.
    const bool directive = isKnownDirective(text);
    for (const auto& run : commentSyntax().runs(text)) {
        QTextLayout::FormatRange range;
        range.start = int(run.start);
        range.length = int(run.length);
        range.format = styleOf(directive && run.className == QLatin1String("comment")
                                   ? QStringLiteral("directive")
                                   : run.className,
                               m_comment, m_directive);
        if (range.format.isValid() && range.length > 0)
            ranges.push_back(range);
    }
    return ranges;
}

void CommentHighlighter::colorBlock(const QTextBlock& block) {
    // QTextBlock is a handle, so the copy stamps the same block in the document.
    QTextBlock target = block; // setUserState is not const
    // Stamped before the layout check, so a block without a layout is not retried for this
    // generation.
    target.setUserState(m_generation);
    QTextLayout* layout = target.layout();
    if (!layout)
        return;
    QList<QTextLayout::FormatRange> ranges = formatsOf(target.text());
    // Unchanged formats skip the relayout.
    if (ranges == layout->formats())
        return;
    layout->setFormats(ranges);
    // Lays the line out again without reporting a change of the text.
    m_document->markContentsDirty(target.position(), target.length());
}

// Runs from first to last; if last is never reached, it goes on to the end of the document.
void CommentHighlighter::colorRange(const QTextBlock& first, const QTextBlock& last) {
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        colorBlock(block);
        if (block == last)
            break;
    }
}

void CommentHighlighter::colorAll() {
    colorRange(m_document->firstBlock(), m_document->lastBlock());
}

void CommentHighlighter::colorVisible() {
    if (!m_view)
        return;
    // The blocks under the viewport's top and bottom edges bound the visible range.
    const QTextBlock first = m_view->cursorForPosition(QPoint(0, 0)).block();
    const QTextBlock last =
        m_view->cursorForPosition(QPoint(0, m_view->viewport()->height())).block();
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        // Blocks already coloured for this generation are skipped, so repeated paints cost little.
        if (block.userState() != m_generation)
            colorBlock(block);
        if (block == last)
            break;
    }
}

void CommentHighlighter::onContentsChange(int position, int /*removed*/, int added) {
    const QTextBlock first = m_document->findBlock(position);
    // For example, a paste of added characters at position ends in the block holding position plus
    // added.
    QTextBlock last = m_document->findBlock(position + added);
    // A position past the end gives an invalid block, so the range runs to the last block.
    if (!last.isValid())
        last = m_document->lastBlock();
    // Without a view nothing would colour blocks later, so every change is coloured at once,
    // however large.
    if (!m_view || last.blockNumber() - first.blockNumber() <= eagerBlocks) {
        colorRange(first, last);
        return;
    }
    // A large change: the blocks inside it are new (user state -1) and are
    // coloured when they are painted; the two it touched at its edges may
    // be old ones with new text.
    QTextBlock edge = first;
    // Stamped -1 like the new blocks, so colorVisible no longer finds the current generation on
    // them and recolours them when painted.
    edge.setUserState(-1);
    edge = last;
    edge.setUserState(-1);
}

bool CommentHighlighter::eventFilter(QObject* watched, QEvent* event) {
    // The filter runs before the viewport paints, so the visible blocks are coloured first; the
    // event is never consumed.
    if (event->type() == QEvent::Paint && m_view && watched == m_view->viewport())
        colorVisible();
    return QObject::eventFilter(watched, event);
}
