/*
 * A QObject with a changed signal and a stored registry reference; nothing here emits the signal.
 */
#pragma once

#include <QObject>

class StateRegistry;

// The main page's focus node.
class FocusNotifier : public QObject {
    Q_OBJECT
public:
    explicit FocusNotifier(StateRegistry& registry) : m_registry(registry) {}

Q_SIGNALS:
    void changed();

private:
    StateRegistry& m_registry;
};
