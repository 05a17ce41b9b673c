#pragma once

#include "ui/theme.h"

#include <QAbstractButton>

// An on/off switch: a rounded track with a round thumb, in the colours the
// theme gives the place it stands in (the settings dialogs' look unless told
// otherwise). Checkable; `clicked(bool)` reports the user's changes,
// `setChecked` shows a value without reporting it.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    using Look = SwitchTheme AppTheme::*;

    explicit ToggleSwitch(QWidget* parent = nullptr);
    ToggleSwitch(Look look, QWidget* parent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The look in the theme the switch stands in now.
    const SwitchTheme& switchTheme() const;

    static constexpr int trackWidth = 36;
    static constexpr int trackHeight = 14;
    static constexpr int thumbSize = 20;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    Look m_look;
};
