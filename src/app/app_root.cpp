#include "app/app_root.h"

AppRoot::AppRoot(Platform& platform, std::shared_ptr<SerialPortApi> serialApi)
    : StateRoot(platform, std::move(serialApi)),
      m_export(platform, responseLog(), viewSettingsStore(), logger(), noticeQueue()),
      m_recorder(platform, logger(), noticeQueue()),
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

void AppRoot::recordLinks() {
    std::vector<SessionRecorder::RecordedLink> recorded;
    for (const auto& link : links())
        recorded.push_back({&link->connection(), link->name()});
    m_recorder.setLinks(recorded);
}

void AppRoot::wire() {
    // An export names the links as the response window does, by their
    // current names.
    m_export.setLinkNames([this](quint8 number) { return linkNameOf(links(), number); });
    // Links the store adds and names it changes reach the recorder after the
    // root has followed the store (its connections are made first).
    recordLinks();
    // A replayed line plays under the session's link of its recorded name.
    m_replay.setLinkOf([this](const QString& name) -> std::optional<quint8> {
        if (const LiveLink* link = linkNamed(name))
            return link->number();
        return std::nullopt;
    });
    QObject::connect(&linkStore(), &LinkStore::changed, &m_recorder, [this] { recordLinks(); });
    QObject::connect(&linkStore(), &LinkStore::linkChanged, &m_recorder, [this] { recordLinks(); });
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
