/*
 * Turns timestamps and time spans into display text, and reads and writes the view settings as a
 * JSON object. fromJson takes each known key only when it is present, so a partial map keeps the
 * struct's defaults. Every key outside the known set is parked in otherKeys, and toMap appends
 * those after its own keys, so a read-then-write round trip keeps them. memoryBudgetBytes turns
 * the stored budget, or its absence, into a byte count.
 */
#include "model/view_settings.h"

#include "model/json_read.h"

#include <QDateTime>
#include <QTime>
#include <algorithm>
#include <iterator>
#include <unistd.h>

using namespace json_read;

QString formatTimestamp(TimestampFormat format, qint64 microsSinceEpoch) {
    // Floor division so that times before 1970 still give whole milliseconds.
    qint64 ms = microsSinceEpoch / 1000;
    // Integer division truncates toward zero, so a negative remainder means one step back: -1500
    // µs gives -1 and remainder -500, so ms becomes -2, the floor of -1.5.
    if (microsSinceEpoch % 1000 < 0)
        --ms;
    // none gives an empty string. The relative formats fall through to the absolute HH:mm:ss:SSS,
    // since only one moment is known here.
    switch (format) {
    case TimestampFormat::none:
        return {};
    case TimestampFormat::ms:
        return QString::number(ms);
    case TimestampFormat::hhmmss:
    case TimestampFormat::hhmmssSSS:
    case TimestampFormat::sinceCommand:
    case TimestampFormat::sincePrevious: {
        // fromMSecsSinceEpoch yields local time, so the fields printed below are the local time of
        // day.
        const QTime t = QDateTime::fromMSecsSinceEpoch(ms).time();
        // Sixteen bytes hold the longest output, twelve characters of HH:mm:ss:SSS plus the
        // terminator.
        char buf[16];
        if (format == TimestampFormat::hhmmss)
            std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour(), t.minute(), t.second());
        else
            std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d", t.hour(), t.minute(), t.second(),
                          t.msec());
        return QString::fromLatin1(buf);
    }
    }
    // Reached only for a value outside the enumerators, such as an out-of-range integer cast to
    // the enum.
    return {};
}

