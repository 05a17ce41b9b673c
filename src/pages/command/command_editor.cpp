#include "pages/command/command_editor.h"

#include "model/command_editor_text.h"
#include "model/hex_typing.h"
#include "pages/command/command_editor_field.h"
#include "pages/command/command_editor_layout.h"
#include "state/command_file_store.h"
#include "state/device_connection.h"
#include "state/view_settings_store.h"
#include "ui/app_context.h"
#include "ui/comment_highlighter.h"
#include "ui/theme_style.h"

#include <QEvent>
#include <QMenu>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>
#include <cmath>

namespace {

QString selectedText(const QTextCursor& cursor) {
    QString text = cursor.selectedText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

} // namespace

CommandEditor::CommandEditor(AppContext& registry, QWidget* parent)
    : QFrame(parent), m_registry(registry) {
    setObjectName(QStringLiteral("commandEditor"));
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);

    m_field = new CommandEditorField(this);
    m_field->setObjectName(QStringLiteral("commandEditorField"));
    m_field->setBackgroundRole(QPalette::Base);
    m_highlighter = new CommentHighlighter(m_field->document());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(m_field);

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

    applyThemeColors();
    connect(&registry.commandFileStore(), &CommandFileStore::changed, this,
            &CommandEditor::refresh);
    connect(&registry.viewSettingsStore(), &ViewSettingsStore::changed, this,
            &CommandEditor::refresh);
    refresh();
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
        m_highlighter->setCommentColor(ThemeStyle::themeOf(this).comment);
}

qreal CommandEditor::lineHeight() const {
    return m_field->editorLayout()->lineHeight();
}

void CommandEditor::applyTextStyle() {
    const double size = m_registry.viewSettingsStore().viewSettings().fontSize;
    if (size == m_fontSize)
        return;
    m_fontSize = size;
    QFont font(QStringLiteral("Euclid"));
    font.setPointSizeF(size > 0 ? size : 13.0);
    m_field->setFont(font);
    const qreal pixels = font.pointSizeF() * m_field->logicalDpiY() / 72.0;
    m_field->editorLayout()->setLineHeight(std::round(pixels * 1.3));
}

void CommandEditor::refresh() {
    if (m_refreshing)
        return;
    QScopedValueRollback guard(m_refreshing, true);
    applyTextStyle();
    // Edits of the file shown so far go to that file before anything is rebuilt.
    flushPendingLines();
    const CommandFilePtr selected = m_registry.commandFileStore().selectedFile();
    const bool asHex = m_registry.viewSettingsStore().viewSettings().txAsHex;
    if (m_built && selected == m_shownFile && asHex == m_shownAsHex)
        return;
    m_built = true;
    m_shownFile = selected;
    m_shownAsHex = asHex;
    rebuildText();
}

void CommandEditor::rebuildText() {
    m_restoringScroll = true;
    const CmdLines* lines = m_shownFile ? m_shownFile->cmdLines.get() : nullptr;
    m_field->changeQuietly(
        [&] { m_field->setPlainText(CommandEditorText::buildText(lines, m_shownAsHex)); });
    m_field->setEnabled(m_shownFile != nullptr);
    // The hex form is parsed again at once: a file without lines gets its
    // first, empty line, and the store keeps what the hex text stands for.
    if (m_shownAsHex && m_shownFile)
        scheduleHandOver();
    QTimer::singleShot(0, this, &CommandEditor::restoreScroll);
}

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
        if (caret > 0) {
            // The rules look at the caret's line and the characters next to
            // it; a line break around the line stands in for its neighbours.
            const QTextBlock block = m_field->document()->findBlock(caret);
            const QString before = block.previous().isValid() ? QStringLiteral("\n") : QString();
            const QString after = block.next().isValid() ? QStringLiteral("\n") : QString();
            const QString window = before + block.text() + after;
            const int origin = block.position() - int(before.size());
            const auto found = HexTyping::corrections(window, caret - origin);
            if (const auto edit = HexTyping::correctionEdit(window, found)) {
                m_field->changeQuietly([&] {
                    QTextCursor fix(m_field->document());
                    fix.setPosition(origin + int(edit->position));
                    fix.setPosition(origin + int(edit->position + edit->removed),
                                    QTextCursor::KeepAnchor);
                    fix.insertText(edit->inserted);
                });
                cursor.setPosition(origin + int(edit->caret));
                m_field->setTextCursor(cursor);
            }
        }
    }
    scheduleHandOver();
}

void CommandEditor::onDeletedDirectly() {
    if (m_shownFile)
        scheduleHandOver();
}

void CommandEditor::scheduleHandOver() {
    m_pendingFile = m_shownFile;
    m_handOver.start();
}

void CommandEditor::flushPendingLines() {
    if (!m_pendingFile)
        return;
    m_handOver.stop();
    const CommandFilePtr file = std::exchange(m_pendingFile, nullptr);
    if (file != m_shownFile)
        return;
    m_registry.commandFileStore().changeFileCmdLines(
        file, CommandEditorText::commandLines(m_field->rawText(), m_shownAsHex));
}

void CommandEditor::send(const QStringList& commands) {
    if (commands.isEmpty())
        return;
    // Not awaited: the connector reports its own failures.
    m_registry.deviceConnection().sendCommand(commands);
}

bool CommandEditor::sendAtCaret() {
    if (!m_shownFile)
        return false;
    // Enter goes by the store's lines; an edit of this very frame is handed
    // over first so what is sent is what is shown.
    flushPendingLines();
    const QTextCursor cursor = m_field->textCursor();
    if (cursor.hasSelection())
        send(CommandEditorText::selectionCommands(selectedText(cursor)));
    else
        send({CommandEditorText::lineCommand(m_shownFile->cmdLines.get(), cursor.blockNumber())});
    return true;
}

bool CommandEditor::saveShownFile() {
    if (!m_shownFile)
        return false;
    flushPendingLines();
    const CommandFilePtr file = m_shownFile;
    m_registry.commandFileStore().saveFile(file, false, file->path);
    return true;
}

void CommandEditor::addContextEntry(QMenu* menu) {
    if (!m_shownFile)
        return;
    const QTextCursor cursor = m_field->textCursor();
    if (cursor.hasSelection()) {
        if (const auto commands = CommandEditorText::sendSelectionCommands(selectedText(cursor))) {
            menu->addSeparator();
            menu->addAction(QStringLiteral("Send Selection"), this,
                            [this, list = *commands] { send(list); });
        }
    } else {
        const QString line = cursor.block().text().left(cursor.positionInBlock());
        if (const auto command = CommandEditorText::sendLineCommand(line)) {
            menu->addSeparator();
            menu->addAction(QStringLiteral("Send Line"), this,
                            [this, text = *command] { send({text}); });
        }
    }
}
