#pragma once

#include <QString>
#include <functional>

// One dialog button: what it does (it also closes the dialog), its tooltip
// and its icon (a Material Icons ligature name such as "save" or "clear").
struct PressAction {
    std::function<void()> onPressed;
    QString label;
    QString icon;
};