QString formatDuration(qint64 micros) {
    const bool negative = micros < 0;
    // The magnitude is taken without negating the most negative qint64, which would overflow:
    // -(micros + 1) always fits, and the +1 is added unsigned. For example, -5 gives 4, then 5.
    const quint64 us = negative ? quint64(-(micros + 1)) + 1 : quint64(micros);
    char buf[48];
    // Below 999'950 µs the rounded tenths stay under 10000, so the output stays under 1000.0 ms;
    // 999'950 would round to "1000.0 ms" and goes to seconds instead. For example, 12'449 µs gives
    // (12'449 + 50) / 100 = 124 tenths, "12.4 ms".
    if (us < 999'950) {
        // Tenths of a millisecond, rounded.
        const quint64 tenths = (us + 50) / 100;
        std::snprintf(buf, sizeof buf, "%llu.%llu ms", static_cast<unsigned long long>(tenths / 10),
                      static_cast<unsigned long long>(tenths % 10));
    } else {
        // Rounded to whole milliseconds. For example, 123'456'789 µs gives 123'457 ms, which is at
        // least 60'000, so "2 min 3.457 s".
        const quint64 ms = (us + 500) / 1000;
        if (ms < 60'000)
            std::snprintf(buf, sizeof buf, "%llu.%03llu s",
                          static_cast<unsigned long long>(ms / 1000),
                          static_cast<unsigned long long>(ms % 1000));
        else
            std::snprintf(buf, sizeof buf, "%llu min %llu.%03llu s",
                          static_cast<unsigned long long>(ms / 60'000),
                          static_cast<unsigned long long>(ms / 1000 % 60),
                          static_cast<unsigned long long>(ms % 1000));
    }
    // The sign is prefixed after the magnitude is formatted, so -12'400 µs gives "-12.4 ms".
    return (negative ? QStringLiteral("-") : QString()) + QString::fromLatin1(buf);
}

ViewSettings ViewSettings::fromJson(const nlohmann::ordered_json& map) {
    ViewSettings s;
    if (has(map, "chat_style"))
        s.chatStyle = boolean(map["chat_style"], "chat_style");
    if (has(map, "ts_format"))
        s.tsFormat = static_cast<TimestampFormat>(
            index(map["ts_format"], "ts_format", timestampFormatCount));
    if (has(map, "rx_hex"))
        s.rxAsHex = boolean(map["rx_hex"], "rx_hex");
    if (has(map, "tx_hex"))
        s.txAsHex = boolean(map["tx_hex"], "tx_hex");
    if (has(map, "show_cmd"))
        s.showCommands = boolean(map["show_cmd"], "show_cmd");
    if (has(map, "show_line_endings"))
        s.showLineEndings = boolean(map["show_line_endings"], "show_line_endings");
    if (has(map, "font_size"))
        // A huge or tiny size makes the text vanish; keep it readable instead.
        s.fontSize = std::clamp(floating(map["font_size"], "font_size"), minFontSize, maxFontSize);
    if (has(map, "orientation"))
        s.orientation = static_cast<MainWindowOrientation>(
            index(map["orientation"], "orientation", mainWindowOrientationCount));
    if (has(map, "response_limit"))
        s.responseLimit = integer(map["response_limit"], "response_limit");
    if (has(map, "show_line_numbers"))
        s.showLineNumbers = boolean(map["show_line_numbers"], "show_line_numbers");
    // Zero or negative means the automatic budget; a positive value below the minimum is raised.
    // For example, 3 gives 8, 512 stays 512, and -1 gives 0.
    if (has(map, "memory_budget_mb")) {
        const long long mib = integer(map["memory_budget_mb"], "memory_budget_mb");
        s.memoryBudgetMiB = mib <= 0 ? 0 : std::max(mib, minMemoryBudgetMiB);
    }
    if (map.is_object()) {
        // The budget is written only when set, so the defaults do not name it.
        const nlohmann::ordered_json known = ViewSettings{}.toMap();
        for (const auto& [key, value] : map.items())
            if (!known.contains(key) && key != "memory_budget_mb")
                s.otherKeys[key] = value;
    }
    return s;
}

// Known keys come first in a fixed order, then otherKeys in their stored order. An unknown key
// that toMap already wrote is skipped, so the field's value wins.
nlohmann::ordered_json ViewSettings::toMap() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["chat_style"] = chatStyle;
    j["ts_format"] = static_cast<int>(tsFormat);
    j["rx_hex"] = rxAsHex;
    j["tx_hex"] = txAsHex;
    j["show_cmd"] = showCommands;
    j["show_line_endings"] = showLineEndings;
    j["font_size"] = fontSize;
    j["orientation"] = static_cast<int>(orientation);
    j["response_limit"] = responseLimit;
    j["show_line_numbers"] = showLineNumbers;
    // Only when set: a file with the default stays as older versions wrote it.
    if (memoryBudgetMiB > 0)
        j["memory_budget_mb"] = memoryBudgetMiB;
    for (const auto& [key, value] : otherKeys.items())
        if (!j.contains(key))
            j[key] = value;
    return j;
}

qint64 ViewSettings::memoryBudgetBytes() const {
    // A value set in code below the minimum is raised here too. For example, 4 gives 8, shifted by
    // 20 bits to 8'388'608 bytes.
    if (memoryBudgetMiB > 0)
        return qint64(std::max(memoryBudgetMiB, minMemoryBudgetMiB)) << 20;
    // sysconf returns -1 when a value is unavailable, which the check below catches.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return qint64(1) << 30; // unknown: 1 GiB
    // For example, 4'194'304 pages of 4096 bytes is 16 GiB of memory, so the budget is 4 GiB.
    return qint64(pages) * qint64(pageSize) / 4;
}
