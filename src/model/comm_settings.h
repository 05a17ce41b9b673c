#pragma once

#include "model/line_ending.h"

#include <nlohmann/json.hpp>
#include <optional>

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
    // Whether the terminal starts a new line at a CR received alone. Unset
    // (not stored) it follows the receive line ending: on for CR.
    std::optional<bool> crAsNewLine;
    // Keys this version does not know, in their order: written back after the
    // known ones, so a later version's settings survive.
    nlohmann::ordered_json otherKeys = nlohmann::ordered_json::object();

    bool treatsCrAsNewLine() const { return crAsNewLine.value_or(rxLineEnding == LineEnding::cr); }

    // Throws std::runtime_error on a format violation.
    static CommSettings fromJson(const nlohmann::ordered_json& map);
    nlohmann::ordered_json toMap() const;

    bool operator==(const CommSettings&) const = default;
};
