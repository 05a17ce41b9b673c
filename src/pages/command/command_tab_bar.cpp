#include "pages/command/command_tab_bar.h"

#include "pages/command/command_tab_bar_tab.h"
#include "state/command_file_store.h"
#include "state/current_link.h"
#include "state/link_store.h"
#include "state/live_link.h"
#include "state/program_settings_store.h"
#include "state/state_root.h"
#include "ui/dialog_overlay.h"
#include "ui/dialogs.h"
#include "ui/press_action.h"
#include "ui/theme.h"
#include "ui/theme_style.h"
#include "ui/toggle_switch.h"

#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <functional>
#include <memory>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace {

// The two answers of the close question. Each closes the dialog itself;
// the save answer only records the choice, the flow below writes.
PressAction saveAnswer(const QPointer<QWidget>& context, const std::shared_ptr<bool>& save) {
    return {[context, save] {
                *save = true;
                if (context)
                    closeDialog(context);
            },
            QStringLiteral("Save changes"), QStringLiteral("save")};
}

PressAction discardAnswer(const QPointer<QWidget>& context) {
    return {[context] {
                if (context)
                    closeDialog(context);
            },
            QStringLiteral("Discard changes"), QStringLiteral("clear")};
}

// Runs the close flow on its own: the strip may be gone before the answer.
QCoro::Task<> closeWithQuestion(CommandFileStore* files, QPointer<QWidget> context,
                                CommandFilePtr file) {
    if (file->hasUnsavedChanges) {
        auto save = std::make_shared<bool>(false);
        const bool answered =
            co_await showQuestionDialog(context, saveAnswer(context, save), discardAnswer(context));
        if (!answered)
            co_return;
        // A failed write keeps the tab and its unsaved mark; the store has
        // said why in a notice.
        if (*save && !co_await files->saveFile(file))
            co_return;
    }
    files->closeFile(file);
}

// The tab row inside the scroll area; the wheel scrolls it by whole tabs.
class TabStrip : public QWidget {
public:
    explicit TabStrip(QWidget* parent) : QWidget(parent) {}
    // Called with the number of tabs to scroll (negative: towards the first).
    std::function<void(int)> onWheelSteps;

protected:
    void wheelEvent(QWheelEvent* event) override {
        const QPoint delta = event->angleDelta();
        // Fine-grained wheels send small steps: one tab per notch's worth.
        m_rest += delta.x() != 0 ? delta.x() : delta.y();
        const int steps = m_rest / QWheelEvent::DefaultDeltasPerStep;
        m_rest -= steps * QWheelEvent::DefaultDeltasPerStep;
        if (steps != 0 && onWheelSteps)
            onWheelSteps(-steps);
        event->accept();
    }

private:
    int m_rest = 0;
};

QToolButton* overflowButton(QWidget* parent, Qt::ArrowType arrow, const QString& name,
                            const QString& tip) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setArrowType(arrow);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setFixedSize(20, 30);
    return button;
}

// The widths that fit `space`: every tab its preferred width when they all
// fit, else the same cap on all, never below the minimum.
std::vector<int> fittedWidths(const std::vector<int>& preferred, int space) {
    std::vector<int> sorted = preferred;
    std::sort(sorted.begin(), sorted.end());
    int cap = CommandTabBarTab::maximumWidth;
    int remaining = space;
    const int n = int(sorted.size());
    for (int k = 0; k < n; ++k) {
        const int share = remaining / (n - k);
        if (sorted[size_t(k)] > share) {
            cap = std::max(CommandTabBarTab::minimumWidth, share);
            break;
        }
        remaining -= sorted[size_t(k)];
    }
    std::vector<int> widths(preferred.size());
    for (size_t i = 0; i < preferred.size(); ++i)
        widths[i] = std::min(preferred[i], cap);
    return widths;
}

} // namespace

