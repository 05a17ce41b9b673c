#pragma once

#include <QString>
#include <functional>

// Why a link failed, as far as the system's error says: what the user is
// told after "Could not connect...".
enum class CommFailure {
    // The system's own message says it.
    other,
    refused,
    timedOut,
    noRoute,
    busy,
    permissionDenied,
    hostNotFound,
    portMissing,
    invalidPort,
};

// The error object a link hands to its error callback. A serial-port error
// carries libserialport's last error message and code (the operating system's
// error number); any other failure carries its text and code 0. `failure`
// sorts it for the user.
struct CommError {
    QString message;
    int code = 0;
    bool isSerialPortError = false;
    CommFailure failure = CommFailure::other;

    static CommError serialPort(QString message, int code) {
        return {std::move(message), code, true, failureOfErrno(code)};
    }
    static CommError other(QString message, CommFailure failure = CommFailure::other) {
        return {std::move(message), 0, false, failure};
    }

    // The operating system's error number sorted; `other` when it is none of
    // the common causes.
    static CommFailure failureOfErrno(int code);
    // A short sentence for the user: "Connection refused", "Port busy - in
    // use by another program", ...; the system's message for `other`.
    QString reason() const;
};

using CommErrorCallback = std::function<void(const CommError& error)>;
