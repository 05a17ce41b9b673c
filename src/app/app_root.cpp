#include "app/app_root.h"

#include "device/comm/serial_port_api.h"

namespace detail {
AppHolders::AppHolders(Platform& platform_, std::shared_ptr<SerialPortApi> serialApi_)
    : platform(platform_), serialApi(serialApi_ ? std::move(serialApi_) : makeLibSerialPortApi()),
      commSettingsStore(platform, logger, noticeQueue),
      viewSettingsStore(platform, logger, noticeQueue), serialPortList(*serialApi),
      responseLog(platform, commSettingsStore, viewSettingsStore, byteCounters, logger,
                  noticeQueue),
      deviceConnection(platform, serialApi, serialPortList, commSettingsStore, byteCounters, logger,
                       noticeQueue),
      commandFileStore(platform, logger, noticeQueue),
      programSettingsStore(platform, logger, noticeQueue),
      session(platform, programSettingsStore, commandFileStore, noticeQueue) {
}
} // namespace detail

AppRoot::AppRoot(Platform& platform_, std::shared_ptr<SerialPortApi> serialApi_)
    : AppHolders(platform_, std::move(serialApi_)),
      AppContext(Holders{platform, serialApi, logger, noticeQueue, themeModeSetting, focusAnchor,
                         byteCounters, commSettingsStore, viewSettingsStore, serialPortList,
                         terminalScreen, responseLog, deviceConnection, commandFileStore,
                         programSettingsStore}) {
    wire();
}

AppRoot::~AppRoot() = default;

void AppRoot::wire() {
    // Received bytes go to the terminal while it emulates, else to the log.
    QObject::connect(&deviceConnection, &DeviceConnection::received, &responseLog,
                     [this](const QByteArray& chunk) {
                         if (commSettingsStore.settings().terminalEmulation)
                             terminalScreen.write(chunk);
                         else
                             responseLog.handleData(chunk);
                     });
    QObject::connect(&deviceConnection, &DeviceConnection::commandSent, &responseLog,
                     &ResponseLog::addCommand);

    // The program settings record the open files and the selection.
    QObject::connect(&commandFileStore, &CommandFileStore::openFilesChanged, &programSettingsStore,
                     [this](const QStringList& paths) {
                         if (!session.isRestoring())
                             programSettingsStore.changeOpenedFiles(paths);
                     });
    QObject::connect(&commandFileStore, &CommandFileStore::selectedFileChanged,
                     &programSettingsStore, [this](const std::optional<QString>& path) {
                         if (!session.isRestoring())
                             programSettingsStore.changeSelectedFile(path);
                     });
    // The store follows the autosave setting; turning it either way first
    // writes what is pending.
    commandFileStore.setAutoSave(programSettingsStore.value().autoSave);
    QObject::connect(
        &programSettingsStore, &ProgramSettingsStore::changed, &commandFileStore,
        [this] { commandFileStore.setAutoSave(programSettingsStore.value().autoSave); });
    QObject::connect(&programSettingsStore, &ProgramSettingsStore::autoSaveAboutToChange,
                     &commandFileStore, &CommandFileStore::saveUnsavedFiles);
}
