/*
 * Builds one tab of the strip: a label that elides on the right, then a fixed square slot in which
 * the close button and the unsaved dot lie on top of each other, each with its own opacity effect
 * and fade animation. The strip drives the tab through setState and setLink, and each of them acts
 * only on what has changed. When the choice between close button and dot flips, fadeTo cross-fades
 * the two, and the animations' finished handlers hide the one no longer wanted. Press, move and
 * release track the pointer's global x to tell a tap from a drag. The tooltip depends on the
 * width, the name and the link, so it is rebuilt on rename, resize and link change.
 */
#include "pages/command/command_tab_bar_tab.h"

#include "ui/elided_label.h"
#include "ui/theme_style.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QToolButton>

namespace {

// The filled circle that marks unsaved changes, in the primary colour.
class UnsavedDot : public QWidget {
public:
    // Sized to the whole slot so the 8-pixel circle can be centred in it. It lies above the close
    // button, which is created first in the same slot, and lets presses pass through, so it never
    // takes a click itself.
    explicit UnsavedDot(QWidget* parent) : QWidget(parent) {
        setFixedSize(CommandTabBarTab::slotWidth, CommandTabBarTab::slotWidth);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ThemeStyle::themeOf(this).primary);
        const qreal d = CommandTabBarTab::dotSize;
        // Centred in the slot: (24 - 8) / 2 = 8, so the circle fills the rectangle (8, 8, 8, 8).
        painter.drawEllipse(QRectF((width() - d) / 2, (height() - d) / 2, d, d));
    }
};

// Each fade drives the effect's "opacity" property over fadeMs and is parented to the tab, so it
// goes with it; start and end values are set on each use by fadeTo.
QPropertyAnimation* makeFade(QGraphicsOpacityEffect* effect, QObject* parent) {
    auto* fade = new QPropertyAnimation(effect, "opacity", parent);
    fade->setDuration(CommandTabBarTab::fadeMs);
    return fade;
}

} // namespace

CommandTabBarTab::CommandTabBarTab(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab only while current (the strip decides); a click
    // leaves the keyboard where it was.
    setFocusPolicy(Qt::NoFocus);
    // An Ignored horizontal policy lets the layout shrink the label below its text width, where it
    // elides. It takes no mouse events, so presses reach the tab for taps and drags.
    m_label = new ElidedLabel(Qt::ElideRight, this);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    // The close button and the dot both sit at the slot's origin at full slot size, so they
    // overlap exactly.
    auto* slot = new QWidget(this);
    slot->setFixedSize(slotWidth, slotWidth);
    m_close = new QToolButton(slot);
    m_close->setObjectName(QStringLiteral("closeFileButton"));
    m_close->setToolTip(QStringLiteral("Close file"));
    m_close->setAutoRaise(true);
    m_close->setText(QStringLiteral("\u2715"));
    m_close->setIconSize(QSize(16, 16));
    m_close->setFixedSize(slotWidth, slotWidth);
    m_close->setCursor(Qt::ArrowCursor);
    // The tab itself is the keyboard stop; Delete closes it.
    m_close->setFocusPolicy(Qt::NoFocus);
    m_dot = new UnsavedDot(slot);

    // Matches the initial m_showsClose of true: the button is opaque, the dot transparent and
    // hidden.
    m_closeOpacity = new QGraphicsOpacityEffect(m_close);
    m_closeOpacity->setOpacity(1.0);
    m_close->setGraphicsEffect(m_closeOpacity);
    m_dotOpacity = new QGraphicsOpacityEffect(m_dot);
    m_dotOpacity->setOpacity(0.0);
    m_dot->setGraphicsEffect(m_dotOpacity);
    m_dot->hide();
    m_closeFade = makeFade(m_closeOpacity, this);
    m_dotFade = makeFade(m_dotOpacity, this);
    // The handlers read m_showsClose when the fade ends, not when it started, so after a reversal
    // in mid-fade the latest target decides which one stays visible.
    connect(m_closeFade, &QPropertyAnimation::finished, this,
            [this] { m_close->setVisible(m_showsClose); });
    connect(m_dotFade, &QPropertyAnimation::finished, this,
            [this] { m_dot->setVisible(!m_showsClose); });

    // These margins and this spacing feed fullWidth, so both must stay in step with it.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 4, 0);
    row->setSpacing(4);
    row->addWidget(m_label);
    row->addWidget(slot);

    connect(m_close, &QToolButton::clicked, this, &CommandTabBarTab::closePressed);
}

QString CommandTabBarTab::name() const {
    return m_label->text();
}

QLabel* CommandTabBarTab::label() const {
    return m_label;
}

// fullWidth is text + 12 + 4 + 24 + 4, that is text + 44. A 30-pixel name gives 74, raised to 96;
// a 250-pixel name gives 294, cut to 240.
int CommandTabBarTab::preferredWidth() const {
    return std::clamp(fullWidth(), minimumWidth, maximumWidth);
}

// Measured on the full text with the label's own font, not on the elided text, so the result does
// not depend on the current width.
int CommandTabBarTab::fullWidth() const {
    const QMargins m = layout()->contentsMargins();
    const int text = m_label->fontMetrics().horizontalAdvance(m_label->text());
    return m.left() + text + layout()->spacing() + slotWidth + m.right();
}

// Each part acts only when it differs from what is shown, so repeated calls with the same values
// restart no fade. A saved file always shows the close button; an unsaved one shows it only while
// hovered, and otherwise shows the dot (unsaved and not hovered gives the dot).
void CommandTabBarTab::setState(const QString& name, bool current, bool unsaved, bool hovered) {
    if (m_label->text() != name) {
        m_label->setText(name);
        updateTip();
    }
    if (m_current != current) {
        m_current = current;
        applyLabelColor();
        update();
    }
    const bool showClose = !unsaved || hovered;
    if (showClose != m_showsClose)
        fadeTo(showClose);
}

