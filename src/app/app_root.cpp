#include "app/app_root.h"

#include "device/comm/serial_port_api.h"

namespace detail {
AppHolders::AppHolders(Platform& platform, std::shared_ptr<SerialPortApi> serialApi)
    : platform_(platform), serialApi_(serialApi ? std::move(serialApi) : makeLibSerialPortApi()),
      commSettingsStore_(platform_, logger_, noticeQueue_, &fileWorker_),
      viewSettingsStore_(platform_, logger_, noticeQueue_, &fileWorker_),
      connectionSettingsStore_(platform_, logger_, noticeQueue_, &fileWorker_),
      serialPortList_(*serialApi_), responseLog_(commSettingsStore_, byteCounters_),
      responseExport_(platform_, responseLog_, viewSettingsStore_, logger_, noticeQueue_),
      deviceConnection_(serialApi_, serialPortList_, commSettingsStore_, connectionSettingsStore_,
                        byteCounters_, logger_, noticeQueue_),
      runEngine_(deviceConnection_, responseLog_, noticeQueue_),
      sessionRecorder_(deviceConnection_, platform_, logger_, noticeQueue_),
      sessionReplay_(responseLog_, commSettingsStore_, logger_, noticeQueue_),
      commandFileStore_(platform_, logger_, noticeQueue_, fileWorker_),
      programSettingsStore_(platform_, logger_, noticeQueue_, &fileWorker_),
      session_(platform_, programSettingsStore_, commandFileStore_, noticeQueue_, runEngine_,
               responseExport_) {
}
} // namespace detail

AppRoot::AppRoot(Platform& platform, std::shared_ptr<SerialPortApi> serialApi)
    : AppHolders(platform, std::move(serialApi)),
      AppContext(AppContext::Holders{
          platform_, serialApi_, logger_, noticeQueue_, themeModeSetting_, focusAnchor_,
          byteCounters_, commSettingsStore_, viewSettingsStore_, serialPortList_, terminalScreen_,
          responseLog_, responseExport_, deviceConnection_, commandFileStore_,
          programSettingsStore_, sessionRecorder_, sessionReplay_}) {
    wire();
}

AppRoot::~AppRoot() = default;

void AppRoot::wire() {
    // Received data goes to the terminal while it emulates, else to the log:
    // the link's I/O thread tells them apart as the bytes arrive (it cuts
    // lines only for the log). Each path counts what it takes in, so a byte
    // is counted once whichever way it went: the terminal here, as it
    // arrives; the log as it closes lines.
    QObject::connect(&deviceConnection_, &DeviceConnection::received, &responseLog_,
                     [this](const std::vector<RxPiece>& pieces) {
                         QByteArray forTerminal;
                         bool forLog = false;
                         for (const RxPiece& piece : pieces) {
                             if (piece.terminal)
                                 forTerminal += piece.bytes();
                             else
                                 forLog = true;
                         }
                         if (!forTerminal.isEmpty()) {
                             const CommSettings& settings = commSettingsStore_.settings();
                             terminalScreen_.setCrAsNewLine(settings.treatsCrAsNewLine());
                             terminalScreen_.write(forTerminal);
                             byteCounters_.addRx(forTerminal.size());
                         }
                         if (forLog)
                             responseLog_.receiveLines(pieces);
                     });
    QObject::connect(&deviceConnection_, &DeviceConnection::commandSent, &responseLog_,
                     &ResponseLog::addCommand);

    // The log keeps within the memory budget of the view settings, and says
    // once per clear when it dropped older lines or lost new ones.
    responseLog_.setMemoryBudget(viewSettingsStore_.viewSettings().memoryBudgetBytes());
    QObject::connect(&viewSettingsStore_, &ViewSettingsStore::changed, &responseLog_, [this] {
        responseLog_.setMemoryBudget(viewSettingsStore_.viewSettings().memoryBudgetBytes());
    });
    QObject::connect(&responseLog_, &ResponseLog::olderLinesDropped, &noticeQueue_, [this] {
        noticeQueue_.showInfo(
            QStringLiteral("Older lines were dropped to stay within the memory budget"));
    });
    QObject::connect(&responseLog_, &ResponseLog::linesLost, &noticeQueue_, [this] {
        noticeQueue_.showError(
            QStringLiteral("Memory ran out: received lines could not be kept in the log"));
    });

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
