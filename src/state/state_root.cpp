#include "state/state_root.h"

#include "device/comm/serial_port_api.h"

StateRoot::StateRoot(Platform& platform, std::shared_ptr<SerialPortApi> serialApi)
    : m_platform(platform), m_serialApi(serialApi ? std::move(serialApi) : makeLibSerialPortApi()),
      m_commSettings(platform, m_logger, m_notices, &m_fileWorker),
      m_viewSettings(platform, m_logger, m_notices, &m_fileWorker),
      m_connectionSettings(platform, m_logger, m_notices, &m_fileWorker),
      m_serialPorts(*m_serialApi), m_log(m_commSettings, m_byteCounters),
      m_connection(m_serialApi, m_serialPorts, m_connectionSettings.settings(),
                   m_commSettings.settings(), m_byteCounters, m_logger, m_notices),
      m_runEngine(m_connection, m_log, m_notices) {
    wire();
}

StateRoot::~StateRoot() = default;

void StateRoot::wire() {
    // The link's stored settings: what the dialogs change reaches the
    // connection, what the connection is asked to keep reaches the store.
    QObject::connect(&m_commSettings, &CommSettingsStore::changed, &m_connection,
                     [this] { m_connection.setCommSettings(m_commSettings.settings()); });
    QObject::connect(&m_connection, &DeviceConnection::connectionSettingsSaved,
                     &m_connectionSettings, [this](const ConnectionSettings& settings) {
                         m_connectionSettings.setSettings(settings);
                         m_connectionSettings.saveConnectionSettings();
                     });

    // Received data goes to the terminal while it emulates, else to the log:
    // the link's I/O thread tells them apart as the bytes arrive (it cuts
    // lines only for the log). Each path counts what it takes in, so a byte
    // is counted once whichever way it went: the terminal here, as it
    // arrives; the log as it closes lines.
    QObject::connect(&m_connection, &DeviceConnection::received, &m_log,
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
                             const CommSettings& settings = m_commSettings.settings();
                             m_terminal.setCrAsNewLine(settings.treatsCrAsNewLine());
                             m_terminal.write(forTerminal);
                             m_byteCounters.addRx(forTerminal.size());
                         }
                         if (forLog)
                             m_log.receiveLines(pieces);
                     });
    QObject::connect(&m_connection, &DeviceConnection::commandSent, &m_log,
                     &ResponseLog::addCommand);

    // The log keeps within the memory budget of the view settings, and says
    // once per clear when it dropped older lines or lost new ones.
    m_log.setMemoryBudget(m_viewSettings.viewSettings().memoryBudgetBytes());
    QObject::connect(&m_viewSettings, &ViewSettingsStore::changed, &m_log, [this] {
        m_log.setMemoryBudget(m_viewSettings.viewSettings().memoryBudgetBytes());
    });
    QObject::connect(&m_log, &ResponseLog::olderLinesDropped, &m_notices, [this] {
        m_notices.showInfo(
            QStringLiteral("Older lines were dropped to stay within the memory budget"));
    });
    QObject::connect(&m_log, &ResponseLog::linesLost, &m_notices, [this] {
        m_notices.showError(
            QStringLiteral("Memory ran out: received lines could not be kept in the log"));
    });
}
