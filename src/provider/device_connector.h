#pragma once

#include <QDateTime>
#include <QObject>
#include <optional>

class StateRegistry;

enum class DeviceConnectionState { connecting = 0, connected = 1, disconnecting = 2, disconnected = 3 };

// Owns the link to the device and its observable status: the connection
// state, the moment of the last connect and the two byte counters.
class DeviceConnector : public QObject {
    Q_OBJECT
public:
    explicit DeviceConnector(StateRegistry& registry);
    ~DeviceConnector() override;

    DeviceConnectionState connectionState() const { return m_connectionState; }
    const std::optional<QDateTime>& connectedSince() const { return m_connectedSince; }
    qint64 rxCount() const { return m_rxCount; }
    qint64 txCount() const { return m_txCount; }

    // Counts received bytes, then notifies (also for 0).
    void addRxCount(qint64 count);
    // Sets both counters to 0 without notifying (the response log notifies).
    void resetCounters() {
        m_rxCount = 0;
        m_txCount = 0;
    }

Q_SIGNALS:
    void changed();

protected:
    StateRegistry& m_registry;
    DeviceConnectionState m_connectionState = DeviceConnectionState::disconnected;
    std::optional<QDateTime> m_connectedSince;
    qint64 m_rxCount = 0;
    qint64 m_txCount = 0;
};
