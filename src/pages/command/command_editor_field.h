#pragma once

#include "model/command_line.h"

#include <QPlainTextEdit>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CommandEditorLayout;
class FoldMarker;
class QMenu;

// The code-editing field of the command editor: a borderless plain-text field
// without line wrap, with the typing aids (indent after a line break, "}"
// dedent, tab as two blanks) and the editor's keys. Enter, Ctrl+S and the two
// deletion keys are reported rather than handled as a text field would.
//
// A line whose text is longer than foldChars (a hex dump of megabytes in a
// command file) shows its first foldChars characters and then one marker
// character that stands for the rest: laying out, highlighting and editing
// that line then cost what a short one costs. The rest is kept aside as the
// line's bytes, unchanged, in text and in hex mode; rawText(), textBetween()
// and copying give its text back in place of the marker, and payloadOf() its
// bytes, so nothing sent or saved is ever short. Deleting the marker deletes
// the rest; undo brings it back.
//
// The field notes which blocks every change touches (typing, undo, hex
// corrections alike), so the editor re-reads only those: an edit costs what
// the changed lines cost, not what the file costs.
class CommandEditorField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CommandEditorField(QWidget* parent = nullptr);

    // What an empty editor says, and the keys it documents on hover.
    static constexpr const char* placeholder =
        "Type a command \u2014 Enter sends it, Shift+Enter starts a new line";
    static constexpr const char* keysHint =
        "Enter sends the line under the caret (or the selected lines), Shift+Enter starts a "
        "new line, Tab types two blanks, Esc moves to the responses";

    CommandEditorLayout* editorLayout() const { return m_layout; }

    // Runs `change` without reporting it as an edit (text rebuilt from the
    // store, hex corrections).
    void changeQuietly(const std::function<void()>& change);

    // Scrolls, without moving the caret, so that block `blockNumber` is in
    // view (a third from the top, so the lines after it show too).
    void revealBlock(int blockNumber);

    // A margin with the number of each line (from 1), or none.
    void setLineNumbersShown(bool shown);
    bool lineNumbersShown() const { return m_lineNumbers != nullptr; }
    QWidget* lineNumberArea() const { return m_lineNumbers; }
    int lineNumberAreaWidth() const;
    // Paints the visible lines' numbers on the margin.
    void paintLineNumbers(QPaintEvent* event);

    // Adds the editor's entries to the context menu.
    std::function<void(QMenu*)> extendContextMenu;

    static constexpr int foldChars = 4096;

    // Shows `lines` as text or hex, each line folded when its text is
    // longer than foldChars. Forgets the changed blocks. A small text is
    // shown before this returns; a large one is put in in slices of a few
    // milliseconds (the field read-only meanwhile) so the window stays
    // responsive. `done` runs once the whole text is in; a later call
    // abandons a fill under way (its `done` never runs).
    void showLines(std::shared_ptr<const CmdLines> lines, bool asHex,
                   std::function<void()> done = {});
    // Shows `text` as it is (a placeholder), ending a fill under way.
    void showPlainText(const QString& text);
    // Read-only as the owner wants it (a run, a file still loading); a fill
    // keeps the field read-only until it ends either way.
    void setReadOnlyWanted(bool readOnly);
    // Whether a large text is still being put in.
    bool isFilling() const { return m_filling; }
    static constexpr size_t fillAtOnceLines = 20000;
    static constexpr qsizetype fillAtOnceChars = 2 * 1024 * 1024;
    static constexpr size_t fillSliceLines = 2000;
    static constexpr qint64 fillSliceMs = 6;
    bool showsHex() const { return m_asHex; }
    // The text of the document with "\n" between lines and every character
    // as stored (no blank in place of a no-break space), folded rests in full.
    QString rawText() const;
    // The same for the document positions [from, to).
    QString textBetween(int from, int to) const;
    // The bytes a fold marker stands for, or -1 if `format` is none.
    qsizetype foldedLength(const QTextCharFormat& format) const;
    // The payload of the line `block` shows: its text parsed as the mode
    // shown reads it, each marker giving its bytes.
    QByteArray payloadOf(const QTextBlock& block) const;

    // The blocks changed since showLines() or the last call: now blocks
    // [first, last], formerly [first, lastBefore]; `all` when the whole
    // text must be read again. Empty when nothing changed.
    struct ChangedBlocks {
        bool all = false;
        int first = 0;
        int last = -1;
        int lastBefore = -1;
    };
    std::optional<ChangedBlocks> takeChangedBlocks();

Q_SIGNALS:
    // An edit through the field: typing, pasting, cutting, undo, a typing aid.
    void edited();
    // Backspace or Delete removed text; the typing rules do not apply.
    void deletedDirectly();
    void enterPressed();
    void savePressed();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onContentsChange();
    void reportEdit();
    void insertLineBreak();
    void deleteBackward();
    void deleteForward();

    void noteChange(int position, int removed, int added);

    // The bytes a marker stands for: the line's payload from `from` on (the
    // payload shared, not copied), shown as text or as hex pairs.
    struct FoldedRest {
        QByteArray payload;
        qsizetype from = 0;
        bool asText = true;
        QByteArrayView bytes() const { return QByteArrayView(payload).sliced(from); }
    };
    const FoldedRest* foldedRest(const QTextCharFormat& format) const;

    void placeLineNumbers();
    // Ends a fill under way and shows `text` as it is, nothing to undo.
    void replaceText(const QString& text);
    void fillSlice(quint64 generation, bool whole);

    CommandEditorLayout* m_layout = nullptr;
    QWidget* m_lineNumbers = nullptr;
    FoldMarker* m_foldMarker = nullptr;
    // The rests of folded lines, by the number their marker carries.
    std::vector<FoldedRest> m_folded;
    bool m_asHex = false;
    // The changed blocks (see takeChangedBlocks): the range in today's
    // numbering and the block count when it was last taken.
    bool m_showing = false;
    // The text being put in by showLines, slice by slice.
    struct Fill {
        std::shared_ptr<const CmdLines> lines;
        size_t next = 0;
        std::function<void()> done;
    };
    Fill m_fill;
    quint64 m_fillGeneration = 0;
    bool m_filling = false;
    bool m_readOnlyWanted = false;
    int m_changedFirst = -1;
    int m_changedLast = -1;
    int m_blockCount = 1;
    int m_blockCountTaken = 1;
    int m_quiet = 0;
    bool m_dirty = false;
    bool m_inKeyPress = false;
};
