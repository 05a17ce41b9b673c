/*
 * A plain-text editor widget that installs its own document layout and a text-object handler that
 * paints fold markers. showLines clears the document through replaceText, then fillSlice inserts
 * the lines in timed slices; a generation counter makes an older timer chain stop. A line longer
 * than foldChars gets one marker character whose format holds an index into m_folded, and rawText,
 * textBetween, payloadOf and copied selections put the kept rest back in its place. Each
 * contentsChange reaches onContentsChange, which raises edited() unless m_quiet is set, and
 * noteChange, which widens the changed-block range that takeChangedBlocks hands out and resets.
 */
#include "pages/command/command_editor_field.h"

#include "model/command_editor_text.h"
#include "pages/command/command_editor_layout.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextObjectInterface>
#include <QTimer>
#include <algorithm>

namespace {

// Ids just past Qt's user ranges: the layout draws a character of this object type through the
// fold handler, and the property carries the marker's index into m_folded.
constexpr int foldObjectType = QTextFormat::UserObject + 1;
constexpr int foldIdProperty = QTextFormat::UserProperty + 1;

bool isEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Drops the keypad flag so the keypad's Enter compares equal to plain Enter in the key checks.
Qt::KeyboardModifiers plainModifiers(const QKeyEvent* event) {
    return event->modifiers() & ~Qt::KeypadModifier;
}

} // namespace

// Draws the marker of a folded line: a muted "… 8,384,512 more characters",
// or in hex mode "… 8,387,243 more bytes".
class FoldMarker : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    explicit FoldMarker(CommandEditorField* field) : QObject(field), m_field(field) {}

    // The count comes from foldedLength and uses US English digit grouping, so 8384512 is shown as
    // "8,384,512".
    QString label(const QTextFormat& format) const {
        const qsizetype rest = m_field->foldedLength(format.toCharFormat());
        return (m_field->showsHex() ? QStringLiteral("\u2026 %1 more bytes")
                                    : QStringLiteral("\u2026 %1 more characters"))
            .arg(QLocale(QLocale::English, QLocale::UnitedStates).toString(qint64(rest)));
    }
    // One average character wider than the label; drawObject shifts the text right by half of
    // that, so the label gets half a character of space on each side.
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
        const QFontMetricsF metrics(m_field->font());
        return QSizeF(metrics.horizontalAdvance(label(format)) + metrics.averageCharWidth(),
                      metrics.height());
    }
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                    const QTextFormat& format) override {
        painter->save();
        painter->setFont(m_field->font());
        painter->setPen(m_field->palette().color(QPalette::PlaceholderText));
        painter->drawText(
            rect.adjusted(QFontMetricsF(m_field->font()).averageCharWidth() / 2, 0, 0, 0),
            Qt::AlignLeft | Qt::AlignVCenter, label(format));
        painter->restore();
    }

private:
    CommandEditorField* m_field;
};

// The custom layout goes on the document before setDocument. Both slots listen to contentsChange:
// one decides whether to emit edited(), the other records which blocks changed.
CommandEditorField::CommandEditorField(QWidget* parent) : QPlainTextEdit(parent) {
    auto* document = new QTextDocument(this);
    m_layout = new CommandEditorLayout(document);
    document->setDocumentLayout(m_layout);
    setDocument(document);
    m_foldMarker = new FoldMarker(this);
    m_layout->registerHandler(foldObjectType, m_foldMarker);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTabChangesFocus(false);
    setPlaceholderText(placeholder);
    setToolTip(keysHint);
    connect(document, &QTextDocument::contentsChange, this, &CommandEditorField::onContentsChange);
    connect(document, &QTextDocument::contentsChange, this, &CommandEditorField::noteChange);
}

namespace {
class LineNumberArea : public QWidget {
public:
    explicit LineNumberArea(CommandEditorField* field) : QWidget(field), m_field(field) {
        setObjectName(QStringLiteral("lineNumberArea"));
    }

protected:
    void paintEvent(QPaintEvent* event) override { m_field->paintLineNumbers(event); }

private:
    CommandEditorField* m_field;
};
} // namespace

