#include "test_command_editor_fixture.h"

#include "model/command_editor_text.h"
#include "pages/command/command_tab_bar.h"
#include "pages/command/run_report_view.h"
#include "shared/comment_syntax.h"
#include "state/run_engine.h"
#include "ui/dialog_overlay.h"
#include "ui/theme.h"
#include "ui/theme_style.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTableWidget>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

// The real editor widget driven by key events; what Enter sends is read at a
// TCP peer on 127.0.0.1.
class TestCommandEditor : public QObject {
    Q_OBJECT

    EditorFixture f;
    // Reset in cleanup before f.destroy(), so the editor never outlives the root whose holders it
    // was built from.
    std::unique_ptr<CommandEditor> editor;

    CommandEditorField* field() const { return editor->field(); }
    // rawText includes the folded rest of long lines, so it can be compared with whole payloads,
    // while the document's blocks hold only the shown part.
    QString text() const { return field()->rawText(); }
    int caret() const { return field()->textCursor().position(); }

    // With an anchor, the cursor first goes to the anchor and then moves to position with
    // KeepAnchor, so the caret ends at position. For example, setCaret(1, 3) selects characters 1
    // and 2 with the caret at 1. An anchor of -1 gives a plain caret.
    void setCaret(int position, int anchor = -1) {
        QTextCursor cursor = field()->textCursor();
        cursor.setPosition(anchor < 0 ? position : anchor);
        if (anchor >= 0)
            cursor.setPosition(position, QTextCursor::KeepAnchor);
        field()->setTextCursor(cursor);
    }

    // Lets the hand-over after the frame run.
    static void settle() { QTest::qWait(1); }

    void expectCommands(const QStringList& expected) {
        // Waits up to 15 s for the count, then compares the whole list, so both a missing command
        // and an extra one fail.
        QTRY_COMPARE_WITH_TIMEOUT(f.commands().size(), expected.size(), 15000);
        QCOMPARE(f.commands(), expected);
    }

    // Sends a keyboard-reason context menu event at the caret, then looks for a visible QMenu
    // among the field's children; returns null when none opened.
    QMenu* openContextMenu() {
        const QRect r = field()->cursorRect();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, r.center(),
                                field()->viewport()->mapToGlobal(r.center()));
        QApplication::sendEvent(field()->viewport(), &event);
        QMenu* menu = nullptr;
        for (QMenu* m : field()->findChildren<QMenu*>())
            if (m->isVisible())
                menu = m;
        return menu;
    }

    // Returns null when no action has that exact label; tests use this to check that an entry is
    // not offered.
    static QAction* entry(QMenu* menu, const QString& label) {
        for (QAction* a : menu->actions())
            if (a->text() == label)
                return a;
        return nullptr;
    }

