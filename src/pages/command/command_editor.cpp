/*
 * Hosts the command-file text field under a header holding a link chooser and a Run/Stop button,
 * and keeps the field, the open-file store and the view settings in step. refresh checks whether
 * the shown file, the hex mode or the file's revision changed, and only then rebuilds the text.
 * Edits flow the other way through a zero-delay single-shot timer that hands one rebuilt line list
 * per event-loop pass to the store. flushPendingLines runs first in every action that reads the
 * store's lines, so those lines match the text. Runs go through an attached RunEngine, whose
 * signals lock the text, mark the running line and end in a report whose line clicks move the
 * caret.
 */
#include "pages/command/command_editor.h"

#include "core/notice_queue.h"
#include "model/command_editor_text.h"
#include "model/hex_typing.h"
#include "model/run_script.h"
#include "pages/command/command_editor_field.h"
#include "pages/command/command_editor_layout.h"
#include "pages/command/run_report_view.h"
#include "state/comm_settings_store.h"
#include "state/command_file_store.h"
#include "state/current_link.h"
#include "state/device_connection.h"
#include "state/link_store.h"
#include "state/live_link.h"
#include "state/run_engine.h"
#include "state/view_settings_store.h"
#include "ui/comment_highlighter.h"
#include "ui/dialog_overlay.h"
#include "ui/dialogs.h"
#include "ui/theme_style.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <functional>

namespace {

// Asked when a file with unsaved edits was changed on disk by someone else.
// Dismissed without an answer, the edits stay.
class DiskChangeDialog : public QWidget {
public:
    DiskChangeDialog(const QString& fileName, std::function<void()> reload) {
        setObjectName(QStringLiteral("diskChangeDialog"));
        QVBoxLayout* layout = makeDialogColumn(this, 14);
        QWidget* card = layout->parentWidget();
        layout->addWidget(
            makeDialogTitle(QStringLiteral("%1 changed on disk").arg(fileName), card));
        layout->addWidget(
            new QLabel(QStringLiteral("This tab has unsaved changes. Reload drops them; Keep mine "
                                      "writes them over the other version at the next save."),
                       card));
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(12);
        buttons->addStretch(1);
        auto* reloadButton = new QPushButton(QStringLiteral("Reload"), card);
        reloadButton->setObjectName(QStringLiteral("reloadButton"));
        auto* keep = new QPushButton(QStringLiteral("Keep mine"), card);
        keep->setObjectName(QStringLiteral("keepMineButton"));
        // Keep mine is the default button, so pressing Enter keeps the unsaved edits rather than
        // dropping them.
        keep->setDefault(true);
        buttons->addWidget(reloadButton);
        buttons->addWidget(keep);
        layout->addLayout(buttons);
        // The reload callback runs before the dialog closes; Keep mine only closes.
        connect(reloadButton, &QPushButton::clicked, this, [this, reload = std::move(reload)] {
            reload();
            closeDialog(this);
        });
        connect(keep, &QPushButton::clicked, this, [this] { closeDialog(this); });
    }
};

} // namespace