// The line-number widget is a child of the field, and its connections use it as context, so
// deleting it also drops them. Hiding the margin still calls placeLineNumbers, which sets the
// viewport margin back to 0.
void CommandEditorField::setLineNumbersShown(bool shown) {
    if (shown == lineNumbersShown())
        return;
    if (shown) {
        m_lineNumbers = new LineNumberArea(this);
        connect(this, &QPlainTextEdit::blockCountChanged, m_lineNumbers,
                [this] { placeLineNumbers(); });
        // A scroll (dy not 0) moves the margin's pixels along with the text; any other update
        // repaints only the strip that matches the updated rectangle.
        connect(this, &QPlainTextEdit::updateRequest, m_lineNumbers, [this](QRect rect, int dy) {
            if (dy != 0)
                m_lineNumbers->scroll(0, dy);
            else
                m_lineNumbers->update(0, rect.y(), m_lineNumbers->width(), rect.height());
        });
        m_lineNumbers->show();
    } else {
        delete m_lineNumbers;
        m_lineNumbers = nullptr;
    }
    placeLineNumbers();
}

int CommandEditorField::lineNumberAreaWidth() const {
    if (!m_lineNumbers)
        return 0;
    // At least two digit widths plus 16 px: 150 blocks need 3 digits, so the width is three widths
    // of "9" plus 16, while 1 to 99 blocks all get the same width.
    const int digits = int(QString::number(std::max(1, blockCount())).size());
    const QFontMetrics metrics(font());
    return metrics.horizontalAdvance(QLatin1Char('9')) * std::max(2, digits) + 16;
}

void CommandEditorField::placeLineNumbers() {
    const int width = lineNumberAreaWidth();
    setViewportMargins(width, 0, 0, 0);
    if (m_lineNumbers) {
        const QRect area = contentsRect();
        m_lineNumbers->setGeometry(area.left(), area.top(), width, area.height());
        m_lineNumbers->update();
    }
}

void CommandEditorField::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    if (m_lineNumbers)
        placeLineNumbers();
}

void CommandEditorField::paintLineNumbers(QPaintEvent* event) {
    QPainter painter(m_lineNumbers);
    painter.setFont(font());
    // The text colour itself: a dimmed one would fall below readable contrast.
    painter.setPen(palette().color(QPalette::Text));
    // Numbers end 8 px before the margin's right edge, which keeps them apart from the text.
    const int right = m_lineNumbers->width() - 8;
    QTextBlock block = firstVisibleBlock();
    // Starts at the first visible block in viewport coordinates and stops once a block begins
    // below the area being painted; blocks that end above that area are skipped.
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    while (block.isValid() && top <= event->rect().bottom()) {
        const qreal height = blockBoundingRect(block).height();
        if (block.isVisible() && top + height >= event->rect().top())
            painter.drawText(QRectF(0, top, right, height), Qt::AlignRight | Qt::AlignVCenter,
                             QString::number(block.blockNumber() + 1));
        top += height;
        block = block.next();
    }
}

void CommandEditorField::changeQuietly(const std::function<void()>& change) {
    // A counter instead of a flag, so quiet changes can nest.
    ++m_quiet;
    change();
    --m_quiet;
}

void CommandEditorField::replaceText(const QString& text) {
    // A fill still under way is for text no longer wanted.
    ++m_fillGeneration;
    if (std::exchange(m_filling, false))
        m_fill = Fill{};
    m_folded.clear();
    // m_showing tells noteChange to ignore this text; the rollback restores its earlier value.
    QScopedValueRollback showing(m_showing, true);
    // setPlainText gives the whole text the caret's format: after a marker
    // that is the marker's, which would make every character a marker.
    setCurrentCharFormat(QTextCharFormat());
    setPlainText(text);
    // Undo is switched back on here because showLines switches it off while a fill is running.
    document()->setUndoRedoEnabled(true);
    setReadOnly(m_readOnlyWanted);
    // Clears the changed range and sets both block counts to the new count, so the shown text
    // becomes the baseline for takeChangedBlocks.
    m_changedFirst = m_changedLast = -1;
    m_blockCount = m_blockCountTaken = document()->blockCount();
}

