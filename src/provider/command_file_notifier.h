#pragma once

#include <QObject>

class StateRegistry;

// The store of open command files.
class CommandFileNotifier : public QObject {
    Q_OBJECT
public:
    explicit CommandFileNotifier(StateRegistry& registry) : m_registry(registry) {}

Q_SIGNALS:
    void changed();

private:
    StateRegistry& m_registry;
};
