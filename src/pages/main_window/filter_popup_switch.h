#pragma once

#include <QAbstractButton>

// A small on/off switch: a rounded track with a sliding knob.
class FilterPopupSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit FilterPopupSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};
