#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json.hpp>

// The last two are relative: a received line shows the time since its
// command (or since the entry before it) as "+12.4 ms"; an entry with nothing
// before it to measure from shows its local "HH:mm:ss:SSS".
enum class TimestampFormat {
    none = 0,
    hhmmss = 1,
    hhmmssSSS = 2,
    ms = 3,
    sinceCommand = 4,
    sincePrevious = 5
};
inline constexpr int timestampFormatCount = 6;

// Text of a timestamp (microseconds since the epoch) in the given format:
// local "HH:mm:ss", local "HH:mm:ss:SSS", milliseconds since the epoch, or "".
// The relative formats, which need a second moment, give "HH:mm:ss:SSS" here.
QString formatTimestamp(TimestampFormat format, qint64 microsSinceEpoch);
// A time span as people read latencies: "0.4 ms", "12.4 ms", "1.234 s",
// "2 min 3.456 s".
QString formatDuration(qint64 micros);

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
    // Line numbers in a margin of the command editor.
    bool showLineNumbers = false;
    // The response log's memory budget in MiB; 0: a quarter of the
    // physical memory. A stored budget is raised to minMemoryBudgetMiB.
    long long memoryBudgetMiB = 0;
    static constexpr long long minMemoryBudgetMiB = 8;
    // The budget in bytes, the default worked out.
    qint64 memoryBudgetBytes() const;
    // Keys this version does not know (from a newer one), written back as read.
    nlohmann::ordered_json otherKeys = nlohmann::ordered_json::object();

    // Throws std::runtime_error on a format violation.
    static ViewSettings fromJson(const nlohmann::ordered_json& map);
    nlohmann::ordered_json toMap() const;

    bool operator==(const ViewSettings&) const = default;
};
