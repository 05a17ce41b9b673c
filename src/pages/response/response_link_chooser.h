#pragma once

#include <QToolButton>
#include <memory>
#include <vector>

class LinkStore;
class LiveLink;
class QMenu;
class ResponseLog;

// The choice of links beside the response filter: a compact button that
// names the links the list shows ("All links", or the chosen names) and
// opens a menu of "All links" and a checkable entry per link, a swatch of
// the link's colour before its name. Hidden until the log shows links. The
// choice narrows the list through ResponseLog::setLinkFilter, combined there
// with the pattern. Ticking a link keeps the menu open for the next one; at
// least one link stays ticked.
class ResponseLinkChooser : public QToolButton {
    Q_OBJECT
public:
    // The holders it uses.
    struct Holders {
        ResponseLog& responseLog;
        LinkStore& linkStore;
        const std::vector<std::unique_ptr<LiveLink>>& links;
        // Picked by name from a larger set (the root's, a parent screen's).
        template <typename All> static Holders from(const All& all) {
            return {all.responseLog, all.linkStore, all.links};
        }
    };

    ResponseLinkChooser(Holders holders, QWidget* parent = nullptr);

    QMenu* linkMenu() const;
    // The whole text for the choice in force (the button elides it).
    QString choiceText() const;
    // Hides link `number` if shown (unless it is the only one), else shows it.
    void toggleLink(quint8 number);
    void showAllLinks();

    static constexpr int maxTextWidth = 160;

protected:
    void changeEvent(QEvent* event) override;

private:
    class Menu;
    // The link numbers of the session, in order.
    std::vector<quint8> linkNumbers() const;
    QString nameOf(quint8 number) const;
    void showState();
    void fillMenu();
    void updateChecks();
    void updateIcon();

    Holders m_holders;
    Menu* m_menu = nullptr;
    // The choice the text was made for; stale after a rename or a new font.
    std::vector<quint8> m_shownChoice;
    bool m_stale = true;
};
