/*
 * Converts ProgramSettings to and from ordered JSON. fromJson starts from the defaults and reads
 * each known key only when present, checking its type through the json_read helpers; every other
 * key goes into otherKeys. toMap always writes openedFiles, windowSplit, selectedFile and
 * autoSave; it writes the bounds, the maximised flag and fileLinks only when they are set. It then
 * adds each unknown key whose name it has not already written.
 */
#include "model/program_settings.h"

#include "model/json_read.h"

#include <algorithm>
#include <limits>

using namespace json_read;

namespace {
constexpr const char* knownKeys[] = {"openedFiles", "windowSplit",       "selectedFile",
                                     "autoSave",    "applicationBounds", "windowMaximized",
                                     "fileLinks"};

// Returns the value itself, so a caller can iterate over it after the check.
const json& array(const json& value, const std::string& key) {
    if (!value.is_array())
        fail(key, "an array");
    return value;
}
} // namespace

ProgramSettings ProgramSettings::fromJson(const nlohmann::ordered_json& map) {
    ProgramSettings s;
    if (has(map, "openedFiles"))
        for (const auto& e : array(map["openedFiles"], "openedFiles"))
            s.openedFiles.append(QString::fromStdString(string(e, "openedFiles")));
    if (has(map, "windowSplit")) {
        // Cleared so that the file's list replaces the default {0.5, 0.5} instead of extending it;
        // an empty array leaves no split at all.
        s.windowSplit.clear();
        for (const auto& e : array(map["windowSplit"], "windowSplit"))
            s.windowSplit.push_back(floating(e, "windowSplit"));
    }
    if (has(map, "selectedFile"))
        s.selectedFile = QString::fromStdString(string(map["selectedFile"], "selectedFile"));
    if (has(map, "autoSave"))
        s.autoSave = boolean(map["autoSave"], "autoSave");
    if (has(map, "applicationBounds")) {
        const auto& b = array(map["applicationBounds"], "applicationBounds");
        // Exactly four numbers. They are taken as left, top, width and height, which is the order
        // QRectF's constructor expects and the order toMap writes.
        if (b.size() != 4)
            fail("applicationBounds", "four numbers");
        const double left = floating(b[0], "applicationBounds");
        const double top = floating(b[1], "applicationBounds");
        const double width = floating(b[2], "applicationBounds");
        const double height = floating(b[3], "applicationBounds");
        s.applicationBounds = QRectF(left, top, width, height);
    }
    if (has(map, "windowMaximized"))
        s.windowMaximized = boolean(map["windowMaximized"], "windowMaximized");
    if (has(map, "fileLinks")) {
        const json& links = map["fileLinks"];
        if (!links.is_object())
            fail("fileLinks", "an object");
        for (auto it = links.begin(); it != links.end(); ++it) {
            const long long id = integer(it.value(), "fileLinks");
            // Each id must fit in a quint32 and must not be 0. The key is the file path as stored.
            if (id <= 0 || id > std::numeric_limits<quint32>::max())
                fail("fileLinks", "link ids");
            s.fileLinks[QString::fromStdString(it.key())] = quint32(id);
        }
    }
    // Unknown keys keep their order of reading, so they are written back in that order.
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (std::find(std::begin(knownKeys), std::end(knownKeys), it.key()) == std::end(knownKeys))
            s.otherKeys[it.key()] = it.value();
    }
    return s;
}

nlohmann::ordered_json ProgramSettings::toMap() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    auto files = nlohmann::ordered_json::array();
    for (const QString& f : openedFiles)
        files.push_back(f.toStdString());
    j["openedFiles"] = files;
    auto split = nlohmann::ordered_json::array();
    for (double d : windowSplit)
        split.push_back(d);
    j["windowSplit"] = split;
    // No selected file is written as null, not left out.
    j["selectedFile"] =
        selectedFile ? nlohmann::ordered_json(selectedFile->toStdString()) : nullptr;
    j["autoSave"] = autoSave;
    if (applicationBounds) {
        const QRectF& r = *applicationBounds;
        j["applicationBounds"] = {r.left(), r.top(), r.width(), r.height()};
    }
    if (windowMaximized)
        j["windowMaximized"] = true;
    if (!fileLinks.empty()) {
        auto links = nlohmann::ordered_json::object();
        for (const auto& [path, id] : fileLinks)
            links[path.toStdString()] = id;
        j["fileLinks"] = links;
    }
    // A key written above is not overwritten by an unknown key of the same name.
    for (auto it = otherKeys.begin(); it != otherKeys.end(); ++it) {
        if (!j.contains(it.key()))
            j[it.key()] = it.value();
    }
    return j;
}