// Each fade starts from the effect's present opacity, so a reversal in mid-fade carries on from
// there instead of jumping. The close button is disabled at once when fading out, so it takes no
// click while it still shows.
void CommandTabBarTab::fadeTo(bool showClose) {
    m_showsClose = showClose;
    // Both stay visible while they cross-fade; the hidden one is removed at
    // the end so it takes no clicks.
    m_close->setVisible(true);
    m_dot->setVisible(true);
    m_close->setEnabled(showClose);
    m_closeFade->stop();
    m_closeFade->setStartValue(m_closeOpacity->opacity());
    m_closeFade->setEndValue(showClose ? 1.0 : 0.0);
    m_dotFade->stop();
    m_dotFade->setStartValue(m_dotOpacity->opacity());
    m_dotFade->setEndValue(showClose ? 0.0 : 1.0);
    m_closeFade->start();
    m_dotFade->start();
}

// Sets both the palette and a style sheet. The sheet is set only when its text differs, so an
// unchanged colour leaves the label's sheet untouched.
void CommandTabBarTab::applyLabelColor() {
    // From the theme tables: the shell's style sheet names a colour for every
    // label, which outranks a palette, and the inherited highlight can be the
    // toolkit's own. A style sheet on the label itself outranks the shell's.
    const AppTheme& theme = ThemeStyle::themeOf(this);
    const QColor color = m_current ? theme.primary : theme.tabLabel;
    QPalette p = m_label->palette();
    p.setColor(QPalette::WindowText, color);
    m_label->setPalette(p);
    const QString sheet = QStringLiteral("color: %1;").arg(ThemeStyle::css(color));
    if (m_label->styleSheet() != sheet)
        m_label->setStyleSheet(sheet);
}

// Returns at once on an unchanged name and colour, so the tooltip and the paint are redone only
// when the link changes.
void CommandTabBarTab::setLink(const QString& name, const QColor& color) {
    if (name == m_linkName && color == m_linkColor)
        return;
    m_linkName = name;
    m_linkColor = color;
    updateTip();
    update();
}

// Three layers: a 3-pixel link strip along the top, inset 4 pixels at each side; the 2-pixel
// indicator along the bottom; and the focus ring. The ring's bottom is raised 3 pixels so that it
// stays above the indicator.
void CommandTabBarTab::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor primary = ThemeStyle::themeOf(this).primary;
    if (!m_linkName.isEmpty())
        painter.fillRect(QRect(4, 0, width() - 8, 3), m_linkColor);
    // The indicator: a line in the primary colour under the current tab.
    if (m_current)
        painter.fillRect(QRect(0, height() - 2, width(), 2), primary);
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(primary, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -3), 4, 4);
    }
}

// Only the listed keys, and only with no modifier or the keypad modifier alone (so keypad Enter
// counts), are taken and reported. Any other key, or one of these with Shift or Ctrl, goes to the
// base class.
void CommandTabBarTab::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Delete:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            event->accept();
            Q_EMIT keyPressed(event->key());
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void CommandTabBarTab::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateTip();
}

void CommandTabBarTab::updateTip() {
    // The label takes no mouse events, so the tab carries its tooltip.
    const QString name = m_label->text();
    // The name is in the tip only while the tab is narrower than its full width, that is while the
    // label elides it. A link adds a line, for example "Sends to A" alone, or the name, a newline,
    // then "Sends to A".
    QString tip = width() < fullWidth() ? name : QString();
    if (!m_linkName.isEmpty())
        tip = (tip.isEmpty() ? QString() : tip + QLatin1Char('\n')) +
              QStringLiteral("Sends to %1").arg(m_linkName);
    setToolTip(tip);
}

// Repaints so that the focus ring appears.
void CommandTabBarTab::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

// Repaints so that the focus ring is removed.
void CommandTabBarTab::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void CommandTabBarTab::changeEvent(QEvent* event) {
    // A theme switch may reach the tab as a new style sheet only.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyLabelColor();
    QWidget::changeEvent(event);
}

// Only reported: the close/dot choice changes when the strip next calls setState with the new
// hover.
void CommandTabBarTab::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    Q_EMIT hoverChanged(true);
}

void CommandTabBarTab::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    Q_EMIT hoverChanged(false);
}

// Global coordinates stay steady while the strip scrolls the tab under the pointer during a drag.
void CommandTabBarTab::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressed = true;
    m_dragging = false;
    m_pressX = m_lastX = int(event->globalPosition().x());
    event->accept();
}

// Taking a drag distance of 10 as an example: after a press at 100, a move to 105 emits nothing, a
// move to 112 starts the drag and emits 12, and a later move to 115 emits 3.
void CommandTabBarTab::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed)
        return QWidget::mouseMoveEvent(event);
    const int x = int(event->globalPosition().x());
    if (!m_dragging && std::abs(x - m_pressX) >= QApplication::startDragDistance())
        m_dragging = true;
    if (m_dragging) {
        Q_EMIT dragged(x - m_lastX);
        m_lastX = x;
    }
    event->accept();
}

// A release ends a drag or counts as a tap, never both. A tap needs a left-button release inside
// the tab with no drag before it; releasing outside after a plain press emits nothing.
// std::exchange clears the drag flag for the next press.
void CommandTabBarTab::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_pressed || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    event->accept();
    const bool dragged = std::exchange(m_dragging, false);
    if (dragged)
        Q_EMIT dragFinished();
    else if (rect().contains(event->position().toPoint()))
        Q_EMIT tapped();
}
