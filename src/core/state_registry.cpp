/*
 * Owns the app's long-lived state holders. Each holder is built on its first request and torn down
 * in a fixed order. The serial API is either injected or falls back to the real library. Most
 * holders receive the registry by reference, so they can reach the platform, the serial API and
 * the other providers through it.
 */
#include "core/state_registry.h"

#include "core/logging_notifier.h"
#include "core/snack_bar_state_notifier.h"
#include "core/theme_notifier.h"
#include "device/comm/serial_port_api.h"
#include "provider/comm_settings_notifier.h"
#include "provider/command_file_notifier.h"
#include "provider/device_connector.h"
#include "provider/focus_notifier.h"
#include "provider/program_settings_notifier.h"
#include "provider/response_data_notifier.h"
#include "provider/serial_port_list_notifier.h"
#include "provider/terminal_notifier.h"
#include "provider/view_settings_notifier.h"

// A null `serialApi` is replaced by makeLibSerialPortApi(), so serialPortApi() can dereference
// m_serialApi without a check.
StateRegistry::StateRegistry(Platform& platform, std::shared_ptr<SerialPortApi> serialApi)
    : m_platform(platform), m_serialApi(serialApi ? std::move(serialApi) : makeLibSerialPortApi()) {
}

// The resets run in reverse declaration order, program settings first and logging last. Each
// holder therefore goes while every holder declared before it still exists; the order is spelled
// out rather than left to implicit member destruction.
StateRegistry::~StateRegistry() {
    // Holders that talk to others go first.
    m_programSettings.reset();
    m_commands.reset();
    m_connection.reset();
    m_responseData.reset();
    m_terminal.reset();
    m_serialPorts.reset();
    m_viewSettings.reset();
    m_commSettings.reset();
    m_focus.reset();
    m_theme.reset();
    m_snackBar.reset();
    m_logging.reset();
}

namespace {
// Builds the holder only while the slot is empty and otherwise returns the existing one. The
// arguments are used only on that first call, and later calls' arguments are ignored.
template <typename T, typename... Args> T& lazy(std::unique_ptr<T>& slot, Args&&... args) {
    if (!slot)
        slot = std::make_unique<T>(std::forward<Args>(args)...);
    return *slot;
}
} // namespace

ProgramSettingsNotifier& StateRegistry::programSettingsProvider() {
    return lazy(m_programSettings, *this);
}
CommandFileNotifier& StateRegistry::commandProvider() {
    return lazy(m_commands, *this);
}
DeviceConnector& StateRegistry::connectionProvider() {
    return lazy(m_connection, *this);
}
CommSettingsNotifier& StateRegistry::commSettingProvider() {
    return lazy(m_commSettings, *this);
}
ViewSettingsNotifier& StateRegistry::viewSettingProvider() {
    return lazy(m_viewSettings, *this);
}
ResponseDataNotifier& StateRegistry::responseDataProvider() {
    return lazy(m_responseData, *this);
}
SerialPortListNotifier& StateRegistry::serialPortListProvider() {
    return lazy(m_serialPorts, *this);
}
TerminalNotifier& StateRegistry::terminalProvider() {
    return lazy(m_terminal, *this);
}
FocusNotifier& StateRegistry::focusNodeProvider() {
    return lazy(m_focus, *this);
}
LoggingNotifier& StateRegistry::loggingProvider() {
    // Logging, snack bar and theme are built with no arguments, so they get no registry to reach
    // other holders through.
    return lazy(m_logging);
}
SnackBarStateNotifier& StateRegistry::snackBarProvider() {
    return lazy(m_snackBar);
}
ThemeNotifier& StateRegistry::themeProvider() {
    return lazy(m_theme);
}
