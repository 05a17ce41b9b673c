#include "state/device_connection.h"

#include "core/logger.h"
#include "core/notice_queue.h"
#include "device/comm/serial_interface.h"
#include "device/comm/tcp_interface.h"
#include "device/device_link.h"
#include "model/response_entries.h"
#include "shared/byte_text.h"
#include "shared/comment_syntax.h"

#include "state/byte_counters.h"
#include "state/serial_port_list.h"

#include <cerrno>
#include <chrono>
#include <iterator>
#include <qcoro/qcorotimer.h>
#include <utility>

namespace {
// Links and devices may be released from inside their own signal handlers;
// deleteLater keeps that safe.
void deleteLaterDeleter(QObject* object) {
    object->deleteLater();
}

// What a link connects to, as the user entered it.
QString linkTarget(const CommInterface* link) {
    if (const auto* tcp = dynamic_cast<const TcpInterface*>(link))
        return QStringLiteral("%1:%2").arg(tcp->settings().ipAddr).arg(tcp->settings().ipPort);
    if (const auto* serial = dynamic_cast<const SerialInterface*>(link))
        return serial->settings().portName;
    return {};
}

// The notice of a failed connect: "Could not connect...", then why and to
// what: "Could not connect... Connection refused (192.168.1.20:4001)".
QString couldNotConnectText(const std::optional<CommError>& error, const QString& target) {
    QString text = QStringLiteral("Could not connect...");
    if (!error)
        return text;
    text += QLatin1Char(' ') + error->reason();
    if (!target.isEmpty())
        text += QStringLiteral(" (%1)").arg(target);
    return text;
}
} // namespace

DeviceConnection::DeviceConnection(std::shared_ptr<SerialPortApi> serialApi,
                                   SerialPortList& serialPorts,
                                   const std::optional<ConnectionSettings>& settings,
                                   const CommSettings& comm, ByteCounters& counters, Logger& logger,
                                   NoticeQueue& notices)
    : m_serialApi(std::move(serialApi)), m_serialPorts(serialPorts), m_commSettings(comm),
      m_counters(counters), m_logger(logger), m_notices(notices) {
    // Nothing is open yet: this applies them before it returns.
    if (settings) [[maybe_unused]]
        auto started = setConnectionSettings(*settings, false);
}

void DeviceConnection::setCommSettings(const CommSettings& comm) {
    m_commSettings = comm;
    configureReceiving();
}

DeviceConnection::~DeviceConnection() = default;

void DeviceConnection::setReceiveTap(std::shared_ptr<ReceiveTap> tap) {
    m_tap = std::move(tap);
    if (m_device && m_device->commInterface())
        m_device->commInterface()->setReceiveTap(m_tap);
}

void DeviceConnection::configureReceiving() {
    const CommSettings& settings = m_commSettings;
    const RxStream::Config config{settings.rxLineEnding, settings.rxTimeout,
                                  settings.terminalEmulation};
    if (m_device && m_device->commInterface())
        m_device->commInterface()->setRxConfig(config);
    if (m_commInterface && (!m_device || m_device->commInterface() != m_commInterface))
        m_commInterface->setRxConfig(config);
}

void DeviceConnection::holdTap(bool on) {
    if (m_tap)
        m_tap->hold(on);
}

void DeviceConnection::logError(const QString& message) {
    m_logger.error(message);
}

void DeviceConnection::showError(const QString& text) {
    m_notices.showError(text);
}

qint64 DeviceConnection::rxCount() const {
    return m_counters.rx();
}

qint64 DeviceConnection::txCount() const {
    return m_counters.tx();
}

std::function<void()> getPossibleAction(DeviceConnectionState state, DeviceConnection& connector) {
    switch (state) {
    case DeviceConnectionState::connected:
        return [&connector] {
            [[maybe_unused]] auto task = connector.close();
        };
    case DeviceConnectionState::disconnected:
        return [&connector] {
            [[maybe_unused]] auto task = connector.open();
        };
    case DeviceConnectionState::connecting:
    case DeviceConnectionState::disconnecting:
        break;
    }
    return {};
}

