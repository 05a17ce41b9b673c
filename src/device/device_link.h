#pragma once

#include "core/inbox.h"
#include "device/comm/comm_interface.h"
#include "device/link_event.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>
#include <vector>

// The device object of one connection: opens its interface, hands what the
// link received to a data callback, turns the life of the received-data
// stream into LinkEvents and writes raw bytes. Used for one connection, then
// dropped. UI thread only.
//
// A stream is taken from the interface in slices of up to sliceBytes, and
// otherwise at most once a frame (16 ms): the I/O thread goes on reading and
// cutting lines meanwhile, and the UI thread appends what came at once. The
// first batch of a frame, batches while the frame has brought less than
// smallBatchBytes (answers, a slow stream) and full slices are taken at once,
// so an answer is never held back and a fast stream queues no more than a
// slice or two.
class DeviceLink : public QObject {
    Q_OBJECT
public:
    using EventCallback = std::function<void(LinkEvent)>;
    using DataCallback = std::function<void(std::vector<RxPiece>&&)>;

    explicit DeviceLink(std::shared_ptr<CommInterface> commInterface);
    ~DeviceLink() override;

    const std::shared_ptr<CommInterface>& commInterface() const { return m_commInterface; }

    // Opens the interface and subscribes. Events reach `onEvent` after the
    // code that raised them has finished, in order; the first is
    // connectEvent, delivered after this returned true. Every byte received
    // before an event reaches `onData` before it.
    QCoro::Task<bool> open(CommErrorCallback onError, EventCallback onEvent, DataCallback onData);
    // Closes the interface, then drops the subscriptions; failures are logged.
    QCoro::Task<void> close();
    // Writes through the interface, after every earlier write (see
    // CommInterface::write); fails without an interface or when it throws.
    QCoro::Task<WriteResult> sendRawCmd(QByteArray bytes);
    // Handler of the received-data stream's error events.
    void handleError(const CommError& error);

    static constexpr int frameMs = 16;
    static constexpr qint64 smallBatchBytes = 64 * 1024;
    // About 50 000 lines of 40 bytes: a few milliseconds to append.
    static constexpr qint64 sliceBytes = 2 * 1024 * 1024;

private:
    void raise(LinkEvent event);
    void unsubscribeData();
    // The interface has data: take it now or at the next frame.
    void onReceived();
    // Hands on a slice of what is queued; the rest follows on the next turn.
    void deliver();
    // Hands on everything queued (before an event).
    void deliverAll();

    std::shared_ptr<CommInterface> m_commInterface;
    QMetaObject::Connection m_dataConnection;
    QMetaObject::Connection m_errorConnection;
    QMetaObject::Connection m_finishedConnection;
    EventCallback m_onEvent;
    DataCallback m_onData;
    bool m_eventsOpen = false;
    // The frame under way and the bytes delivered in it.
    QElapsedTimer m_frameClock;
    qint64 m_frameBytes = 0;
    QTimer m_frameTimer;
    Inbox m_inbox;
};