private Q_SLOTS:
    void init() {
        f.create();
        editor = std::make_unique<CommandEditor>(f.root->holdersFor<CommandEditor>());
        editor->resize(480, 320);
        editor->show();
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
    }

    // Any context menu still open, for instance after a failed check, is closed before the editor
    // goes, and the editor is released before the fixture that owns the root.
    void cleanup() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMenu*>(w))
                w->close();
        editor.reset();
        f.destroy();
    }

    // With no file shown the field is disabled and sendAtCaret() returns false; closing the file
    // goes back to that state.
    void withoutFileDisabledAndEmpty() {
        QVERIFY(!editor->shownFile());
        QVERIFY(!field()->isEnabled());
        QCOMPARE(text(), QString());
        QVERIFY(!editor->sendAtCaret());
        const CommandFilePtr file = f.open("a", {"RST"});
        QVERIFY(field()->isEnabled());
        QCOMPARE(text(), QString("RST"));
        f.store().closeFile(file);
        QVERIFY(!field()->isEnabled());
        QCOMPARE(text(), QString());
    }

    // Line height is round(points × dpiY / 72 × 1.3). For example, 20 pt at 96 dpi gives 26.67 px,
    // times 1.3 is 34.67, rounded to 35.
    void textStyle() {
        f.open("a", {"RST"});
        QCOMPARE(field()->font().family(), QString("Euclid"));
        QCOMPARE(field()->font().pointSizeF(), 13.0);
        f.view().fontSize(20);
        QCOMPARE(field()->font().pointSizeF(), 20.0);
        const qreal pixels = 20.0 * field()->logicalDpiY() / 72.0;
        QCOMPARE(editor->lineHeight(), std::round(pixels * 1.3));
        // Never tighter than the font itself needs.
        QVERIFY(field()
                    ->document()
                    ->documentLayout()
                    ->blockBoundingRect(field()->document()->firstBlock())
                    .height() >= editor->lineHeight());
    }

    // Enter without a selection: the caret's line from the store, comments
    // removed and trimmed; the text and caret stay as they were.
    void enterSendsCaretLine_data() {
        // Comments after # or // are cut, an escaped \# goes out as #, and trimming removes CR as
        // well, so the hex line "\rA\r" sends "A".
        QTest::addColumn<QList<QByteArray>>("payloads");
        QTest::addColumn<bool>("asHex");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("wire");
        QTest::newRow("comment removed") << QList<QByteArray>{"RST # reset"} << false << 0 << "RST";
        QTest::newRow("comment only") << QList<QByteArray>{"# note"} << false << 0 << "";
        QTest::newRow("escaped hash goes out as hash")
            << QList<QByteArray>{"SET \\#1"} << false << 0 << "SET #1";
        QTest::newRow("second line") << QList<QByteArray>{"A", " B // x "} << false << 1 << "B";
        QTest::newRow("empty line") << QList<QByteArray>{"A", ""} << false << 1 << "";
        QTest::newRow("hex 0D") << QList<QByteArray>{"\r"} << true << 0 << "";
        QTest::newRow("hex 0D 41 0D") << QList<QByteArray>{"\rA\r"} << true << 0 << "A";
        QTest::newRow("hex sends bytes") << QList<QByteArray>{"RS\\#T # x"} << true << 0 << "RS#T";
    }
    void enterSendsCaretLine() {
        QFETCH(QList<QByteArray>, payloads);
        QFETCH(bool, asHex);
        QFETCH(int, line);
        QFETCH(QString, wire);
        f.view().txAsHex(asHex);
        f.open("cmds", payloads);
        settle();
        const QTextBlock block = field()->document()->findBlockByNumber(line);
        // The caret is put mid-line, so the line is found from the caret and not from the start or
        // end of the text.
        setCaret(block.position() + block.length() / 2);
        const QString before = text();
        const int caretBefore = caret();
        // Plain Return sends and inserts nothing; Shift+Return is what breaks a line elsewhere in
        // these tests.
        QTest::keyClick(field(), Qt::Key_Return);
        expectCommands({wire});
        QCOMPARE(text(), before);
        QCOMPARE(caret(), caretBefore);
        // The keypad Enter does the same.
        QTest::keyClick(field(), Qt::Key_Enter, Qt::KeypadModifier);
        expectCommands({wire, wire});
    }

    // Enter with a selection: the selected text, comments cut, non-empty
    // lines trimmed.
    void enterSendsSelection_data() {
        QTest::addColumn<QList<QByteArray>>("payloads");
        QTest::addColumn<bool>("asHex");
        QTest::addColumn<QStringList>("wire");
        // Empty lines in the selection are skipped, while lines of blanks are trimmed and still
        // sent as empty commands. In hex the selected hex digits go out as they are typed, not as
        // bytes.
        QTest::newRow("three lines")
            << QList<QByteArray>{"A # x", "", "  B  "} << false << QStringList{"A", "B"};
        QTest::newRow("blanks only")
            << QList<QByteArray>{"   ", "  "} << false << QStringList{"", ""};
        QTest::newRow("hex digits go out as text")
            << QList<QByteArray>{"AB", "\r"} << true << QStringList{"41 42", "0D"};
    }
    void enterSendsSelection() {
        QFETCH(QList<QByteArray>, payloads);
        QFETCH(bool, asHex);
        QFETCH(QStringList, wire);
        f.view().txAsHex(asHex);
        f.open("cmds", payloads);
        settle();
        // Ctrl+A must select from 0 to the end of the text before the send.
        QTest::keyClick(field(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(field()->textCursor().selectionStart(), 0);
        QCOMPARE(field()->textCursor().selectionEnd(), int(text().size()));
        QTest::keyClick(field(), Qt::Key_Return);
        expectCommands(wire);
        // Sending leaves the selection in place.
        QCOMPARE(field()->textCursor().selectionEnd(), int(text().size()));
    }

    // Typing then Enter at once sends what was typed, not the lines of the
    // frame before.
    void enterRightAfterTyping() {
        // No settle() between typing and Return, so the send must read the field as it is now,
        // while the store still keeps the comment in the payload.
        f.open("cmds", {""});
        QTest::keyClicks(field(), "ver # x");
        QTest::keyClick(field(), Qt::Key_Return);
        expectCommands({"ver"});
        QCOMPARE(f.payloads(f.store().selectedFile()), QList<QByteArray>{"ver # x"});
    }

    void textEditsReachStore() {
        const CommandFilePtr file = f.open("cmds", {"A"});
        QVERIFY(!file->hasUnsavedChanges);
        setCaret(1);
        QTest::keyClicks(field(), "B");
        // é is sent as a key event carrying its Latin-1 text, so the payload holds the single byte
        // 0xE9.
        QKeyEvent accent(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier,
                         QString::fromLatin1("\xe9"));
        QApplication::sendEvent(field(), &accent);
        QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(field(), "C");
        QCOMPARE(text(), QString::fromLatin1("AB\xe9\nC"));
        QTRY_COMPARE(f.payloads(file), (QList<QByteArray>{"AB\xe9", "C"}));
        QVERIFY(file->hasUnsavedChanges);
        // Line numbers count from 1, so the line split off by Shift+Return is numbered 2.
        QCOMPARE((*file->cmdLines)[1].lineNo, 2);
        // Shift+Return sends nothing to the peer.
        QVERIFY(f.received.isEmpty());
    }

    // A file of many lines goes into the field in slices: the window's event
    // loop turns while it fills, typing waits until it is all in, only the
    // lines in sight are coloured, and a file chosen meanwhile wins.
    void largeFileShownInSlices() {
        // 200000 lines, enough that the field is still filling when open() returns.
        constexpr int total = 200000;
        QList<QByteArray> many;
        for (int i = 0; i < total; ++i)
            many << "CMD " + QByteArray::number(i) + " # note";
        const CommandFilePtr file = f.open("big", many);
        QVERIFY(field()->isFilling());
        QVERIFY(field()->isReadOnly());
        QVERIFY(field()->document()->blockCount() < total);
        int shownWhenTimerRan = -1;
        // A zero-delay timer runs on the next turn of the event loop; if it sees some lines but
        // not all of them, the loop turned while filling.
        QTimer::singleShot(0, [&] { shownWhenTimerRan = field()->document()->blockCount(); });
        QTRY_VERIFY_WITH_TIMEOUT(!field()->isFilling(), 60000);
        settle(); // the stored scroll position is put back
        QVERIFY(shownWhenTimerRan > 0 && shownWhenTimerRan < total);
        QCOMPARE(field()->document()->blockCount(), total);
        QCOMPARE(text(), QString::fromLatin1(many.join('\n')));
        QVERIFY(!field()->isReadOnly());
        // The fill leaves no undo history and does not mark the file changed.
        QVERIFY(!field()->document()->isUndoAvailable());
        QVERIFY(!file->hasUnsavedChanges);

        // A block has layout formats only once it has been highlighted, which happens to lines
        // that have come into sight.
        auto coloured = [this](int blockNo) {
            const QTextBlock block = field()->document()->findBlockByNumber(blockNo);
            return !block.layout()->formats().isEmpty();
        };
        QTRY_VERIFY(coloured(0));
        QVERIFY(!coloured(total / 2));
        // Scrolling to the end brings the last line into sight, so it is highlighted in its turn.
        field()->verticalScrollBar()->setValue(field()->verticalScrollBar()->maximum());
        QTRY_VERIFY(coloured(total - 1));

        // Typing works once it is all in, and reaches the store.
        setCaret(0);
        QTest::keyClicks(field(), "X");
        // The store's line count is unchanged; only the first payload gains the typed X.
        QTRY_COMPARE(f.payloads(file).front(), QByteArray("XCMD 0 # note"));
        QCOMPARE(f.payloads(file).size(), total);

        // Another file chosen while a large one fills: only the other shows.
        f.open("big2", many);
        QVERIFY(field()->isFilling());
        f.open("small", {"ONE", "TWO"});
        QCOMPARE(text(), QStringLiteral("ONE\nTWO"));
        QTest::qWait(50);
        QCOMPARE(text(), QStringLiteral("ONE\nTWO"));
        QVERIFY(!field()->isFilling());
    }

    // A command file with an 8 MB line: the editor shows the line folded and
    // stays a text field; every edit, Enter, a copy and undo keep every byte.
    void multiMegabyteLine() {
        // 8 MiB of 'a' with S, M and Z at the start, middle and end, so a lost or shifted slice
        // shows up in the comparisons.
        QByteArray big(8 * 1024 * 1024, 'a');
        big[0] = 'S';
        big[big.size() / 2] = 'M';
        big[big.size() - 1] = 'Z';
        const CommandFilePtr file = f.open("big", {"first", big, "last"});
        settle();
        auto line = [this] {
            return field()->document()->findBlockByNumber(1);
        };
        // The block holds at most foldChars + 2 characters, so the megabytes are not laid out,
        // while rawText still gives every byte.
        QVERIFY(line().length() <= CommandEditorField::foldChars + 2);
        QVERIFY(text() == "first\n" + QString::fromLatin1(big) + "\nlast");

        // Typing in the shown part, then at the end of the line.
        setCaret(line().position() + 1);
        QTest::keyClicks(field(), "X");
        QByteArray edited = big;
        edited.insert(1, 'X');
        QTRY_VERIFY(f.payloads(file).value(1) == edited);
        QTest::keyClick(field(), Qt::Key_End);
        // End goes past the fold to the end of the block, so the "!" typed there lands at the end
        // of the full payload.
        QCOMPARE(caret(), line().position() + line().length() - 1);
        QTest::keyClicks(field(), "!");
        edited += '!';
        QTRY_VERIFY(f.payloads(file).value(1) == edited);
        QCOMPARE(f.payloads(file).value(0), QByteArray("first"));
        QCOMPARE(f.payloads(file).value(2), QByteArray("last"));

        // Caret moves.
        QTest::keyClick(field(), Qt::Key_Home);
        QCOMPARE(caret(), line().position());
        QTest::keyClick(field(), Qt::Key_Down);
        QCOMPARE(field()->textCursor().blockNumber(), 2);
        QTest::keyClick(field(), Qt::Key_Up);
        QCOMPARE(field()->textCursor().blockNumber(), 1);

        // Enter sends the whole line.
        QTest::keyClick(field(), Qt::Key_Return);
        // f.received holds the raw bytes from the peer: the whole edited line plus the '\n'
        // ending.
        QTRY_VERIFY_WITH_TIMEOUT(f.received.size() >= edited.size() + 1, 30000);
        QVERIFY(f.received == edited + '\n');

        // A copy of the line holds it whole.
        setCaret(line().position() + line().length() - 1, line().position());
        field()->copy();
        QVERIFY(QApplication::clipboard()->text() == QString::fromLatin1(edited));

        // Deleting the folded rest, then undoing it.
        setCaret(line().position() + line().length() - 1);
        // Two Lefts from the end step back over the "!" to just before the fold; Delete there
        // removes the folded rest, so the stored line shrinks to foldChars + 2 bytes.
        QTest::keyClick(field(), Qt::Key_Left);
        QTest::keyClick(field(), Qt::Key_Left);
        QTest::keyClick(field(), Qt::Key_Delete);
        QTRY_COMPARE(f.payloads(file).value(1).size(), CommandEditorField::foldChars + 1 + 1);
        field()->undo();
        settle();
        // Forces the pending hand-over, so the store gets the undone line back.
        editor->flushPendingLines();
        QTRY_VERIFY(f.payloads(file).value(1) == edited);
    }

    // The payloads the text stands for, read afresh block by block.
    QList<QByteArray> shownPayloads() const {
        // Each block's payload is read anew, independent of the incremental updates the edits
        // made, so it serves as the reference for the store.
        QList<QByteArray> out;
        for (QTextBlock b = field()->document()->begin(); b.isValid(); b = b.next())
            out << field()->payloadOf(b);
        return out;
    }

    QList<int> markerPositions() const {
        QList<int> out;
        // Each folded line is shown with one object-replacement character standing for its rest;
        // their places in the raw text are the marker positions.
        const QString raw = field()->document()->toRawText();
        for (qsizetype i = raw.indexOf(QChar::ObjectReplacementCharacter); i >= 0;
             i = raw.indexOf(QChar::ObjectReplacementCharacter, i + 1))
            out << int(i);
        return out;
    }

    // Random edits in, around and between two folded lines: typing, both
    // deletion keys, with and without a selection, line breaks, undo, redo
    // and pastes. After every hand-over the store holds what the text reads
    // as when read whole (the edits re-read only the lines they touched);
    // in text mode undoing everything gives the file back byte for byte.
    void editsKeepLinesInStep_data() {
        QTest::addColumn<bool>("asHex");
        QTest::newRow("text") << false;
        QTest::newRow("hex") << true;
    }
    void editsKeepLinesInStep() {
        QFETCH(bool, asHex);
        f.view().txAsHex(asHex);
        // A fixed seed makes the 400 random steps the same on every run, so a failure can be
        // repeated.
        QRandomGenerator rng(1217);
        // No "#" or "/" in the long lines: in hex their rest stays pairs.
        const QByteArray alphabet("ABCDEF0123\\\xff\r \n");
        auto longLine = [&](int size) {
            QByteArray line;
            for (int i = 0; i < size; ++i)
                line += alphabet[int(rng.bounded(alphabet.size()))];
            return line;
        };
        // Two long lines, of 20000 and 6000 bytes, so two markers; "first # c" carries a comment
        // and "" is an empty line.
        const QList<QByteArray> original = {"first # c", longLine(20000), "", "last",
                                            longLine(6000)};
        const CommandFilePtr file = f.open("edits", original);
        settle();
        editor->flushPendingLines();
        QCOMPARE(f.payloads(file), original);
        QCOMPARE(markerPositions().size(), 2);

        // Text mode types # and / to start comments. Hex types digits, a lower-case a that is
        // upper-cased, and a blank.
        const QStringList typed =
            asHex ? QStringList{"0", "7", "a", "F", " "} : QStringList{"x", "#", "/", " ", "Z"};
        // The clipboard text holds a line break, so a paste also splits lines.
        QApplication::clipboard()->setText(asHex ? "41 42\n43" : "AB\nC");
        for (int step = 0; step < 400; ++step) {
            // characterCount counts the closing paragraph separator, so after the minus one the
            // caret can go anywhere from 0 to length.
            const int length = field()->document()->characterCount() - 1;
            int at = int(rng.bounded(length + 1));
            const QList<int> markers = markerPositions();
            // One time in three the caret is aimed near a marker: bounded(-1, 3) gives -1 to 2, so
            // positions just before, on and after it are hit.
            if (!markers.isEmpty() && rng.bounded(3) == 0)
                at = std::clamp(markers[int(rng.bounded(markers.size()))] + int(rng.bounded(-1, 3)),
                                0, length);
            // Kinds 0 to 2 type (30%), 3 Backspace, 4 Delete, 5 Shift+Return, 6 undo, 7 redo, 8 a
            // selection of up to 40 characters either side then Backspace, and 9 a paste.
            const int kind = int(rng.bounded(10));
            if (kind == 8)
                setCaret(std::clamp(at + int(rng.bounded(-40, 40)), 0, length), at);
            else
                setCaret(at);
            switch (kind) {
            case 0:
            case 1:
            case 2:
                QTest::keyClicks(field(), typed[int(rng.bounded(typed.size()))]);
                break;
            case 3:
            case 8:
                QTest::keyClick(field(), Qt::Key_Backspace);
                break;
            case 4:
                QTest::keyClick(field(), Qt::Key_Delete);
                break;
            case 5:
                QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
                break;
            case 6:
                field()->undo();
                break;
            case 7:
                field()->redo();
                break;
            default:
                field()->paste();
                break;
            }
            // Checked on about one step in four and always on the last. processEvents and the
            // flush bring the store up to date first, then it is compared with the block-by-block
            // reading.
            if (rng.bounded(4) == 0 || step == 399) {
                QCoreApplication::processEvents();
                editor->flushPendingLines();
                QCOMPARE(f.payloads(file), shownPayloads());
                if (!asHex) {
                    QList<QByteArray> whole;
                    // In text mode the store must also match a parse of the whole raw text.
                    for (const CommandLine& line :
                         CommandEditorText::commandLines(field()->rawText(), false))
                        whole << line.payload;
                    QCOMPARE(f.payloads(file), whole);
                }
                // The last line's number must equal the line count.
                QCOMPARE((*file->cmdLines).back().lineNo, qint64(file->cmdLines->size()));
            }
        }
        if (asHex)
            return; // hex corrections join the undo history, so undo stops short
        // Undoing the whole history in text mode must give back the original bytes.
        while (field()->document()->isUndoAvailable())
            field()->undo();
        QCoreApplication::processEvents();
        editor->flushPendingLines();
        QCOMPARE(f.payloads(file), original);
    }

    // Hex mode folds a multi-megabyte line too, and keeps every byte: through
    // switching back and forth, edits on and around it, deleting its rest and
    // undoing that, saving, and Enter on a TCP link.
    void hexModeFoldsLongLine() {
        QByteArray sendable(8 * 1024 * 1024, 'a');
        // A letter every 997 bytes breaks the run of 'a's, so a misplaced slice would change the
        // bytes.
        for (qsizetype i = 0; i < sendable.size(); i += 997)
            sendable[i] = char('A' + i % 26);
        sendable[0] = 'S';
        sendable[sendable.size() - 1] = 'Z';
        // Escaped hashes, line-break
        // bytes, NUL and high bytes, then a comment at the end.
        QByteArray tricky(8 * 1024 * 1024, '\0');
        // The bytes cycle through a backslash, #, CR, LF, NUL, 0xFF and 0x7F.
        for (qsizetype i = 0; i < tricky.size(); ++i)
            tricky[i] = char("\\#\r\n\x00\xff\x7f"[i % 7]);
        tricky += " # the end";
        const QList<QByteArray> original = {"first", sendable, tricky, "last"};
        const CommandFilePtr file = f.open("big", original);
        settle();

        // The file is opened in text mode and switched to hex afterwards, so the folds are rebuilt
        // in hex.
        f.view().txAsHex(true);
        settle();
        editor->flushPendingLines();
        auto line = [this](int n) {
            return field()->document()->findBlockByNumber(n);
        };
        auto restOf = [&](int n) {
            // The folded length is kept in the char format of the block's last fragment, the
            // marker, and foldedLength reads it from there.
            return field()->foldedLength((--line(n).end()).fragment().charFormat());
        };
        for (int n : {1, 2}) {
            QVERIFY(line(n).length() <= CommandEditorField::foldChars + 2);
            QVERIFY(restOf(n) > original[n].size() - CommandEditorField::foldChars);
        }
        // In hex each byte takes three characters, such as "41 ", so the shown foldChars
        // characters cover foldChars / 3 bytes and the marker stands for the rest.
        QCOMPARE(restOf(1), sendable.size() - CommandEditorField::foldChars / 3);
        // The escapes and comment make tricky's shown share irregular, so its shown byte count is
        // derived from the marker instead.
        const qsizetype trickyShown = tricky.size() - restOf(2);
        QVERIFY(f.payloads(file) == original);
        QVERIFY(!file->hasUnsavedChanges);
        // The text copied is the whole hex text.
        setCaret(line(1).position() + line(1).length() - 1, line(1).position());
        field()->copy();
        QVERIFY(QApplication::clipboard()->text() == CommandEditorText::lineText(sendable, true));

        // A pair typed before the long line's first pair, one on the short
        // line after it, and both taken back.
        setCaret(line(1).position());
        // "07" before the first pair adds byte 0x07 in front of sendable; "0A" at the start of
        // "last" adds an LF byte, giving "\nlast".
        QTest::keyClicks(field(), "07");
        setCaret(line(3).position());
        QTest::keyClicks(field(), "0A");
        QCoreApplication::processEvents();
        editor->flushPendingLines();
        QVERIFY(f.payloads(file) ==
                (QList<QByteArray>{"first", "\x07" + sendable, tricky, "\nlast"}));
        // (Each typed digit and each blank the typing rules add is one step.)
        for (int i = 0; i < 8 && f.payloads(file) != original; ++i) {
            field()->undo();
            QCoreApplication::processEvents();
            editor->flushPendingLines();
        }
        QVERIFY(f.payloads(file) == original);
        QVERIFY(field()->document()->isRedoAvailable());

        // The rest deleted, then brought back by undo.
        setCaret(line(2).position() + line(2).length() - 2,
                 line(2).position() + line(2).length() - 1);
        QTest::keyClick(field(), Qt::Key_Delete);
        settle();
        QVERIFY(f.payloads(file).value(2) == tricky.first(trickyShown));
        field()->undo();
        QCoreApplication::processEvents();
        editor->flushPendingLines();
        QVERIFY(f.payloads(file) == original);

        // Back to text and to hex again, the caret behind a marker: still
        // the same bytes, and one marker per long line.
        setCaret(line(1).position() + line(1).length() - 1);
        f.view().txAsHex(false);
        settle();
        QCOMPARE(markerPositions().size(), 2);
        setCaret(line(2).position() + line(2).length() - 1);
        f.view().txAsHex(true);
        settle();
        QCOMPARE(markerPositions().size(), 2);
        editor->flushPendingLines();
        QVERIFY(f.payloads(file) == original);

        // Saved, and read back from the disk.
        QTest::keyClick(field(), Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY(!file->hasUnsavedChanges);
        QList<QByteArray> onDisk;
        // The saved file is read back with CommandFile::readFrom and compared with the original
        // payloads.
        const CommandFile saved = CommandFile::readFrom(file->path, "big");
        for (const CommandLine& l : *saved.cmdLines)
            onDisk << l.payload;
        QVERIFY(onDisk == original);

        // Enter sends the long line whole.
        setCaret(line(1).position() + 5);
        QTest::keyClick(field(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(f.received.size() >= sendable.size() + 1, 30000);
        QVERIFY(f.received == sendable + '\n');
    }

    void typingAids_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("expected");
        // Enter keeps the indent and adds two after an open brace, but not after a closed one.
        // Only the blanks before the caret count, so "    " split at 2 gives "  " and a new line
        // of "  " plus the rest. A "}" typed after only blanks drops two of them, and Tab inserts
        // two spaces.
        QTest::newRow("indent kept") << "  A" << 3 << "\n"
                                     << "  A\n  ";
        QTest::newRow("indent after brace") << "  A {" << 5 << "\n"
                                            << "  A {\n    ";
        QTest::newRow("closed brace") << "{ }" << 3 << "\n"
                                      << "{ }\n";
        QTest::newRow("indent before caret only") << "    " << 2 << "\n"
                                                  << "  \n    ";
        QTest::newRow("dedent") << "    " << 4 << "}"
                                << "  }";
        QTest::newRow("no dedent after text") << "  x " << 4 << "}"
                                              << "  x }";
        QTest::newRow("no dedent with one blank") << " " << 1 << "}"
                                                  << " }";
        QTest::newRow("tab") << "A" << 1 << "\t"
                             << "A  ";
    }
    void typingAids() {
        QFETCH(QString, start);
        QFETCH(int, position);
        QFETCH(QString, keys);
        QFETCH(QString, expected);
        f.open("cmds", {start.toLatin1()});
        setCaret(position);
        for (QChar c : keys) {
            if (c == u'\n')
                QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
            else if (c == u'\t')
                QTest::keyClick(field(), Qt::Key_Tab);
            else
                QTest::keyClicks(field(), QString(c));
        }
        QCOMPARE(text(), expected);
        // The store gets the shown text split at line breaks, in Latin-1.
        QTRY_COMPARE(f.payloads(f.store().selectedFile()),
                     QString(expected).toLatin1().split('\n'));
    }

    // Hex typing through the real field: start text, caret, typed keys
    // ("\b" is Backspace), then the text and caret shown.
    void hexTyping_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("expectedCaret");
        // Pairs are split by a blank and a blank follows each full pair; lower case is upper-cased
        // and non-hex characters are dropped. After # the rest is free comment text. A digit typed
        // before "AB" stands apart, and Backspace after the blank removes just the blank.
        QTest::newRow("0123") << "" << 0 << "0123"
                              << "01 23 " << 6;
        QTest::newRow("lower case") << "" << 0 << "a"
                                    << "A" << 1;
        QTest::newRow("g removed") << "" << 0 << "g"
                                   << "" << 0;
        QTest::newRow("slash removed") << "" << 0 << "01/"
                                       << "01 " << 3;
        QTest::newRow("comment is free text") << "" << 0 << "0a#xG/z"
                                              << "0A #xG/z" << 8;
        QTest::newRow("before AB") << "AB" << 0 << "C"
                                   << "C AB" << 1;
        QTest::newRow("before AB twice") << "AB" << 0 << "CD"
                                         << "CD AB" << 2;
        QTest::newRow("backspace after blank") << "AB CD" << 3 << "\b"
                                               << "ABCD" << 2;
        QTest::newRow("backspace then digit") << "AB CD" << 3 << "\bE"
                                              << "AB ECD" << 4;
    }
    void hexTyping() {
        QFETCH(QString, start);
        QFETCH(int, position);
        QFETCH(QString, keys);
        QFETCH(QString, expected);
        QFETCH(int, expectedCaret);
        f.view().txAsHex(true);
        // The start text is turned into bytes, so "AB" is stored as 0xAB and shown back as "AB".
        f.open("cmds", {QByteArray::fromHex(start.toLatin1())});
        settle();
        QCOMPARE(text(), start);
        setCaret(position);
        for (QChar c : keys) {
            if (c == u'\b')
                QTest::keyClick(field(), Qt::Key_Backspace);
            else
                QTest::keyClicks(field(), QString(c));
        }
        QCOMPARE(text(), expected);
        QCOMPARE(caret(), expectedCaret);
    }

    void hexBackspaceLeavesOneByte() {
        f.view().txAsHex(true);
        const CommandFilePtr file = f.open("cmds", {"\xab\xcd"});
        settle();
        // Caret 3 is right after the blank in "AB CD".
        setCaret(3);
        QTest::keyClick(field(), Qt::Key_Backspace);
        QCOMPARE(text(), QString("ABCD"));
        QTRY_COMPARE(f.payloads(file), QList<QByteArray>{"\xcd"});
    }

    void hexTypedHashIsEscaped() {
        f.view().txAsHex(true);
        const CommandFilePtr file = f.open("cmds", {""});
        // "23" is the byte '#', which the store escapes as "\#" so it is not read as a comment
        // start; Enter still sends a plain "#A".
        QTest::keyClicks(field(), "2341");
        QTRY_COMPARE(f.payloads(file), QList<QByteArray>{"\\#A"});
        QTest::keyClick(field(), Qt::Key_Return);
        expectCommands({"#A"});
    }

    void newFileInHexGetsOneLine() {
        // Text mode leaves a new file without lines until it is edited.
        QCoro::waitFor(f.store().addFile("plain"));
        settle();
        QVERIFY(!f.store().selectedFile()->cmdLines);

        f.view().txAsHex(true);
        QCoro::waitFor(f.store().addFile("fresh"));
        const CommandFilePtr file = f.store().selectedFile();
        // In hex mode the new file gets one empty line at once and counts as changed.
        QTRY_VERIFY(file->cmdLines);
        QCOMPARE(f.payloads(file), QList<QByteArray>{""});
        QVERIFY(file->hasUnsavedChanges);
    }

    void switchingModeKeepsLines() {
        const CommandFilePtr file = f.open("cmds", {"RST # reset", "AB\\#C", "\xff"});
        QCOMPARE(text(), QString::fromLatin1("RST # reset\nAB\\#C\n\xff"));
        f.view().txAsHex(true);
        QVERIFY(editor->shownAsHex());
        // Hex shows the payload bytes, with the escaped \# as 23 and 0xFF as FF, while the comment
        // stays text; switching back restores the exact text and leaves the file unchanged.
        QCOMPARE(text(), QString("52 53 54 20 # reset\n41 42 23 43\nFF"));
        settle();
        f.view().txAsHex(false);
        QCOMPARE(text(), QString::fromLatin1("RST # reset\nAB\\#C\n\xff"));
        settle();
        QVERIFY(!file->hasUnsavedChanges);
    }

    void controlBytesSurviveTextEdits() {
        const CommandFilePtr file = f.open("cmds", {"A\rB", "\xa0x"});
        // The CR inside "A\rB" stays in its line, so the file shows as two blocks, and the 0xA0
        // byte survives an edit elsewhere.
        QCOMPARE(field()->document()->blockCount(), 2);
        setCaret(int(text().size()));
        QTest::keyClicks(field(), "y");
        QTRY_COMPARE(f.payloads(file), (QList<QByteArray>{"A\rB", "\xa0xy"}));
    }

    void ctrlSWritesShownFile() {
        const CommandFilePtr file = f.open("cmds", {"A"});
        // The file is removed from disk first, so the check can see Ctrl+S writing it even with
        // nothing changed.
        QVERIFY(QFile::remove(file->path));
        QTest::keyClick(field(), Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY(QFile::exists(file->path));
        setCaret(1);
        QTest::keyClicks(field(), "B");
        QTest::keyClick(field(), Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY(!file->hasUnsavedChanges);
        QFile in(file->path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        // The file is JSON, so the payload is looked for as a "payload" field.
        QVERIFY(in.readAll().contains("\"payload\":\"AB\""));
        QCOMPARE(text(), QString("AB"));
    }

    // A plain text file is edited like any other: typed lines are sent with
    // Enter, and Ctrl+S writes plain text with the file's own line endings.
    void plainTextFileEditedAndSaved() {
        const QString path = f.commandsFolder() + "cmds.txt";
        QDir().mkpath(f.commandsFolder());
        {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            // The file is written with CRLF endings; the field shows plain line breaks, and saving
            // restores CRLF, adding one after the new line too.
            out.write("ver\r\n// @expect ^OK\r\n");
        }
        QCoro::waitFor(f.store().loadFile(path));
        QCOMPARE(text(), QStringLiteral("ver\n// @expect ^OK"));
        setCaret(int(text().size()));
        QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(field(), "inv # count");
        QTest::keyClick(field(), Qt::Key_Return);
        expectCommands({"inv"});
        QTest::keyClick(field(), Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY(!f.store().selectedFile()->hasUnsavedChanges);
        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QCOMPARE(in.readAll(), QByteArray("ver\r\n// @expect ^OK\r\ninv # count\r\n"));
    }

    // Another program rewrites the shown file: without edits the editor
    // shows the new text; with edits it asks, and Reload shows theirs.
    void fileChangedOnDisk() {
        const CommandFilePtr file = f.open("cmds", {"A"});
        // Writes a copy of the file record holding a single given line to the same path, as
        // another program would.
        const auto writeOutside = [&](const QByteArray& payload) {
            CommandFile other = *file;
            other.cmdLines = std::make_shared<const CmdLines>(CmdLines{CommandLine{1, payload}});
            QFile out(file->path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(other.toBytes());
        };
        writeOutside("theirs");
        QTRY_COMPARE(text(), QStringLiteral("theirs"));
        // With no local edits the new text is taken silently and no reload prompt appears.
        QVERIFY(editor->findChildren<QPushButton*>("reloadButton").isEmpty());

        setCaret(int(text().size()));
        QTest::keyClicks(field(), " mine");
        QTRY_VERIFY(file->hasUnsavedChanges);
        writeOutside("newer");
        QPushButton* reload = nullptr;
        QTRY_VERIFY(
            (reload =
                 DialogOverlay::hostFor(editor.get())->findChild<QPushButton*>("reloadButton")) !=
            nullptr);
        // Local edits stay in the field until Reload is clicked; then the disk version replaces
        // them and the file counts as unchanged.
        QCOMPARE(text(), QStringLiteral("theirs mine"));
        bool titled = false;
        for (QLabel* label : DialogOverlay::hostFor(editor.get())->findChildren<QLabel*>())
            titled = titled || label->text() == QStringLiteral("cmds.json changed on disk");
        QVERIFY(titled);
        QTest::mouseClick(reload, Qt::LeftButton);
        QTRY_COMPARE(text(), QStringLiteral("newer"));
        QVERIFY(!file->hasUnsavedChanges);
    }

    void deleteKeys() {
        const CommandFilePtr file = f.open("cmds", {"ABC", "D"});
        setCaret(3);
        // Delete at the end of a line joins the next line onto it.
        QTest::keyClick(field(), Qt::Key_Delete); // joins the lines
        QCOMPARE(text(), QString("ABCD"));
        QCOMPARE(caret(), 3);
        setCaret(0);
        QTest::keyClick(field(), Qt::Key_Backspace); // nothing at the start
        // Selects characters 1 and 2, so Backspace removes "BC" and leaves the caret at 1.
        setCaret(1, 3);
        QTest::keyClick(field(), Qt::Key_Backspace);
        QCOMPARE(text(), QString("AD"));
        QCOMPARE(caret(), 1);
        setCaret(2);
        QTest::keyClick(field(), Qt::Key_Delete); // nothing at the end
        QTRY_COMPARE(f.payloads(file), QList<QByteArray>{"AD"});
    }

    // Send Line sends the line only up to the caret, so caret 4 in "READ 1" sends "READ". With
    // nothing but blanks before the caret, the entry is left out.
    void contextMenuSendLine() {
        f.open("cmds", {"READ 1", "   "});
        setCaret(4);
        QMenu* menu = openContextMenu();
        QVERIFY(menu);
        QVERIFY(!entry(menu, "Send Selection"));
        QAction* send = entry(menu, "Send Line");
        QVERIFY(send);
        // The entry is appended after the field's own standard entries and comes last.
        QVERIFY(menu->actions().size() > 2); // the field's own entries come first
        QCOMPARE(menu->actions().last(), send);
        send->trigger();
        expectCommands({"READ"});
        menu->close();

        setCaret(0);
        menu = openContextMenu();
        QVERIFY(menu);
        QVERIFY(!entry(menu, "Send Line"));
        menu->close();
        // Caret 9 is two blanks into the second line "   ".
        setCaret(9); // blanks only before the caret
        menu = openContextMenu();
        QVERIFY(!entry(menu, "Send Line"));
        menu->close();
    }

    void contextMenuSendSelection() {
        f.open("cmds", {"A # x", "", "B ", "  "});
        QTest::keyClick(field(), Qt::Key_A, Qt::ControlModifier);
        QMenu* menu = openContextMenu();
        QVERIFY(menu);
        QAction* send = entry(menu, "Send Selection");
        QVERIFY(send);
        send->trigger();
        // Unlike Enter, Send Selection keeps comments and blanks as they are; only the empty line
        // is dropped.
        expectCommands({"A # x", "B ", "  "});
        menu->close();
        // A selection of blanks offers nothing.
        setCaret(int(text().size()), int(text().size()) - 2);
        menu = openContextMenu();
        QVERIFY(!entry(menu, "Send Selection"));
        menu->close();
    }

    void scrollPositionKeptPerFile() {
        QList<QByteArray> many;
        for (int i = 0; i < 300; ++i)
            many << QByteArray::number(i);
        const CommandFilePtr first = f.open("first", many);
        const CommandFilePtr second = f.open("second", many);
        QCOMPARE(editor->shownFile(), second);
        settle();
        field()->verticalScrollBar()->setValue(40);
        // The scroll bar counts lines, and the position is stored in pixels: 40 lines times the
        // line height. Scrolling does not mark the file changed.
        QCOMPARE(second->scrollPosition, 40 * editor->lineHeight());
        QVERIFY(!second->hasUnsavedChanges);
        f.store().selectFile(0);
        settle();
        QCOMPARE(field()->verticalScrollBar()->value(), 0);
        QCOMPARE(second->scrollPosition, 40 * editor->lineHeight());
        field()->verticalScrollBar()->setValue(7);
        f.store().selectFile(1);
        // Returning to a file puts back its stored position once the switch has settled.
        QTRY_COMPARE(field()->verticalScrollBar()->value(), 40);
        QCOMPARE(first->scrollPosition, 7 * editor->lineHeight());
    }

    void commentsColouredInBothModes() {
        f.open("cmds", {"RST # reset", "SET \\#1"});
        // Finds where the first range in the comment colour starts, or -1 when a line has none.
        auto commentStart = [this](int blockNo) {
            const QTextBlock block = field()->document()->findBlockByNumber(blockNo);
            for (const QTextLayout::FormatRange& r : block.layout()->formats())
                if (r.format.foreground().color() == QColor::fromRgba(commentColor))
                    return r.start;
            return -1;
        };
        QCOMPARE(commentStart(0), 4);
        // An escaped \# starts no comment.
        QCOMPARE(commentStart(1), -1);
        f.view().txAsHex(true);
        // In hex the comment starts after the four byte pairs, at column 12.
        QCOMPARE(commentStart(0), 12); // "52 53 54 20 # reset"
        QCOMPARE(commentStart(1), -1);
    }

    // The comments take the shade of the theme the editor stands in, and
    // follow a theme switch.
    void commentsFollowTheTheme() {
        f.open("cmds", {"RST # reset"});
        auto commentColorAt = [this](int position) {
            const QTextBlock block = field()->document()->findBlockByNumber(0);
            for (const QTextLayout::FormatRange& r : block.layout()->formats())
                if (position >= r.start && position < r.start + r.length)
                    return r.format.foreground().color();
            return QColor();
        };
        QCOMPARE(commentColorAt(4), QColor::fromRgba(commentColor));
        // Each switch, dark then light then dark, recolours comments already shown. Position 0 has
        // no colour range at all, and each theme's comment colour must reach a 4.5:1 contrast
        // against the card.
        for (const AppTheme* theme : {&darkTheme(), &lightTheme(), &darkTheme()}) {
            ThemeStyle::apply(editor.get(), *theme);
            QCOMPARE(commentColorAt(4), theme->comment);
            QCOMPARE(commentColorAt(0), QColor());
            QVERIFY(contrastRatio(theme->comment, theme->card) >= 4.5);
        }
        // A file opened in the dark theme is coloured in it from the start.
        f.open("more", {"# note"});
        QTRY_COMPARE(editor->shownFile()->name, QStringLiteral("more"));
        QCOMPARE(commentColorAt(0), darkTheme().comment);
    }

    // A look at the command pane as a user sees it: tabs over the editor.
    void screenshot() {
        QWidget pane;
        auto* column = new QVBoxLayout(&pane);
        column->setContentsMargins(8, 8, 8, 8);
        auto* tabs = new CommandTabBar(f.root->holdersFor<CommandTabBar>(), &pane);
        tabs->setFixedHeight(30);
        column->addWidget(tabs);
        // The editor is lent to the stack pane only for the picture and taken back at the end, so
        // the pane's destructor does not delete what the unique_ptr owns.
        editor->setParent(&pane);
        column->addWidget(editor.get());
        pane.resize(640, 300);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        f.open("inventory", {"INV 0"});
        const CommandFilePtr setup = f.open("setup", {"RST # reset the reader", "READ 1",
                                                      "// inventory", "INV 0 // run", "SET \\#1"});
        // Adds a line of high bytes, 0xA0 and 0xFF, that is not typed, so the pictures show how
        // such bytes look in both modes.
        f.store().changeFileCmdLines(
            setup, {CommandLine{1, "RST # reset the reader"}, CommandLine{2, "READ 1"},
                    CommandLine{3, "// inventory"}, CommandLine{4, "INV 0 // run"},
                    CommandLine{5, "SET \\#1"}, CommandLine{6, "\xa0\xff"}});
        f.open("reset", {"RST"});
        f.store().selectFile(1);
        settle();
        // Gives the fades and the tab indicator time to finish before the grab.
        QTest::qWait(400); // the fades and the tab indicator settle
        pane.grab().save(f.screenshotPath("command_editor_text.png"));
        f.view().txAsHex(true);
        settle();
        pane.grab().save(f.screenshotPath("command_editor_hex.png"));
        editor->setParent(nullptr);
    }

    // Run from the editor: Stop while it runs, the editor read-only with the
    // running line marked, Enter sending nothing; then the notice and the
    // report. The peer answers by hand, so each state is seen.
    void runFromTheEditor() {
        QStringList notices;
        connect(&f.root->noticeQueue(), &NoticeQueue::noticeRaised, this,
                [&](const Notice& n) { notices << n.text; });
        // With an LF receive ending, each reply the peer writes with "\n" is one received line
        // that the expects can match.
        f.root->commSettingsStore().rxLineEnding(LineEnding::lf);
        editor->setRunEngine(f.root->runEngine());
        QToolButton* run = editor->runButton();
        QVERIFY(run->isVisible());
        QCOMPARE(run->text(), QString("Run"));

        f.open("bad", {"A", "// @nope"});
        run->click();
        // An unknown directive refuses the run before anything is sent, naming the 1-based line.
        QCOMPARE(notices, QStringList{"Run refused. Line 2: unknown directive @nope"});
        QVERIFY(!f.root->runEngine().isRunning());

        f.open("check", {"A", "// @expect ^okA$", "B", "// @timeout 20000", "// @expect ^okB$"});
        run->click();
        QCOMPARE(run->text(), QString("Stop"));
        QVERIFY(field()->isReadOnly());
        expectCommands({"A"});
        QTRY_COMPARE(field()->extraSelections().size(), 1);
        // After sending A the run waits on the @expect in block 1, and that line is marked.
        QCOMPARE(field()->extraSelections().first().cursor.blockNumber(), 1);
        setCaret(0);
        QVERIFY(editor->sendAtCaret());
        f.peer->write("okA\n");
        expectCommands({"A", "B"});
        // After okA, B is sent and the mark moves to block 4; block 3, @timeout, is a setting.
        QTRY_COMPARE(field()->extraSelections().first().cursor.blockNumber(), 4);
        f.peer->write("okB\n");
        QTRY_COMPARE(run->text(), QString("Run"));
        QVERIFY(!field()->isReadOnly());
        QVERIFY(field()->extraSelections().isEmpty());
        // Five lines give four steps, the two sends and the two expects, and the report has one
        // row per step, with okA in the first expect's row.
        QCOMPARE(notices.last(), QString("Run passed: 4 steps"));
        QCOMPARE(f.commands(), (QStringList{"A", "B"}));
        auto* report = qobject_cast<RunReportView*>(editor->reportView());
        QVERIFY(report);
        QCOMPARE(report->table()->model()->rowCount(), 4);
        QCOMPARE(report->table()->model()->index(1, 5).data().toString(), QString("okA"));

        // Stop ends a run at once, at the line it was on.
        run->click();
        QTRY_COMPARE(f.commands().size(), 3);
        run->click();
        QCOMPARE(run->text(), QString("Run"));
        QCOMPARE(notices.last(), QString("Run stopped at line 2"));

        // A running line below the view is scrolled into it; the caret stays.
        QList<QByteArray> longFile(300, QByteArrayLiteral("// filler"));
        longFile << "Z"
                 << "// @expect ^okZ$";
        f.open("long", longFile);
        setCaret(0);
        QCOMPARE(field()->verticalScrollBar()->value(), 0);
        run->click();
        QTRY_COMPARE(field()->extraSelections().size(), 1);
        QTRY_COMPARE(field()->extraSelections().first().cursor.blockNumber(), 301);
        const QRect marked = field()->cursorRect(field()->extraSelections().first().cursor);
        QVERIFY(marked.top() >= 0 && marked.bottom() <= field()->viewport()->height());
        QCOMPARE(field()->textCursor().position(), 0);
        f.peer->write("okZ\n");
        QTRY_COMPARE(run->text(), QString("Run"));
    }
};

// QTEST_MAIN creates the application object that the widgets and the clipboard need.
QTEST_MAIN(TestCommandEditor)
#include "test_command_editor.moc"