std::function<void()> DeviceConnection::getPossibleAction() {
    return ::getPossibleAction(m_connectionState, *this);
}

QCoro::Task<void> DeviceConnection::setConnectionSettings(ConnectionSettings settings,
                                                          bool saveSettings) {
    try {
        const bool tcp = settings.connType == ConnectionType::tcp && settings.ipAddr;
        const bool serial = settings.connType == ConnectionType::serial && settings.serialPort;
        if (tcp && !settings.ipPort) {
            logError(QStringLiteral("Connection settings without a TCP port: ") +
                     settings.toString());
            co_return;
        }
        // What the user saved is stored even if the link takes a moment to close.
        if (saveSettings) {
            Q_EMIT connectionSettingsSaved(settings);
        }
        if (!tcp && !serial)
            co_return;
        const quint64 generation = ++m_settingsGeneration;
        // The old link is closed before the new settings replace its
        // interface; replaced first, it would stay open and keep feeding the
        // log after Disconnect.
        while (m_connectionState != DeviceConnectionState::disconnected) {
            co_await waitUntilSettled();
            if (m_connectionState == DeviceConnectionState::connected)
                co_await close();
        }
        if (generation != m_settingsGeneration)
            co_return;
        applySettings(settings);
    } catch (const std::exception& e) {
        logError(QStringLiteral("Cannot apply connection settings: ") +
                 QString::fromUtf8(e.what()));
    }
}

void DeviceConnection::applySettings(const ConnectionSettings& settings) {
    try {
        if (settings.connType == ConnectionType::tcp && settings.ipAddr && settings.ipPort) {
            m_connectionSettings = settings;
            m_commInterface.reset(new TcpInterface(TcpSettings{*settings.ipAddr, *settings.ipPort}),
                                  deleteLaterDeleter);
            notify();
        } else if (settings.connType == ConnectionType::serial && settings.serialPort) {
            m_connectionSettings = settings;
            SerialPortList& ports = m_serialPorts;
            ports.scan();
            m_commInterface.reset();
            if (ports.getPortByName(settings.serialPort)) {
                try {
                    SerialSettings serial;
                    serial.portName = *settings.serialPort;
                    serial.baudrate = settings.baudrate;
                    m_commInterface.reset(new SerialInterface(m_serialApi, serial),
                                          deleteLaterDeleter);
                } catch (const std::exception& e) {
                    logError(QStringLiteral("Cannot use serial port %1: %2")
                                 .arg(*settings.serialPort, QString::fromUtf8(e.what())));
                }
            }
            notify();
        }
    } catch (const std::exception& e) {
        logError(QStringLiteral("Cannot apply connection settings: ") +
                 QString::fromUtf8(e.what()));
    }
}

void DeviceConnection::setState(DeviceConnectionState state) {
    m_connectionState = state;
    notify();
    if (state == DeviceConnectionState::connected || state == DeviceConnectionState::disconnected)
        m_settledWaiters.notify();
}

QCoro::Task<void> DeviceConnection::waitUntilSettled() {
    // Waiters resume from the event loop, so the state is read afresh.
    while (m_connectionState == DeviceConnectionState::connecting ||
           m_connectionState == DeviceConnectionState::disconnecting)
        co_await m_settledWaiters.wait();
}

