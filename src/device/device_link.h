#pragma once

#include "device/comm/comm_interface.h"
#include "device/link_event.h"

#include <QObject>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

// The device object of one connection: opens its interface, routes received
// chunks to a data callback, turns the life of the received-data stream into
// LinkEvents and writes raw bytes. Used for one connection, then dropped.
// UI thread only.
class DeviceLink : public QObject {
    Q_OBJECT
public:
    using EventCallback = std::function<void(LinkEvent)>;
    using DataCallback = std::function<void(const QByteArray&)>;

    explicit DeviceLink(std::shared_ptr<CommInterface> commInterface);
    ~DeviceLink() override;

    const std::shared_ptr<CommInterface>& commInterface() const { return m_commInterface; }

    // Opens the interface and subscribes. Events reach `onEvent` after the
    // code that raised them has finished, in order; the first is
    // connectEvent, delivered after this returned true.
    QCoro::Task<bool> open(CommErrorCallback onError, EventCallback onEvent, DataCallback onData);
    // Closes the interface, then drops the subscriptions; failures are logged.
    QCoro::Task<void> close();
    // Writes through the interface, after every earlier write (see
    // CommInterface::write); fails without an interface or when it throws.
    QCoro::Task<WriteResult> sendRawCmd(QByteArray bytes);
    // Handler of the received-data stream's error events.
    void handleError(const CommError& error);

private:
    void raise(LinkEvent event);
    void unsubscribeData();

    std::shared_ptr<CommInterface> m_commInterface;
    QMetaObject::Connection m_dataConnection;
    QMetaObject::Connection m_errorConnection;
    QMetaObject::Connection m_finishedConnection;
    EventCallback m_onEvent;
    bool m_eventsOpen = false;
};
