#include "pages/response/response_link_chooser.h"

#include "state/link_store.h"
#include "state/live_link.h"
#include "state/response_log.h"
#include "ui/app_fonts.h"
#include "ui/theme.h"
#include "ui/theme_style.h"

#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

// A click on a link's entry ticks or unticks it and leaves the menu open, so
// that several links are chosen in one go; "All links" closes it.
class ResponseLinkChooser::Menu : public QMenu {
public:
    using QMenu::QMenu;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QAction* action = actionAt(event->position().toPoint());
        if (action && action->isEnabled() && action->data().isValid()) {
            action->trigger();
            return;
        }
        QMenu::mouseReleaseEvent(event);
    }
};

namespace {
// A rounded square in the link's colour, as its chips are outlined: hollow
// while the link is not shown, filled with a tick while it is. The style
// draws it in place of the check box.
QIcon swatch(const QColor& color, qreal ratio) {
    constexpr int side = 14;
    auto draw = [&](bool ticked) {
        QPixmap pixmap(QSize(side, side) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(1.5, 1.5, side - 3, side - 3);
        if (!ticked) {
            painter.setPen(QPen(color, 1.5));
            painter.drawRoundedRect(box, 3, 3);
            return pixmap;
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(box.adjusted(-0.5, -0.5, 0.5, 0.5), 3, 3);
        const bool whiteTick = contrastRatio(Qt::white, color) >= contrastRatio(Qt::black, color);
        painter.setPen(QPen(whiteTick ? Qt::white : Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap,
                            Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(QPolygonF{QPointF(4, 7.2), QPointF(6.2, 9.5), QPointF(10.2, 4.8)});
        return pixmap;
    };
    QIcon icon;
    icon.addPixmap(draw(false), QIcon::Normal, QIcon::Off);
    icon.addPixmap(draw(true), QIcon::Normal, QIcon::On);
    icon.addPixmap(draw(false), QIcon::Active, QIcon::Off);
    icon.addPixmap(draw(true), QIcon::Active, QIcon::On);
    return icon;
}
} // namespace

ResponseLinkChooser::ResponseLinkChooser(Holders holders, QWidget* parent)
    : QToolButton(parent), m_holders(holders) {
    setObjectName(QStringLiteral("responseLinkChooser"));
    setAccessibleName(QStringLiteral("Links shown"));
    setFocusPolicy(Qt::StrongFocus);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(18, 18));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(28);
    m_menu = new Menu(this);
    m_menu->setObjectName(QStringLiteral("responseLinkMenu"));
    // Opened here rather than by the button's own menu handling, which
    // waits in a nested event loop until the menu closes.
    connect(this, &QToolButton::clicked, this, [this] {
        fillMenu();
        m_menu->popup(mapToGlobal(QPoint(0, height())));
    });
    ResponseLog& log = holders.responseLog;
    connect(&log, &ResponseLog::showsLinksChanged, this, &ResponseLinkChooser::showState);
    // Cheap when nothing it shows changed: the log changes with every line.
    connect(&log, &ResponseLog::changed, this, &ResponseLinkChooser::showState);
    connect(&holders.linkStore, &LinkStore::changed, this, [this] {
        // A link added or renamed.
        m_stale = true;
        showState();
        if (m_menu->isVisible())
            fillMenu();
    });
    updateIcon();
    showState();
}

QMenu* ResponseLinkChooser::linkMenu() const {
    return m_menu;
}

std::vector<quint8> ResponseLinkChooser::linkNumbers() const {
    std::vector<quint8> numbers;
    for (const auto& link : m_holders.links)
        numbers.push_back(link->number());
    // A link chosen but gone from the session (it cannot be, but the log keeps numbers).
    for (const quint8 number : m_holders.responseLog.linkFilter())
        if (std::find(numbers.begin(), numbers.end(), number) == numbers.end())
            numbers.push_back(number);
    return numbers;
}

QString ResponseLinkChooser::nameOf(quint8 number) const {
    return linkNameOf(m_holders.links, number);
}

QString ResponseLinkChooser::choiceText() const {
    const std::vector<quint8>& choice = m_holders.responseLog.linkFilter();
    if (choice.empty())
        return QStringLiteral("All links");
    QStringList names;
    for (const quint8 number : choice)
        names << nameOf(number);
    return names.join(QStringLiteral(", "));
}

void ResponseLinkChooser::showState() {
    const ResponseLog& log = m_holders.responseLog;
    if (isHidden() == log.showsLinks())
        setVisible(log.showsLinks());
    if (!m_stale && log.linkFilter() == m_shownChoice)
        return;
    m_stale = false;
    m_shownChoice = log.linkFilter();
    const QString text = choiceText();
    const QString elided = fontMetrics().elidedText(text, Qt::ElideRight, maxTextWidth);
    setText(elided);
    setToolTip(QStringLiteral("Links shown: %1").arg(text));
}

void ResponseLinkChooser::fillMenu() {
    m_menu->clear();
    const std::vector<quint8>& choice = m_holders.responseLog.linkFilter();
    QAction* all =
        m_menu->addAction(QStringLiteral("All links"), this, &ResponseLinkChooser::showAllLinks);
    all->setCheckable(true);
    all->setChecked(choice.empty());
    m_menu->addSeparator();
    const AppTheme& theme = ThemeStyle::themeOf(this);
    for (const quint8 number : linkNumbers()) {
        QAction* action = m_menu->addAction(swatch(linkColor(theme, number), devicePixelRatioF()),
                                            nameOf(number));
        action->setData(int(number));
        action->setCheckable(true);
        action->setChecked(choice.empty() ||
                           std::find(choice.begin(), choice.end(), number) != choice.end());
        connect(action, &QAction::triggered, this, [this, number] { toggleLink(number); });
    }
}

void ResponseLinkChooser::updateChecks() {
    const std::vector<quint8>& choice = m_holders.responseLog.linkFilter();
    for (QAction* action : m_menu->actions()) {
        if (action->isSeparator())
            continue;
        const QVariant number = action->data();
        action->setChecked(number.isValid()
                               ? choice.empty() || std::find(choice.begin(), choice.end(),
                                                             quint8(number.toInt())) != choice.end()
                               : choice.empty());
    }
}

void ResponseLinkChooser::toggleLink(quint8 number) {
    const std::vector<quint8> all = linkNumbers();
    std::vector<quint8> shown = m_holders.responseLog.linkFilter();
    if (shown.empty())
        shown = all;
    const auto at = std::find(shown.begin(), shown.end(), number);
    if (at == shown.end())
        shown.push_back(number);
    else if (shown.size() > 1)
        shown.erase(at);
    std::sort(shown.begin(), shown.end());
    // Every link ticked is no choice at all: no filter run.
    const bool everyLink = std::all_of(all.begin(), all.end(), [&shown](quint8 n) {
        return std::binary_search(shown.begin(), shown.end(), n);
    });
    m_holders.responseLog.setLinkFilter(everyLink ? std::vector<quint8>() : shown);
    showState();
    // The menu may stay open (this may run inside an entry's trigger): its
    // ticks follow, its entries stay.
    updateChecks();
}

void ResponseLinkChooser::showAllLinks() {
    m_holders.responseLog.setLinkFilter({});
    showState();
    updateChecks();
}

void ResponseLinkChooser::updateIcon() {
    QColor color = ThemeStyle::themeOf(this).onSurface;
    color.setAlphaF(0.6f);
    setIcon(AppFonts::materialIcon(QStringLiteral("link"), color, 18));
}

void ResponseLinkChooser::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        updateIcon();
    if (event->type() == QEvent::FontChange) {
        m_stale = true;
        showState();
    }
}
