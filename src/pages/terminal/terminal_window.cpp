/*
 * Puts a TerminalView on a rounded card and keeps it on the terminal of whichever link is current.
 * When the current link switches, a new view is built over the new screen and swapped into the
 * layout, keeping its font and focus. Font size changes from the view settings store become a
 * monospace font on the view.
 */
#include "pages/terminal/terminal_window.h"

#include "pages/response/response_window_colors.h"
#include "pages/terminal/terminal_view.h"
#include "state/current_link.h"
#include "state/live_link.h"
#include "state/terminal_screen.h"
#include "state/view_settings_store.h"
#include "ui/app_fonts.h"

#include <QPainter>
#include <QVBoxLayout>

TerminalWindow::TerminalWindow(Holders holders, QWidget* parent)
    : QWidget(parent), m_holders(holders) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    // Remembered so that a switch to a link with the same screen is ignored.
    m_screen = &holders.currentLink.link().terminal();
    m_view = new TerminalView(*m_screen, this);
    layout->addWidget(m_view);
    connect(&holders.viewSettingsStore, &ViewSettingsStore::changed, this,
            &TerminalWindow::applyViewSettings);
    connect(&holders.currentLink, &CurrentLink::switched, this, &TerminalWindow::showLinkTerminal);
    applyViewSettings();
}

void TerminalWindow::showLinkTerminal() {
    TerminalScreen* screen = &m_holders.currentLink.link().terminal();
    if (screen == m_screen)
        return;
    m_screen = screen;
    const bool focused = m_view->hasFocus();
    // The view holds its screen by reference, so a new view is built rather than the old one being
    // retargeted.
    auto* view = new TerminalView(*screen, this);
    view->setTextFont(m_view->textFont());
    layout()->replaceWidget(m_view, view);
    // Deleted only after replaceWidget has taken it out of the layout.
    delete m_view;
    m_view = view;
    if (focused)
        m_view->setFocus(Qt::OtherFocusReason);
}

void TerminalWindow::applyViewSettings() {
    const double size = m_holders.viewSettingsStore.viewSettings().fontSize;
    // An unchanged size leaves the font alone; a size of 0 or less means 13.
    if (size == m_fontSize)
        return;
    m_fontSize = size;
    m_view->setTextFont(AppFonts::monoFont(size > 0 ? size : 13.0));
}

void TerminalWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ResponseWindowColors::of(this).card);
    // The half-pixel inset puts the antialiased edge on pixel boundaries; the corner radius is 4.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}
