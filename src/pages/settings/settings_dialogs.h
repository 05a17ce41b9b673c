#pragma once

class QWidget;
class AppContext;

// The bodies of the three settings dialogs the icon bar opens. The icon bar
// shows them in its dialog frame and saves the settings when they close.
namespace SettingsDialogs {
QWidget* createConnectionPopup(AppContext& registry);
QWidget* createCommPopup(AppContext& registry);
QWidget* createViewPopup(AppContext& registry);
} // namespace SettingsDialogs
