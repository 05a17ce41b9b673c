#pragma once

#include <memory>

class Platform;
class SerialPortApi;
class ProgramSettingsStore;
class CommandFileStore;
class DeviceConnection;
class CommSettingsStore;
class ViewSettingsStore;
class ResponseLog;
class SerialPortList;
class TerminalScreen;
class FocusAnchor;
class Logger;
class NoticeQueue;
class ThemeModeSetting;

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

    ProgramSettingsStore& programSettingsStore();
    CommandFileStore& commandFileStore();
    DeviceConnection& deviceConnection();
    CommSettingsStore& commSettingsStore();
    ViewSettingsStore& viewSettingsStore();
    ResponseLog& responseLog();
    SerialPortList& serialPortList();
    TerminalScreen& terminalScreen();
    FocusAnchor& focusAnchor();
    Logger& logger();
    NoticeQueue& noticeQueue();
    ThemeModeSetting& themeModeSetting();

private:
    Platform& m_platform;
    std::shared_ptr<SerialPortApi> m_serialApi;
    // Declared in dependency order: later entries may use earlier ones while
    // they are destroyed.
    std::unique_ptr<Logger> m_logging;
    std::unique_ptr<NoticeQueue> m_snackBar;
    std::unique_ptr<ThemeModeSetting> m_theme;
    std::unique_ptr<FocusAnchor> m_focus;
    std::unique_ptr<CommSettingsStore> m_commSettings;
    std::unique_ptr<ViewSettingsStore> m_viewSettings;
    std::unique_ptr<SerialPortList> m_serialPorts;
    std::unique_ptr<TerminalScreen> m_terminal;
    std::unique_ptr<ResponseLog> m_responseData;
    std::unique_ptr<DeviceConnection> m_connection;
    std::unique_ptr<CommandFileStore> m_commands;
    std::unique_ptr<ProgramSettingsStore> m_programSettings;
};
