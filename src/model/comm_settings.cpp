/*
 * Reads and writes link settings as a JSON object keyed by short names. fromJson starts from the
 * struct defaults, overrides only the keys that are present, and parks every other key in
 * otherKeys. toMap writes the known keys first and then the parked ones, so a round trip keeps
 * keys it does not read.
 */
#include "model/comm_settings.h"

#include "model/json_read.h"

#include <algorithm>
#include <iterator>
#include <string_view>

using namespace json_read;

namespace {
// The keys fromJson reads itself; the loop below parks any key not listed here.
constexpr std::string_view knownKeys[] = {
    "auto_reconnect", "tx_line_ending", "rx_line_ending", "rx_timeout",
    "ctrl_chars",     "recon_timeout",  "term_emu",       "cr_as_new_line",
};
} // namespace

CommSettings CommSettings::fromJson(const nlohmann::ordered_json& map) {
    CommSettings s;
    // A missing "rx_timeout" reads as 10, while a new record starts with 50.
    s.rxTimeout = 10;
    if (has(map, "auto_reconnect"))
        s.autoReconnect = boolean(map["auto_reconnect"], "auto_reconnect");
    if (has(map, "tx_line_ending"))
        s.txLineEnding = static_cast<LineEnding>(
            index(map["tx_line_ending"], "tx_line_ending", lineEndingCount));
    if (has(map, "rx_line_ending"))
        s.rxLineEnding = static_cast<LineEnding>(
            index(map["rx_line_ending"], "rx_line_ending", lineEndingCount));
    if (has(map, "rx_timeout"))
        s.rxTimeout = static_cast<int>(integer(map["rx_timeout"], "rx_timeout"));
    if (has(map, "ctrl_chars"))
        s.ctrlChars = boolean(map["ctrl_chars"], "ctrl_chars");
    if (has(map, "recon_timeout"))
        s.reconnectTimeout = static_cast<int>(integer(map["recon_timeout"], "recon_timeout"));
    if (has(map, "term_emu"))
        s.terminalEmulation = boolean(map["term_emu"], "term_emu");
    // Set only when present, so an absent key leaves crAsNewLine unset and treatsCrAsNewLine
    // follows rxLineEnding.
    if (has(map, "cr_as_new_line"))
        s.crAsNewLine = boolean(map["cr_as_new_line"], "cr_as_new_line");
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (std::find(std::begin(knownKeys), std::end(knownKeys), it.key()) == std::end(knownKeys))
            s.otherKeys[it.key()] = it.value();
    }
    return s;
}

nlohmann::ordered_json CommSettings::toMap() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["auto_reconnect"] = autoReconnect;
    j["tx_line_ending"] = static_cast<int>(txLineEnding);
    j["rx_line_ending"] = static_cast<int>(rxLineEnding);
    j["rx_timeout"] = rxTimeout;
    j["ctrl_chars"] = ctrlChars;
    j["recon_timeout"] = reconnectTimeout;
    j["term_emu"] = terminalEmulation;
    // Written only when set, so an unset value is still unset after the next read.
    if (crAsNewLine)
        j["cr_as_new_line"] = *crAsNewLine;
    if (otherKeys.is_object()) {
        for (auto it = otherKeys.begin(); it != otherKeys.end(); ++it) {
            // A parked key never overrides a known one written above.
            if (!j.contains(it.key()))
                j[it.key()] = it.value();
        }
    }
    return j;
}
