#pragma once

#include <QAbstractButton>

// The round "Jump to newest" button with a downward arrow.
class ResponseWindowJumpButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ResponseWindowJumpButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {diameter, diameter}; }

    static constexpr int diameter = 40;
    static constexpr int cornerDistance = 20;

protected:
    void paintEvent(QPaintEvent* event) override;
};
