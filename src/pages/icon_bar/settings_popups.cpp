/*
 * Three factory functions, each building one settings popup on the given registry and returning it
 * as a plain QWidget with no parent set.
 */
#include "pages/icon_bar/settings_popups.h"

#include "pages/icon_bar/comm_popup.h"
#include "pages/icon_bar/connection_popup.h"
#include "pages/icon_bar/view_popup.h"

namespace SettingsPopups {

QWidget* createConnectionPopup(StateRegistry& registry) {
    return new ConnectionPopup(registry);
}

QWidget* createCommPopup(StateRegistry& registry) {
    return new CommPopup(registry);
}

QWidget* createViewPopup(StateRegistry& registry) {
    return new ViewPopup(registry);
}

} // namespace SettingsPopups
