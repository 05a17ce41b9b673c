#include "pages/response/response_filter.h"

#include "pages/response/filter_dialog.h"
#include "pages/response/response_window_colors.h"
#include "state/response_log.h"
#include "ui/app_context.h"
#include "ui/app_fonts.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

ResponseFilter::ResponseFilter(AppContext& registry, QWidget* parent)
    : QWidget(parent), m_registry(registry) {
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 2, 2);
    layout->setSpacing(0);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("responseFilterField"));
    m_field->setFrame(false);
    m_field->setPlaceholderText(QStringLiteral("Filter"));
    m_field->setAccessibleName(QStringLiteral("Filter"));
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    m_field->installEventFilter(this);
    m_magnifier = m_field->addAction(QIcon(), QLineEdit::LeadingPosition);
    layout->addWidget(m_field, 1);

    m_settings = new QToolButton(this);
    m_settings->setObjectName(QStringLiteral("responseFilterSettings"));
    m_settings->setAutoRaise(true);
    m_settings->setToolTip(QStringLiteral("Filter settings"));
    m_settings->setAccessibleName(QStringLiteral("Filter settings"));
    m_settings->setFixedSize(28, 28);
    m_settings->setIconSize(QSize(20, 20));
    m_settings->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_settings);
    updateIcons();

    ResponseLog& responses = registry.responseLog();
    // Only the user's edits set the pattern: refilling the field must not
    // start another re-filter of the log.
    connect(m_field, &QLineEdit::textEdited, this, [this, &responses](const QString& text) {
        responses.rxFilter(text);
        showState();
    });
    connect(m_settings, &QToolButton::clicked, this,
            [this] { FilterDialog::open(m_registry, this); });
    connect(&responses, &ResponseLog::changed, this, &ResponseFilter::showState);
    showState();
}

bool ResponseFilter::showsError() const {
    return m_field->text() != m_registry.responseLog().rxFilter();
}

void ResponseFilter::showState() {
    const QString pattern = m_registry.responseLog().rxFilter();
    // A bar built anew starts empty: it shows the pattern in force again.
    if (m_field->text().isEmpty() && !pattern.isEmpty())
        m_field->setText(pattern);
    update();
}

void ResponseFilter::updateIcons() {
    const ResponseWindowColors colors = ResponseWindowColors::of(this);
    QColor iconColor = colors.text;
    iconColor.setAlphaF(0.6f);
    m_magnifier->setIcon(AppFonts::materialIcon(QStringLiteral("search"), iconColor, 20));
    m_settings->setIcon(AppFonts::materialIcon(QStringLiteral("more_horiz"), iconColor, 20));
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::Text, colors.text);
    QColor hint = colors.text;
    hint.setAlphaF(0.6f);
    palette.setColor(QPalette::PlaceholderText, hint);
    m_field->setPalette(palette);
}

void ResponseFilter::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        updateIcons();
}

bool ResponseFilter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void ResponseFilter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ResponseWindowColors colors = ResponseWindowColors::of(this);
    // A faint fill with rounded upper corners, closed by the underline.
    QColor fill = colors.text;
    fill.setAlphaF(0.04f);
    QPainterPath path;
    const QRectF r = rect();
    const qreal radius = 4;
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + radius);
    path.quadTo(r.topLeft(), QPointF(r.left() + radius, r.top()));
    path.lineTo(r.right() - radius, r.top());
    path.quadTo(r.topRight(), QPointF(r.right(), r.top() + radius));
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    painter.fillPath(path, fill);

    const bool error = showsError();
    const bool focused = m_field->hasFocus();
    QColor line = error ? colors.error : (focused ? colors.primary : colors.text);
    if (!error && !focused)
        line.setAlphaF(0.45f);
    const int width = error || focused ? 2 : 1;
    painter.fillRect(QRect(0, height() - width, this->width(), width), line);
}
