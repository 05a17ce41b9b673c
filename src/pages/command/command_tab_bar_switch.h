#pragma once

#include <QAbstractButton>

// The autosave switch beside the tabs: a track with a round thumb, filled in
// the primary colour while on.
class CommandTabBarSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit CommandTabBarSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
