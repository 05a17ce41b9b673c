#include "app/app_root.h"

namespace detail {
AppHolders::AppHolders(StateRoot& state)
    : responseExport_(state.platform(), state.responseLog(), state.viewSettingsStore(),
                      state.logger(), state.noticeQueue()),
      sessionRecorder_(state.deviceConnection(), state.platform(), state.logger(),
                       state.noticeQueue()),
      sessionReplay_(state.responseLog(), state.commSettingsStore(), state.logger(),
                     state.noticeQueue()),
      commandFileStore_(state.platform(), state.logger(), state.noticeQueue(), state.fileWorker()),
      programSettingsStore_(state.platform(), state.logger(), state.noticeQueue(),
                            &state.fileWorker()),
      session_(state.platform(), programSettingsStore_, commandFileStore_, state.noticeQueue(),
               state.runEngine(), responseExport_) {
}
} // namespace detail

AppRoot::AppRoot(Platform& platform, std::shared_ptr<SerialPortApi> serialApi)
    : StateRoot(platform, std::move(serialApi)), AppHolders(static_cast<StateRoot&>(*this)),
      AppContext(AppContext::Holders{
          StateRoot::platform(), StateRoot::serialPortApi(), StateRoot::logger(),
          StateRoot::noticeQueue(), themeModeSetting_, focusAnchor_, StateRoot::byteCounters(),
          StateRoot::commSettingsStore(), StateRoot::viewSettingsStore(),
          StateRoot::serialPortList(), StateRoot::terminalScreen(), StateRoot::responseLog(),
          responseExport_, StateRoot::deviceConnection(), commandFileStore_, programSettingsStore_,
          sessionRecorder_, sessionReplay_}) {
    wire();
}

AppRoot::~AppRoot() = default;

void AppRoot::wire() {
    // The program settings record the open files and the selection.
    QObject::connect(&commandFileStore_, &CommandFileStore::openFilesChanged,
                     &programSettingsStore_, [this](const QStringList& paths) {
                         if (!session_.isRestoring())
                             programSettingsStore_.changeOpenedFiles(paths);
                     });
    QObject::connect(&commandFileStore_, &CommandFileStore::selectedFileChanged,
                     &programSettingsStore_, [this](const std::optional<QString>& path) {
                         if (!session_.isRestoring())
                             programSettingsStore_.changeSelectedFile(path);
                     });
    // The store follows the autosave setting; turning it either way first
    // writes what is pending.
    commandFileStore_.setAutoSave(programSettingsStore_.value().autoSave);
    QObject::connect(
        &programSettingsStore_, &ProgramSettingsStore::changed, &commandFileStore_,
        [this] { commandFileStore_.setAutoSave(programSettingsStore_.value().autoSave); });
    QObject::connect(&programSettingsStore_, &ProgramSettingsStore::autoSaveAboutToChange,
                     &commandFileStore_, &CommandFileStore::saveUnsavedFiles);
}
