/*
 * Builds and holds the machine's serial port list through a SerialPortApi, scanning once at
 * construction. scan() first copies every listed port name, then releases the library's list and
 * opens each port again by name. Each port object goes into a shared pointer whose deleter frees
 * it through the same api. The new list replaces the old one and `changed` is emitted. Lookups
 * match on name only.
 */
#include "state/serial_port_list.h"

#include "device/comm/serial_port_api.h"

SerialPortList::SerialPortList(SerialPortApi& api) : m_api(api) {
    scan();
}

SerialPortList::~SerialPortList() = default;

QStringList SerialPortList::portNames() const {
    QStringList names;
    for (const SerialPortEntry& entry : m_ports)
        names << entry.name;
    return names;
}

void SerialPortList::scan() {
    SerialPortApi& api = m_api;
    QStringList names;
    sp_port** list = nullptr;
    if (api.sp_list_ports(&list) == SP_OK && list) {
        for (int i = 0; list[i]; ++i) {
            // Names are copied into QStrings here because sp_free_port_list below releases the
            // listed ports they come from.
            if (const char* name = api.sp_get_port_name(list[i]))
                names << QString::fromUtf8(name);
        }
        api.sp_free_port_list(list);
    }
    std::vector<SerialPortEntry> ports;
    for (const QString& name : names) {
        sp_port* port = nullptr;
        // A port that disappeared between listing and lookup is skipped rather than failing the
        // scan.
        if (api.sp_get_port_by_name(name.toUtf8().constData(), &port) != SP_OK || !port)
            continue;
        // The deleter holds `api` by reference, so the SerialPortApi must outlive every entry,
        // including copies returned by getPortByName.
        ports.push_back({name, std::shared_ptr<sp_port>(
                                   port, [&api](sp_port* freed) { api.sp_free_port(freed); })});
    }
    m_ports = std::move(ports);
    Q_EMIT changed();
}

std::optional<SerialPortEntry>
SerialPortList::getPortByName(const std::optional<QString>& name) const {
    if (!name)
        return std::nullopt;
    for (const SerialPortEntry& entry : m_ports) {
        if (entry.name == *name)
            return entry;
    }
    return std::nullopt;
}
