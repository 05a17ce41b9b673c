/*
 * Links the receive stream's ready callback to received() and wakes the I/O thread after
 * configuration changes.
 */
#include "device/comm/comm_interface.h"

CommInterface::CommInterface() : m_rx(m_inbox, [this] { Q_EMIT received(); }) {
}

CommInterface::~CommInterface() = default;

void CommInterface::setRxConfig(const RxStream::Config& config) {
    m_rx.setConfig(config);
    wakeIo();
}
