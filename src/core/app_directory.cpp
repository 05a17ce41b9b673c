/*
 * Builds the path as documents path, separator, fixed folder name and separator, then optionally
 * the subfolder and a separator.
 */
#include "core/app_directory.h"

#include "core/platform.h"

QString getApplicationDirectory(const Platform& platform, const QString& subFolder) {
    QString path = platform.documentsPath() + pathSeparator + "ostrilo2" + pathSeparator;
    if (!subFolder.isEmpty())
        path += subFolder + pathSeparator;
    return path;
}
