/*
 * Shows fixed numeric choices in a combo box plus at most one extra entry for a value outside
 * them; setCurrentValue selects or inserts that entry, and currentValue reads the selection back.
 */
#include "pages/settings/choice_list.h"

#include <QSignalBlocker>

ChoiceList::ChoiceList(QList<double> choices, Label label, QWidget* parent)
    : QComboBox(parent), m_choices(std::move(choices)), m_label(std::move(label)) {
    for (double value : m_choices)
        addItem(m_label(value), value);
    setCurrentIndex(-1);
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            Q_EMIT valueChosen(itemData(index).toDouble());
    });
}

void ChoiceList::removeExtra() {
    if (m_extra < 0)
        return;
    removeItem(m_extra);
    m_extra = -1;
}

void ChoiceList::setCurrentValue(double value) {
    const QSignalBlocker block(this);
    const qsizetype known = m_choices.indexOf(value);
    if (known >= 0) {
        // The extra is removed first because, while it is inserted, it shifts the index of every
        // choice after it, so known would point one entry too far.
        removeExtra();
        setCurrentIndex(static_cast<int>(known));
        return;
    }
    if (m_extra >= 0 && itemData(m_extra).toDouble() == value) {
        setCurrentIndex(m_extra);
        return;
    }
    removeExtra();
    int at = 0;
    // Keeps numeric order: for choices {10, 50, 100} and value 70, at stops at 2, so the extra
    // sits between 50 and 100.
    while (at < m_choices.size() && m_choices[at] < value)
        ++at;
    insertItem(at, m_label(value), value);
    m_extra = at;
    setCurrentIndex(at);
}

std::optional<double> ChoiceList::currentValue() const {
    if (currentIndex() < 0)
        return std::nullopt;
    return currentData().toDouble();
}
