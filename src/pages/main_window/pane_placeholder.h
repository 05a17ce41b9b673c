#pragma once

#include <QWidget>

// Stands where a screen of the main window will go until it is built: a card
// with the screen's name, so the frame around it can be judged.
class PanePlaceholder : public QWidget {
    Q_OBJECT
public:
    PanePlaceholder(const QString& name, QWidget* parent = nullptr);

    QString name() const { return m_name; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
};
