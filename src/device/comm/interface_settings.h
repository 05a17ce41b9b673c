#pragma once

#include <QString>

// A serial link, fixed when the connector builds it.
struct SerialSettings {
    QString portName;
    int baudrate = 115200;
    int stopBits = 1;
    // -1 is libserialport's "leave unchanged" (SP_PARITY_INVALID).
    int parity = -1;
    int dataBits = 8;
};

// A TCP link: address or host name, and port.
struct TcpSettings {
    QString ipAddr;
    int ipPort = 0;
};
