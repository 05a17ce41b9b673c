/*
 * Hands out state holders that are built on first use, most of them given the registry itself so
 * they can reach one another through it. The destructor resets them explicitly, in the reverse of
 * their declaration order.
 */
#include "app/state_registry.h"

#include "core/logger.h"
#include "core/notice_queue.h"
#include "device/comm/serial_port_api.h"
#include "state/comm_settings_store.h"
#include "state/command_file_store.h"
#include "state/device_connection.h"
#include "state/program_settings_store.h"
#include "state/response_log.h"
#include "state/serial_port_list.h"
#include "state/terminal_screen.h"
#include "state/view_settings_store.h"
#include "ui/focus_anchor.h"
#include "ui/theme_mode.h"

StateRegistry::StateRegistry(Platform& platform, std::shared_ptr<SerialPortApi> serialApi)
    : m_platform(platform), m_serialApi(serialApi ? std::move(serialApi) : makeLibSerialPortApi()) {
}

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
// Builds the object from the arguments on the first call only; later calls ignore the arguments
// and return the same instance. There is no locking, so every caller must stay on one thread.
template <typename T, typename... Args> T& lazy(std::unique_ptr<T>& slot, Args&&... args) {
    if (!slot)
        slot = std::make_unique<T>(std::forward<Args>(args)...);
    return *slot;
}
} // namespace

ProgramSettingsStore& StateRegistry::programSettingsStore() {
    return lazy(m_programSettings, *this);
}
CommandFileStore& StateRegistry::commandFileStore() {
    return lazy(m_commands, *this);
}
DeviceConnection& StateRegistry::deviceConnection() {
    return lazy(m_connection, *this);
}
CommSettingsStore& StateRegistry::commSettingsStore() {
    return lazy(m_commSettings, *this);
}
ViewSettingsStore& StateRegistry::viewSettingsStore() {
    return lazy(m_viewSettings, *this);
}
ResponseLog& StateRegistry::responseLog() {
    return lazy(m_responseData, *this);
}
SerialPortList& StateRegistry::serialPortList() {
    return lazy(m_serialPorts, *this);
}
TerminalScreen& StateRegistry::terminalScreen() {
    return lazy(m_terminal, *this);
}
FocusAnchor& StateRegistry::focusAnchor() {
    return lazy(m_focus, *this);
}
Logger& StateRegistry::logger() {
    // These three holders are built without the registry, so their constructors cannot reach other
    // holders through it.
    return lazy(m_logging);
}
NoticeQueue& StateRegistry::noticeQueue() {
    return lazy(m_snackBar);
}
ThemeModeSetting& StateRegistry::themeModeSetting() {
    return lazy(m_theme);
}
