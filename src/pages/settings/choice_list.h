#pragma once

#include <QComboBox>
#include <QList>
#include <functional>
#include <optional>

// A drop-down list of fixed numeric choices. A current value that is not
// among them (only an edited settings file can give one) is shown as an entry
// of its own, in numeric order, instead of being dropped or reset; choosing it
// keeps the value. `valueChosen` reports the user's choices only.
class ChoiceList : public QComboBox {
    Q_OBJECT
public:
    using Label = std::function<QString(double)>;

    ChoiceList(QList<double> choices, Label label, QWidget* parent = nullptr);

    // Selects `value`, adding or replacing the extra entry when it is not a choice.
    void setCurrentValue(double value);
    std::optional<double> currentValue() const;
    // The text `value` is shown with.
    QString labelFor(double value) const { return m_label(value); }
    // Whether an entry outside the fixed choices is shown.
    bool hasExtraEntry() const { return m_extra >= 0; }

Q_SIGNALS:
    void valueChosen(double value);

private:
    void removeExtra();

    QList<double> m_choices;
    Label m_label;
    int m_extra = -1;
};
