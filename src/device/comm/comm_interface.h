#pragma once

#include "device/comm/comm_error.h"

#include <QByteArray>
#include <QObject>
#include <qcoro/qcorotask.h>

// A byte link to one device: open, close, write, and a stream of received
// chunks. One object serves one connection; the connector builds a new one
// for the next. UI thread only.
//
// The received-data stream is the three signals below: chunks in arrival
// order, an error event (the link failed while open) and the end of the
// stream. Chunk boundaries follow arrival timing, not the device's lines.
class CommInterface : public QObject {
    Q_OBJECT
public:
    ~CommInterface() override = default;

    // True when the link is open. Calls `onError` once before answering
    // false for a failed open. `onError` may also be called later (TCP: the
    // open connection failed).
    virtual QCoro::Task<bool> open(CommErrorCallback onError) = 0;
    // Completes when the link is closed; never throws.
    virtual QCoro::Task<void> close() = 0;
    virtual bool isConnected() const = 0;
    // True when the bytes were accepted.
    virtual bool write(const QByteArray& bytes) = 0;

Q_SIGNALS:
    void dataReceived(const QByteArray& chunk);
    void rxError(const CommError& error);
    void rxFinished();
};
