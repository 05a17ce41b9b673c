#include "pages/main_page.h"

#include "core/platform.h"
#include "pages/command/command_editor.h"
#include "pages/command/command_editor_field.h"
#include "pages/command/command_tab_bar.h"
#include "pages/icon_bar/icon_bar.h"
#include "pages/response/response_filter.h"
#include "pages/response/response_window.h"
#include "pages/status_bar/status_bar.h"
#include "pages/terminal/terminal_window.h"
#include "state/comm_settings_store.h"
#include "state/command_file_store.h"
#include "state/program_settings_store.h"
#include "state/view_settings_store.h"
#include "ui/dialog_overlay.h"
#include "ui/focus_anchor.h"
#include "ui/split_widget.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Ctrl+1 on the digit row, without Shift, Alt or Meta; the keypad's 1 is no shortcut.
bool isToggleOrientationKey(QKeyCombination key) {
    return key.key() == Qt::Key_1 && key.keyboardModifiers() == Qt::ControlModifier;
}
} // namespace

MainPage::MainPage(Holders holders, QWidget* parent) : QWidget(parent), m_holders(holders) {
    setObjectName(QStringLiteral("mainPage"));
    setFocusPolicy(Qt::StrongFocus);
    holders.platform.setMinimumWindowSize(QSizeF(minimumWindowSide, minimumWindowSide));

    m_iconBar = new IconBar(IconBar::Holders::from(holders), this);
    buildPanes();
    m_statusBar = new StatusBar(StatusBar::Holders::from(holders), this);

    holders.focusAnchor.setMainFocusNode(this, [this] { requestMainFocus(); });

    // First use of the program settings: loading starts here. Every new
    // record starts the split over from its stored fractions.
    ProgramSettingsStore& settings = holders.programSettingsStore;
    connect(&settings, &ProgramSettingsStore::changed, this, &MainPage::recreateSplit);
    recreateSplit();

    connect(&holders.viewSettingsStore, &ViewSettingsStore::changed, this, &MainPage::rebuild);
    connect(&holders.commSettingsStore, &CommSettingsStore::changed, this,
            &MainPage::applyTerminalEmulation);
    applyTerminalEmulation();

    qApp->installEventFilter(this);
}

MainPage::~MainPage() {
    qApp->removeEventFilter(this);
    if (m_holders.focusAnchor.mainFocusNode() == this)
        m_holders.focusAnchor.setMainFocusNode(nullptr, {});
}

void MainPage::buildPanes() {
    m_commandPane = new QWidget(this);
    m_commandPane->setObjectName(QStringLiteral("commandPane"));
    auto* commandColumn = new QVBoxLayout(m_commandPane);
    commandColumn->setContentsMargins(paneMargin, paneMargin, paneMargin, paneMargin);
    commandColumn->setSpacing(0);
    auto* tabBar = new CommandTabBar(CommandTabBar::Holders::from(m_holders), m_commandPane);
    tabBar->setFixedHeight(paneHeaderHeight);
    m_tabBar = tabBar;
    auto* editor = new CommandEditor(CommandEditor::Holders::from(m_holders), m_commandPane);
    // The editor takes the focus itself; once it is left, the page's
    // shortcuts must keep working.
    m_holders.focusAnchor.createFocusNode(editor->field());
    m_editor = editor;
    // A file added or picked from the tabs is there to be typed into.
    connect(tabBar, &CommandTabBar::fileActivated, this,
            [this] { focusEditor(Qt::OtherFocusReason); });
    connect(&m_holders.commandFileStore, &CommandFileStore::changed, this,
            &MainPage::focusEditorAtStart);
    commandColumn->addWidget(m_tabBar);
    commandColumn->addWidget(m_editor, 1);

    m_responsePane = new QWidget(this);
    m_responsePane->setObjectName(QStringLiteral("responsePane"));
    auto* responseColumn = new QVBoxLayout(m_responsePane);
    responseColumn->setContentsMargins(paneMargin, paneMargin, paneMargin, paneMargin);
    responseColumn->setSpacing(0);
    // The header row holds the filter, or stays empty over the terminal.
    m_filterRow = new QWidget(m_responsePane);
    m_filterRow->setFixedHeight(paneHeaderHeight);
    auto* filterBox = new QVBoxLayout(m_filterRow);
    filterBox->setContentsMargins(filterInset, 0, filterInset, 0);
    m_filter = new ResponseFilter(ResponseFilter::Holders::from(m_holders), m_filterRow);
    filterBox->addWidget(m_filter);
    m_responseWindow = new ResponseWindow(ResponseWindow::Holders::from(m_holders), m_responsePane);
    m_terminal = new TerminalWindow(TerminalWindow::Holders::from(m_holders), m_responsePane);
    responseColumn->addWidget(m_filterRow);
    responseColumn->addWidget(m_responseWindow, 1);
    responseColumn->addWidget(m_terminal, 1);
}

Qt::Orientation MainPage::effectiveOrientation() const {
    switch (m_holders.viewSettingsStore.viewSettings().orientation) {
    case MainWindowOrientation::horizontal:
        return Qt::Horizontal;
    case MainWindowOrientation::vertical:
        return Qt::Vertical;
    case MainWindowOrientation::autoOrientation:
        break;
    }
    return width() <= height() ? Qt::Vertical : Qt::Horizontal;
}