CommandEditor::CommandEditor(Holders holders, QWidget* parent)
    : QFrame(parent), m_holders(holders) {
    setObjectName(QStringLiteral("commandEditor"));
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);

    m_field = new CommandEditorField(this);
    m_field->setObjectName(QStringLiteral("commandEditorField"));
    m_field->setBackgroundRole(QPalette::Base);
    m_highlighter = new CommentHighlighter(m_field->document());
    m_highlighter->setView(m_field);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    auto* header = new QHBoxLayout;
    m_linkChooser = new QToolButton(this);
    m_linkChooser->setObjectName(QStringLiteral("linkChooser"));
    m_linkChooser->setAutoRaise(true);
    m_linkChooser->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_linkChooser->setPopupMode(QToolButton::InstantPopup);
    m_linkChooser->setToolTip(QStringLiteral("The link this file sends to"));
    auto* linkMenu = new QMenu(m_linkChooser);
    // The menu is rebuilt each time it opens, so its check marks follow the current binding and
    // link list.
    connect(linkMenu, &QMenu::aboutToShow, this, [this, linkMenu] { fillLinkMenu(linkMenu); });
    m_linkChooser->setMenu(linkMenu);
    // Hidden until refreshLinkChooser finds several links and a shown file.
    m_linkChooser->hide();
    header->addWidget(m_linkChooser);
    header->addStretch(1);
    m_runButton = new QToolButton(this);
    m_runButton->setObjectName(QStringLiteral("runButton"));
    m_runButton->setAutoRaise(true);
    m_runButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    header->addWidget(m_runButton);
    layout->addLayout(header);
    layout->addWidget(m_field);
    connect(m_runButton, &QToolButton::clicked, this, &CommandEditor::runOrStop);
    // Hidden until setRunEngine attaches an engine.
    m_runButton->hide();

    // A zero-interval single shot fires once control returns to the event loop. Restarting it
    // while it is pending folds several edits into one hand-over.
    m_handOver.setSingleShot(true);
    m_handOver.setInterval(0);
    connect(&m_handOver, &QTimer::timeout, this, &CommandEditor::flushPendingLines);

    connect(m_field, &CommandEditorField::edited, this, &CommandEditor::onEdited);
    connect(m_field, &CommandEditorField::deletedDirectly, this, &CommandEditor::onDeletedDirectly);
    connect(m_field, &CommandEditorField::enterPressed, this, &CommandEditor::sendAtCaret);
    connect(m_field, &CommandEditorField::savePressed, this, &CommandEditor::saveShownFile);
    connect(m_field->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &CommandEditor::onScrolled);
    m_field->extendContextMenu = [this](QMenu* menu) {
        addContextEntry(menu);
    };

    // Called only after the field, the highlighter and the chooser exist; earlier palette events
    // are skipped by the null checks.
    applyThemeColors();
    connect(&holders.commandFileStore, &CommandFileStore::changed, this, &CommandEditor::refresh);
    connect(&holders.commandFileStore, &CommandFileStore::changedOnDisk, this,
            [this](const CommandFilePtr& file) {
                CommandFileStore* store = &m_holders.commandFileStore;
                // The callback holds only a weak pointer, so it does not keep a file alive, and a
                // file closed before the answer is not reloaded.
                auto* dialog =
                    new DiskChangeDialog(QFileInfo(file->path).fileName(),
                                         [store, weak = std::weak_ptr<CommandFile>(file)] {
                                             if (const CommandFilePtr f = weak.lock())
                                                 store->reloadFile(f);
                                         });
                new DialogOverlay(this, dialog); // deletes itself and the dialog when done
            });
    connect(&holders.viewSettingsStore, &ViewSettingsStore::changed, this, &CommandEditor::refresh);
    connect(&holders.currentLink, &CurrentLink::switched, this, &CommandEditor::refreshLinkChooser);
    connect(&holders.linkStore, &LinkStore::changed, this, &CommandEditor::refreshLinkChooser);
    // The first refresh always builds the text, because m_built is still false.
    refresh();
    refreshLinkChooser();
}

void CommandEditor::refreshLinkChooser() {
    // One link: nothing to choose, the editor looks as it always did.
    const bool several = m_holders.linkStore.count() > 1;
    // With several links, the chooser is shown only while a file is shown.
    m_linkChooser->setVisible(several && m_shownFile);
    if (!several)
        return;
    const LiveLink& link = m_holders.currentLink.link();
    m_linkChooser->setText(QStringLiteral("Link: %1 \u25BE").arg(link.name()));
    // The arrow is part of the text: the style's own indicator would sit on it.
    m_linkChooser->setStyleSheet(
        QStringLiteral("QToolButton#linkChooser { color: %1; }"
                       "QToolButton#linkChooser::menu-indicator { image: none; width: 0; }")
            .arg(linkColor(ThemeStyle::themeOf(this), link.number()).name()));
}

void CommandEditor::fillLinkMenu(QMenu* menu) {
    menu->clear();
    if (!m_shownFile)
        return;
    // The entry whose id matches the shown file's bound link is checked. Choosing an entry binds
    // the store's selected file, which refresh makes the shown file.
    const quint32 bound = m_holders.currentLink.linkIdOf(m_shownFile->path);
    for (const LinkProfile& profile : m_holders.linkStore.links()) {
        QAction* action = menu->addAction(profile.name);
        action->setCheckable(true);
        action->setChecked(profile.id == bound);
        connect(action, &QAction::triggered, this,
                [this, id = profile.id] { m_holders.currentLink.bindSelectedFile(id); });
    }
}

CommandEditor::~CommandEditor() = default;

