#pragma once

#include <QKeyCombination>
#include <optional>
#include <variant>

// The page-wide shortcut intents: plain markers without fields.
struct ToggleOrientationIntent {
    bool operator==(const ToggleOrientationIntent&) const = default;
};
struct EnterIntent {
    bool operator==(const EnterIntent&) const = default;
};
struct SaveIntent {
    bool operator==(const SaveIntent&) const = default;
};
using ShortcutIntent = std::variant<ToggleOrientationIntent, EnterIntent, SaveIntent>;

// The intent a key press maps to on the main page: Ctrl+1, Enter (also on the
// keypad) and Ctrl+S, each without Shift, Alt or Meta. Other keys map to none
// and keep their ordinary meaning (Ctrl+A stays the text fields' select-all).
std::optional<ShortcutIntent> shortcutIntentFor(QKeyCombination key);

// An element that offers actions for intents. The main page looks the action
// up from the focused element outwards; an element that returns false (or
// none at all) leaves the key to its ordinary handling.
class IntentActions {
public:
    virtual ~IntentActions() = default;
    virtual bool invokeIntent(const ShortcutIntent& intent) = 0;
};
