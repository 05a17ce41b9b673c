/*
 * Raises each block's height to its line count times a set line height, never below the stock
 * layout's height; a zero line height keeps the stock layout.
 */
#include "pages/command/command_editor_layout.h"

#include <QTextBlock>
#include <QTextLayout>

CommandEditorLayout::CommandEditorLayout(QTextDocument* document)
    : QPlainTextDocumentLayout(document) {
}

void CommandEditorLayout::setLineHeight(qreal height) {
    if (qFuzzyCompare(m_lineHeight, height))
        return;
    m_lineHeight = height;
    requestUpdate();
}

QRectF CommandEditorLayout::blockBoundingRect(const QTextBlock& block) const {
    QRectF rect = QPlainTextDocumentLayout::blockBoundingRect(block);
    if (m_lineHeight > 0 && block.isValid()) {
        const int lines = std::max(1, block.lineCount());
        // Example: a block of 2 lines at height 20 gets 40, unless the stock rectangle is already
        // taller.
        rect.setHeight(std::max(rect.height(), lines * m_lineHeight));
    }
    return rect;
}
