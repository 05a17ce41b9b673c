#pragma once

#include <QObject>

class StateRegistry;

// The list of serial ports present on the machine.
class SerialPortListNotifier : public QObject {
    Q_OBJECT
public:
    explicit SerialPortListNotifier(StateRegistry& registry) : m_registry(registry) {}

Q_SIGNALS:
    void changed();

private:
    StateRegistry& m_registry;
};
