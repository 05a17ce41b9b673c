#pragma once

class QWidget;
class StateRegistry;

// The bodies of the three settings dialogs the icon bar opens. The icon bar
// shows them in its dialog frame and saves the settings when they close.
namespace SettingsDialogs {
QWidget* createConnectionPopup(StateRegistry& registry);
QWidget* createCommPopup(StateRegistry& registry);
QWidget* createViewPopup(StateRegistry& registry);
} // namespace SettingsDialogs
