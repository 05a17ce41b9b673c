#pragma once

#include "app/session.h"
#include "state/command_file_store.h"
#include "state/program_settings_store.h"
#include "state/response_export.h"
#include "state/session_recorder.h"
#include "state/session_replay.h"
#include "state/state_root.h"
#include "ui/app_context.h"
#include "ui/focus_anchor.h"
#include "ui/theme_mode.h"

#include <memory>

class Platform;
class SerialPortApi;

namespace detail {
// The window's own holders, on top of the state root's, declared in
// dependency order: each may use the ones above it, and they are destroyed
// in reverse (before the state root's). A base of AppRoot so they exist
// before the context that hands them out.
struct AppHolders {
    explicit AppHolders(StateRoot& state);

    ThemeModeSetting themeModeSetting_;
    FocusAnchor focusAnchor_;
    ResponseExport responseExport_;
    SessionRecorder sessionRecorder_;
    SessionReplay sessionReplay_;
    CommandFileStore commandFileStore_;
    ProgramSettingsStore programSettingsStore_;
    Session session_;
};
} // namespace detail

// The window's composition root: the state root (the link, its settings, the
// log and their wiring) and the holders only the window has, created, owned
// and connected once. Everything below it gets what it needs through its
// constructor; the screens get the AppContext.
class AppRoot : private StateRoot, private detail::AppHolders, public AppContext {
public:
    // `serialApi` is the seam to libserialport; null selects the real library.
    explicit AppRoot(Platform& platform, std::shared_ptr<SerialPortApi> serialApi = nullptr);
    ~AppRoot();

    // Starts the start-up restore (window bounds, open command files), then
    // opens `files` (absolute paths) as tabs.
    void start(QStringList files = {}) { session_.start(std::move(files)); }
    Session& session() { return session_; }
    using StateRoot::connectionSettingsStore;
    using StateRoot::fileWorker;
    using StateRoot::runEngine;
    // Both bases name these; the context's are the ones the screens know.
    using AppContext::byteCounters;
    using AppContext::commSettingsStore;
    using AppContext::deviceConnection;
    using AppContext::logger;
    using AppContext::noticeQueue;
    using AppContext::platform;
    using AppContext::responseLog;
    using AppContext::serialPortApi;
    using AppContext::serialPortList;
    using AppContext::terminalScreen;
    using AppContext::viewSettingsStore;

private:
    void wire();
};
