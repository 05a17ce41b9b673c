#pragma once

#include "core/file_worker.h"
#include "core/logger.h"
#include "core/notice_queue.h"
#include "state/byte_counters.h"
#include "state/comm_settings_store.h"
#include "state/connection_settings_store.h"
#include "state/device_connection.h"
#include "state/response_log.h"
#include "state/run_engine.h"
#include "state/serial_port_list.h"
#include "state/terminal_screen.h"
#include "state/view_settings_store.h"

#include <memory>

class Platform;
class SerialPortApi;

// The holders every way of running the program needs - the link, its
// settings, the log and the terminal it feeds, the run engine - created,
// owned and connected once: received pieces reach the terminal or the log,
// sent commands the log, the view settings' memory budget the log. The
// window's root and the command line's run build on it. No widgets. Members
// are declared in dependency order: each may use the ones above it, and they
// are destroyed in reverse.
class StateRoot {
public:
    // `serialApi` is the seam to libserialport; null selects the real library.
    StateRoot(Platform& platform, std::shared_ptr<SerialPortApi> serialApi);
    ~StateRoot();
    StateRoot(const StateRoot&) = delete;
    StateRoot& operator=(const StateRoot&) = delete;

    Platform& platform() const { return m_platform; }
    const std::shared_ptr<SerialPortApi>& serialPortApi() const { return m_serialApi; }
    Logger& logger() { return m_logger; }
    NoticeQueue& noticeQueue() { return m_notices; }
    // The thread every settings, command file and close write goes through.
    FileWorker& fileWorker() { return m_fileWorker; }
    ByteCounters& byteCounters() { return m_byteCounters; }
    CommSettingsStore& commSettingsStore() { return m_commSettings; }
    ViewSettingsStore& viewSettingsStore() { return m_viewSettings; }
    ConnectionSettingsStore& connectionSettingsStore() { return m_connectionSettings; }
    SerialPortList& serialPortList() { return m_serialPorts; }
    TerminalScreen& terminalScreen() { return m_terminal; }
    ResponseLog& responseLog() { return m_log; }
    DeviceConnection& deviceConnection() { return m_connection; }
    // Runs command files as checks on deviceConnection(); one per link.
    RunEngine& runEngine() { return m_runEngine; }

private:
    void wire();

    Platform& m_platform;
    std::shared_ptr<SerialPortApi> m_serialApi;
    Logger m_logger;
    NoticeQueue m_notices;
    // Goes after every holder that queues on it, writing what they queued.
    FileWorker m_fileWorker;
    ByteCounters m_byteCounters;
    CommSettingsStore m_commSettings;
    ViewSettingsStore m_viewSettings;
    ConnectionSettingsStore m_connectionSettings;
    SerialPortList m_serialPorts;
    TerminalScreen m_terminal;
    ResponseLog m_log;
    DeviceConnection m_connection;
    RunEngine m_runEngine;
};
