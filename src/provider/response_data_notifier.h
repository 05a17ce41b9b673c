#pragma once

#include "model/line_ending.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class StateRegistry;

// The response log and its filtered views.
class ResponseDataNotifier : public QObject {
    Q_OBJECT
public:
    explicit ResponseDataNotifier(StateRegistry& registry) : m_registry(registry) {}

    // Every chunk the device link delivers, in arrival order.
    void handleData(const QByteArray& data) { Q_UNUSED(data); }
    // Records a sent command (after escape processing, without its line
    // ending) with the transmit line ending it was sent with, then notifies.
    void addCommand(const QString& text, LineEnding ending) {
        Q_UNUSED(text);
        Q_UNUSED(ending);
    }

Q_SIGNALS:
    void changed();

private:
    StateRegistry& m_registry;
};
