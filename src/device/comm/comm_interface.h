#pragma once

#include "device/comm/comm_error.h"

#include <QByteArray>
#include <QObject>
#include <qcoro/qcorotask.h>

// How a write ended.
struct WriteResult {
    enum class Status {
        // Every byte was handed on.
        written,
        // The link is closed or failed; `bytesWritten` may be part of the block.
        failed,
        // Refused whole: the link already holds as much unsent data as it may.
        bufferFull,
    };
    Status status = Status::failed;
    qint64 bytesWritten = 0;

    bool ok() const { return status == Status::written; }
    static WriteResult written(qint64 n) { return {Status::written, n}; }
    static WriteResult failed(qint64 n = 0) { return {Status::failed, n}; }
    static WriteResult bufferFull() { return {Status::bufferFull, 0}; }
};

// A byte link to one device: open, close, write, and a stream of received
// chunks. One object serves one connection; the connector builds a new one
// for the next. Called on the UI thread only.
//
// The received-data stream is the three signals below: chunks in arrival
// order, an error event (the link failed or the device ended it while open)
// and the end of the stream. Chunk boundaries follow arrival timing, not the
// device's lines.
class CommInterface : public QObject {
    Q_OBJECT
public:
    ~CommInterface() override = default;

    // True when the link is open. Calls `onError` once before answering
    // false for a failed open. `onError` may also be called later (TCP: the
    // open connection failed).
    virtual QCoro::Task<bool> open(CommErrorCallback onError) = 0;
    // Completes when the link is closed; never throws. Writes still under
    // way complete as failed.
    virtual QCoro::Task<void> close() = 0;
    virtual bool isConnected() const = 0;
    // Sends `bytes` after every earlier write of this link. Completes once
    // they are handed on (serial: written to the port; TCP: taken into the
    // socket's bounded send buffer) or the write failed. Never blocks the
    // calling thread.
    virtual QCoro::Task<WriteResult> write(QByteArray bytes) = 0;

Q_SIGNALS:
    void dataReceived(const QByteArray& chunk);
    void rxError(const CommError& error);
    void rxFinished();
};
