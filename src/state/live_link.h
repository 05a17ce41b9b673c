#pragma once

#include "state/byte_counters.h"
#include "state/device_connection.h"
#include "state/terminal_screen.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

class Logger;
class NoticeQueue;
class SerialPortApi;
class SerialPortList;

// One link of the session, live: its connection (its own state machine and
// send queue), its byte counters and its terminal. One link failing,
// reconnecting or flooding touches nothing of another's. The root makes one
// per link and routes what each receives to its terminal or to the one log,
// where its entries carry number(). UI thread only.
class LiveLink {
public:
    LiveLink(quint8 number, quint32 storeId, QString name, std::shared_ptr<SerialPortApi> serialApi,
             SerialPortList& serialPorts, const std::optional<ConnectionSettings>& settings,
             const CommSettings& comm, Logger& logger, NoticeQueue& notices)
        : m_number(number), m_storeId(storeId), m_name(std::move(name)),
          m_connection(std::move(serialApi), serialPorts, settings, comm, m_counters, logger,
                       notices) {}
    LiveLink(const LiveLink&) = delete;
    LiveLink& operator=(const LiveLink&) = delete;

    // The log's number for this link's entries, fixed for the session.
    quint8 number() const { return m_number; }
    // Its id in the link store; 0 for a link of this session only (the
    // command line's --link).
    quint32 storeId() const { return m_storeId; }
    // The name the user gave the link ("Reader", "PLC").
    const QString& name() const { return m_name; }
    void setName(QString name) { m_name = std::move(name); }

    ByteCounters& counters() { return m_counters; }
    DeviceConnection& connection() { return m_connection; }
    TerminalScreen& terminal() { return m_terminal; }

private:
    quint8 m_number;
    quint32 m_storeId;
    QString m_name;
    ByteCounters m_counters;
    TerminalScreen m_terminal;
    DeviceConnection m_connection;
};

// The name of the session's link numbered `number` in `links`, or the
// stand-in name ("link 3") of a number no link has (or an unnamed one).
QString linkNameOf(const std::vector<std::unique_ptr<LiveLink>>& links, quint8 number);