QCoro::Task<void> DeviceConnection::open() {
    try {
        // A connect started while the disconnect still runs would be torn
        // down by it.
        if (m_connectionState == DeviceConnectionState::disconnecting)
            co_await waitUntilSettled();
        if (m_connectionState == DeviceConnectionState::connected ||
            m_connectionState == DeviceConnectionState::connecting)
            co_return;
        if (auto* serial = dynamic_cast<SerialInterface*>(m_commInterface.get())) {
            const QString portName = serial->settings().portName;
            SerialPortList& ports = m_serialPorts;
            ports.scan();
            if (!ports.getPortByName(portName)) {
                m_commInterface.reset();
                logError(QStringLiteral("Serial port %1 is missing").arg(portName));
                showError(QStringLiteral("Cannot connect to device. Device is missing"));
                notify();
                co_return;
            }
        }
        if (!m_commInterface) {
            logError(QStringLiteral("Connect without a configured device"));
            showError(QStringLiteral("Cannot connect to device. No device is configured"));
            co_return;
        }
        const std::shared_ptr<DeviceLink> device(new DeviceLink(m_commInterface),
                                                 deleteLaterDeleter);
        m_device = device;
        setState(DeviceConnectionState::connecting);

        // The link is released with deleteLater and may call back after this
        // connection is gone (at exit): the callbacks check first.
        // (Named, not temporaries of the co_await: GCC 12 destroys such
        // temporaries twice, which the shared counts below would not survive.)
        const std::weak_ptr<const bool> alive = m_alive;
        // A failed open reports its error before it answers: kept to say why.
        const auto openError = std::make_shared<std::optional<CommError>>();
        CommErrorCallback onError = [this, alive, openError](const CommError& error) {
            *openError = error;
            if (!alive.expired())
                onConnectionError(error);
        };
        const QString target = linkTarget(m_commInterface.get());
        DeviceLink::EventCallback onEvent = [this, alive, raw = device.get()](LinkEvent event) {
            // An event queued before this link's close began is stale:
            // reconnecting then would undo a disconnect or new settings.
            if (alive.expired() || m_device.get() != raw)
                return;
            [[maybe_unused]] auto task = onLinkEvent(event);
        };
        DeviceLink::DataCallback onData = [this, alive](std::vector<RxPiece>&& pieces) {
            if (!alive.expired())
                deliver(std::move(pieces));
        };
        m_commInterface->setReceiveTap(m_tap);
        configureReceiving();
        // What the link reads before it is marked open waits for the mark.
        holdTap(true);
        const bool connected =
            co_await device->open(std::move(onError), std::move(onEvent), std::move(onData));
        if (connected) {
            m_connectedSince = QDateTime::currentDateTime();
            m_counters.reset();
            setState(DeviceConnectionState::connected);
            Q_EMIT linkOpened();
            holdTap(false);
        } else {
            holdTap(false);
            const QString text = couldNotConnectText(*openError, target);
            logError(QStringLiteral("Could not connect to the device: ") + text);
            setState(DeviceConnectionState::disconnected);
            showError(text);
        }
    } catch (const std::exception& e) {
        holdTap(false);
        logError(QStringLiteral("Connect failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> DeviceConnection::close() {
    // Its link is closed once the connect under way has opened it.
    if (m_connectionState == DeviceConnectionState::connecting)
        co_await waitUntilSettled();
    if (m_connectionState == DeviceConnectionState::disconnecting ||
        m_connectionState == DeviceConnectionState::disconnected)
        co_return;
    setState(DeviceConnectionState::disconnecting);
    try {
        // The device of this connection is closed, whatever interface the
        // settings hold now.
        const std::shared_ptr<DeviceLink> device = std::exchange(m_device, nullptr);
        if (device)
            co_await device->close();
        m_connectedSince.reset();
        // A fresh interface for the next connection.
        if (m_connectionSettings)
            applySettings(*m_connectionSettings);
    } catch (const std::exception& e) {
        showError(QStringLiteral("Could not disconnect..."));
        logError(QStringLiteral("Could not disconnect: ") + QString::fromUtf8(e.what()));
        setState(DeviceConnectionState::connected);
        co_return;
    }
    setState(DeviceConnectionState::disconnected);
    Q_EMIT linkClosed();
}

namespace {
// Hands the turn to the next sender however the current one ends.
struct SendTurn {
    quint64& served;
    WaitList& waiters;
    ~SendTurn() {
        ++served;
        waiters.notify();
    }
};
} // namespace

QCoro::Task<void> DeviceConnection::sendCommand(QStringList commands) {
    // One call's commands go out before the next call's: a call waits for
    // the calls before it, including their connect or write.
    const quint64 ticket = m_nextSendTicket++;
    while (ticket != m_sendTicketServed)
        co_await m_sendTurnWaiters.wait();
    const SendTurn turn{m_sendTicketServed, m_sendTurnWaiters};
    try {
        // A connect or disconnect under way ends first: a command must not
        // start a connect that a running disconnect then tears down.
        co_await waitUntilSettled();
        if (m_connectionState != DeviceConnectionState::connected) {
            if (!m_commInterface) {
                logError(QStringLiteral("Send without a configured device"));
                showError(QStringLiteral("Cannot send command - no device configured..."));
                co_return;
            }
            co_await open();
            co_await waitUntilSettled();
            if (m_connectionState != DeviceConnectionState::connected)
                co_return;
        }
        for (const QString& command : commands) {
            const QString text = withoutHashEscapes(command);
            const LineEnding ending = m_commSettings.txLineEnding;
            const QByteArray bytes = fromAscii(text) + lineEndingBytes(ending);

            const std::shared_ptr<DeviceLink> device = m_device;
            // The command is logged once written; an answer that arrives
            // meanwhile waits, so that it follows its command in the log.
            m_holdReceived = true;
            holdTap(true);
            const qint64 startedUs = ResponseEntries::nowUs();
            const WriteResult result =
                device ? co_await device->sendRawCmd(bytes) : WriteResult::failed();
            m_holdReceived = false;
            if (result.bytesWritten > 0) {
                m_counters.addTx(result.bytesWritten);
                Q_EMIT bytesWritten(bytes.left(qsizetype(result.bytesWritten)), ending, startedUs);
            }
            holdTap(false);
            if (result.ok())
                Q_EMIT commandSent(text, ending);
            releaseHeld();
            if (result.status == WriteResult::Status::bufferFull) {
                logError(QStringLiteral("Command refused: the device is not reading"));
                showError(QString::fromLatin1(bufferFullNotice));
            } else if (!result.ok()) {
                showError(QStringLiteral("Cannot send command - device disconnected..."));
                co_await close();
            }
        }
    } catch (const std::exception& e) {
        m_holdReceived = false;
        holdTap(false);
        releaseHeld();
        logError(QStringLiteral("Send failed: ") + QString::fromUtf8(e.what()));
    }
}

void DeviceConnection::deliver(std::vector<RxPiece>&& pieces) {
    if (m_holdReceived) {
        std::move(pieces.begin(), pieces.end(), std::back_inserter(m_held));
        return;
    }
    Q_EMIT received(pieces);
}

void DeviceConnection::releaseHeld() {
    if (m_held.empty())
        return;
    const std::vector<RxPiece> held = std::exchange(m_held, {});
    Q_EMIT received(held);
}

void DeviceConnection::onConnectionError(const CommError& error) {
    // The user may not open serial ports.
    if (error.isSerialPortError && error.code == EACCES) {
        m_commInterface.reset();
        showError(QStringLiteral("Permission denied: User must be part of the dialout group"));
    }
}

QCoro::Task<void> DeviceConnection::onLinkEvent(LinkEvent event) {
    try {
        switch (event) {
        case LinkEvent::connectEvent:
            break;
        case LinkEvent::disconnectEvent:
            Q_EMIT linkLost();
            if (!m_commSettings.autoReconnect) {
                showError(QStringLiteral("Device disconnected..."));
                co_await close();
            } else {
                logError(QStringLiteral("Connection lost, reconnecting once"));
                co_await close();
                showError(QStringLiteral("Connection lost - Trying to reconnect..."));
                const int delay = m_commSettings.reconnectTimeout;
                co_await QCoro::sleepFor(std::chrono::milliseconds(delay));
                co_await open();
            }
            break;
        case LinkEvent::finishedEvent:
            co_await close();
            break;
        }
    } catch (const std::exception& e) {
        logError(QStringLiteral("Device event handling failed: ") + QString::fromUtf8(e.what()));
    }
}