void CommandEditor::changeEvent(QEvent* event) {
    // A theme switch reaches the editor as a new palette or style sheet.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyThemeColors();
    QFrame::changeEvent(event);
}

void CommandEditor::applyThemeColors() {
    // Palette changes arrive while the constructor still builds the field.
    if (m_highlighter)
        m_highlighter->setColors(ThemeStyle::themeOf(this).comment,
                                 ThemeStyle::themeOf(this).directive);
    if (m_linkChooser)
        refreshLinkChooser();
}

qreal CommandEditor::lineHeight() const {
    return m_field->editorLayout()->lineHeight();
}

void CommandEditor::applyTextStyle() {
    // Line numbers are applied on every call; the font is replaced only when the size changed.
    // m_fontSize starts at 0, so the first call always sets it.
    m_field->setLineNumbersShown(m_holders.viewSettingsStore.viewSettings().showLineNumbers);
    const double size = m_holders.viewSettingsStore.viewSettings().fontSize;
    if (size == m_fontSize)
        return;
    m_fontSize = size;
    QFont font(QStringLiteral("Euclid"));
    // A size of zero or less falls back to 13 points.
    font.setPointSizeF(size > 0 ? size : 13.0);
    m_field->setFont(font);
    // Points are converted to pixels at the field's DPI, and the line height is 1.3 times that,
    // rounded. For example, 13 pt at 96 dpi is 16.64 px, times 1.3 is 21.6, so 22.
    const qreal pixels = font.pointSizeF() * m_field->logicalDpiY() / 72.0;
    m_field->editorLayout()->setLineHeight(std::round(pixels * 1.3));
}

void CommandEditor::refresh() {
    // Re-entry while a refresh runs is ignored. The rollback clears the flag on every return path.
    if (m_refreshing)
        return;
    QScopedValueRollback guard(m_refreshing, true);
    applyTextStyle();
    // Edits of the file shown so far go to that file before anything is rebuilt.
    flushPendingLines();
    const CommandFilePtr selected = m_holders.commandFileStore.selectedFile();
    const bool asHex = m_holders.viewSettingsStore.viewSettings().txAsHex;
    // A file reloaded from disk is the same file with new lines.
    const int revision = selected ? selected->revision : 0;
    // When file, mode and revision are unchanged, the text, caret and scroll stay as they are,
    // even though the signal fired.
    if (m_built && selected == m_shownFile && asHex == m_shownAsHex && revision == m_shownRevision)
        return;
    m_built = true;
    m_shownFile = selected;
    refreshLinkChooser();
    m_shownAsHex = asHex;
    m_shownRevision = revision;
    rebuildText();
}

void CommandEditor::rebuildText() {
    if (showLoadingPlaceholder())
        return;
    // Scroll changes made while the text is replaced must not overwrite the saved position.
    // restoreScroll clears the flag one event-loop pass after the lines are in.
    m_restoringScroll = true;
    std::shared_ptr<const CmdLines> lines = m_shownFile ? m_shownFile->cmdLines : nullptr;
    // Text mode gives every byte back as it is, so the text stands for the
    // store's lines; hex text is read again (below).
    m_lines = m_shownAsHex ? nullptr : lines;
    // With no file shown, the field cannot be edited.
    m_field->setEnabled(m_shownFile != nullptr);
    m_field->changeQuietly([&] {
        m_field->showLines(std::move(lines), m_shownAsHex, [this] {
            // The hex form is parsed again once it is all in: a file without
            // lines gets its first, empty line, and the store keeps what the
            // hex text stands for.
            if (m_shownAsHex && m_shownFile)
                scheduleHandOver();
            QTimer::singleShot(0, this, &CommandEditor::restoreScroll);
        });
    });
}

bool CommandEditor::showLoadingPlaceholder() {
    const bool loading = m_shownFile && m_shownFile->loading;
    if (loading) {
        m_lines = nullptr;
        m_field->changeQuietly([&] {
            m_field->showPlainText(QStringLiteral("Loading %1\u2026").arg(m_shownFile->name));
        });
        m_field->setEnabled(true);
    }
    // Read-only while loading, and back to what a run says afterwards.
    if (loading || std::exchange(m_showingLoading, loading))
        m_field->setReadOnlyWanted(loading || (m_runs && m_runs->isRunning()));
    m_showingLoading = loading;
    return loading;
}

