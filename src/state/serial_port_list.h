#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class SerialPortApi;
struct sp_port;

// One listed serial port: its libserialport name and its port object (freed
// through the serial seam when the last holder lets go).
struct SerialPortEntry {
    QString name;
    std::shared_ptr<sp_port> port;
};

// The list of serial ports present on the machine, rebuilt by each scan.
// Ports are found by name, never by identity. UI thread only.
class SerialPortList : public QObject {
    Q_OBJECT
public:
    // Starts with an empty list, then scans.
    explicit SerialPortList(SerialPortApi& api);
    ~SerialPortList() override;

    const std::vector<SerialPortEntry>& ports() const { return m_ports; }
    QStringList portNames() const;

    // Rebuilds the list from libserialport and notifies. A failed listing
    // gives an empty list.
    void scan();
    // The first port named `name`, or none.
    std::optional<SerialPortEntry> getPortByName(const std::optional<QString>& name) const;

Q_SIGNALS:
    void changed();

private:
    SerialPortApi& m_api;
    std::vector<SerialPortEntry> m_ports;
};
