#include "pages/command/command_editor_field.h"

#include "pages/command/command_editor_layout.h"

#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>

namespace {

bool isEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

Qt::KeyboardModifiers plainModifiers(const QKeyEvent* event) {
    return event->modifiers() & ~Qt::KeypadModifier;
}

} // namespace

CommandEditorField::CommandEditorField(QWidget* parent) : QPlainTextEdit(parent) {
    auto* document = new QTextDocument(this);
    m_layout = new CommandEditorLayout(document);
    document->setDocumentLayout(m_layout);
    setDocument(document);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTabChangesFocus(false);
    setPlaceholderText(placeholder);
    setToolTip(keysHint);
    connect(document, &QTextDocument::contentsChange, this, &CommandEditorField::onContentsChange);
}

void CommandEditorField::changeQuietly(const std::function<void()>& change) {
    ++m_quiet;
    change();
    --m_quiet;
}

QString CommandEditorField::rawText() const {
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

void CommandEditorField::onContentsChange() {
    if (m_quiet > 0)
        return;
    if (!m_dirty && !m_inKeyPress) {
        // Edits from outside a key press (menu paste, drop, input method)
        // are reported once the change is complete.
        QTimer::singleShot(0, this, [this] {
            if (m_dirty)
                reportEdit();
        });
    }
    m_dirty = true;
}

void CommandEditorField::reportEdit() {
    m_dirty = false;
    Q_EMIT edited();
}

bool CommandEditorField::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Enter and Ctrl+S belong to the editor while it has the focus.
        auto* key = static_cast<QKeyEvent*>(event);
        const auto mods = plainModifiers(key);
        if ((isEnter(key->key()) && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) ||
            (key->key() == Qt::Key_S && mods == Qt::ControlModifier)) {
            event->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void CommandEditorField::keyPressEvent(QKeyEvent* event) {
    const auto mods = plainModifiers(event);
    const int key = event->key();
    if (isEnter(key) && mods == Qt::NoModifier) {
        event->accept();
        Q_EMIT enterPressed();
        return;
    }
    if (key == Qt::Key_S && mods == Qt::ControlModifier) {
        event->accept();
        Q_EMIT savePressed();
        return;
    }
    if (mods == Qt::NoModifier && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
        event->accept();
        if (isReadOnly())
            return;
        if (key == Qt::Key_Backspace)
            deleteBackward();
        else
            deleteForward();
        return;
    }

    m_inKeyPress = true;
    QTextCursor cursor = textCursor();
    if (isReadOnly()) {
        QPlainTextEdit::keyPressEvent(event);
    } else if (isEnter(key) && mods == Qt::ShiftModifier) {
        event->accept();
        insertLineBreak();
    } else if (key == Qt::Key_Tab && mods == Qt::NoModifier) {
        event->accept();
        cursor.insertText(QStringLiteral("  "));
    } else if (event->text() == QLatin1String("}") && !cursor.hasSelection()) {
        event->accept();
        const QString before = cursor.block().text().left(cursor.positionInBlock());
        const bool onlyBlanks = before.size() >= 2 && before.count(u' ') == before.size();
        cursor.beginEditBlock();
        if (onlyBlanks) {
            cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, 2);
            cursor.removeSelectedText();
        }
        cursor.insertText(QStringLiteral("}"));
        cursor.endEditBlock();
        setTextCursor(cursor);
    } else {
        QPlainTextEdit::keyPressEvent(event);
    }
    m_inKeyPress = false;
    if (m_dirty)
        reportEdit();
}

void CommandEditorField::insertLineBreak() {
    QTextCursor cursor = textCursor();
    QString inserted = QStringLiteral("\n");
    if (!cursor.hasSelection()) {
        // Keep the indent of the line; two more after an unclosed "{".
        const QString before = cursor.block().text().left(cursor.positionInBlock());
        qsizetype indent = 0;
        while (indent < before.size() && before[indent] == u' ')
            ++indent;
        if (before.count(u'{') > before.count(u'}'))
            indent += 2;
        inserted += QString(indent, u' ');
    }
    cursor.insertText(inserted);
    setTextCursor(cursor);
    ensureCursorVisible();
}

void CommandEditorField::deleteBackward() {
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        if (cursor.position() == 0)
            return;
        cursor.setPosition(cursor.position() - 1, QTextCursor::KeepAnchor);
    }
    changeQuietly([&] { cursor.removeSelectedText(); });
    setTextCursor(cursor);
    Q_EMIT deletedDirectly();
}

void CommandEditorField::deleteForward() {
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        if (cursor.atEnd())
            return;
        cursor.setPosition(cursor.position() + 1, QTextCursor::KeepAnchor);
    }
    changeQuietly([&] { cursor.removeSelectedText(); });
    setTextCursor(cursor);
    Q_EMIT deletedDirectly();
}

void CommandEditorField::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu(event->pos());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (extendContextMenu)
        extendContextMenu(menu);
    menu->popup(event->globalPos());
}

void CommandEditorField::revealBlock(int blockNumber) {
    const QTextBlock block = document()->findBlockByNumber(blockNumber);
    if (!block.isValid())
        return;
    const QRect line = cursorRect(QTextCursor(block));
    if (line.top() >= 0 && line.bottom() <= viewport()->height())
        return;
    // The scroll bar counts visual lines.
    const int lineHeight = std::max(1, fontMetrics().lineSpacing());
    const int linesInView = viewport()->height() / lineHeight;
    verticalScrollBar()->setValue(std::max(0, block.firstLineNumber() - linesInView / 3));
}
