/*
 * Appends each write to a buffer trimmed to the newest keptBytes bytes, then emits written with
 * the new bytes and changed.
 */
#include "provider/terminal_notifier.h"

TerminalNotifier::TerminalNotifier(StateRegistry& registry) : m_registry(registry) {
}

void TerminalNotifier::write(const QByteArray& bytes) {
    m_received.append(bytes);
    if (m_received.size() > keptBytes)
        m_received.remove(0, m_received.size() - keptBytes);
    Q_EMIT written(bytes);
    Q_EMIT changed();
}
