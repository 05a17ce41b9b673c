/*
 * Builds the filter bar: a line edit whose edits set the log's regex filter, a status label, the
 * link chooser and a button that opens FilterDialog. Signals from the log and the view settings
 * drive showState and showStatus. These compare the field text with the pattern the log holds to
 * tell a rejected text from a working filter. The status then shows either the engine's reason or
 * a count of the lines shown. The widget paints its own faint background and underline, and a
 * progress bar while the log re-filters; the status text is cached and elided to a share of the
 * width.
 */
#include "pages/response/response_filter.h"

#include "pages/response/filter_dialog.h"
#include "pages/response/response_link_chooser.h"
#include "pages/response/response_window_colors.h"
#include "shared/ecma_regexp.h"
#include "state/response_log.h"
#include "state/view_settings_store.h"
#include "ui/app_fonts.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

ResponseFilter::ResponseFilter(Holders holders, QWidget* parent)
    : QWidget(parent), m_holders(holders) {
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
    // Watched for focus in and out, so the underline can switch to the focus colour (see
    // eventFilter).
    m_field->installEventFilter(this);
    // Both icons are set in updateIcons, so they follow palette and style changes.
    m_magnifier = m_field->addAction(QIcon(), QLineEdit::LeadingPosition);
    m_clear = m_field->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_clear->setObjectName(QStringLiteral("responseFilterClear"));
    m_clear->setToolTip(QStringLiteral("Clear filter"));
    // Shown only while the field has text, through the textChanged connection below.
    m_clear->setVisible(false);
    layout->addWidget(m_field, 1);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("responseFilterStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setContentsMargins(6, 0, 4, 0);
    m_status->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    layout->addWidget(m_status);

    m_links = new ResponseLinkChooser(ResponseLinkChooser::Holders::from(holders), this);
    layout->addWidget(m_links);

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

    ResponseLog& responses = holders.responseLog;
    // Only the user's edits set the pattern: refilling the field must not
    // start another re-filter of the log.
    connect(m_field, &QLineEdit::textEdited, this, [this, &responses](const QString& text) {
        responses.rxFilter(text);
        showState();
    });
    connect(m_field, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_clear->setVisible(!text.isEmpty()); });
    // clear() emits textChanged but not textEdited, so the pattern has to be reset here
    // explicitly.
    connect(m_clear, &QAction::triggered, this, [this, &responses] {
        m_field->clear();
        responses.rxFilter(QString());
        showState();
    });
    connect(m_settings, &QToolButton::clicked, this,
            [this] { FilterDialog::open(FilterDialog::Holders::from(m_holders), this); });
    // Every log change and filter-state change refreshes field and status. View settings only
    // affect the counts, so they call showStatus alone.
    connect(&responses, &ResponseLog::changed, this, &ResponseFilter::showState);
    connect(&responses, &ResponseLog::filterStateChanged, this, &ResponseFilter::showState);
    connect(&holders.viewSettingsStore, &ViewSettingsStore::changed, this,
            &ResponseFilter::showStatus);
    // Run once, so that a bar built while a filter is in force shows it at once.
    showState();
}

bool ResponseFilter::showsError() const {
    // The log keeps only a pattern it accepted. For example, if the log holds `ab` and the user
    // types `ab(`, the two differ and the bar shows an error.
    return m_field->text() != m_holders.responseLog.rxFilter();
}

bool ResponseFilter::showsProgress() const {
    return m_holders.responseLog.isFiltering();
}

void ResponseFilter::showState() {
    const QString pattern = m_holders.responseLog.rxFilter();
    // A bar built anew starts empty: it shows the pattern in force again.
    if (m_field->text().isEmpty() && !pattern.isEmpty())
        m_field->setText(pattern);
    showStatus();
}

