#pragma once

#include <QString>
#include <functional>

// The error object a link hands to its error callback. A serial-port error
// carries libserialport's last error message and code (the operating system's
// error number); any other failure carries its text and code 0.
struct CommError {
    QString message;
    int code = 0;
    bool isSerialPortError = false;

    static CommError serialPort(QString message, int code) {
        return {std::move(message), code, true};
    }
    static CommError other(QString message) { return {std::move(message), 0, false}; }
};

using CommErrorCallback = std::function<void(const CommError& error)>;
