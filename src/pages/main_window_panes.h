#pragma once

class QWidget;
class StateRegistry;

// Where the main page gets the screens of its two panes. Each screen's own
// work replaces its placeholder here; the page's frame does not change.
namespace MainWindowPanes {
QWidget* createCommandTabBar(StateRegistry& registry, QWidget* parent);
QWidget* createCommandEditor(StateRegistry& registry, QWidget* parent);
QWidget* createResponseFilter(StateRegistry& registry, QWidget* parent);
QWidget* createResponseWindow(StateRegistry& registry, QWidget* parent);
QWidget* createTerminalWindow(StateRegistry& registry, QWidget* parent);
} // namespace MainWindowPanes
