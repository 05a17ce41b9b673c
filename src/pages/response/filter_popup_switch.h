#pragma once

#include <QAbstractButton>

// A small on/off switch: a rounded track with a sliding knob.
class FilterDialogSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit FilterDialogSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};
