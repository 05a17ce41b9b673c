#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json.hpp>

enum class TimestampFormat { none = 0, hhmmss = 1, hhmmssSSS = 2, ms = 3 };
inline constexpr int timestampFormatCount = 4;

// Text of a timestamp (microseconds since the epoch) in the given format:
// local "HH:mm:ss", local "HH:mm:ss:SSS", milliseconds since the epoch, or "".
QString formatTimestamp(TimestampFormat format, qint64 microsSinceEpoch);

enum class MainWindowOrientation { horizontal = 0, vertical = 1, autoOrientation = 2 };
inline constexpr int mainWindowOrientationCount = 3;

// How the response log, the terminal and the editor are shown.
struct ViewSettings {
    TimestampFormat tsFormat = TimestampFormat::hhmmss;
    bool rxAsHex = false;
    bool txAsHex = false;
    bool showCommands = false;
    bool showLineEndings = false;
    bool chatStyle = false;
    // Points; a stored size is brought into the range the view dialog offers.
    double fontSize = 13.0;
    static constexpr double minFontSize = 13.0;
    static constexpr double maxFontSize = 48.0;
    MainWindowOrientation orientation = MainWindowOrientation::autoOrientation;
    long long responseLimit = 1000;

    // Throws std::runtime_error on a format violation.
    static ViewSettings fromJson(const nlohmann::ordered_json& map);
    nlohmann::ordered_json toMap() const;

    bool operator==(const ViewSettings&) const = default;
};
