/*
 * Watches every key press in the application and turns an unmodified Return or Enter on a focused,
 * enabled button in the shell's window into an animated click, consuming the key; check boxes,
 * radio buttons and auto-default push buttons in dialogs are left alone. Every other event passes
 * on unchanged.
 */
#include "ui/button_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>

ButtonKeys::ButtonKeys(QWidget* shell) : QObject(shell), m_shell(shell) {
    // Installed on the application object, so it sees events for every object; the destructor
    // removes it.
    qApp->installEventFilter(this);
}

ButtonKeys::~ButtonKeys() {
    qApp->removeEventFilter(this);
}

bool ButtonKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    // The keypad flag is masked out so the keypad's Enter counts; auto-repeat is ignored so a held
    // key clicks only once.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat())
        return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    // Buttons in other top-level windows, such as dialogs, are not handled.
    if (!button || !button->hasFocus() || !button->isEnabled() || button->window() != m_shell)
        return false;
    if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
        return false;
    // A toolkit dialog's default button handles Enter itself.
    if (auto* push = qobject_cast<QPushButton*>(button);
        push && push->autoDefault() && qobject_cast<QDialog*>(push->window()))
        return false;
    // Returning true consumes the key, so the button does not also receive it.
    button->animateClick();
    return true;
}