// The saved position is divided by the current line height and rounded, so 800 at 20 px lines
// gives scroll value 40. A zero height gives 0.
void CommandEditor::restoreScroll() {
    const double position = m_shownFile ? m_shownFile->scrollPosition : 0.0;
    const qreal height = lineHeight();
    m_field->verticalScrollBar()->setValue(height > 0 ? int(std::lround(position / height)) : 0);
    m_restoringScroll = false;
}

void CommandEditor::onScrolled(int value) {
    if (m_restoringScroll || !m_shownFile)
        return;
    // Not a change of the lines: the file is not marked.
    m_shownFile->scrollPosition = value * lineHeight();
}

void CommandEditor::onEdited() {
    if (!m_shownFile)
        return;
    if (m_shownAsHex) {
        QTextCursor cursor = m_field->textCursor();
        const int caret = cursor.selectionStart();
        // Just behind a fold marker there is nothing typed to correct (undo
        // can leave the caret there), and the marker must stay.
        if (caret > 0 &&
            m_field->document()->characterAt(caret - 1) != QChar::ObjectReplacementCharacter) {
            // The rules look at the caret's line and the characters next to
            // it; a line break around the line stands in for its neighbours.
            const QTextBlock block = m_field->document()->findBlock(caret);
            const QString before = block.previous().isValid() ? QStringLiteral("\n") : QString();
            const QString after = block.next().isValid() ? QStringLiteral("\n") : QString();
            const QString window = before + block.text() + after;
            // The rules see the caret's line with a line break for each neighbouring line, and
            // origin is the document position of the window's first character. For example, a
            // block at 30 with a previous block gives origin 29, and caret 33 becomes index 4.
            const int origin = block.position() - int(before.size());
            const auto found = HexTyping::corrections(window, caret - origin);
            if (const auto edit = HexTyping::correctionEdit(window, found)) {
                m_field->changeQuietly([&] {
                    QTextCursor fix(m_field->document());
                    // The edit's positions are window indices, shifted back into the document by
                    // origin.
                    fix.setPosition(origin + int(edit->position));
                    fix.setPosition(origin + int(edit->position + edit->removed),
                                    QTextCursor::KeepAnchor);
                    fix.insertText(edit->inserted);
                });
                // The caret goes to where the correction says, not where the replacement left it.
                cursor.setPosition(origin + int(edit->caret));
                m_field->setTextCursor(cursor);
            }
        }
    }
    // Every edit schedules a hand-over, corrected or not.
    scheduleHandOver();
}

void CommandEditor::onDeletedDirectly() {
    if (m_shownFile)
        scheduleHandOver();
}

void CommandEditor::scheduleHandOver() {
    // The file is recorded at edit time; if another file is shown before the timer fires,
    // flushPendingLines drops these lines.
    m_pendingFile = m_shownFile;
    m_handOver.start();
}

void CommandEditor::flushPendingLines() {
    if (!m_pendingFile)
        return;
    m_handOver.stop();
    const CommandFilePtr file = std::exchange(m_pendingFile, nullptr);
    // The text now shows a different file, so it no longer stands for this one's lines.
    if (file != m_shownFile)
        return;
    m_holders.commandFileStore.changeFileCmdLines(file, linesOfText());
}

CmdLines CommandEditor::linesOfText() {
    const auto changed = m_field->takeChangedBlocks();
    const QTextDocument* document = m_field->document();
    const int count = document->blockCount();
    // Derives the line count before the edit from the changed range. For example, 100 blocks now,
    // where block 10 became blocks 10 to 12 (first 10, last 12, lastBefore 10), gives 100 - 2 =
    // 98.
    const qsizetype before = changed ? count - (changed->last - changed->lastBefore) : count;
    CmdLines lines;
    lines.reserve(size_t(count));
    auto readBlocks = [&](int from, int to) {
        for (QTextBlock block = document->findBlockByNumber(from);
             block.isValid() && block.blockNumber() <= to; block = block.next())
            lines.push_back(CommandLine{0, m_field->payloadOf(block)});
    };
    // Everything is read again when no cached lines exist (hex mode, or after loading), when the
    // change covers all blocks, or when the cache size disagrees with the derived count.
    if (!m_lines || (changed && changed->all) || qsizetype(m_lines->size()) != before) {
        readBlocks(0, count - 1);
    } else if (!changed) {
        // No blocks changed, so the cached list is reused as it is.
        lines = *m_lines;
    } else {
        // Keeps the unchanged head, reads the changed blocks and keeps the unchanged tail. In the
        // example, that is 10 + 3 + 87 = 100 lines.
        lines.insert(lines.end(), m_lines->begin(), m_lines->begin() + changed->first);
        readBlocks(changed->first, changed->last);
        lines.insert(lines.end(), m_lines->begin() + changed->lastBefore + 1, m_lines->end());
    }
    // Insertions and removals shift every later line, so numbers are assigned again from 1.
    qint64 number = 1;
    for (CommandLine& line : lines)
        line.lineNo = number++;
    // The new list becomes the cache, so the next edit is read against it.
    m_lines = std::make_shared<const CmdLines>(lines);
    return lines;
}

