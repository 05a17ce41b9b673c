#pragma once

#include <QAbstractButton>
#include <QColor>
#include <optional>

// A flat button that shows one Material icon, with a round pressed-state
// ripple of the given radius. The icon follows the theme's on-surface colour
// unless a colour is set.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    IconButton(const QString& iconName, int iconSize, int rippleRadius, QWidget* parent = nullptr);

    QString iconName() const { return m_iconName; }
    void setIconName(const QString& name);
    void setIconColor(std::optional<QColor> color);
    QColor effectiveIconColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_iconName;
    int m_iconSize;
    int m_rippleRadius;
    std::optional<QColor> m_iconColor;
    bool m_hovered = false;
};
