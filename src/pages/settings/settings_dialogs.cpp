/*
 * Creates the three settings dialog bodies from the context, each without a parent, so the caller
 * must parent or delete the returned widget.
 */
#include "pages/settings/settings_dialogs.h"

#include "pages/settings/comm_settings_dialog.h"
#include "pages/settings/connection_dialog.h"
#include "pages/settings/view_settings_dialog.h"

namespace SettingsDialogs {

QWidget* createConnectionPopup(AppContext& registry) {
    return new ConnectionDialog(registry);
}

QWidget* createCommPopup(AppContext& registry) {
    return new CommSettingsDialog(registry);
}

QWidget* createViewPopup(AppContext& registry) {
    return new ViewSettingsDialog(registry);
}

} // namespace SettingsDialogs
