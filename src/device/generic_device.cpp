/*
 * Opens a shared comm interface, hands each received chunk to a data callback, turns the
 * received-data stream's error and end signals into events, and writes raw bytes. connect must
 * succeed before any event flows: it stores the event callback, opens events, raises connectEvent
 * and then wires the error and finished signals. disconnect closes the interface and only then
 * drops the three connections and the callback. raise posts every event through the event loop, so
 * listeners run after the raising code has returned, in the order raised.
 */
#include "device/generic_device.h"

#include <QDebug>

GenericDevice::GenericDevice(std::shared_ptr<CommInterface> commInterface)
    : m_commInterface(std::move(commInterface)) {
}

// Drops the subscriptions, so that signals from an interface that outlives this object no longer
// reach it.
GenericDevice::~GenericDevice() {
    unsubscribeData();
}

QCoro::Task<bool> GenericDevice::connect(CommErrorCallback onError, EventCallback onEvent,
                                         DataCallback onData) {
    // Keeps the interface alive across the wait even if it is replaced.
    const std::shared_ptr<CommInterface> link = m_commInterface;
    if (!link || !co_await link->connect(std::move(onError))) {
        qWarning() << "Device: cannot open the link";
        co_return false;
    }
    // The lambda holds its own copy of onData; while that copy is empty, received chunks are
    // dropped.
    m_dataConnection = QObject::connect(link.get(), &CommInterface::dataReceived, this,
                                        [onData](const QByteArray& chunk) {
                                            if (onData)
                                                onData(chunk);
                                        });
    m_onEvent = std::move(onEvent);
    // Events must be open before raise, or connectEvent would be dropped.
    m_eventsOpen = true;
    raise(QuendalEvent::connectEvent);
    m_errorConnection =
        QObject::connect(link.get(), &CommInterface::rxError, this, &GenericDevice::handleError);
    m_finishedConnection = QObject::connect(link.get(), &CommInterface::rxFinished, this, [this] {
        qInfo() << "Device: received-data stream ended";
        raise(QuendalEvent::finishedEvent);
    });
    co_return true;
}

void GenericDevice::handleError(const CommError& error) {
    qWarning().noquote() << "Device: link failed while open";
    qWarning().noquote() << error.message << "(" << error.code << ")";
    raise(QuendalEvent::disconnectEvent);
}

// Events reach the listener after the raising code has finished, in order.
void GenericDevice::raise(QuendalEvent event) {
    if (!m_eventsOpen)
        return;
    // Queued, so the lambda runs on a later turn of the event loop with this object as its
    // context; events raised before disconnect cleared the callback still find it checked for
    // null.
    QMetaObject::invokeMethod(
        this,
        [this, event] {
            if (m_onEvent)
                m_onEvent(event);
        },
        Qt::QueuedConnection);
}

void GenericDevice::unsubscribeData() {
    QObject::disconnect(m_dataConnection);
    QObject::disconnect(m_errorConnection);
    QObject::disconnect(m_finishedConnection);
}

QCoro::Task<void> GenericDevice::disconnect() {
    const std::shared_ptr<CommInterface> link = m_commInterface;
    try {
        if (link)
            co_await link->disconnect();
        // Reached only if the interface's disconnect did not throw; after a throw the
        // subscriptions and callback stay and the failure is only logged.
        unsubscribeData();
        m_eventsOpen = false;
        m_onEvent = nullptr;
    } catch (const std::exception& e) {
        qWarning().noquote() << "Device: cannot disconnect:" << e.what();
    }
}

// False without an interface, and for any exception the write throws.
bool GenericDevice::sendRawCmd(const QByteArray& bytes) {
    try {
        return m_commInterface && m_commInterface->write(bytes);
    } catch (...) {
        return false;
    }
}
