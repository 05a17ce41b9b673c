#pragma once

class QWidget;
class AppContext;

// Where the main page gets the screens of its two panes. Each screen's own
// work replaces its placeholder here; the page's frame does not change.
namespace MainWindowPanes {
QWidget* createCommandTabBar(AppContext& registry, QWidget* parent);
QWidget* createCommandEditor(AppContext& registry, QWidget* parent);
QWidget* createResponseFilter(AppContext& registry, QWidget* parent);
QWidget* createResponseWindow(AppContext& registry, QWidget* parent);
QWidget* createTerminalWindow(AppContext& registry, QWidget* parent);
} // namespace MainWindowPanes