void CommandEditor::send(const QStringList& commands) {
    if (commands.isEmpty())
        return;
    // Not awaited: the connector reports its own failures. The file's own
    // link, which connects first when needed.
    m_holders.currentLink.connection().sendCommand(commands);
}

bool CommandEditor::sendAtCaret() {
    if (!m_shownFile)
        return false;
    // A command typed in between would upset the run's expectations.
    if (m_runs && m_runs->isRunning())
        return true;
    // Enter goes by the store's lines; an edit of this very frame is handed
    // over first so what is sent is what is shown.
    flushPendingLines();
    const QTextCursor cursor = m_field->textCursor();
    if (cursor.hasSelection())
        send(CommandEditorText::selectionCommands(
            m_field->textBetween(cursor.selectionStart(), cursor.selectionEnd())));
    else
        send({CommandEditorText::lineCommand(m_shownFile->cmdLines.get(), cursor.blockNumber())});
    return true;
}

bool CommandEditor::saveShownFile() {
    if (!m_shownFile)
        return false;
    flushPendingLines();
    const CommandFilePtr file = m_shownFile;
    m_holders.commandFileStore.saveFile(file, false, file->path);
    return true;
}

void CommandEditor::addContextEntry(QMenu* menu) {
    if (!m_shownFile)
        return;
    // Send entries are added only when the CommandEditorText helpers return a command.
    const QTextCursor cursor = m_field->textCursor();
    if (cursor.hasSelection()) {
        if (const auto commands = CommandEditorText::sendSelectionCommands(
                m_field->textBetween(cursor.selectionStart(), cursor.selectionEnd()))) {
            menu->addSeparator();
            menu->addAction(QStringLiteral("Send Selection"), this,
                            [this, list = *commands] { send(list); });
        }
    } else {
        // Only the text from the line's start up to the caret is offered, not the rest of the
        // line.
        const QString line = m_field->textBetween(cursor.block().position(), cursor.position());
        if (const auto command = CommandEditorText::sendLineCommand(line)) {
            menu->addSeparator();
            menu->addAction(QStringLiteral("Send Line"), this,
                            [this, text = *command] { send({text}); });
        }
    }
}

QWidget* CommandEditor::reportView() const {
    return m_reportView.data();
}

void CommandEditor::setRunEngine(RunEngine& runs) {
    // Only one engine drives the editor; the previous engine's connections to it are removed.
    if (m_runs)
        disconnect(m_runs, nullptr, this, nullptr);
    m_runs = &runs;
    connect(&runs, &RunEngine::runningChanged, this, &CommandEditor::onRunningChanged);
    connect(&runs, &RunEngine::currentLineChanged, this, &CommandEditor::markRunningLine);
    connect(&runs, &RunEngine::finished, this, &CommandEditor::onRunFinished);
    m_runButton->show();
    // Brings the button label and read-only state into line with an engine that may already be
    // running.
    onRunningChanged(runs.isRunning());
}

QList<QKeySequence> CommandEditor::runShortcuts() {
    return {QKeySequence(Qt::Key_F9), QKeySequence(Qt::CTRL | Qt::Key_R)};
}

