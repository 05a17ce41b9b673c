#pragma once

#include "app/session.h"
#include "state/command_file_store.h"
#include "state/current_link.h"
#include "state/program_settings_store.h"
#include "state/response_export.h"
#include "state/session_recorder.h"
#include "state/session_replay.h"
#include "state/state_root.h"
#include "ui/focus_anchor.h"
#include "ui/theme_mode.h"

#include <memory>

class Platform;
class SerialPortApi;

// The window's composition root: the state root (the link, its settings, the
// log and their wiring) and the holders only the window has, created, owned
// and connected once, declared in dependency order (each may use the ones
// above it; destroyed in reverse, before the state root's). Everything gets
// what it needs through its constructor: each screen a struct of the holders
// it uses (`Screen::Holders`), picked from holders().
class AppRoot : public StateRoot {
public:
    // Every holder by name, for picking a screen's.
    struct Holders {
        Platform& platform;
        Logger& logger;
        NoticeQueue& noticeQueue;
        ThemeModeSetting& themeModeSetting;
        FocusAnchor& focusAnchor;
        ByteCounters& byteCounters;
        CommSettingsStore& commSettingsStore;
        ViewSettingsStore& viewSettingsStore;
        SerialPortList& serialPortList;
        TerminalScreen& terminalScreen;
        ResponseLog& responseLog;
        ResponseExport& responseExport;
        DeviceConnection& deviceConnection;
        CommandFileStore& commandFileStore;
        ProgramSettingsStore& programSettingsStore;
        SessionRecorder& sessionRecorder;
        SessionReplay& sessionReplay;
        FileWorker& fileWorker;
        // The link of the file in front, every link, and the stored links.
        CurrentLink& currentLink;
        StateRoot& stateRoot;
        LinkStore& linkStore;
        const std::vector<std::unique_ptr<LiveLink>>& links;
    };

    // `serialApi` is the seam to libserialport; null selects the real library.
    explicit AppRoot(Platform& platform, std::shared_ptr<SerialPortApi> serialApi = nullptr);
    ~AppRoot();

    // Starts the start-up restore (window bounds, open command files), then
    // opens `files` (absolute paths) as tabs.
    void start(QStringList files = {}) { m_session.start(std::move(files)); }
    Session& session() { return m_session; }
    ThemeModeSetting& themeModeSetting() { return m_themeMode; }
    FocusAnchor& focusAnchor() { return m_focusAnchor; }
    ResponseExport& responseExport() { return m_export; }
    // Records the link's bytes to a file / plays a recording into the log.
    SessionRecorder& sessionRecorder() { return m_recorder; }
    SessionReplay& sessionReplay() { return m_replay; }
    CommandFileStore& commandFileStore() { return m_commandFiles; }
    ProgramSettingsStore& programSettingsStore() { return m_programSettings; }
    CurrentLink& currentLink() { return m_currentLink; }

    const Holders& holders() const { return m_holders; }
    // What `Screen` takes, for building one on its own (tests, benchmarks).
    template <typename Screen> typename Screen::Holders holdersFor() const {
        return Screen::Holders::from(m_holders);
    }

private:
    void wire();
    // The recorder records every link of the session, under its name.
    void recordLinks();

    ThemeModeSetting m_themeMode;
    FocusAnchor m_focusAnchor;
    ResponseExport m_export;
    SessionRecorder m_recorder;
    SessionReplay m_replay;
    CommandFileStore m_commandFiles;
    ProgramSettingsStore m_programSettings;
    CurrentLink m_currentLink;
    Session m_session;
    Holders m_holders;
};
