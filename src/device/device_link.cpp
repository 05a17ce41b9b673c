#include "device/device_link.h"

#include <QDebug>

DeviceLink::DeviceLink(std::shared_ptr<CommInterface> commInterface)
    : m_commInterface(std::move(commInterface)) {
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
    m_dataConnection =
        connect(link.get(), &CommInterface::dataReceived, this, [onData](const QByteArray& chunk) {
            if (onData)
                onData(chunk);
        });
    m_onEvent = std::move(onEvent);
    m_eventsOpen = true;
    raise(LinkEvent::connectEvent);
    m_errorConnection =
        connect(link.get(), &CommInterface::rxError, this, &DeviceLink::handleError);
    m_finishedConnection = connect(link.get(), &CommInterface::rxFinished, this, [this] {
        qInfo() << "Device: received-data stream ended";
        raise(LinkEvent::finishedEvent);
    });
    co_return true;
}

void DeviceLink::handleError(const CommError& error) {
    qWarning().noquote() << "Device: link failed while open";
    qWarning().noquote() << error.message << "(" << error.code << ")";
    raise(LinkEvent::disconnectEvent);
}

// Events reach the listener after the raising code has finished, in order.
void DeviceLink::raise(LinkEvent event) {
    if (!m_eventsOpen)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, event] {
            if (m_onEvent)
                m_onEvent(event);
        },
        Qt::QueuedConnection);
}

void DeviceLink::unsubscribeData() {
    disconnect(m_dataConnection);
    disconnect(m_errorConnection);
    disconnect(m_finishedConnection);
}

QCoro::Task<void> DeviceLink::close() {
    const std::shared_ptr<CommInterface> link = m_commInterface;
    try {
        if (link)
            co_await link->close();
        unsubscribeData();
        m_eventsOpen = false;
        m_onEvent = nullptr;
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
