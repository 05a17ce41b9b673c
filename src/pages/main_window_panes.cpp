/*
 * Builds the real screens for the main window's two panes: the command tab bar, the command
 * editor, the response filter, the response window and the terminal window. Each is built on the
 * shared context and parented to `parent`. Only the editor needs more than construction: its text
 * field is registered with the context's focus anchor before the editor is returned.
 */
#include "pages/main_window_panes.h"

#include "pages/command/command_editor.h"
#include "pages/command/command_editor_field.h"
#include "pages/command/command_tab_bar.h"
#include "pages/response/response_filter.h"
#include "pages/response/response_window.h"
#include "pages/terminal/terminal_window.h"
#include "ui/app_context.h"
#include "ui/focus_anchor.h"

namespace MainWindowPanes {

QWidget* createCommandTabBar(AppContext& registry, QWidget* parent) {
    return new CommandTabBar(registry, parent);
}

QWidget* createCommandEditor(AppContext& registry, QWidget* parent) {
    auto* editor = new CommandEditor(registry, parent);
    // The editor takes the focus itself; once it is left, the page's
    // shortcuts must keep working.
    registry.focusAnchor().createFocusNode(editor->field());
    return editor;
}

QWidget* createResponseFilter(AppContext& registry, QWidget* parent) {
    return new ResponseFilter(registry, parent);
}

QWidget* createResponseWindow(AppContext& registry, QWidget* parent) {
    return new ResponseWindow(registry, parent);
}

QWidget* createTerminalWindow(AppContext& registry, QWidget* parent) {
    return new TerminalWindow(registry, parent);
}

} // namespace MainWindowPanes
