/*
 * Keeps the view settings in memory, filled once from the settings file in the application
 * directory when the store is built. Each setter and toggleOrientation changes one field and emits
 * changed but writes nothing, so a caller that wants a change kept calls saveViewSettings
 * afterwards. All reading and writing goes through the file slot m_file.
 */
#include "state/view_settings_store.h"

#include "core/app_directory.h"

// The path is the application directory plus fileName; the load can run in the body because m_file
// is already built by then.
ViewSettingsStore::ViewSettingsStore(Platform& platform, Logger& logger, NoticeQueue& notices,
                                     FileWorker* worker)
    : m_file(getApplicationDirectory(platform) + fileName, logger, notices, worker) {
    loadViewSettings();
}

// When no record can be read, m_settings keeps its current values (the defaults at construction),
// and no changed signal is emitted.
void ViewSettingsStore::loadViewSettings() {
    // A damaged file is kept aside at the next write.
    if (auto record = m_file.readRecord<ViewSettings>())
        m_settings = *record;
}

bool ViewSettingsStore::saveViewSettings() {
    // The whole settings set is written each time, never a single field.
    return m_file.write(m_settings.toMap());
}

// Emits changed in every case, even when the stored value ends up equal to the old one.
void ViewSettingsStore::toggleOrientation(QSizeF windowSize) {
    switch (m_settings.orientation) {
    case MainWindowOrientation::horizontal:
        m_settings.orientation = MainWindowOrientation::vertical;
        break;
    case MainWindowOrientation::vertical:
        m_settings.orientation = MainWindowOrientation::horizontal;
        break;
    // For example, an 800 x 600 window stores vertical and a 600 x 800 or 600 x 600 one stores
    // horizontal, so auto is replaced by a fixed arrangement.
    case MainWindowOrientation::autoOrientation:
        // Auto shows vertical for a portrait (or square) window.
        m_settings.orientation = windowSize.height() >= windowSize.width()
                                     ? MainWindowOrientation::horizontal
                                     : MainWindowOrientation::vertical;
        break;
    }
    Q_EMIT changed();
}

// Each generated setter assigns without comparing, so setting the same value again still emits
// changed.
#define OSTRILO_SETTER(name, type)                                                                 \
    void ViewSettingsStore::name(type value) {                                                     \
        m_settings.name = value;                                                                   \
        Q_EMIT changed();                                                                          \
    }
OSTRILO_SETTER(tsFormat, TimestampFormat)
OSTRILO_SETTER(rxAsHex, bool)
OSTRILO_SETTER(txAsHex, bool)
OSTRILO_SETTER(showCommands, bool)
OSTRILO_SETTER(showLineEndings, bool)
OSTRILO_SETTER(chatStyle, bool)
OSTRILO_SETTER(fontSize, double)
OSTRILO_SETTER(orientation, MainWindowOrientation)
OSTRILO_SETTER(responseLimit, long long)
OSTRILO_SETTER(showLineNumbers, bool)
OSTRILO_SETTER(memoryBudgetMiB, long long)
#undef OSTRILO_SETTER
