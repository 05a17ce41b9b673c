#pragma once

#include "core/wait_list.h"
#include "device/comm/comm_error.h"
#include "device/comm/rx_stream.h"
#include "device/link_event.h"
#include "model/comm_settings.h"
#include "model/connection_settings.h"
#include "model/line_ending.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

class ByteCounters;
class Logger;
class NoticeQueue;
class SerialPortApi;
class SerialPortList;
class CommInterface;
class DeviceLink;

enum class DeviceConnectionState {
    connecting = 0,
    connected = 1,
    disconnecting = 2,
    disconnected = 3
};

// Owns the link to the device and its observable status: the connection
// state and the moment of the last connect (`changed`; the byte counters
// notify on their own). Connects, disconnects, reconnects once after a lost
// link, sends commands and reports every failure as a notice. Received data
// (read and cut into lines on the link's I/O thread, taken at most once a
// frame) and sent commands go out as signals; the response log subscribes.
// The link is set up from the communication settings: the receive line
// ending and time-out, and whether the terminal takes what arrives. UI thread only; lives as long
// as the application, so its coroutines may be started without waiting (they catch
// everything themselves).
//
// The operations keep one order whatever overlaps: a connect waits for a
// disconnect under way, a disconnect for a connect under way; commands go
// out one call after the other, in the order of the calls; new settings take
// over only once the link of the old ones is closed. All of this state is
// per connection object; nothing is shared between connections.
class DeviceConnection : public QObject {
    Q_OBJECT
public:
    // Applies `settings`, if any, and `comm`. The connection holds no store:
    // whoever owns the link's stored settings hands changes in through
    // setCommSettings and keeps what `connectionSettingsSaved` asks to store.
    DeviceConnection(std::shared_ptr<SerialPortApi> serialApi, SerialPortList& serialPorts,
                     const std::optional<ConnectionSettings>& settings, const CommSettings& comm,
                     ByteCounters& counters, Logger& logger, NoticeQueue& notices);
    ~DeviceConnection() override;

    DeviceConnectionState connectionState() const { return m_connectionState; }
    const std::optional<QDateTime>& connectedSince() const { return m_connectedSince; }
    qint64 rxCount() const;
    qint64 txCount() const;
    // The settings in force, if any.
    const std::optional<ConnectionSettings>& connectionSettings() const {
        return m_connectionSettings;
    }
    // How the link frames text and handles a failure; a change applies to the
    // open link at once (receiving) and to the next command, failure and connect.
    const CommSettings& commSettings() const { return m_commSettings; }
    void setCommSettings(const CommSettings& comm);
    // The link built from the settings; null means "no device configured".
    CommInterface* commInterface() const { return m_commInterface.get(); }
    // The device of the current or last connection attempt.
    DeviceLink* device() const { return m_device.get(); }

    // Connects; a disconnect under way finishes first.
    QCoro::Task<void> open();
    // Disconnects; a connect under way finishes first. Returns at once when
    // disconnecting or disconnected.
    QCoro::Task<void> close();
    // Sends each text in order, after the commands of earlier calls,
    // connecting first when no link is open (a disconnect under way ends
    // first). Each command completes when the link has taken it; Tx counts
    // the bytes written.
    QCoro::Task<void> sendCommand(QStringList commands);
    // With `saveSettings`, emits connectionSettingsSaved(settings) first (the
    // owner of the stored settings writes them; the write may still be under
    // way when this completes). Then, when they name a link, closes the link of the
    // settings in force (a connect under way finishes first) and applies
    // them: builds the interface, rescanning for serial. A later call
    // supersedes an earlier one still waiting.
    QCoro::Task<void> setConnectionSettings(ConnectionSettings settings, bool saveSettings = true);

    // The operation the current state offers: connect when disconnected,
    // disconnect when connected, none (empty) while connecting or
    // disconnecting. Calling it starts the operation without waiting.
    std::function<void()> getPossibleAction();

    // The tap every link of this connection gives each read to, on its I/O
    // thread (the session recorder). Reads that arrive while a command is
    // being written or the link opens are held back by it until the command
    // or the opening is told (see ReceiveTap::hold).
    void setReceiveTap(std::shared_ptr<ReceiveTap> tap);

    static constexpr const char* bufferFullNotice =
        "Cannot send command - send buffer full, the device is not reading...";

Q_SIGNALS:
    // The connection state or its settings changed.
    void changed();
    // Everything the link delivered since the last time, in arrival order.
    void received(const std::vector<RxPiece>& pieces);
    // A command written to the link (after escape processing, without its
    // line ending) with the transmit line ending it was sent with.
    void commandSent(const QString& text, LineEnding ending);
    // The bytes a command put on the link, exactly as written: its line
    // ending `ending` included unless the write stopped short. `startedUs`
    // is when the write began (microseconds since the epoch). Emitted before
    // commandSent and before the answers held during the write.
    void bytesWritten(const QByteArray& bytes, LineEnding ending, qint64 startedUs);
    // The link opened (connected), closed (disconnected), or failed while
    // open (before it is closed and, with automatic reconnection, opened again).
    void linkOpened();
    // setConnectionSettings was asked to store `settings`.
    void connectionSettingsSaved(const ConnectionSettings& settings);
    void linkClosed();
    void linkLost();

private:
    void onConnectionError(const CommError& error);
    // Hands received data on, or holds it while a command is being written.
    void deliver(std::vector<RxPiece>&& pieces);
    void releaseHeld();
    QCoro::Task<void> onLinkEvent(LinkEvent event);
    void notify() { Q_EMIT changed(); }
    void logError(const QString& message);
    void showError(const QString& text);
    void setState(DeviceConnectionState state);
    // Completes once no connect or disconnect is under way.
    QCoro::Task<void> waitUntilSettled();
    // Builds the interface for `settings` (see setConnectionSettings).
    void applySettings(const ConnectionSettings& settings);
    // Tells the link how to cut what it receives.
    void configureReceiving();
    void holdTap(bool on);

    std::shared_ptr<SerialPortApi> m_serialApi;
    SerialPortList& m_serialPorts;
    CommSettings m_commSettings;
    ByteCounters& m_counters;
    Logger& m_logger;
    NoticeQueue& m_notices;
    DeviceConnectionState m_connectionState = DeviceConnectionState::disconnected;
    std::optional<QDateTime> m_connectedSince;
    std::optional<ConnectionSettings> m_connectionSettings;
    std::shared_ptr<CommInterface> m_commInterface;
    std::shared_ptr<DeviceLink> m_device;
    // The senders' queue: the next ticket to hand out and the one whose turn it is.
    quint64 m_nextSendTicket = 0;
    quint64 m_sendTicketServed = 0;
    // Received while a command is being written: delivered after it is logged.
    bool m_holdReceived = false;
    std::vector<RxPiece> m_held;
    std::shared_ptr<ReceiveTap> m_tap;
    // Told when a sender finished: the next in line may go.
    WaitList m_sendTurnWaiters{this};
    // Told when a connect or disconnect has ended.
    WaitList m_settledWaiters{this};
    // Counts setConnectionSettings calls, so that only the latest applies.
    quint64 m_settingsGeneration = 0;
    // Gone with this object: callbacks of a link that outlives it check it.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

// The operation `state` offers on `connector` (see DeviceConnection::getPossibleAction).
std::function<void()> getPossibleAction(DeviceConnectionState state, DeviceConnection& connector);
