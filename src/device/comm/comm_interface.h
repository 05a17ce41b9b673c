#pragma once

#include "core/inbox.h"
#include "device/comm/comm_error.h"
#include "device/comm/rx_stream.h"

#include <QByteArray>
#include <QObject>
#include <memory>
#include <qcoro/qcorotask.h>
#include <vector>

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
// data. One object serves one connection; the connector builds a new one
// for the next. Called on the UI thread only, apart from its I/O thread.
//
// The link's I/O thread reads and cuts lines (see RxStream); the UI thread
// hears of it through the signals below, all through one inbox and so in
// order: `received` when data is queued (takeReceived() takes it), an error
// event (the link failed or the device ended it while open) and the end of
// the stream, each after every byte read before it.
class CommInterface : public QObject {
    Q_OBJECT
public:
    CommInterface();
    ~CommInterface() override;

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

    // How the I/O thread cuts what it reads, and the tap that sees every read.
    void setRxConfig(const RxStream::Config& config);
    void setReceiveTap(std::shared_ptr<ReceiveTap> tap) { m_rx.setTap(std::move(tap)); }
    // What was received since the last call, in arrival order: everything,
    // or about `maxBytes` of it.
    std::vector<RxPiece> takeReceived(qint64 maxBytes = std::numeric_limits<qint64>::max()) {
        return m_rx.take(maxBytes);
    }
    RxStream& rxStream() { return m_rx; }

Q_SIGNALS:
    void received();
    void rxError(const CommError& error);
    void rxFinished();

protected:
    // Tells the I/O thread to look at its configuration now (a new line
    // ending re-cuts the pending text at once).
    virtual void wakeIo() {}

    // Declared first: whatever the I/O thread posts is dropped, not run, once
    // the interface is being destroyed (its subclass joined the thread).
    Inbox m_inbox;
    RxStream m_rx;
};
