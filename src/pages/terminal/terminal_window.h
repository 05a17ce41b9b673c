#pragma once

#include <QWidget>

class AppContext;
class TerminalView;

// The terminal emulator view in a card with an 8-pixel inner margin. Shows
// `terminalScreen` with the view settings' font size; read-only.
class TerminalWindow : public QWidget {
    Q_OBJECT
public:
    TerminalWindow(AppContext& registry, QWidget* parent = nullptr);

    TerminalView* view() const { return m_view; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyViewSettings();

    AppContext& m_registry;
    TerminalView* m_view = nullptr;
    double m_fontSize = 0;
};