void ResponseFilter::showStatus() {
    const ResponseLog& responses = m_holders.responseLog;
    QString text;
    QString tip;
    m_statusIsError = showsError();
    // The bar's own painting depends on the error state only; repainting it
    // (and the field inside it) for every chunk received cost whole frames.
    if (m_statusIsError != m_paintedError) {
        m_paintedError = m_statusIsError;
        // The repaint also redraws the underline, which changes colour and thickness with the
        // error state.
        update();
    }
    if (m_statusIsError) {
        // The log keeps only the pattern in force; the reason is the engine's,
        // for the text as typed and the options in force (compiled once, not
        // on every arriving line).
        const EcmaRegExp::Flags flags{.ignoreCase = !responses.isFilterCaseSensitive(),
                                      .unicode = responses.isFilterUnicode(),
                                      .dotAll = responses.isFilterDotAll()};
        // For example, typing `a(` and then `a((` compiles twice, while the many lines arriving in
        // between reuse the one result.
        if (m_rejected.pattern() != m_field->text() || m_rejected.flags() != flags)
            m_rejected = EcmaRegExp(m_field->text(), flags);
        text = m_rejected.errorString();
        tip = QStringLiteral("Invalid pattern: %1").arg(text);
    } else if (!responses.rxFilter().isEmpty() || !responses.linkFilter().empty()) {
        const QLocale locale;
        // With commands shown, both counts include command lines: shown from the
        // response-and-command collection, total from the full collection. Otherwise only
        // responses are counted, against the number received.
        const bool commands = m_holders.viewSettingsStore.viewSettings().showCommands;
        const qsizetype shown = commands ? responses.respAndCmdCollection().count()
                                         : responses.respCollection().count();
        const qsizetype total =
            commands ? responses.fullCollection().size() : responses.receivedCount();
        text = QStringLiteral("%1 of %2 lines")
                   .arg(locale.toString(qlonglong(shown)), locale.toString(qlonglong(total)));
        // Lines the filter could not afford to test stay in the list, and the suffix counts them,
        // e.g. "12 of 340 lines · 1 line too costly to check, shown".
        if (const qsizetype costly = responses.costlyCount()) {
            text += QStringLiteral(" · %1 %2 too costly to check, shown")
                        .arg(locale.toString(qlonglong(costly)),
                             costly == 1 ? QStringLiteral("line") : QStringLiteral("lines"));
        }
    }
    // Setters run only on a change, since this method runs for every log change.
    if (m_field->toolTip() != tip)
        m_field->setToolTip(tip);
    // An unchanged text needs no new eliding; only its colour is checked again.
    if (text != m_statusText) {
        m_statusText = text;
        showElidedStatus();
    } else {
        updateStatusColor();
    }
}

void ResponseFilter::showElidedStatus() {
    // A reason may take more of the bar than a count; the typed text keeps
    // the rest, and the label's tooltip has the whole text.
    const int share = m_statusIsError ? width() * 3 / 5 : width() / 2;
    const int room = std::max(0, share - m_status->contentsMargins().left() -
                                     m_status->contentsMargins().right());
    const QString elided = m_status->fontMetrics().elidedText(m_statusText, Qt::ElideRight, room);
    m_status->setText(elided);
    // The tooltip appears only when something was cut, and it carries the whole text.
    m_status->setToolTip(elided != m_statusText ? m_statusText : QString());
    m_status->setVisible(!m_statusText.isEmpty());
    updateStatusColor();
}

void ResponseFilter::updateStatusColor() {
    const ResponseWindowColors colors = ResponseWindowColors::of(this);
    QColor color = colors.error;
    // Errors use the error colour at full strength; other text uses the text colour at 60%
    // opacity.
    if (!m_statusIsError) {
        color = colors.text;
        color.setAlphaF(0.6f);
    }
    QPalette palette = m_status->palette();
    // Compared first, so an unchanged colour costs no palette update.
    if (palette.color(QPalette::WindowText) != color) {
        palette.setColor(QPalette::WindowText, color);
        m_status->setPalette(palette);
    }
}

void ResponseFilter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The status's share depends on the bar width, so a resize elides it again.
    showElidedStatus();
}

void ResponseFilter::updateIcons() {
    const ResponseWindowColors colors = ResponseWindowColors::of(this);
    QColor iconColor = colors.text;
    iconColor.setAlphaF(0.6f);
    m_magnifier->setIcon(AppFonts::materialIcon(QStringLiteral("search"), iconColor, 20));
    m_settings->setIcon(AppFonts::materialIcon(QStringLiteral("more_horiz"), iconColor, 20));
    m_clear->setIcon(AppFonts::materialIcon(QStringLiteral("close"), iconColor, 18));
    // The status colour comes from the same theme colours, so it is refreshed here too.
    updateStatusColor();
    // The field's text and hint follow the theme; the hint uses the same 60% opacity as the icons.
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::Text, colors.text);
    QColor hint = colors.text;
    hint.setAlphaF(0.6f);
    palette.setColor(QPalette::PlaceholderText, hint);
    m_field->setPalette(palette);
}

void ResponseFilter::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Theme switches arrive as palette or style changes. The icons are rendered with fixed
    // colours, so they must be made again.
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
    // Traced from bottom left: up the left edge, a quadratic corner of radius 4, across the top, a
    // second corner, then down the right edge. The bottom is closed straight.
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
    // Error wins over focus: error colour at 2 px, then focus in the primary colour at 2 px,
    // otherwise the text colour at 45% opacity and 1 px.
    QColor line = error ? colors.error : (focused ? colors.primary : colors.text);
    if (!error && !focused)
        line.setAlphaF(0.45f);
    const int width = error || focused ? 2 : 1;
    painter.fillRect(QRect(0, height() - width, this->width(), width), line);

    // The re-filter's progress: a thin bar over the underline.
    if (showsProgress()) {
        const double done = m_holders.responseLog.filterProgress();
        QColor track = colors.primary;
        track.setAlphaF(0.25f);
        const int barWidth = 3;
        // The 3 px bar covers the underline. Its filled part is the fraction done times the width,
        // e.g. 0.4 of 500 fills 200.
        const QRect bar(0, height() - barWidth, this->width(), barWidth);
        painter.fillRect(bar, track);
        painter.fillRect(QRect(bar.left(), bar.top(), int(bar.width() * done), barWidth),
                         colors.primary);
    }
}
