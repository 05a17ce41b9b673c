/*
 * Builds the filter settings dialog, whose four switches are bound to the response log's filter
 * options and kept in step with it. A click passes the switch's new state to the log member paired
 * with that row. The log's changed signal sets every switch back from the log through showState.
 * open places the dialog in an overlay over the caller's window.
 */
#include "pages/response/filter_dialog.h"

#include "state/response_log.h"
#include "ui/dialog_overlay.h"
#include "ui/dialogs.h"
#include "ui/toggle_switch.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

FilterDialog::FilterDialog(Holders holders, QWidget* parent) : QWidget(parent), m_holders(holders) {
    setObjectName(QStringLiteral("filterPopup"));
    QVBoxLayout* layout = makeDialogColumn(this, 14);
    // The layout from makeDialogColumn sits inside the card, so the card is recovered as that
    // layout's parent widget.
    QWidget* card = layout->parentWidget();
    layout->addWidget(makeDialogTitle(QStringLiteral("Filter settings"), card));

    auto* rows = new QGridLayout;
    rows->setHorizontalSpacing(32);
    rows->setVerticalSpacing(10);
    ResponseLog& responses = holders.responseLog;
    auto addRow = [&](int row, const QString& label, void (ResponseLog::*setter)(bool)) {
        auto* text = new QLabel(label, card);
        auto* toggle = new ToggleSwitch(&AppTheme::filterSwitch, card);
        // Fixed to its preferred size so the grid column cannot stretch the switch.
        toggle->setFixedSize(toggle->sizeHint());
        toggle->setAccessibleName(label);
        text->setBuddy(toggle);
        rows->addWidget(text, row, 0);
        rows->addWidget(toggle, row, 1, Qt::AlignRight);
        // Only a user click reaches the log; setChecked in showState does not emit clicked, so
        // refreshing the switches cannot loop back.
        connect(toggle, &QAbstractButton::clicked, this,
                [&responses, setter](bool on) { (responses.*setter)(on); });
        return toggle;
    };
    m_caseSensitive =
        addRow(0, QStringLiteral("Case sensitive:"), &ResponseLog::isFilterCaseSensitive);
    m_unicode = addRow(1, QStringLiteral("Unicode:"), &ResponseLog::isFilterUnicode);
    m_dotAll = addRow(2, QStringLiteral("Dot all:"), &ResponseLog::isFilterDotAll);
    m_keepAnswers = addRow(3, QStringLiteral("Keep answers with their command:"),
                           &ResponseLog::isFilterKeepingAnswers);
    layout->addLayout(rows);

    connect(&responses, &ResponseLog::changed, this, &FilterDialog::showState);
    showState();
}

void FilterDialog::showState() {
    const ResponseLog& responses = m_holders.responseLog;
    m_caseSensitive->setChecked(responses.isFilterCaseSensitive());
    m_unicode->setChecked(responses.isFilterUnicode());
    m_dotAll->setChecked(responses.isFilterDotAll());
    m_keepAnswers->setChecked(responses.isFilterKeepingAnswers());
}

FilterDialog* FilterDialog::open(Holders holders, QWidget* context) {
    auto* popup = new FilterDialog(holders);
    new DialogOverlay(context, popup); // deletes itself (and the popup) when dismissed
    return popup;
}
