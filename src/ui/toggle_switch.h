#pragma once

#include <QAbstractButton>

// An on/off switch: a rounded track with a round thumb, filled with the
// palette's highlight colour while on. Checkable; `clicked(bool)` reports the
// user's changes, `setChecked` shows a value without reporting it.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};
