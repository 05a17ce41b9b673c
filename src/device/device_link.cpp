#include "device/device_link.h"

#include <QDebug>

DeviceLink::DeviceLink(std::shared_ptr<CommInterface> commInterface)
    : m_commInterface(std::move(commInterface)) {
    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &DeviceLink::deliver);
}

DeviceLink::~DeviceLink() {
    unsubscribeData();
}

QCoro::Task<bool> DeviceLink::open(CommErrorCallback onError, EventCallback onEvent,
                                   DataCallback onData) {
    // Keeps the interface alive across the wait even if it is replaced.
    const std::shared_ptr<CommInterface> link = m_commInterface;
    if (!link || !co_await link->open(std::move(onError))) {
        qWarning() << "Device: cannot open the link";
        co_return false;
    }
    m_onData = std::move(onData);
    m_dataConnection = connect(link.get(), &CommInterface::received, this, &DeviceLink::onReceived);
    m_onEvent = std::move(onEvent);
    m_eventsOpen = true;
    raise(LinkEvent::connectEvent);
    m_errorConnection =
        connect(link.get(), &CommInterface::rxError, this, &DeviceLink::handleError);
    m_finishedConnection = connect(link.get(), &CommInterface::rxFinished, this, [this] {
        qInfo() << "Device: received-data stream ended";
        deliver();
        raise(LinkEvent::finishedEvent);
    });
    // What arrived while the link opened.
    onReceived();
    co_return true;
}

void DeviceLink::onReceived() {
    if (m_frameTimer.isActive())
        return;
    const qint64 since = m_lastDelivery.isValid() ? m_lastDelivery.elapsed() : frameMs;
    if (since >= frameMs || m_commInterface->rxStream().queuedBytes() < smallBatchBytes)
        deliver();
    else
        m_frameTimer.start(int(frameMs - since));
}

void DeviceLink::deliver() {
    m_frameTimer.stop();
    if (!m_commInterface || !m_onData)
        return;
    std::vector<RxPiece> pieces = m_commInterface->takeReceived();
    if (pieces.empty())
        return;
    m_lastDelivery.start();
    m_onData(std::move(pieces));
}

void DeviceLink::handleError(const CommError& error) {
    // Every byte that came before the failure first.
    deliver();
    qWarning().noquote() << "Device: link failed while open";
    qWarning().noquote() << error.message << "(" << error.code << ")";
    raise(LinkEvent::disconnectEvent);
}

// Events reach the listener after the raising code has finished, in order.
void DeviceLink::raise(LinkEvent event) {
    if (!m_eventsOpen)
        return;
    m_inbox.post([this, event] {
        if (m_onEvent)
            m_onEvent(event);
    });
}

void DeviceLink::unsubscribeData() {
    disconnect(m_dataConnection);
    disconnect(m_errorConnection);
    disconnect(m_finishedConnection);
    m_frameTimer.stop();
}

QCoro::Task<void> DeviceLink::close() {
    const std::shared_ptr<CommInterface> link = m_commInterface;
    try {
        if (link)
            co_await link->close();
        // What the link read before it closed is shown too.
        deliver();
        unsubscribeData();
        m_eventsOpen = false;
        m_onEvent = nullptr;
        m_onData = nullptr;
    } catch (const std::exception& e) {
        qWarning().noquote() << "Device: cannot disconnect:" << e.what();
    }
}

QCoro::Task<WriteResult> DeviceLink::sendRawCmd(QByteArray bytes) {
    // Keeps the interface alive across the wait even if it is replaced.
    const std::shared_ptr<CommInterface> link = m_commInterface;
    if (!link)
        co_return WriteResult::failed();
    try {
        co_return co_await link->write(std::move(bytes));
    } catch (const std::exception& e) {
        qWarning().noquote() << "Device: write failed:" << e.what();
        co_return WriteResult::failed();
    }
}