CommandTabBar::CommandTabBar(Holders holders, QWidget* parent)
    : QWidget(parent), m_holders(holders) {
    setObjectName(QStringLiteral("commandTabBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    auto* add = new QToolButton(this);
    add->setObjectName(QStringLiteral("addFileButton"));
    add->setText(QStringLiteral("+"));
    add->setToolTip(QStringLiteral("Add new file (%1)")
                        .arg(newFileShortcut().toString(QKeySequence::NativeText)));
    add->setAccessibleName(QStringLiteral("Add new file"));
    add->setAutoRaise(true);
    add->setFixedSize(30, 30);
    QFont addFont = add->font();
    addFont.setPointSizeF(addFont.pointSizeF() * 1.5);
    add->setFont(addFont);
    m_add = add;
    row->addWidget(m_add);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip is sized here, tab by tab, so that every scroll stop is a tab start.
    m_scroll->setWidgetResizable(false);
    m_scroll->setMinimumWidth(0);
    // The tabs take the keyboard, not the area around them.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* strip = new TabStrip(m_scroll);
    strip->onWheelSteps = [this](int steps) {
        stepScroll(steps);
    };
    m_strip = strip;
    m_strip->setObjectName(QStringLiteral("commandTabStrip"));
    m_scroll->setWidget(m_strip);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_strip->setAutoFillBackground(false);
    m_scroll->viewport()->installEventFilter(this);
    row->addWidget(m_scroll, 1);

    m_overflow = new QWidget(this);
    auto* overflowRow = new QHBoxLayout(m_overflow);
    overflowRow->setContentsMargins(0, 0, 0, 0);
    overflowRow->setSpacing(0);
    m_scrollLeft = overflowButton(m_overflow, Qt::LeftArrow, QStringLiteral("scrollTabsLeft"),
                                  QStringLiteral("Scroll tabs left"));
    m_scrollRight = overflowButton(m_overflow, Qt::RightArrow, QStringLiteral("scrollTabsRight"),
                                   QStringLiteral("Scroll tabs right"));
    // The keyboard switches files with its own keys; the arrows are for the pointer.
    for (QToolButton* arrow : {m_scrollLeft, m_scrollRight}) {
        arrow->setFocusPolicy(Qt::NoFocus);
        arrow->setAutoRepeat(true);
    }
    m_allFiles = overflowButton(m_overflow, Qt::DownArrow, QStringLiteral("allFilesButton"),
                                QStringLiteral("All open files"));
    m_allFiles->setFixedSize(24, 30);
    m_allFilesMenu = new QMenu(m_allFiles);
    m_allFilesMenu->setObjectName(QStringLiteral("allFilesMenu"));
    // Opened by hand: a button's own menu would draw a second arrow.
    connect(m_allFiles, &QToolButton::clicked, this, [this] {
        m_allFilesMenu->popup(m_allFiles->mapToGlobal(QPoint(0, m_allFiles->height())));
    });
    overflowRow->addWidget(m_scrollLeft);
    overflowRow->addWidget(m_scrollRight);
    overflowRow->addWidget(m_allFiles);
    m_overflow->hide();
    row->addWidget(m_overflow);

    auto* autosave = new QLabel(QStringLiteral("Autosave"), this);
    row->addWidget(autosave);
    m_switch = new ToggleSwitch(&AppTheme::tabBarSwitch, this);
    m_switch->setObjectName(QStringLiteral("autosaveSwitch"));
    m_switch->setAccessibleName(QStringLiteral("Autosave"));
    autosave->setBuddy(m_switch);
    row->addWidget(m_switch);

    connect(m_add, &QAbstractButton::clicked, this, &CommandTabBar::onAddPressed);
    connect(m_switch, &QAbstractButton::clicked, this,
            [this](bool on) { m_holders.programSettingsStore.changeAutoSave(on); });
    connect(m_scrollLeft, &QToolButton::clicked, this, [this] { stepScroll(-1); });
    connect(m_scrollRight, &QToolButton::clicked, this, [this] { stepScroll(1); });
    connect(m_allFilesMenu, &QMenu::aboutToShow, this, &CommandTabBar::fillAllFilesMenu);
    QScrollBar* bar = m_scroll->horizontalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &CommandTabBar::updateOverflowControls);
    connect(bar, &QScrollBar::rangeChanged, this, &CommandTabBar::updateOverflowControls);
    connect(&holders.commandFileStore, &CommandFileStore::changed, this, &CommandTabBar::refresh);
    connect(&holders.currentLink, &CurrentLink::switched, this, &CommandTabBar::refresh);
    connect(&holders.linkStore, &LinkStore::changed, this, &CommandTabBar::refresh);
    connect(&holders.programSettingsStore, &ProgramSettingsStore::changed, this,
            &CommandTabBar::refresh);
    refresh();
}

CommandTabBar::~CommandTabBar() = default;

QKeySequence CommandTabBar::newFileShortcut() {
    return QKeySequence(Qt::CTRL | Qt::Key_T);
}

QKeySequence CommandTabBar::closeFileShortcut() {
    return QKeySequence(Qt::CTRL | Qt::Key_W);
}

bool CommandTabBar::runShortcut(QKeyCombination key) {
    const Qt::KeyboardModifiers mods = key.keyboardModifiers() & ~Qt::KeypadModifier;
    const bool ctrl = mods == Qt::ControlModifier;
    const bool ctrlShift = mods == (Qt::ControlModifier | Qt::ShiftModifier);
    if (QKeySequence(key) == newFileShortcut()) {
        onAddPressed();
        return true;
    }
    if (QKeySequence(key) == closeFileShortcut()) {
        onTabClosePressed(m_holders.commandFileStore.selectedFile());
        return true;
    }
    // Shift+Tab arrives as Backtab.
    if ((ctrl && (key.key() == Qt::Key_Tab || key.key() == Qt::Key_PageDown))) {
        selectRelative(1, true);
        return true;
    }
    if ((ctrlShift && (key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab)) ||
        (ctrl && key.key() == Qt::Key_PageUp)) {
        selectRelative(-1, true);
        return true;
    }
    return false;
}

void CommandTabBar::onAddPressed() {
    m_holders.commandFileStore.addFile(QStringLiteral("New File"));
    QTimer::singleShot(0, this, [this] {
        if (!m_tabs.empty() && m_current != tabCount() - 1) {
            m_current = tabCount() - 1;
            refresh();
        }
        Q_EMIT fileActivated();
    });
}

void CommandTabBar::onTabClosePressed(CommandFilePtr file) {
    if (file)
        closeWithQuestion(&m_holders.commandFileStore, this, std::move(file));
}

void CommandTabBar::selectRelative(int delta, bool wrap) {
    const int n = tabCount();
    if (n == 0)
        return;
    int index = m_holders.commandFileStore.selectedIndex() + delta;
    index = wrap ? (index % n + n) % n : std::clamp(index, 0, n - 1);
    m_holders.commandFileStore.selectFile(index);
}

void CommandTabBar::onTabKey(int key) {
    switch (key) {
    case Qt::Key_Left:
        selectRelative(-1, false);
        break;
    case Qt::Key_Right:
        selectRelative(1, false);
        break;
    case Qt::Key_Home:
        m_holders.commandFileStore.selectFile(0);
        break;
    case Qt::Key_End:
        m_holders.commandFileStore.selectFile(tabCount() - 1);
        break;
    case Qt::Key_Delete:
        // The focus moves on to the next current tab when this one goes.
        onTabClosePressed(m_holders.commandFileStore.selectedFile());
        break;
    default:
        Q_EMIT fileActivated();
        break;
    }
}

void CommandTabBar::fillAllFilesMenu() {
    m_allFilesMenu->clear();
    qDeleteAll(m_allFilesMenu->findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly));
    // One mark, on the current file.
    auto* group = new QActionGroup(m_allFilesMenu);
    const auto& files = m_holders.commandFileStore.files();
    const CommandFilePtr& selected = m_holders.commandFileStore.selectedFile();
    for (const CommandFilePtr& file : files) {
        QAction* action = m_allFilesMenu->addAction(file->name);
        action->setCheckable(true);
        action->setChecked(file == selected);
        action->setActionGroup(group);
        action->setToolTip(QDir::toNativeSeparators(file->path));
        std::weak_ptr<CommandFile> weak = file;
        connect(action, &QAction::triggered, this, [this, weak] {
            if (const CommandFilePtr chosen = weak.lock()) {
                m_holders.commandFileStore.selectFileObject(chosen);
                // Also when it was current already but scrolled away.
                ensureCurrentVisible();
                Q_EMIT fileActivated();
            }
        });
    }
}

