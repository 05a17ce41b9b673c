/*
 * Reads and writes ConnectionSettings as JSON objects and formats them as one line of text.
 * fromJson requires "connType" and "baudrate". It sets each optional link field only when its key
 * is present and not null, and copies every key outside knownKeys into otherKeys. toMap writes the
 * known keys first, with null for an absent optional, and then the stored other keys, so a
 * read-write round trip keeps keys this code does not know. rate maps a Baudrate to its bit rate.
 */
#include "model/connection_settings.h"

#include "model/json_read.h"

#include <algorithm>
#include <iterator>
#include <string_view>

using namespace json_read;

namespace {
constexpr std::string_view knownKeys[] = {"connType", "ipAddr", "ipPort", "serialPort", "baudrate"};
} // namespace

int rate(Baudrate baudrate) {
    static constexpr int rates[baudrateCount] = {9600,   19200,  38400,  57600,  115200,
                                                 230400, 460800, 921600, 1000000};
    // The table is indexed by the enum's position, so its order must match the order of Baudrate's
    // members, starting with b9600.
    return rates[static_cast<int>(baudrate)];
}

ConnectionSettings ConnectionSettings::fromJson(const nlohmann::ordered_json& map) {
    if (!has(map, "connType"))
        fail("connType", "present");
    if (!has(map, "baudrate"))
        fail("baudrate", "present");
    ConnectionSettings s;
    // A count of 2 lets only 0 and 1 through, the two ConnectionType values.
    s.connType = static_cast<ConnectionType>(index(map["connType"], "connType", 2));
    const long long baud = integer(map["baudrate"], "baudrate");
    // Any non-negative int is accepted; the value is not checked against the Baudrate table.
    if (baud < 0 || baud > INT_MAX)
        fail("baudrate", "a baud rate");
    s.baudrate = static_cast<int>(baud);
    if (has(map, "ipAddr"))
        s.ipAddr = QString::fromStdString(string(map["ipAddr"], "ipAddr"));
    if (has(map, "ipPort")) {
        const long long port = integer(map["ipPort"], "ipPort");
        // The only check is that the port fits in an int.
        if (port < INT_MIN || port > INT_MAX)
            fail("ipPort", "a port number");
        s.ipPort = static_cast<int>(port);
    }
    if (has(map, "serialPort"))
        s.serialPort = QString::fromStdString(string(map["serialPort"], "serialPort"));
    for (auto it = map.begin(); it != map.end(); ++it) {
        // Known keys are skipped here even when null, so a null "ipAddr" is not carried in
        // otherKeys.
        if (std::find(std::begin(knownKeys), std::end(knownKeys), it.key()) == std::end(knownKeys))
            s.otherKeys[it.key()] = it.value();
    }
    return s;
}

nlohmann::ordered_json ConnectionSettings::toMap() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["connType"] = static_cast<int>(connType);
    j["ipAddr"] = ipAddr ? nlohmann::ordered_json(ipAddr->toStdString()) : nullptr;
    j["ipPort"] = ipPort ? nlohmann::ordered_json(*ipPort) : nullptr;
    j["serialPort"] = serialPort ? nlohmann::ordered_json(serialPort->toStdString()) : nullptr;
    j["baudrate"] = baudrate;
    // otherKeys is a public field, so it is checked before being iterated as an object.
    if (otherKeys.is_object()) {
        for (auto it = otherKeys.begin(); it != otherKeys.end(); ++it) {
            // A known key also present in otherKeys never overrides the field value written above.
            if (!j.contains(it.key()))
                j[it.key()] = it.value();
        }
    }
    return j;
}

QString ConnectionSettings::toString() const {
    // Any connType other than tcp is shown as serial.
    const QString type =
        connType == ConnectionType::tcp ? "ConnectionType.tcp" : "ConnectionType.serial";
    return QStringLiteral("{%1, %2, %3, %4, %5}")
        .arg(type, ipAddr.value_or("null"), ipPort ? QString::number(*ipPort) : "null",
             serialPort.value_or("null"), QString::number(baudrate));
}
