#pragma once

#include <QPlainTextEdit>
#include <functional>

class CommandEditorLayout;
class QMenu;

// The code-editing field of the command editor: a borderless plain-text field
// without line wrap, with the typing aids (indent after a line break, "}"
// dedent, tab as two blanks) and the editor's keys. Enter, Ctrl+S and the two
// deletion keys are reported rather than handled as a text field would.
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

    // Adds the editor's entries to the context menu.
    std::function<void(QMenu*)> extendContextMenu;

    // The text of the document with "\n" between lines and every character
    // as stored (no blank in place of a no-break space).
    QString rawText() const;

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

private:
    void onContentsChange();
    void reportEdit();
    void insertLineBreak();
    void deleteBackward();
    void deleteForward();

    CommandEditorLayout* m_layout = nullptr;
    int m_quiet = 0;
    bool m_dirty = false;
    bool m_inKeyPress = false;
};