int CommandTabBar::indexOf(const CommandTabBarTab* tab) const {
    const auto it = std::find(m_tabs.begin(), m_tabs.end(), tab);
    return it == m_tabs.end() ? -1 : int(it - m_tabs.begin());
}

CommandTabBarTab* CommandTabBar::makeTab() {
    auto* tab = new CommandTabBarTab(m_strip);
    tab->setObjectName(QStringLiteral("commandTab"));
    // Each handler finds the tab's file when it fires: tabs keep their file,
    // but not their position.
    connect(tab, &CommandTabBarTab::tapped, this, [this, tab] {
        const int index = indexOf(tab);
        if (index < 0)
            return;
        m_holders.commandFileStore.selectFile(index);
        Q_EMIT fileActivated();
    });
    connect(tab, &CommandTabBarTab::closePressed, this, [this, tab] {
        const int index = indexOf(tab);
        if (index >= 0)
            onTabClosePressed(m_tabFiles[size_t(index)]);
    });
    connect(tab, &CommandTabBarTab::hoverChanged, this, [this, tab](bool hovered) {
        const int index = indexOf(tab);
        const CommandFilePtr file = index < 0 ? nullptr : m_tabFiles[size_t(index)];
        if (hovered)
            m_hoveredFile = file;
        else if (m_hoveredFile == file)
            m_hoveredFile = nullptr;
        // Only what the tabs show changes; never a rebuild from inside one.
        if (m_refreshing)
            m_refreshAgain = true;
        else
            applyStates();
    });
    connect(tab, &CommandTabBarTab::dragged, this, [this](int dx) {
        QScrollBar* bar = m_scroll->horizontalScrollBar();
        bar->setValue(bar->value() - dx);
    });
    connect(tab, &CommandTabBarTab::dragFinished, this, &CommandTabBar::snapScroll);
    connect(tab, &CommandTabBarTab::keyPressed, this, &CommandTabBar::onTabKey);
    // Shown once placed (layoutTabs): shown at the strip's start, every new
    // tab would first be drawn over the others.
    return tab;
}

