/*
 * Builds a dialog card with three on/off switches for the response filter's matching options and
 * keeps them in step with the response data notifier. A click calls the notifier member paired
 * with that row with the switch's new state. The notifier's changed signal resets all three
 * switches through showState. open hands the popup to a dialog overlay over the caller's window.
 */
#include "pages/main_window/filter_popup.h"

#include "core/state_registry.h"
#include "core/widgets/dialog_overlay.h"
#include "core/widgets/dialogs.h"
#include "pages/main_window/filter_popup_switch.h"
#include "provider/response_data_notifier.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

FilterPopup::FilterPopup(StateRegistry& registry, QWidget* parent)
    : QWidget(parent), m_registry(registry) {
    setObjectName(QStringLiteral("filterPopup"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QFrame* card = makeDialogCard(this);
    outer->addWidget(card);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(14);
    auto* title = new QLabel(QStringLiteral("Filter settings"), card);
    QFont titleFont = title->font();
    // Scales the inherited size, so a 10-point default title becomes 13.5 points.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto* rows = new QGridLayout;
    rows->setHorizontalSpacing(32);
    rows->setVerticalSpacing(10);
    ResponseDataNotifier& data = registry.responseDataProvider();
    // Adds a label and its switch to grid row `row`; the label's buddy is the switch, and the
    // member given is called with the state the click produced.
    auto addRow = [&](int row, const QString& label, void (ResponseDataNotifier::*setter)(bool)) {
        auto* text = new QLabel(label, card);
        auto* toggle = new FilterPopupSwitch(card);
        toggle->setAccessibleName(label);
        text->setBuddy(toggle);
        rows->addWidget(text, row, 0);
        rows->addWidget(toggle, row, 1, Qt::AlignRight);
        // Wired to clicked rather than toggled, so the setChecked calls in showState do not call
        // back into the notifier.
        connect(toggle, &QAbstractButton::clicked, this,
                [&data, setter](bool on) { (data.*setter)(on); });
        return toggle;
    };
    m_caseSensitive =
        addRow(0, QStringLiteral("Case sensitive:"), &ResponseDataNotifier::isFilterCaseSensitive);
    m_unicode = addRow(1, QStringLiteral("Unicode:"), &ResponseDataNotifier::isFilterUnicode);
    m_dotAll = addRow(2, QStringLiteral("Dot all:"), &ResponseDataNotifier::isFilterDotAll);
    layout->addLayout(rows);

    connect(&data, &ResponseDataNotifier::changed, this, &FilterPopup::showState);
    // Sets the switches from the current values once, before any change signal has arrived.
    showState();
}

void FilterPopup::showState() {
    const ResponseDataNotifier& data = m_registry.responseDataProvider();
    m_caseSensitive->setChecked(data.isFilterCaseSensitive());
    m_unicode->setChecked(data.isFilterUnicode());
    m_dotAll->setChecked(data.isFilterDotAll());
}

FilterPopup* FilterPopup::open(StateRegistry& registry, QWidget* context) {
    auto* popup = new FilterPopup(registry);
    new DialogOverlay(context, popup); // deletes itself (and the popup) when dismissed
    return popup;
}