void CommandEditorField::showLines(std::shared_ptr<const CmdLines> lines, bool asHex,
                                   std::function<void()> done) {
    // Emptying the field first ends an earlier fill and drops its folded rests.
    replaceText(QString());
    m_fill = Fill{std::move(lines), 0, std::move(done)};
    m_asHex = asHex;
    m_filling = true;
    setReadOnly(true);
    // The text is shown, not typed: nothing to undo.
    document()->setUndoRedoEnabled(false);
    const CmdLines* shown = m_fill.lines.get();
    // A file of modest size is shown at once, as callers of a small file
    // expect; a large one goes in in slices of a few milliseconds, so the
    // window stays responsive while the lines appear.
    qsizetype chars = 0;
    // Each line counts its payload size, tripled in hex mode, but no more than foldChars + 1,
    // because a folded line lays out only that much. In hex mode, ten 1 MiB lines count 4097 each,
    // 40970 in all, so they are shown at once. A null list counts as small, and the loop stops as
    // soon as the limit is passed.
    bool small = !shown || shown->size() <= fillAtOnceLines;
    for (size_t i = 0; shown && small && i < shown->size(); ++i) {
        chars += std::min<qsizetype>((*shown)[i].payload.size() * (asHex ? 3 : 1), foldChars + 1);
        small = chars <= fillAtOnceChars;
    }
    // With whole set, fillSlice keeps adding slices until every line is in, before this call
    // returns.
    fillSlice(m_fillGeneration, small);
}

// While a fill is running the wanted state is only stored; fillSlice applies it when the fill
// ends.
void CommandEditorField::setReadOnlyWanted(bool readOnly) {
    m_readOnlyWanted = readOnly;
    setReadOnly(readOnly || m_filling);
}

void CommandEditorField::showPlainText(const QString& text) {
    replaceText(text);
}

void CommandEditorField::fillSlice(quint64 generation, bool whole) {
    // A fill that was replaced or already ended does nothing.
    if (generation != m_fillGeneration || !m_filling)
        return;
    QElapsedTimer clock;
    clock.start();
    const CmdLines empty;
    // A null line list is filled as no lines, which ends the fill on the first call.
    const CmdLines& lines = m_fill.lines ? *m_fill.lines : empty;
    {
        QScopedValueRollback showing(m_showing, true);
        // m_quiet keeps the inserted text from being reported as an edit, and m_showing keeps it
        // out of the changed-block range.
        ++m_quiet;
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        do {
            // Built from the payloads line by line: a folded line's rest is
            // never turned into text.
            QString part;
            std::vector<std::pair<int, int>> markers; // position in part, fold id
            const size_t end = std::min(lines.size(), m_fill.next + fillSliceLines);
            for (size_t i = m_fill.next; i < end; ++i) {
                // A newline goes before every line except the first one of the whole text, so
                // consecutive slices join without an empty block between them.
                if (i > 0)
                    part += u'\n';
                CommandEditorText::ShownLine line =
                    CommandEditorText::shownLine(lines[i].payload, m_asHex, foldChars);
                part += line.shown;
                if (line.restFrom >= 0) {
                    // The marker's offset is the length of the part just before it is appended,
                    // and its id is the index its rest is about to get in m_folded.
                    markers.emplace_back(int(part.size()), int(m_folded.size()));
                    part += QChar::ObjectReplacementCharacter;
                    m_folded.push_back({lines[i].payload, line.restFrom, line.restIsText});
                }
            }
            m_fill.next = end;
            // Document position where this slice starts; marker offsets are relative to it.
            const int origin = cursor.position();
            // An explicit plain format: text after a marker would take its format.
            cursor.insertText(part, QTextCharFormat());
            // Each marker is selected as a single character after insertion, and its format gets
            // the object type and the id.
            for (const auto& [at, id] : markers) {
                QTextCursor marker(document());
                marker.setPosition(origin + at);
                marker.setPosition(origin + at + 1, QTextCursor::KeepAnchor);
                QTextCharFormat format = marker.charFormat();
                format.setObjectType(foldObjectType);
                format.setProperty(foldIdProperty, id);
                marker.setCharFormat(format);
            }
        } while (m_fill.next < lines.size() && (whole || clock.elapsed() < fillSliceMs));
        --m_quiet;
    }
    if (m_fill.next < lines.size()) {
        // A zero-delay timer gives control back to the event loop between slices; the captured
        // generation lets a newer fill stop this chain.
        QTimer::singleShot(0, this, [this, generation] { fillSlice(generation, false); });
        return;
    }
    m_filling = false;
    document()->setUndoRedoEnabled(true);
    setReadOnly(m_readOnlyWanted);
    m_changedFirst = m_changedLast = -1;
    m_blockCount = m_blockCountTaken = document()->blockCount();
    // The caret starts at the top, as setPlainText leaves it.
    moveCursor(QTextCursor::Start);
    // done is taken out of m_fill and the lines are released before done runs, so done may start
    // another fill without clashing with this one's state.
    const std::function<void()> done = std::exchange(m_fill.done, {});
    m_fill.lines.reset();
    if (done)
        done();
}

