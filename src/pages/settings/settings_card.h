#pragma once

#include <QFrame>

class QLabel;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;

// The body shared by the settings dialogs: a card in the surface colour with
// rounded corners, a title row (with room for a widget at its right end), the
// content, and one action button at the bottom right. `closeRequested` closes
// the dialog frame the card is shown in (if any).
class SettingsCard : public QFrame {
    Q_OBJECT
public:
    SettingsCard(const QString& title, const QString& actionLabel, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QPushButton* actionButton() const { return m_action; }
    // Layout of the content between the title and the action button.
    QVBoxLayout* content() const { return m_content; }
    // Puts `widget` at the right end of the title row.
    void setTitleTrailing(QWidget* widget);

    // A row widget with `label` at the left and `control` at the right; the
    // whole row can then carry a tooltip.
    static QWidget* makeRow(const QString& label, QWidget* control, QWidget* parent);

Q_SIGNALS:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    bool m_dark = false;
    QLabel* m_title;
    QHBoxLayout* m_titleRow;
    QVBoxLayout* m_content;
    QPushButton* m_action;
};