bool CommandTabBar::syncTabs() {
    const auto& files = m_holders.commandFileStore.files();
    if (files == m_tabFiles)
        return false;
    QHash<const CommandFile*, CommandTabBarTab*> kept;
    kept.reserve(qsizetype(m_tabs.size()));
    for (size_t i = 0; i < m_tabs.size(); ++i)
        kept.insert(m_tabFiles[i].get(), m_tabs[i]);
    std::vector<CommandTabBarTab*> tabs;
    tabs.reserve(files.size());
    for (const CommandFilePtr& file : files) {
        CommandTabBarTab* tab = kept.take(file.get());
        tabs.push_back(tab ? tab : makeTab());
    }
    m_tabs = std::move(tabs);
    m_tabFiles = files;
    for (CommandTabBarTab* gone : std::as_const(kept)) {
        // Hiding the tab under the pointer sends it a leave event at once:
        // it must reach no handler of this bar any more.
        disconnect(gone, nullptr, this, nullptr);
        if (gone->hasFocus())
            m_focusCurrentTab = true;
        gone->hide();
        // Later: the tab may be the sender of the click that got us here.
        gone->deleteLater();
    }
    if (std::find(files.begin(), files.end(), m_hoveredFile) == files.end())
        m_hoveredFile = nullptr;
    return true;
}

void CommandTabBar::refresh() {
    // A handler reached from inside (a leave event of a hidden tab, say)
    // asks for one more pass instead of starting its own.
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    QScopedValueRollback guard(m_refreshing, true);
    do {
        m_refreshAgain = false;
        const CommandFileStore& store = m_holders.commandFileStore;
        const int count = int(store.files().size());
        const bool rowChanged = syncTabs();
        if (rowChanged)
            m_current = count == 0 ? 0 : std::clamp(m_current, 0, count - 1);
        const int selected = store.selectedIndex();
        const bool moved = selected >= 0 && selected != m_current;
        if (moved)
            m_current = selected;
        const bool renamed = applyStates();
        m_switch->setChecked(m_holders.programSettingsStore.value().autoSave);
        if (rowChanged || renamed)
            layoutTabs();
        if (moved || rowChanged)
            ensureCurrentVisible();
    } while (m_refreshAgain);
}

bool CommandTabBar::applyStates() {
    bool renamed = false;
    CommandTabBarTab* focused = nullptr;
    const bool several = m_holders.linkStore.count() > 1;
    for (size_t i = 0; i < m_tabs.size(); ++i) {
        const CommandFilePtr& file = m_tabFiles[i];
        CommandTabBarTab* tab = m_tabs[i];
        const bool current = int(i) == m_current;
        const QString title =
            file->loading ? file->name + QStringLiteral(" (loading\u2026)") : file->name;
        renamed = renamed || tab->name() != title;
        if (tab->hasFocus())
            focused = tab;
        tab->setState(title, current, file->hasUnsavedChanges, file == m_hoveredFile);
        const LiveLink* link =
            several ? m_holders.stateRoot.linkOf(m_holders.currentLink.linkIdOf(file->path))
                    : nullptr;
        tab->setLink(link ? link->name() : QString(),
                     link ? linkColor(ThemeStyle::themeOf(this), link->number()) : QColor());
        // The current tab is the strip's one keyboard stop.
        const Qt::FocusPolicy policy = current ? Qt::TabFocus : Qt::NoFocus;
        if (tab->focusPolicy() != policy) {
            tab->setFocusPolicy(policy);
            if (current)
                setTabOrder(m_add, tab);
        }
    }
    // The focus moves with the current tab, also when its tab was closed.
    if (!m_tabs.empty() && (m_focusCurrentTab || (focused && !focused->isCurrent())))
        m_tabs[size_t(m_current)]->setFocus(Qt::TabFocusReason);
    m_focusCurrentTab = false;
    return renamed;
}

