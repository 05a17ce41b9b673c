#pragma once

#include "app/session.h"
#include "core/file_worker.h"
#include "core/logger.h"
#include "core/notice_queue.h"
#include "state/byte_counters.h"
#include "state/comm_settings_store.h"
#include "state/command_file_store.h"
#include "state/connection_settings_store.h"
#include "state/device_connection.h"
#include "state/program_settings_store.h"
#include "state/response_export.h"
#include "state/response_log.h"
#include "state/run_engine.h"
#include "state/serial_port_list.h"
#include "state/session_recorder.h"
#include "state/session_replay.h"
#include "state/terminal_screen.h"
#include "state/view_settings_store.h"
#include "ui/app_context.h"
#include "ui/focus_anchor.h"
#include "ui/theme_mode.h"

#include <memory>

class Platform;
class SerialPortApi;

namespace detail {
// The holders, declared in dependency order: each may use the ones above it,
// and they are destroyed in reverse. A base of AppRoot so they exist before
// the context that hands them out.
struct AppHolders {
    AppHolders(Platform& platform, std::shared_ptr<SerialPortApi> serialApi);

    Platform& platform_;
    std::shared_ptr<SerialPortApi> serialApi_;
    Logger logger_;
    NoticeQueue noticeQueue_;
    // Goes after every holder that queues on it, writing what they queued.
    FileWorker fileWorker_;
    ThemeModeSetting themeModeSetting_;
    FocusAnchor focusAnchor_;
    ByteCounters byteCounters_;
    CommSettingsStore commSettingsStore_;
    ViewSettingsStore viewSettingsStore_;
    ConnectionSettingsStore connectionSettingsStore_;
    SerialPortList serialPortList_;
    TerminalScreen terminalScreen_;
    ResponseLog responseLog_;
    ResponseExport responseExport_;
    DeviceConnection deviceConnection_;
    RunEngine runEngine_;
    SessionRecorder sessionRecorder_;
    SessionReplay sessionReplay_;
    CommandFileStore commandFileStore_;
    ProgramSettingsStore programSettingsStore_;
    Session session_;
};
} // namespace detail

// The composition root: the one place that creates the program's state
// holders, owns them and connects them, once. Everything below it gets what
// it needs through its constructor; the screens get the AppContext.
class AppRoot : private detail::AppHolders, public AppContext {
public:
    // `serialApi` is the seam to libserialport; null selects the real library.
    explicit AppRoot(Platform& platform, std::shared_ptr<SerialPortApi> serialApi = nullptr);
    ~AppRoot();

    // Starts the start-up restore (window bounds, open command files), then
    // opens `files` (absolute paths) as tabs.
    void start(QStringList files = {}) { session_.start(std::move(files)); }
    Session& session() { return session_; }
    // Runs command files as checks on deviceConnection(); one per link.
    RunEngine& runEngine() { return runEngine_; }
    // The thread every settings, command file and close write goes through.
    FileWorker& fileWorker() { return fileWorker_; }

private:
    void wire();
};
