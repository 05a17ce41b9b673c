#pragma once

#include <QWidget>

class CurrentLink;
class TerminalScreen;
class ViewSettingsStore;
class TerminalView;

// The terminal emulator view in a card with an 8-pixel inner margin. Shows
// the terminal of the link in front with the view settings' font size;
// read-only.
class TerminalWindow : public QWidget {
    Q_OBJECT
public:
    // The holders it uses.
    struct Holders {
        // Its terminal is the one of the link of the file in front.
        CurrentLink& currentLink;
        ViewSettingsStore& viewSettingsStore;
        // Picked by name from a larger set (the root's, a parent screen's).
        template <typename All> static Holders from(const All& all) {
            return {all.currentLink, all.viewSettingsStore};
        }
    };

    TerminalWindow(Holders holders, QWidget* parent = nullptr);

    TerminalView* view() const { return m_view; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyViewSettings();
    // Another link came in front: its terminal shows.
    void showLinkTerminal();

    Holders m_holders;
    TerminalView* m_view = nullptr;
    TerminalScreen* m_screen = nullptr;
    double m_fontSize = 0;
};