void CommandTabBar::layoutTabs() {
    if (m_layingOut)
        return;
    QScopedValueRollback guard(m_layingOut, true);
    const int n = tabCount();
    const int controls = m_overflow->sizeHint().width() + layout()->spacing();
    const int viewport = m_scroll->viewport()->width();
    // The width the tabs would have without the overflow controls.
    const int full = viewport + (m_overflow->isHidden() ? 0 : controls);
    const bool overflow = n * CommandTabBarTab::minimumWidth > full;
    if (overflow == m_overflow->isHidden()) {
        m_overflow->setVisible(overflow);
        layout()->activate();
    }
    const int space = std::max(0, overflow ? full - controls : full);

    if (overflow) {
        // As many whole tabs as fit, sharing the width evenly: the view ends
        // at a tab's end, not with a gap or a cut tab.
        const int shown = std::max(1, space / CommandTabBarTab::minimumWidth);
        m_width.assign(size_t(n), std::max(CommandTabBarTab::minimumWidth, space / shown));
    } else {
        std::vector<int> preferred(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            preferred[size_t(i)] = m_tabs[size_t(i)]->preferredWidth();
        m_width = fittedWidths(preferred, space);
    }
    m_left.assign(size_t(n) + 1, 0);
    for (int i = 0; i < n; ++i)
        m_left[size_t(i) + 1] = m_left[size_t(i)] + m_width[size_t(i)];
    // The strip reaches far enough that the last scroll stop is a tab start:
    // the first tab from which the rest fits.
    int lastStop = 0;
    while (lastStop < n && m_left[size_t(n)] - m_left[size_t(lastStop)] > space)
        ++lastStop;
    const int height = m_scroll->viewport()->height();
    m_strip->resize(std::max(space, m_left[size_t(lastStop)] + space), height);
    for (int i = 0; i < n; ++i) {
        CommandTabBarTab* tab = m_tabs[size_t(i)];
        tab->setGeometry(m_left[size_t(i)], 0, m_width[size_t(i)], height);
        if (tab->isHidden())
            tab->show();
    }
    // Widths changed under the scroll position: back to a tab start.
    snapScroll();
    updateOverflowControls();
}

void CommandTabBar::updateOverflowControls() {
    const QScrollBar* bar = m_scroll->horizontalScrollBar();
    m_scrollLeft->setEnabled(bar->value() > bar->minimum());
    m_scrollRight->setEnabled(bar->value() < bar->maximum());
}

bool CommandTabBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) {
        layoutTabs();
        ensureCurrentVisible();
    }
    return QWidget::eventFilter(watched, event);
}

void CommandTabBar::scrollToTab(int index) {
    if (m_left.empty())
        return;
    const int at = std::clamp(index, 0, int(m_left.size()) - 1);
    m_scroll->horizontalScrollBar()->setValue(m_left[size_t(at)]);
}

void CommandTabBar::stepScroll(int tabs) {
    if (m_width.empty())
        return;
    // From the first tab that starts in view.
    const int value = m_scroll->horizontalScrollBar()->value();
    const auto first = std::lower_bound(m_left.begin(), m_left.end() - 1, value);
    const int index = int(first - m_left.begin()) + tabs;
    scrollToTab(std::clamp(index, 0, int(m_width.size()) - 1));
}

void CommandTabBar::snapScroll() {
    if (m_width.empty())
        return;
    const int value = m_scroll->horizontalScrollBar()->value();
    const auto next = std::lower_bound(m_left.begin(), m_left.end() - 1, value);
    int index = int(next - m_left.begin());
    if (index > 0 && value - m_left[size_t(index) - 1] < *next - value)
        --index;
    scrollToTab(index);
}

void CommandTabBar::ensureCurrentVisible() {
    if (m_tabs.empty() || m_width.size() != m_tabs.size())
        return;
    QScrollBar* bar = m_scroll->horizontalScrollBar();
    const int space = m_scroll->viewport()->width();
    const int left = m_left[size_t(m_current)];
    const int right = left + m_width[size_t(m_current)];
    if (left < bar->value()) {
        bar->setValue(left);
        return;
    }
    if (right <= bar->value() + space)
        return;
    // The first tab from which the current one fits, so none shows cut at the left.
    int first = m_current;
    while (first > 0 && right - m_left[size_t(first) - 1] <= space)
        --first;
    bar->setValue(m_left[size_t(first)]);
}
