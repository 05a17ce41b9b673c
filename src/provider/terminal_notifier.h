#pragma once

#include <QByteArray>
#include <QObject>

class StateRegistry;

// The terminal emulator's state. For now a holder of the received bytes:
// it keeps the most recent ones and announces every write, so a view or an
// emulator can follow. UI thread only.
class TerminalNotifier : public QObject {
    Q_OBJECT
public:
    // The most recent bytes kept; older ones are dropped.
    static constexpr qsizetype keptBytes = 1024 * 1024;

    explicit TerminalNotifier(StateRegistry& registry);

    // Feeds received bytes (one character per byte) to the terminal.
    void write(const QByteArray& bytes);
    // The most recent bytes written, oldest first.
    const QByteArray& received() const { return m_received; }

Q_SIGNALS:
    void changed();
    void written(const QByteArray& bytes);

private:
    StateRegistry& m_registry;
    QByteArray m_received;
};