void CommandEditor::runOrStop() {
    if (!m_runs)
        return;
    RunEngine& runs = *m_runs;
    if (runs.isRunning()) {
        // A stop asked for here ends with the report so far.
        m_stopAsked = true;
        runs.stop();
        return;
    }
    if (!m_shownFile)
        return;
    // Received lines go to the terminal, not the log, while it emulates.
    if (m_holders.commSettingsStore.settings().terminalEmulation) {
        m_holders.noticeQueue.showError(
            QStringLiteral("Turn off terminal emulation to run a file"));
        return;
    }
    flushPendingLines();
    // The run reads a copy of the store's lines taken after the flush.
    const CmdLines all = m_shownFile->cmdLines ? *m_shownFile->cmdLines : CmdLines{};
    CmdLines lines = all;
    qint64 firstLineNo = 1;
    const QTextCursor cursor = m_field->textCursor();
    if (cursor.hasSelection()) {
        // A selection ending at the very start of a block still includes that block, because
        // findBlock(selectionEnd) returns it.
        const int first = m_field->document()->findBlock(cursor.selectionStart()).blockNumber();
        const int last = m_field->document()->findBlock(cursor.selectionEnd()).blockNumber();
        lines.assign(all.begin() + std::min<qsizetype>(first, qsizetype(all.size())),
                     all.begin() + std::min<qsizetype>(last + 1, qsizetype(all.size())));
        firstLineNo = first + 1;
    }
    auto parsed = RunScript::parse(lines, firstLineNo);
    if (const auto* refusal = std::get_if<RunScript::Refusal>(&parsed)) {
        m_holders.noticeQueue.showError(QStringLiteral("Run refused. ") + refusal->text());
        return;
    }
    // Recorded so that marks and report clicks act only while this file is shown.
    m_runFile = m_shownFile;
    if (m_reportView)
        closeDialog(m_reportView);
    // The run starts on the link the file sends to.
    runs.start(std::get<RunScript>(std::move(parsed)), m_shownFile->name,
               m_holders.currentLink.link().number());
}

void CommandEditor::onRunningChanged(bool running) {
    m_runButton->setText(running ? QStringLiteral("Stop") : QStringLiteral("Run"));
    const QString keys = runShortcuts().constFirst().toString(QKeySequence::NativeText) +
                         QStringLiteral(", ") +
                         runShortcuts().constLast().toString(QKeySequence::NativeText);
    m_runButton->setToolTip(
        (running ? QStringLiteral("Stop the run")
                 : QStringLiteral("Run the file, or the selected lines, as a check")) +
        QStringLiteral(" (%1)").arg(keys));
    // The file must not change under a run.
    m_field->setReadOnlyWanted(running);
    if (!running)
        markRunningLine(0);
}

void CommandEditor::markRunningLine(qint64 lineNo) {
    QList<QTextEdit::ExtraSelection> marks;
    if (lineNo > 0 && m_shownFile == m_runFile) {
        // File lines count from 1 and blocks from 0. An empty marks list clears any earlier mark.
        const QTextBlock block = m_field->document()->findBlockByNumber(int(lineNo - 1));
        if (block.isValid()) {
            QTextEdit::ExtraSelection mark;
            mark.cursor = QTextCursor(block);
            mark.format.setBackground(QColor::fromRgba(runningLineColor));
            mark.format.setProperty(QTextFormat::FullWidthSelection, true);
            marks << mark;
            m_field->revealBlock(block.blockNumber());
        }
    }
    m_field->setExtraSelections(marks);
}

void CommandEditor::goToLine(qint64 lineNo) {
    // The report closes even when the run's file is no longer shown.
    if (m_reportView)
        closeDialog(m_reportView);
    const QTextBlock block = m_field->document()->findBlockByNumber(int(lineNo - 1));
    if (m_shownFile != m_runFile || !block.isValid())
        return;
    m_field->setTextCursor(QTextCursor(block));
    m_field->revealBlock(block.blockNumber());
    m_field->setFocus(Qt::OtherFocusReason);
}

void CommandEditor::onRunFinished(const RunReport& report) {
    if (report.passed())
        m_holders.noticeQueue.showInfo(report.summary());
    else
        m_holders.noticeQueue.showError(report.summary());
    // A run stopped by the window closing ends with the notice alone.
    if (report.outcome == RunReport::Outcome::stopped && !std::exchange(m_stopAsked, false))
        return;
    // Clears the flag for outcomes where the exchange above was not evaluated.
    m_stopAsked = false;
    auto* view = new RunReportView(RunReportView::Holders::from(m_holders), report);
    // m_reportView is a QPointer, so it reads as null once the view is deleted.
    m_reportView = view;
    connect(view, &RunReportView::lineClicked, this, &CommandEditor::goToLine);
    showScaffoldDialog(this, view);
}
