/*
 * Sorts an operating-system error number into a CommFailure and turns a CommError into a short
 * sentence for the user. Each known failure has a fixed sentence; `other` falls back to the
 * system's own message or, without one, to the bare code.
 */
#include "device/comm/comm_error.h"

#include <cerrno>

CommFailure CommError::failureOfErrno(int code) {
    // Several numbers can share one failure, e.g. EBUSY and EADDRINUSE both give busy. Any number
    // not listed, including 0, gives other.
    switch (code) {
    case ECONNREFUSED:
        return CommFailure::refused;
    case ETIMEDOUT:
        return CommFailure::timedOut;
    case EHOSTUNREACH:
    case ENETUNREACH:
        return CommFailure::noRoute;
    case EBUSY:
    case EADDRINUSE:
        return CommFailure::busy;
    case EACCES:
    case EPERM:
        return CommFailure::permissionDenied;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return CommFailure::portMissing;
    default:
        return CommFailure::other;
    }
}

QString CommError::reason() const {
    switch (failure) {
    case CommFailure::refused:
        return QStringLiteral("Connection refused");
    case CommFailure::timedOut:
        return QStringLiteral("Timed out");
    case CommFailure::noRoute:
        return QStringLiteral("No route to host");
    case CommFailure::busy:
        return QStringLiteral("Port busy - in use by another program");
    case CommFailure::permissionDenied:
        return QStringLiteral("Permission denied");
    case CommFailure::hostNotFound:
        return QStringLiteral("Host not found");
    case CommFailure::portMissing:
        return QStringLiteral("Port not found");
    case CommFailure::invalidPort:
        return QStringLiteral("Invalid port number");
    case CommFailure::other:
        break;
    }
    // A blank message leaves only the number: code 5 gives "System error 5", and code 0 gives
    // "Unknown error".
    if (message.trimmed().isEmpty())
        return code != 0 ? QStringLiteral("System error %1").arg(code)
                         : QStringLiteral("Unknown error");
    // The system's sentence, with a capital like the others.
    QString text = message.trimmed();
    // The trimmed text is non-empty here, so text[0] exists. Only the first letter changes, e.g.
    // "no such device" becomes "No such device".
    text[0] = text[0].toUpper();
    return text;
}
