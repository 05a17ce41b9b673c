#pragma once

#include <QObject>

// The received and sent byte counters of the link shown in the status bar.
// The device connection counts what it sends, the response log and (in
// terminal mode) the terminal's feed what they take in; neither has to call
// the other. UI thread only.
class ByteCounters : public QObject {
    Q_OBJECT
public:
    qint64 rx() const { return m_rx; }
    qint64 tx() const { return m_tx; }
    // Bytes a replay put into the log: shown apart, never counted as received.
    qint64 replayed() const { return m_replayed; }

    // Counts and notifies (also for 0).
    void addRx(qint64 count) {
        m_rx += count;
        Q_EMIT changed();
    }
    void addTx(qint64 count) {
        m_tx += count;
        Q_EMIT changed();
    }
    void addReplayed(qint64 count) {
        m_replayed += count;
        Q_EMIT changed();
    }
    // Sets all to 0 without notifying: whoever resets notifies its own listeners.
    void reset() {
        m_rx = 0;
        m_tx = 0;
        m_replayed = 0;
    }

Q_SIGNALS:
    void changed();

private:
    qint64 m_rx = 0;
    qint64 m_tx = 0;
    qint64 m_replayed = 0;
};
