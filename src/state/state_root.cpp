#include "state/state_root.h"

#include "device/comm/serial_port_api.h"

namespace {
std::vector<std::unique_ptr<LiveLink>> onlyLink(std::unique_ptr<LiveLink> first) {
    std::vector<std::unique_ptr<LiveLink>> links;
    links.push_back(std::move(first));
    return links;
}
} // namespace

StateRoot::StateRoot(Platform& platform, std::shared_ptr<SerialPortApi> serialApi)
    : m_platform(platform), m_serialApi(serialApi ? std::move(serialApi) : makeLibSerialPortApi()),
      m_commSettings(platform, m_logger, m_notices, &m_fileWorker),
      m_viewSettings(platform, m_logger, m_notices, &m_fileWorker),
      m_connectionSettings(platform, m_logger, m_notices, &m_fileWorker),
      m_linkStore(platform, m_logger, m_notices, &m_fileWorker, m_connectionSettings,
                  m_commSettings),
      m_serialPorts(*m_serialApi),
      m_links(onlyLink(std::make_unique<LiveLink>(
          0, m_linkStore.firstId(), m_linkStore.links().front().name, m_serialApi, m_serialPorts,
          m_connectionSettings.settings(), m_commSettings.settings(), m_logger, m_notices))),
      m_log(m_commSettings, firstLink().counters()),
      m_runEngine([this] { return runLinks(); }, m_log, m_notices) {
    wire();
}

StateRoot::~StateRoot() = default;

LiveLink* StateRoot::linkNamed(const QString& name) const {
    for (const auto& link : m_links)
        if (link->name().compare(name, Qt::CaseInsensitive) == 0)
            return link.get();
    return nullptr;
}

std::vector<RunLink> StateRoot::runLinks() const {
    std::vector<RunLink> links;
    links.reserve(m_links.size());
    for (const auto& link : m_links)
        links.push_back({link->number(), link->name(), &link->connection()});
    return links;
}

LiveLink* StateRoot::linkOf(quint32 storeId) const {
    for (const auto& link : m_links)
        if (storeId != 0 && link->storeId() == storeId)
            return link.get();
    return nullptr;
}

LiveLink* StateRoot::addLink(const QString& name, const std::optional<ConnectionSettings>& settings,
                             const CommSettings& comm) {
    return makeLink(0, name, settings, comm);
}

LiveLink* StateRoot::makeLink(quint32 storeId, const QString& name,
                              const std::optional<ConnectionSettings>& settings,
                              const CommSettings& comm) {
    if (qsizetype(m_links.size()) >= maxLinks)
        return nullptr;
    m_links.push_back(std::make_unique<LiveLink>(quint8(m_links.size()), storeId, name, m_serialApi,
                                                 m_serialPorts, settings, comm, m_logger,
                                                 m_notices));
    LiveLink& link = *m_links.back();
    wireLink(link);
    if (storeId != 0) {
        // What the connection is asked to keep goes to the link's entry.
        QObject::connect(&link.connection(), &DeviceConnection::connectionSettingsSaved,
                         &m_linkStore, [this, storeId](const ConnectionSettings& saved) {
                             m_linkStore.setConnection(storeId, saved);
                         });
    }
    return &link;
}

void StateRoot::followStore() {
    for (const LinkProfile& profile : m_linkStore.links()) {
        if (!linkOf(profile.id))
            makeLink(profile.id, profile.name, profile.connection, profile.comm);
    }
}

void StateRoot::storedLinkChanged(quint32 id) {
    LiveLink* link = linkOf(id);
    const LinkProfile* profile = m_linkStore.link(id);
    if (!link || !profile)
        return;
    link->setName(profile->name);
    // The first link follows the two older stores (wired in wire()).
    if (link == &firstLink())
        return;
    DeviceConnection& connection = link->connection();
    if (!(connection.commSettings() == profile->comm))
        connection.setCommSettings(profile->comm);
    if (connection.connectionSettings() != profile->connection) [[maybe_unused]]
        auto applying = connection.setConnectionSettings(profile->connection, false);
}

void StateRoot::wireLink(LiveLink& link) {
    DeviceConnection& connection = link.connection();
    // Received data goes to the link's terminal while it emulates, else to
    // the log: the link's I/O thread tells them apart as the bytes arrive (it
    // cuts lines only for the log). Each path counts what it takes in, so a
    // byte is counted once whichever way it went: the terminal here, as it
    // arrives; the log as it closes lines.
    QObject::connect(&connection, &DeviceConnection::received, &m_log,
                     [this, &link](const std::vector<RxPiece>& pieces) {
                         QByteArray forTerminal;
                         bool forLog = false;
                         for (const RxPiece& piece : pieces) {
                             if (piece.terminal)
                                 forTerminal += piece.bytes();
                             else
                                 forLog = true;
                         }
                         if (!forTerminal.isEmpty()) {
                             const CommSettings& settings = link.connection().commSettings();
                             link.terminal().setCrAsNewLine(settings.treatsCrAsNewLine());
                             link.terminal().write(forTerminal);
                             link.counters().addRx(forTerminal.size());
                         }
                         if (forLog)
                             m_log.receiveLinkLines(pieces, link.number());
                     });
    QObject::connect(&connection, &DeviceConnection::commandSent, &m_log,
                     [this, &link](const QString& text, LineEnding ending) {
                         m_log.addLinkCommand(text, ending, link.number());
                     });
    m_log.setLinkCounters(link.number(), &link.counters());
    QObject::connect(&connection, &DeviceConnection::linkOpened, &m_log,
                     [this, number = link.number()] { noteOpened(number); });
}

void StateRoot::noteOpened(quint8 number) {
    m_everOpen.set(number);
    if (m_everOpen.count() > 1)
        m_log.setShowsLinks();
}

void StateRoot::wire() {
    // The first link's stored settings: what the dialogs change reaches the
    // connection, what the connection is asked to keep reaches the store.
    DeviceConnection& first = firstLink().connection();
    QObject::connect(&m_commSettings, &CommSettingsStore::changed, &first,
                     [this, &first] { first.setCommSettings(m_commSettings.settings()); });
    QObject::connect(&first, &DeviceConnection::connectionSettingsSaved, &m_connectionSettings,
                     [this](const ConnectionSettings& settings) {
                         m_connectionSettings.setSettings(settings);
                         m_connectionSettings.saveConnectionSettings();
                     });
    wireLink(firstLink());

    // The stored links: each has a live link (none connects by itself), and
    // a change of name or settings reaches it.
    followStore();
    QObject::connect(&m_linkStore, &LinkStore::changed, &m_log, [this] { followStore(); });
    QObject::connect(&m_linkStore, &LinkStore::linkChanged, &m_log,
                     [this](quint32 id) { storedLinkChanged(id); });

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
