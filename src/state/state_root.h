#pragma once

#include "core/file_worker.h"
#include "core/logger.h"
#include "core/notice_queue.h"
#include "state/byte_counters.h"
#include "state/comm_settings_store.h"
#include "state/connection_settings_store.h"
#include "state/device_connection.h"
#include "state/link_store.h"
#include "state/live_link.h"
#include "state/response_log.h"
#include "state/run_engine.h"
#include "state/serial_port_list.h"
#include "state/terminal_screen.h"
#include "state/view_settings_store.h"

#include <memory>
#include <vector>

class Platform;
class SerialPortApi;

// The holders every way of running the program needs - the links, the
// first link's stored settings, the log and the terminals they feed, the run
// engine - created, owned and connected once: each link's received pieces
// reach its terminal or the one log, its sent commands the log, the view
// settings' memory budget the log. The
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
    // The links of the session, in order. The first is the link of the two
    // stored settings files and is always there.
    const std::vector<std::unique_ptr<LiveLink>>& links() const { return m_links; }
    LiveLink& firstLink() { return *m_links.front(); }
    // The link of that name (case-insensitive), or null.
    LiveLink* linkNamed(const QString& name) const;
    // The live link of the store's link `id`, or null.
    LiveLink* linkOf(quint32 storeId) const;
    // Adds a link for this session only, wired like the others; null past
    // maxLinks. Its settings are not stored.
    LiveLink* addLink(const QString& name, const std::optional<ConnectionSettings>& settings,
                      const CommSettings& comm);
    static constexpr int maxLinks = 255;
    // The first link's counters, connection and terminal.
    ByteCounters& byteCounters() { return firstLink().counters(); }
    CommSettingsStore& commSettingsStore() { return m_commSettings; }
    ViewSettingsStore& viewSettingsStore() { return m_viewSettings; }
    ConnectionSettingsStore& connectionSettingsStore() { return m_connectionSettings; }
    // The named links; the first one's settings are the two stores' above.
    LinkStore& linkStore() { return m_linkStore; }
    SerialPortList& serialPortList() { return m_serialPorts; }
    TerminalScreen& terminalScreen() { return firstLink().terminal(); }
    ResponseLog& responseLog() { return m_log; }
    DeviceConnection& deviceConnection() { return firstLink().connection(); }
    // Runs command files as checks on the links (the first by default).
    RunEngine& runEngine() { return m_runEngine; }

private:
    // A live link for each stored link that has none yet.
    void followStore();
    // A stored link's name and settings changed.
    void storedLinkChanged(quint32 id);
    LiveLink* makeLink(quint32 storeId, const QString& name,
                       const std::optional<ConnectionSettings>& settings, const CommSettings& comm);
    void wire();
    // Routes what `link` receives and sends to its terminal and the log.
    void wireLink(LiveLink& link);
    // A link opened: once a second one has, entries show their link.
    void noteOpened(quint8 number);
    // The links as the run engine sees them.
    std::vector<RunLink> runLinks() const;

    Platform& m_platform;
    std::shared_ptr<SerialPortApi> m_serialApi;
    Logger m_logger;
    NoticeQueue m_notices;
    // Goes after every holder that queues on it, writing what they queued.
    FileWorker m_fileWorker;
    CommSettingsStore m_commSettings;
    ViewSettingsStore m_viewSettings;
    ConnectionSettingsStore m_connectionSettings;
    LinkStore m_linkStore;
    SerialPortList m_serialPorts;
    std::vector<std::unique_ptr<LiveLink>> m_links;
    // The links that have been open in this session.
    ResponseEntries::Links m_everOpen;
    ResponseLog m_log;
    RunEngine m_runEngine;
};
