#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

// Line endings, stored in settings files by index.
enum class LineEnding { none = 0, lf = 1, cr = 2, crlf = 3 };

inline constexpr int lineEndingCount = 4;

// The bytes a line ending stands for.
inline std::vector<int> asInt(LineEnding ending) {
    switch (ending) {
    case LineEnding::lf:
        return {10};
    case LineEnding::cr:
        return {13};
    case LineEnding::crlf:
        return {13, 10};
    case LineEnding::none:
        break;
    }
    return {};
}

inline QByteArray lineEndingBytes(LineEnding ending) {
    QByteArray bytes;
    for (int b : asInt(ending))
        bytes.append(static_cast<char>(b));
    return bytes;
}

// The dialog label: the value's name in capitals.
inline QString lineEndingLabel(LineEnding ending) {
    switch (ending) {
    case LineEnding::lf:
        return QStringLiteral("LF");
    case LineEnding::cr:
        return QStringLiteral("CR");
    case LineEnding::crlf:
        return QStringLiteral("CRLF");
    case LineEnding::none:
        break;
    }
    return QStringLiteral("NONE");
}
