/*
 * Returns, for each of the main window's five pane screens, a placeholder card named after that
 * screen and parented to `parent`. The registry is accepted but never read, so every call yields
 * the same kind of widget.
 */
#include "pages/main_window/main_window_panes.h"

#include "pages/main_window/pane_placeholder.h"

namespace MainWindowPanes {

QWidget* createCommandTabBar(StateRegistry&, QWidget* parent) {
    return new PanePlaceholder(QStringLiteral("CommandTabBar"), parent);
}

QWidget* createCommandEditor(StateRegistry&, QWidget* parent) {
    return new PanePlaceholder(QStringLiteral("CommandEditor"), parent);
}

QWidget* createResponseFilter(StateRegistry&, QWidget* parent) {
    return new PanePlaceholder(QStringLiteral("ResponseFilter"), parent);
}

QWidget* createResponseWindow(StateRegistry&, QWidget* parent) {
    return new PanePlaceholder(QStringLiteral("ResponseWindow"), parent);
}

QWidget* createTerminalWindow(StateRegistry&, QWidget* parent) {
    return new PanePlaceholder(QStringLiteral("TerminalWindow"), parent);
}

} // namespace MainWindowPanes
