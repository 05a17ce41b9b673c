/*
 * Builds the response card: a vertical layout with a muted limit line above the view, with
 * keyboard focus passed on to the view. Each time the view emits refreshed, updateLimit reads the
 * view's shown, held and dropped counts, turns them into text with limitText, and shows the line
 * only while that text is non-empty. LimitLine paints its own text so it can elide from the left.
 * paintEvent fills the card's rounded background behind both children.
 */
#include "pages/response/response_window.h"

#include "pages/response/response_window_colors.h"
#include "pages/response/response_window_view.h"
#include "ui/app_fonts.h"

#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

// One line of small muted text, right-aligned and cut with "…" when narrow.
// Painted here so that the style sheet's label colour does not apply.
class ResponseWindow::LimitLine : public QWidget {
public:
    explicit LimitLine(QWidget* parent) : QWidget(parent) {
        setFont(AppFonts::textFont(11));
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    const QString& text() const { return m_text; }
    void setText(const QString& text) {
        // Equal text returns early, so frequent refreshes neither repaint nor reset the accessible
        // name.
        if (text == m_text)
            return;
        m_text = text;
        setAccessibleName(text);
        update();
    }
    QColor color() const { return ResponseWindowColors::of(this).grey; }
    // The hint is the full text width, but the Ignored horizontal policy lets the layout shrink
    // it; paintEvent then elides.
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(m_text), fontMetrics().height()};
    }
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(color());
        // Eliding on the left drops the start of the text and keeps its end in view.
        painter.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter,
                         fontMetrics().elidedText(m_text, Qt::ElideLeft, width()));
    }

private:
    QString m_text;
};

ResponseWindow::ResponseWindow(Holders holders, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    m_limit = new LimitLine(this);
    m_limit->setObjectName(QStringLiteral("limitLine"));
    m_limit->hide();
    m_view = new ResponseWindowView(holders, this);
    layout->addWidget(m_limit);
    layout->addWidget(m_view);
    setFocusProxy(m_view);
    // The view takes the log in at most once per frame; so does the line.
    connect(m_view, &ResponseWindowView::refreshed, this, &ResponseWindow::updateLimit);
    // Run once so the line matches the view before the first refresh arrives.
    updateLimit();
}

QString ResponseWindow::limitText(qsizetype shown, qsizetype total, qsizetype dropped) {
    // Nothing is hidden or dropped: the empty result makes updateLimit hide the line.
    if (shown >= total && dropped <= 0)
        return {};
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // All that is held is shown: only the dropped part is missing.
    QString text = shown >= total ? QStringLiteral("Showing the last %1").arg(us.toString(shown))
                                  : QStringLiteral("Showing the last %1 of %2")
                                        .arg(us.toString(shown), us.toString(total));
    if (dropped > 0) {
        text += QStringLiteral(" (%1 older %2 dropped to stay within the memory budget)")
                    .arg(us.toString(dropped),
                         dropped == 1 ? QStringLiteral("line") : QStringLiteral("lines"));
    }
    return text;
}

QWidget* ResponseWindow::limitLine() const {
    return m_limit;
}

QString ResponseWindow::limitLineText() const {
    return m_limit->text();
}

QColor ResponseWindow::limitLineColor() const {
    return m_limit->color();
}

void ResponseWindow::updateLimit() {
    // Chat style has no such line: it shows every entry held.
    const QString text = m_view->style().chat ? QString()
                                              : limitText(m_view->shownCount(), m_view->viewCount(),
                                                          m_view->droppedCount());
    m_limit->setText(text);
    // Visibility is toggled only when the text appears or disappears.
    if (m_limit->isHidden() != text.isEmpty())
        m_limit->setVisible(!text.isEmpty());
}

void ResponseWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ResponseWindowColors::of(this).card);
    // The rect is inset by half a pixel on each side before the 4-pixel rounding is filled.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}
