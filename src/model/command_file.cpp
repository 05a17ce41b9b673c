#include "model/command_file.h"

#include "core/app_directory.h"
#include "core/settings_file.h"
#include "model/json_read.h"

#include <QFile>
#include <cmath>
#include <stdexcept>

CommandFile::CommandFile(QString fileName, QString filePath)
    : name(std::move(fileName)), path(std::move(filePath)) {
}

CommandFile CommandFile::fromJson(const nlohmann::ordered_json& map, QString name, QString path) {
    if (!map.is_object())
        throw std::runtime_error("the top level is not an object");
    CommandFile file(std::move(name), std::move(path));
    if (json_read::has(map, "cmdLines")) {
        const auto& array = map["cmdLines"];
        if (!array.is_array())
            json_read::fail("cmdLines", "an array or null");
        auto lines = std::make_shared<CmdLines>();
        lines->reserve(array.size());
        for (const auto& element : array)
            lines->push_back(CommandLine::fromJson(element));
        file.cmdLines = std::move(lines);
    }
    const auto scroll = map.find("scrollPosition");
    if (scroll == map.end() || !scroll->is_number())
        json_read::fail("scrollPosition", "a number");
    file.scrollPosition = scroll->get<double>();
    file.storedScrollPosition = file.scrollPosition;
    file.storedKeys = nlohmann::ordered_json::object();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const bool known = it.key() == "cmdLines" || it.key() == "scrollPosition";
        file.storedKeys[it.key()] = known ? nlohmann::ordered_json() : it.value();
    }
    return file;
}

CommandFile CommandFile::readFrom(const QString& path, QString name) {
    QByteArray bytes;
    try {
        bytes = SettingsFile::readRegularFile(path, maxFileBytes);
    } catch (const std::exception& e) {
        // The notice names the file already; keep the reason short.
        const std::string what = e.what();
        const std::string full = path.toStdString();
        const size_t at = what.find(full);
        throw std::runtime_error(at == std::string::npos ? what
                                                         : what.substr(0, at) + "the file" +
                                                               what.substr(at + full.size()));
    }
    nlohmann::ordered_json json;
    try {
        json = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const nlohmann::json::exception&) {
        throw std::runtime_error("not a valid JSON file");
    }
    CommandFile file = fromJson(json, std::move(name), path);
    file.onDisk = true;
    return file;
}

bool CommandFile::needsWrite() const {
    return !onDisk || hasUnsavedChanges || scrollPosition != storedScrollPosition;
}

void CommandFile::markWritten() {
    onDisk = true;
    hasUnsavedChanges = false;
    storedScrollPosition = scrollPosition;
}

nlohmann::ordered_json CommandFile::toMap() const {
    // Assigning to a key that is there keeps its place.
    nlohmann::ordered_json map =
        storedKeys.is_object() ? storedKeys : nlohmann::ordered_json::object();
    if (cmdLines) {
        auto array = nlohmann::ordered_json::array();
        for (const CommandLine& line : *cmdLines)
            array.push_back(line.toMap());
        map["cmdLines"] = std::move(array);
    } else {
        map["cmdLines"] = nullptr;
    }
    // A double, so it is always written with a fraction (0.0). A non-finite
    // offset would be written as null and make the file unreadable.
    map["scrollPosition"] = std::isfinite(scrollPosition) ? scrollPosition : 0.0;
    return map;
}

QByteArray CommandFile::toBytes() const {
    return QByteArray::fromStdString(toMap().dump());
}

QString CommandFile::nameFromPath(const QString& path) {
    const QString segment = path.section(QLatin1String(pathSeparator), -1);
    return segment.section(QLatin1Char('.'), 0, 0);
}
