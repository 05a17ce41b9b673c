#pragma once

#include <QWidget>
#include <functional>

class IconButton;

// A circular icon button: a 40 × 40 circle with a 1-pixel border in the
// theme's shadow colour around an icon of size 20. Without an action it is
// disabled; the tooltip is its only text.
class OutlinedIconButton : public QWidget {
    Q_OBJECT
public:
    OutlinedIconButton(const QString& icon, std::function<void()> onPressed, const QString& tooltip,
                       QWidget* parent = nullptr);

    IconButton* button() const { return m_button; }
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IconButton* m_button;
};
