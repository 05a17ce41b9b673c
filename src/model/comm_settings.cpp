#include "model/comm_settings.h"

#include "model/json_read.h"

using namespace json_read;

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
    return j;
}
