#pragma once

#include <memory>

class Platform;
class SerialPortApi;
class ProgramSettingsNotifier;
class CommandFileNotifier;
class DeviceConnector;
class CommSettingsNotifier;
class ViewSettingsNotifier;
class ResponseDataNotifier;
class SerialPortListNotifier;
class TerminalNotifier;
class FocusNotifier;
class LoggingNotifier;
class SnackBarStateNotifier;
class ThemeNotifier;

// Owns every long-lived state holder. Each entry is created on first access,
// exactly once, and lives as long as the registry. UI thread only.
class StateRegistry {
public:
    // `serialApi` is the seam to libserialport; null selects the real library.
    explicit StateRegistry(Platform& platform, std::shared_ptr<SerialPortApi> serialApi = nullptr);
    ~StateRegistry();
    StateRegistry(const StateRegistry&) = delete;
    StateRegistry& operator=(const StateRegistry&) = delete;

    Platform& platform() const { return m_platform; }
    SerialPortApi& serialPortApi() const { return *m_serialApi; }
    const std::shared_ptr<SerialPortApi>& serialPortApiShared() const { return m_serialApi; }

    ProgramSettingsNotifier& programSettingsProvider();
    CommandFileNotifier& commandProvider();
    DeviceConnector& connectionProvider();
    CommSettingsNotifier& commSettingProvider();
    ViewSettingsNotifier& viewSettingProvider();
    ResponseDataNotifier& responseDataProvider();
    SerialPortListNotifier& serialPortListProvider();
    TerminalNotifier& terminalProvider();
    FocusNotifier& focusNodeProvider();
    LoggingNotifier& loggingProvider();
    SnackBarStateNotifier& snackBarProvider();
    ThemeNotifier& themeProvider();

private:
    Platform& m_platform;
    std::shared_ptr<SerialPortApi> m_serialApi;
    // Declared in dependency order: later entries may use earlier ones while
    // they are destroyed.
    std::unique_ptr<LoggingNotifier> m_logging;
    std::unique_ptr<SnackBarStateNotifier> m_snackBar;
    std::unique_ptr<ThemeNotifier> m_theme;
    std::unique_ptr<FocusNotifier> m_focus;
    std::unique_ptr<CommSettingsNotifier> m_commSettings;
    std::unique_ptr<ViewSettingsNotifier> m_viewSettings;
    std::unique_ptr<SerialPortListNotifier> m_serialPorts;
    std::unique_ptr<TerminalNotifier> m_terminal;
    std::unique_ptr<ResponseDataNotifier> m_responseData;
    std::unique_ptr<DeviceConnector> m_connection;
    std::unique_ptr<CommandFileNotifier> m_commands;
    std::unique_ptr<ProgramSettingsNotifier> m_programSettings;
};
