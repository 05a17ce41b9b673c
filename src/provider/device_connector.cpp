/*
 * Keeps the received-byte count and notifies on every addition.
 */
#include "provider/device_connector.h"

#include "core/state_registry.h"

DeviceConnector::DeviceConnector(StateRegistry& registry) : m_registry(registry) {}

DeviceConnector::~DeviceConnector() = default;

void DeviceConnector::addRxCount(qint64 count) {
    // Notifies even for a count of 0.
    m_rxCount += count;
    Q_EMIT changed();
}
