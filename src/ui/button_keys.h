#pragma once

#include <QObject>

// Enter and Return press the focused push or icon button, as Space does, in
// the window `shell` (dialogs of the toolkit already do this for their own
// buttons). Check boxes and radio buttons keep Enter for the dialog.
class ButtonKeys : public QObject {
    Q_OBJECT
public:
    explicit ButtonKeys(QWidget* shell);
    ~ButtonKeys() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_shell;
};
