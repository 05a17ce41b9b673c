/*
 * Maps a key combination to a page-wide intent, treating the keypad flag as where the key is, not
 * as a modifier.
 */
#include "shared/shortcut_intents.h"

std::optional<ShortcutIntent> shortcutIntentFor(QKeyCombination key) {
    const Qt::KeyboardModifiers mods = key.keyboardModifiers();
    // The keypad flag only tells where the key is; it is no modifier here.
    const Qt::KeyboardModifiers pressed = mods & ~Qt::KeypadModifier;
    switch (key.key()) {
    case Qt::Key_1:
        // Only Ctrl+1 on the main row counts; Ctrl with the keypad 1 maps to nothing.
        if (pressed == Qt::ControlModifier && !(mods & Qt::KeypadModifier))
            return ToggleOrientationIntent{};
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (pressed == Qt::NoModifier)
            return EnterIntent{};
        break;
    case Qt::Key_S:
        if (pressed == Qt::ControlModifier)
            return SaveIntent{};
        break;
    default:
        break;
    }
    return std::nullopt;
}
