#pragma once

#include "model/command_file.h"

#include <QWidget>
#include <vector>

class ToggleSwitch;
class CommandTabBarTab;
class QAbstractButton;
class QHBoxLayout;
class QScrollArea;
class AppContext;

// The strip above the command editor: the add button, one tab per open
// command file in the store's order (scrolling sideways, draggable), and the
// autosave switch. The current tab follows the store's selected file. Closing
// a file with unsaved changes asks first. Watches the store of open files and
// the program settings. UI thread only.
class CommandTabBar : public QWidget {
    Q_OBJECT
public:
    explicit CommandTabBar(AppContext& registry, QWidget* parent = nullptr);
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

    // The close button of a tab: asks about unsaved changes, then closes.
    void onTabClosePressed(CommandFilePtr file);

private:
    void refresh();
    void rebuildTabs(size_t count);
    void showCurrentTab();
    void onAddPressed();

    AppContext& m_registry;
    QAbstractButton* m_add = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_strip = nullptr;
    QHBoxLayout* m_stripLayout = nullptr;
    ToggleSwitch* m_switch = nullptr;
    std::vector<CommandTabBarTab*> m_tabs;
    int m_current = 0;
    CommandFilePtr m_hoveredFile;
};
