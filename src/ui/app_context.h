/*
 * Bundles references to the running program's state holders, plus a shared pointer to the serial
 * port API, into one object that screens take by reference. The constructor moves a filled Holders
 * aggregate in, and each accessor hands back one member unchanged. Copying is disabled and the
 * destructor is protected, so the context is only made and destroyed as part of a derived class.
 * The referenced holders are not owned here and must outlive the context.
 */
#pragma once

#include <memory>

class ByteCounters;
class CommSettingsStore;
class CommandFileStore;
class DeviceConnection;
class FocusAnchor;
class Logger;
class NoticeQueue;
class Platform;
class ProgramSettingsStore;
class ResponseExport;
class ResponseLog;
class SerialPortApi;
class SerialPortList;
class SessionRecorder;
class SessionReplay;
class TerminalScreen;
class ThemeModeSetting;
class ViewSettingsStore;

// What the screens reach: the state holders of the running program. The
// application's composition root creates, owns and connects them; screens
// only read them, call them and listen to their signals. UI thread only.
class AppContext {
public:
    // An aggregate of references, so every member must be given when it is built; only serialApi
    // carries ownership, shared with whoever copies it.
    struct Holders {
        Platform& platform;
        std::shared_ptr<SerialPortApi> serialApi;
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
    };

    // Moving keeps the references as they are and moves the shared pointer without touching its
    // count.
    explicit AppContext(Holders holders) : m_h(std::move(holders)) {}
    // Without copies there is only one context per derived object, so screens hold it by
    // reference.
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    Platform& platform() const { return m_h.platform; }
    // Dereferences the shared pointer with no check, so serialApi must not be null.
    SerialPortApi& serialPortApi() const { return *m_h.serialApi; }
    // For callers that need to share ownership of the API rather than borrow it.
    const std::shared_ptr<SerialPortApi>& serialPortApiShared() const { return m_h.serialApi; }
    Logger& logger() const { return m_h.logger; }
    NoticeQueue& noticeQueue() const { return m_h.noticeQueue; }
    ThemeModeSetting& themeModeSetting() const { return m_h.themeModeSetting; }
    FocusAnchor& focusAnchor() const { return m_h.focusAnchor; }
    ByteCounters& byteCounters() const { return m_h.byteCounters; }
    CommSettingsStore& commSettingsStore() const { return m_h.commSettingsStore; }
    ViewSettingsStore& viewSettingsStore() const { return m_h.viewSettingsStore; }
    SerialPortList& serialPortList() const { return m_h.serialPortList; }
    TerminalScreen& terminalScreen() const { return m_h.terminalScreen; }
    ResponseLog& responseLog() const { return m_h.responseLog; }
    ResponseExport& responseExport() const { return m_h.responseExport; }
    DeviceConnection& deviceConnection() const { return m_h.deviceConnection; }
    CommandFileStore& commandFileStore() const { return m_h.commandFileStore; }
    ProgramSettingsStore& programSettingsStore() const { return m_h.programSettingsStore; }
    // Records the link's bytes to a file / plays a recording into the log.
    SessionRecorder& sessionRecorder() const { return m_h.sessionRecorder; }
    SessionReplay& sessionReplay() const { return m_h.sessionReplay; }

protected:
    // Protected and not virtual: an AppContext cannot be deleted through a base pointer nor made
    // on its own.
    ~AppContext() = default;

private:
    Holders m_h;
};
