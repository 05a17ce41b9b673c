#include "device/device_link.h"

#include <QDebug>
#include <algorithm>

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
        deliverAll();
        raise(LinkEvent::finishedEvent);
    });
    // What arrived while the link opened.
    onReceived();
    co_return true;
}

void DeviceLink::onReceived() {
    // A full slice goes at once, also within a frame: a fast stream then
    // waits in the link's queue for no more than a slice.
    const qint64 queued = m_commInterface ? m_commInterface->rxStream().queuedBytes() : 0;
    if (m_frameTimer.isActive() && queued < sliceBytes)
        return;
    // A frame starts with the first delivery after the last one ended.
    if (!m_frameClock.isValid() || m_frameClock.elapsed() >= frameMs) {
        m_frameClock.start();
        m_frameBytes = 0;
    }
    // Answers and slow streams go through at once; past a frame's worth of
    // small batches the rest waits for the frame's end.
    if (m_frameBytes == 0 || m_frameBytes + queued < smallBatchBytes || queued >= sliceBytes)
        deliver();
    else
        m_frameTimer.start(int(std::max<qint64>(1, frameMs - m_frameClock.elapsed())));
}

void DeviceLink::deliver() {
    m_frameTimer.stop();
    if (!m_commInterface || !m_onData)
        return;
    // A slice at a time: the event loop (timers, painting) gets its turn
    // between two, also when the UI thread fell behind a fast stream.
    std::vector<RxPiece> pieces = m_commInterface->takeReceived(sliceBytes);
    if (pieces.empty())
        return;
    if (m_commInterface->rxStream().queuedBytes() > 0)
        m_frameTimer.start(0);
    if (!m_frameClock.isValid() || m_frameClock.elapsed() >= frameMs) {
        m_frameClock.start();
        m_frameBytes = 0;
    }
    for (const RxPiece& piece : pieces)
        m_frameBytes += piece.receivedBytes;
    m_onData(std::move(pieces));
}

void DeviceLink::deliverAll() {
    while (m_commInterface && m_onData && m_commInterface->rxStream().queuedBytes() > 0)
        deliver();
    m_frameTimer.stop();
}

void DeviceLink::handleError(const CommError& error) {
    // Every byte that came before the failure first.
    deliverAll();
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
        deliverAll();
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
