#include "app/app_root.h"

AppRoot::AppRoot(Platform& platform, std::shared_ptr<SerialPortApi> serialApi)
    : StateRoot(platform, std::move(serialApi)),
      m_export(platform, responseLog(), viewSettingsStore(), logger(), noticeQueue()),
      m_recorder(deviceConnection(), platform, logger(), noticeQueue()),
      m_replay(responseLog(), commSettingsStore(), logger(), noticeQueue()),
      m_commandFiles(platform, logger(), noticeQueue(), fileWorker()),
      m_programSettings(platform, logger(), noticeQueue(), &fileWorker()),
      m_currentLink(*this, m_commandFiles, m_programSettings),
      m_session(platform, m_programSettings, m_commandFiles, noticeQueue(), runEngine(), m_export),
      m_holders{platform,           logger(),         noticeQueue(),       m_themeMode,
                m_focusAnchor,      byteCounters(),   commSettingsStore(), viewSettingsStore(),
                serialPortList(),   terminalScreen(), responseLog(),       m_export,
                deviceConnection(), m_commandFiles,   m_programSettings,   m_recorder,
                m_replay,           fileWorker(),     m_currentLink,       *this,
                linkStore(),        links()} {
    wire();
}

AppRoot::~AppRoot() = default;

void AppRoot::wire() {
    // An export names the links as the response window does, by their
    // current names.
    m_export.setLinkNames([this](quint8 number) {
        for (const auto& link : links())
            if (link->number() == number)
                return link->name();
        return ResponseExport::defaultLinkName(number);
    });
    // The program settings record the open files and the selection.
    QObject::connect(&m_commandFiles, &CommandFileStore::openFilesChanged, &m_programSettings,
                     [this](const QStringList& paths) {
                         if (!m_session.isRestoring())
                             m_programSettings.changeOpenedFiles(paths);
                     });
    QObject::connect(&m_commandFiles, &CommandFileStore::selectedFileChanged, &m_programSettings,
                     [this](const std::optional<QString>& path) {
                         if (!m_session.isRestoring())
                             m_programSettings.changeSelectedFile(path);
                     });
    // The store follows the autosave setting; turning it either way first
    // writes what is pending.
    m_commandFiles.setAutoSave(m_programSettings.value().autoSave);
    QObject::connect(&m_programSettings, &ProgramSettingsStore::changed, &m_commandFiles,
                     [this] { m_commandFiles.setAutoSave(m_programSettings.value().autoSave); });
    QObject::connect(&m_programSettings, &ProgramSettingsStore::autoSaveAboutToChange,
                     &m_commandFiles, &CommandFileStore::saveUnsavedFiles);
}