void MainPage::recreateSplit() {
    const ProgramSettingsStore& settings = m_holders.programSettingsStore;
    auto* split = new SplitWidget(
        effectiveOrientation(), {m_commandPane, m_responsePane}, settings.value().windowSplit,
        {paneMinimumSize, paneMinimumSize},
        [settings = &m_holders.programSettingsStore](const std::vector<double>& fractions) {
            settings->changeWindowSplit(fractions);
        },
        this);
    // The panes now live in the new split; the old one leaves empty.
    delete m_split;
    m_split = split;
    ++m_splitGeneration;
    m_split->show();
    rebuild();
}

void MainPage::rebuild() {
    if (!m_split)
        return;
    const int w = width();
    const int h = height();
    m_iconBar->setGeometry(0, 0, w, IconBar::barHeight);
    const int splitHeight = std::max(0, h - IconBar::barHeight - StatusBar::barHeight);
    m_split->setAxis(effectiveOrientation());
    m_split->setGeometry(0, IconBar::barHeight, w, splitHeight);
    m_statusBar->setGeometry(0, h - StatusBar::barHeight, w, StatusBar::barHeight);
}

void MainPage::applyTerminalEmulation() {
    const bool terminal = m_holders.commSettingsStore.settings().terminalEmulation;
    m_filter->setVisible(!terminal);
    m_responseWindow->setVisible(!terminal);
    m_terminal->setVisible(terminal);
}

void MainPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    rebuild();
}

void MainPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_focusRequested) {
        m_focusRequested = true;
        // The files may still be loading: the editor takes over once it shows one.
        m_editorFocusPending = true;
        setFocus(Qt::OtherFocusReason);
        focusEditorAtStart();
    }
}

void MainPage::focusEditorAtStart() {
    if (!m_editorFocusPending || !isVisible())
        return;
    QWidget* field = static_cast<CommandEditor*>(m_editor)->field();
    if (!field->isEnabled())
        return;
    m_editorFocusPending = false;
    // Unless the user has put the keyboard somewhere else meanwhile.
    QWidget* focused = QApplication::focusWidget();
    if (!focused || focused == this)
        focusEditor(Qt::OtherFocusReason);
}

bool MainPage::focusEditor(Qt::FocusReason reason) {
    QWidget* field = static_cast<CommandEditor*>(m_editor)->field();
    if (!field->isEnabled() || !field->isVisible() || DialogOverlay::topMost(this))
        return false;
    field->setFocus(reason);
    return true;
}

void MainPage::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Back from a dialog (or a menu) opened from the page, with nowhere
    // better to go: the editor takes the keyboard.
    if (event->reason() == Qt::PopupFocusReason)
        focusEditor(Qt::PopupFocusReason);
}

void MainPage::requestMainFocus() {
    // Checked once the focus change is complete: a field the user has just
    // clicked into keeps its focus; the page takes it only when it went nowhere.
    QTimer::singleShot(0, this, [this] {
        QWidget* focused = QApplication::focusWidget();
        if (!focused || (focused != this && !isAncestorOf(focused) &&
                         focused->window() == window() && !DialogOverlay::topMost(this)))
            setFocus(Qt::OtherFocusReason);
    });
}

bool MainPage::inKeyScope(QObject* receiver) const {
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!widget || !isVisible())
        return false;
    // An open dialog has the keyboard: the page's shortcuts wait.
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (qobject_cast<DialogOverlay*>(w))
            return false;
    if (widget == this || isAncestorOf(widget))
        return true;
    // Keys sent to the window itself (nothing focused) count while no dialog is open.
    return widget == window() && !DialogOverlay::topMost(const_cast<MainPage*>(this));
}

bool MainPage::isInEditor(QObject* receiver) const {
    auto* widget = qobject_cast<QWidget*>(receiver);
    return widget && (widget == m_editor || m_editor->isAncestorOf(widget));
}

void MainPage::leaveEditor() {
    QWidget* target = m_terminal->isVisible() ? static_cast<QWidget*>(m_terminal)
                                              : static_cast<QWidget*>(m_responseWindow);
    // The first widget inside that takes the keyboard (the list or the screen).
    QWidget* w = target;
    do {
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::ShortcutFocusReason);
            return;
        }
        w = w->nextInFocusChain();
    } while (w && w != target && target->isAncestorOf(w));
    // Nothing there takes the keyboard: the page holds it, so its keys still work.
    setFocus(Qt::ShortcutFocusReason);
}

bool MainPage::runPageShortcut(QKeyCombination key) {
    if (m_iconBar->runShortcut(key) || static_cast<CommandTabBar*>(m_tabBar)->runShortcut(key) ||
        m_statusBar->runShortcut(key))
        return true;
    auto* editor = static_cast<CommandEditor*>(m_editor);
    if (!CommandEditor::runShortcuts().contains(QKeySequence(key)))
        return false;
    if (editor->runButton()->isVisible() && editor->runButton()->isEnabled())
        editor->runOrStop();
    return true;
}

bool MainPage::eventFilter(QObject* watched, QEvent* event) {
    // Ctrl+1 belongs to the page wherever the focus is, even in a text
    // field; every other key keeps its ordinary meaning.
    if (event->type() == QEvent::KeyPress && inKeyScope(watched) &&
        isToggleOrientationKey(static_cast<QKeyEvent*>(event)->keyCombination())) {
        m_holders.viewSettingsStore.toggleOrientation(QSizeF(size()));
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress && inKeyScope(watched)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (runPageShortcut(key->keyCombination())) {
            event->accept();
            return true;
        }
        // Tab types blanks in the editor, so Escape is the way out of it by keyboard.
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier &&
            isInEditor(watched)) {
            leaveEditor();
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