const CommandEditorField::FoldedRest*
CommandEditorField::foldedRest(const QTextCharFormat& format) const {
    // Any format that is not a marker, or whose id is outside m_folded (for example after the
    // folds were cleared), gives null.
    if (format.objectType() != foldObjectType)
        return nullptr;
    const int id = format.intProperty(foldIdProperty);
    return id >= 0 && size_t(id) < m_folded.size() ? &m_folded[size_t(id)] : nullptr;
}

qsizetype CommandEditorField::foldedLength(const QTextCharFormat& format) const {
    const FoldedRest* rest = foldedRest(format);
    // The number of bytes the rest holds, or -1 when the format is not a marker.
    return rest ? rest->bytes().size() : -1;
}

QString CommandEditorField::rawText() const {
    // Without folds, the raw document text keeps every stored character, and only the block
    // separators become "\n". With folds, the whole document goes through textBetween; the last
    // character that characterCount counts is the final block separator, hence the -1.
    if (m_folded.empty()) {
        QString text = document()->toRawText();
        text.replace(QChar::ParagraphSeparator, u'\n');
        return text;
    }
    return textBetween(0, document()->characterCount() - 1);
}

QString CommandEditorField::textBetween(int from, int to) const {
    QString text;
    if (to <= from)
        return text;
    const QTextDocument* doc = document();
    // Visits every block that overlaps [from, to). A newline goes before each block that starts
    // after `from`: when `from` falls inside block 3, block 3 adds none and block 4 adds one.
    for (QTextBlock block = doc->findBlock(from); block.isValid() && block.position() < to;
         block = block.next()) {
        if (block.position() > from)
            text += u'\n';
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // The fragment is clipped to the requested range; a fragment wholly outside it is
            // skipped.
            const int start = qMax(fragment.position(), from);
            const int end = qMin(fragment.position() + fragment.length(), to);
            if (end <= start)
                continue;
            if (const FoldedRest* rest = foldedRest(fragment.charFormat())) {
                // Each marker character (copies of one may sit side by side)
                // stands for the whole rest.
                const QString restText =
                    CommandEditorText::restText(rest->bytes(), m_asHex, rest->asText);
                for (int i = start; i < end; ++i)
                    text += restText;
            } else {
                text += QStringView(fragment.text()).mid(start - fragment.position(), end - start);
            }
        }
    }
    return text;
}

QByteArray CommandEditorField::payloadOf(const QTextBlock& block) const {
    QByteArray payload;
    QString pending;
    // Text gathered since the last marker is turned into bytes by commandLine in the mode shown. A
    // marker flushes it first, so the text before and after a marker are parsed apart from each
    // other.
    auto takePending = [&] {
        if (!pending.isEmpty())
            payload += CommandEditorText::commandLine(pending, 0, m_asHex).payload;
        pending.clear();
    };
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (const FoldedRest* rest = foldedRest(fragment.charFormat())) {
            for (int i = 0; i < fragment.length(); ++i) {
                takePending();
                // The text around a marker is read on its own: the bytes
                // kept aside stay what they are, whatever is typed before.
                payload += rest->bytes();
            }
        } else {
            pending += fragment.text();
        }
    }
    takePending();
    return payload;
}

