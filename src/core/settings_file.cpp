#include "core/settings_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <stdexcept>

std::optional<nlohmann::ordered_json> SettingsFile::readObject(const QString& path) {
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    nlohmann::ordered_json json;
    try {
        json = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error("invalid JSON in " + path.toStdString() + ": " + e.what());
    }
    if (!json.is_object())
        throw std::runtime_error("top level of " + path.toStdString() + " is not an object");
    return json;
}

void SettingsFile::writeObject(const QString& path, const nlohmann::ordered_json& object,
                               bool createFolders) {
    const std::string text = object.dump();
    writeBytes(path, QByteArray::fromStdString(text), createFolders);
}

void SettingsFile::writeBytes(const QString& path, const QByteArray& bytes, bool createFolders) {
    if (createFolders) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder))
            throw std::runtime_error("cannot create folder " + folder.toStdString());
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
}

#include "core/logger.h"

void logSettingsFailure(Logger& log, bool asInfo, const QString& path, const char* what) {
    const QString message =
        QStringLiteral("Could not read %1, using defaults: %2").arg(path, QString::fromUtf8(what));
    if (asInfo)
        log.info(message);
    else
        log.error(message);
}

bool saveSettingsObject(const QString& path, const nlohmann::ordered_json& object,
                        bool createFolders, Logger& log) {
    try {
        SettingsFile::writeObject(path, object, createFolders);
        return true;
    } catch (const std::exception& e) {
        log.error(QStringLiteral("Could not write %1: %2").arg(path, QString::fromUtf8(e.what())));
        return false;
    }
}
