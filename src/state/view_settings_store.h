#pragma once

#include "core/settings_file.h"
#include "model/view_settings.h"

#include <QObject>
#include <QSizeF>

class FileWorker;
class Logger;
class NoticeQueue;
class Platform;

// Holds the view settings; setters notify and never write the file.
class ViewSettingsStore : public QObject {
    Q_OBJECT
public:
    // `worker` writes the file (null: written at once, on the calling thread).
    ViewSettingsStore(Platform& platform, Logger& logger, NoticeQueue& notices, FileWorker* worker);

    const ViewSettings& viewSettings() const { return m_settings; }

    void tsFormat(TimestampFormat value);
    void rxAsHex(bool value);
    void txAsHex(bool value);
    void showCommands(bool value);
    void showLineEndings(bool value);
    void chatStyle(bool value);
    void fontSize(double value);
    void orientation(MainWindowOrientation value);
    void responseLimit(long long value);
    void showLineNumbers(bool value);
    void memoryBudgetMiB(long long value);

    // Switches between horizontal and vertical; from auto, to the arrangement
    // auto does not show for a window of `windowSize`.
    void toggleOrientation(QSizeF windowSize);

    // Replaces the settings from "view_settings.json" without notifying.
    void loadViewSettings();
    // Writes "view_settings.json"; false on failure (logged; the first failure
    // of a series is noticed). With a worker the write is queued: true, the
    // failure reported when it comes back. A file found damaged at the last read is kept
    // beside it.
    bool saveViewSettings();

    static constexpr const char* fileName = "view_settings.json";

Q_SIGNALS:
    void changed();

private:
    SettingsFileSlot m_file;
    ViewSettings m_settings;
};