void CommandEditorField::noteChange(int position, int /*removed*/, int added) {
    // Text put in by replaceText or fillSlice is not a change.
    if (m_showing)
        return;
    const QTextDocument* doc = document();
    const int count = doc->blockCount();
    const int delta = count - m_blockCount;
    m_blockCount = count;
    // A position past the last block maps to the last block.
    auto blockAt = [&](int at) {
        const QTextBlock block = doc->findBlock(at);
        return block.isValid() ? block.blockNumber() : count - 1;
    };
    const int first = blockAt(position);
    const int last = std::max(first, blockAt(position + added));
    if (m_changedFirst < 0) {
        m_changedFirst = first;
        m_changedLast = last;
    } else {
        // Blocks after the change moved by `delta`; one inside it is
        // covered by [first, last] or kept as a (harmless) extra.
        const int shifted = m_changedLast > last - delta ? m_changedLast + delta : m_changedLast;
        m_changedFirst = std::min(m_changedFirst, first);
        m_changedLast = std::max(shifted, last);
    }
    // Deleting blocks can leave the stored end past the new last block, so both ends are clamped
    // to the current count.
    m_changedLast = std::min(m_changedLast, count - 1);
    m_changedFirst = std::min(m_changedFirst, m_changedLast);
}

std::optional<CommandEditorField::ChangedBlocks> CommandEditorField::takeChangedBlocks() {
    if (m_changedFirst < 0)
        return std::nullopt;
    ChangedBlocks changed;
    changed.first = m_changedFirst;
    changed.last = m_changedLast;
    // The blocks after the range are unchanged, so they count as many as before.
    changed.lastBefore = m_changedLast - (m_blockCount - m_blockCountTaken);
    changed.all = changed.lastBefore < changed.first - 1;
    m_changedFirst = m_changedLast = -1;
    m_blockCountTaken = m_blockCount;
    return changed;
}

QMimeData* CommandEditorField::createMimeDataFromSelection() const {
    // Only text is placed in the mime data, with each marker replaced by its full rest; without
    // folds, the base class builds it.
    if (m_folded.empty())
        return QPlainTextEdit::createMimeDataFromSelection();
    // Copied, cut or dragged: the folded rests in full.
    const QTextCursor cursor = textCursor();
    auto* mime = new QMimeData;
    mime->setText(textBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return mime;
}

void CommandEditorField::onContentsChange() {
    // Quiet changes set no dirty flag and schedule no report.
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
    // During a key press, keyPressEvent reports the edit at its end. The dirty flag also keeps
    // more than one deferred report from being queued.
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
            // Accepting the override sends the key to keyPressEvent, so a window shortcut on the
            // same key does not fire.
            event->accept();
            return true;
        }
    }
    // A new font changes the digit width, so the margin is resized.
    if (event->type() == QEvent::FontChange && m_lineNumbers)
        placeLineNumbers();
    return QPlainTextEdit::event(event);
}

void CommandEditorField::keyPressEvent(QKeyEvent* event) {
    const auto mods = plainModifiers(event);
    const int key = event->key();
    // Plain Enter does not change the text; it only raises enterPressed().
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
    // Plain Backspace and Delete are consumed even in a read-only field, so the base class never
    // handles them.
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

    // Marks this as a key press, so onContentsChange leaves the report to the end of this method
    // rather than a timer.
    m_inKeyPress = true;
    QTextCursor cursor = textCursor();
    // NOLINTNEXTLINE(bugprone-branch-clone): a read-only editor gets none of the edit keys below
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

// For example, with "  if {" before the caret the indent is 2 + 2, so "\n" plus four blanks is
// inserted. A selection is replaced by a bare newline.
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

// The removal is quiet, so edited() is not emitted; deletedDirectly() is emitted instead.
// noteChange still records the changed block.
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

// Same as deleteBackward, toward the end: nothing at the end of the document, one character or the
// selection otherwise.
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
    // popup() does not block, so the menu deletes itself when it closes.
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
    // A block whose caret line is already fully inside the viewport causes no scroll.
    if (line.top() >= 0 && line.bottom() <= viewport()->height())
        return;
    // The scroll bar counts visual lines.
    const int lineHeight = std::max(1, fontMetrics().lineSpacing());
    const int linesInView = viewport()->height() / lineHeight;
    verticalScrollBar()->setValue(std::max(0, block.firstLineNumber() - linesInView / 3));
}

#include "command_editor_field.moc"
