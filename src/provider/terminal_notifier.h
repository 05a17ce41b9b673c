#pragma once

#include <QObject>

class StateRegistry;

// The terminal emulator's state.
class TerminalNotifier : public QObject {
    Q_OBJECT
public:
    explicit TerminalNotifier(StateRegistry& registry) : m_registry(registry) {}

Q_SIGNALS:
    void changed();

private:
    StateRegistry& m_registry;
};
