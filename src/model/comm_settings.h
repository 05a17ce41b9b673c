#pragma once

#include "model/line_ending.h"

#include <nlohmann/json.hpp>

// How text is framed on the wire and how a failed link is handled.
struct CommSettings {
    bool autoReconnect = true;
    LineEnding txLineEnding = LineEnding::cr;
    LineEnding rxLineEnding = LineEnding::cr;
    int rxTimeout = 50; // ms
    // No feature reads it; kept so a stored "ctrl_chars" is written back as it was.
    bool ctrlChars = false;
    int reconnectTimeout = 10; // ms
    bool terminalEmulation = false;

    // Throws std::runtime_error on a format violation.
    static CommSettings fromJson(const nlohmann::ordered_json& map);
    nlohmann::ordered_json toMap() const;

    bool operator==(const CommSettings&) const = default;
};
