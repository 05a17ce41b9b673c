#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

enum class ConnectionType { tcp = 0, serial = 1 };

enum class Baudrate { b9600, b19200, b38400, b57600, b115200, b230400, b460800, b921600, b1000000 };
inline constexpr int baudrateCount = 9;
int rate(Baudrate baudrate);

// The chosen device link. The fields of the link not chosen are kept, so one
// record remembers both the last TCP endpoint and the last serial port.
struct ConnectionSettings {
    ConnectionType connType = ConnectionType::tcp;
    std::optional<QString> ipAddr;
    std::optional<int> ipPort;
    std::optional<QString> serialPort;
    int baudrate = 115200;
    // Keys this version does not know, in their order: written back after the
    // known ones, so a later version's settings survive.
    nlohmann::ordered_json otherKeys = nlohmann::ordered_json::object();

    ConnectionSettings() = default;
    ConnectionSettings(ConnectionType type, int baud, std::optional<QString> addr = std::nullopt,
                       std::optional<int> port = std::nullopt,
                       std::optional<QString> serial = std::nullopt)
        : connType(type), ipAddr(std::move(addr)), ipPort(port), serialPort(std::move(serial)),
          baudrate(baud) {}

    // Throws std::runtime_error on a format violation.
    static ConnectionSettings fromJson(const nlohmann::ordered_json& map);
    nlohmann::ordered_json toMap() const;
    // "{ConnectionType.tcp, 192.0.2.10, 10001, null, 115200}"
    QString toString() const;

    bool operator==(const ConnectionSettings&) const = default;
};
