#pragma once

#include <QWidget>

class TerminalScreen;
class ViewSettingsStore;
class TerminalView;

// The terminal emulator view in a card with an 8-pixel inner margin. Shows
// `terminalScreen` with the view settings' font size; read-only.
class TerminalWindow : public QWidget {
    Q_OBJECT
public:
    // The holders it uses.
    struct Holders {
        TerminalScreen& terminalScreen;
        ViewSettingsStore& viewSettingsStore;
        // Picked by name from a larger set (the root's, a parent screen's).
        template <typename All> static Holders from(const All& all) {
            return {all.terminalScreen, all.viewSettingsStore};
        }
    };

    TerminalWindow(Holders holders, QWidget* parent = nullptr);

    TerminalView* view() const { return m_view; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyViewSettings();

    Holders m_holders;
    TerminalView* m_view = nullptr;
    double m_fontSize = 0;
};
