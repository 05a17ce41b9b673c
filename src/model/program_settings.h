#pragma once

#include <QRectF>
#include <QString>
#include <QStringList>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

// The working state that survives a restart.
struct ProgramSettings {
    QStringList openedFiles;
    std::vector<double> windowSplit{0.5, 0.5};
    std::optional<QString> selectedFile;
    bool autoSave = true;
    // Window bounds (left, top, right, bottom) in logical pixels.
    std::optional<QRectF> applicationBounds;
    // The window was maximised; the bounds are then those it returns to.
    // Stored only when true, so older versions read the file as before.
    bool windowMaximized = false;
    // The link each command file sends to, by file path: the link's id in
    // the link store. A file not listed sends to the first link. Stored only
    // when not empty.
    std::map<QString, quint32> fileLinks;
    // Keys this version does not know, kept as read.
    nlohmann::ordered_json otherKeys = nlohmann::ordered_json::object();

    // Throws std::runtime_error on a format violation.
    static ProgramSettings fromJson(const nlohmann::ordered_json& map);
    nlohmann::ordered_json toMap() const;

    ProgramSettings copyWithAutoSave(bool value) const {
        ProgramSettings copy = *this;
        copy.autoSave = value;
        return copy;
    }

    bool operator==(const ProgramSettings&) const = default;
};
