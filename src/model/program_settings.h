#pragma once

#include <QRectF>
#include <QString>
#include <QStringList>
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
