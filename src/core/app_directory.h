#pragma once

#include <QString>

class Platform;

// Path separator of the system the program is built for.
#ifdef Q_OS_WIN
inline constexpr char pathSeparator[] = "\\";
#else
inline constexpr char pathSeparator[] = "/";
#endif

// The application directory "ostrilo2" in the documents folder, or its
// subfolder `subFolder`. The result always ends with the separator. Builds the
// path only; nothing is created on disk.
QString getApplicationDirectory(const Platform& platform, const QString& subFolder = {});
