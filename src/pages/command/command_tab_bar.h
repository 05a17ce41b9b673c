#pragma once

#include "model/command_file.h"

#include <QKeySequence>
#include <QWidget>
#include <vector>

class ToggleSwitch;
class CommandTabBarTab;
class QAbstractButton;
class QMenu;
class QScrollArea;
class QToolButton;
class CommandFileStore;
class ProgramSettingsStore;
class CurrentLink;
class StateRoot;
class LinkStore;

// The strip above the command editor: the add button, one tab per open
// command file in the store's order, and the autosave switch. Tabs shrink
// (names cut with "…") down to a minimum width; past that the strip scrolls a
// whole tab at a time, by the arrows, the wheel or a drag, and a button lists
// every open file. The current tab follows the store's selected file and is
// kept in view. Closing a file with unsaved changes asks first. Watches the
// store of open files and the program settings; a tab stays with its file
// while other files come and go. UI thread only.
class CommandTabBar : public QWidget {
    Q_OBJECT
public:
    // The holders it uses.
    struct Holders {
        CommandFileStore& commandFileStore;
        ProgramSettingsStore& programSettingsStore;
        // Each tab shows its file's link while there are several.
        CurrentLink& currentLink;
        StateRoot& stateRoot;
        LinkStore& linkStore;
        // Picked by name from a larger set (the root's, a parent screen's).
        template <typename All> static Holders from(const All& all) {
            return {all.commandFileStore, all.programSettingsStore, all.currentLink, all.stateRoot,
                    all.linkStore};
        }
    };

    explicit CommandTabBar(Holders holders, QWidget* parent = nullptr);
    ~CommandTabBar() override;

    QAbstractButton* addButton() const { return m_add; }
    ToggleSwitch* autosaveSwitch() const { return m_switch; }
    int tabCount() const { return int(m_tabs.size()); }
    CommandTabBarTab* tab(int index) const { return m_tabs.at(size_t(index)); }
    // The current tab, or -1 with no tab.
    int currentIndex() const { return m_tabs.empty() ? -1 : m_current; }
    // The file whose tab the pointer is over, or null.
    const CommandFilePtr& hoveredFile() const { return m_hoveredFile; }
    QScrollArea* scrollArea() const { return m_scroll; }
    // Shown only while the tabs do not fit.
    QToolButton* scrollLeftButton() const { return m_scrollLeft; }
    QToolButton* scrollRightButton() const { return m_scrollRight; }
    QToolButton* allFilesButton() const { return m_allFiles; }
    QMenu* allFilesMenu() const { return m_allFilesMenu; }

    // The close button of a tab: asks about unsaved changes, then closes.
    void onTabClosePressed(CommandFilePtr file);

    // The bar's keys, wherever the focus is on the page: a new file, closing
    // the current one, the next and the previous file (both wrap around).
    // True when the key was one of them; the page passes keys here only
    // while no dialog is open.
    bool runShortcut(QKeyCombination key);
    static QKeySequence newFileShortcut();
    static QKeySequence closeFileShortcut();

Q_SIGNALS:
    // A file was added or picked from the bar: its text should take the keyboard.
    void fileActivated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // Matches the tabs to the store's files, keeping each file's tab. True
    // when the row of files changed.
    bool syncTabs();
    CommandTabBarTab* makeTab();
    // What each tab shows; true when a name changed (widths change with it).
    bool applyStates();
    // Places the tabs in the strip and decides whether the overflow controls show.
    void layoutTabs();
    void updateOverflowControls();
    int indexOf(const CommandTabBarTab* tab) const;
    void scrollToTab(int index);
    // Scrolls by whole tabs (negative: towards the first).
    void stepScroll(int tabs);
    // After a drag: to the nearest tab start, so no tab shows cut at the left.
    void snapScroll();
    void ensureCurrentVisible();
    void selectRelative(int delta, bool wrap);
    void onTabKey(int key);
    void onAddPressed();
    void fillAllFilesMenu();

    Holders m_holders;
    QAbstractButton* m_add = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_strip = nullptr;
    QWidget* m_overflow = nullptr;
    QToolButton* m_scrollLeft = nullptr;
    QToolButton* m_scrollRight = nullptr;
    QToolButton* m_allFiles = nullptr;
    QMenu* m_allFilesMenu = nullptr;
    ToggleSwitch* m_switch = nullptr;
    std::vector<CommandTabBarTab*> m_tabs;
    // The file of each tab, in the same order.
    std::vector<CommandFilePtr> m_tabFiles;
    // Left edge and width of each tab in the strip; m_left has one more
    // entry, the end of the last tab.
    std::vector<int> m_left;
    std::vector<int> m_width;
    int m_current = 0;
    CommandFilePtr m_hoveredFile;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    bool m_layingOut = false;
    bool m_focusCurrentTab = false;
};
