/*
 * Keeps the ordered link list in memory, where the first profile mirrors the two connection and
 * comm stores. Each mutation finds the profile by id, changes it, and writes it: to "links.json"
 * for every other link, or by pushing into the two stores for the first link. It then emits
 * linkChanged and changed, or only changed when the list itself changed. takeFirstSettings copies
 * the stores' values into the first profile after loading, after every push and on any outside
 * change. m_pushing keeps the stores' own change signals during a push from being handled as
 * outside changes.
 */
#include "state/link_store.h"

#include "core/app_directory.h"
#include "state/comm_settings_store.h"
#include "state/connection_settings_store.h"

#include <QScopedValueRollback>
#include <algorithm>

LinkStore::LinkStore(Platform& platform, Logger& logger, NoticeQueue& notices, FileWorker* worker,
                     ConnectionSettingsStore& connectionStore, CommSettingsStore& commStore)
    : m_file(getApplicationDirectory(platform) + fileName, logger, notices, worker),
      m_connectionStore(connectionStore), m_commStore(commStore) {
    // Loading happens before the connections are made, so the stores' values are taken in without
    // any notification.
    loadLinks();
    connect(&m_connectionStore, &ConnectionSettingsStore::changed, this,
            &LinkStore::olderStoreChanged);
    connect(&m_commStore, &CommSettingsStore::changed, this, &LinkStore::olderStoreChanged);
}

void LinkStore::loadLinks() {
    // A damaged file is kept aside at the next write.
    if (auto record = m_file.readRecord<LinkList>()) {
        m_list = std::move(*record);
    } else {
        // What the older files held is one link.
        m_list = LinkList{};
        LinkProfile first;
        // With no readable file the one link gets the first id the new list hands out.
        first.id = m_list.nextId++;
        first.name = QString::fromLatin1(firstLinkName);
        m_list.links.push_back(std::move(first));
    }
    // The first profile's settings always come from the two stores, replacing whatever the file
    // held for it.
    takeFirstSettings();
}

bool LinkStore::saveLinks() {
    return m_file.write(m_list.toMap());
}

const LinkProfile* LinkStore::link(quint32 id) const {
    // The lookup is shared through find, which modifies nothing, so the const_cast only avoids a
    // second copy of it.
    return const_cast<LinkStore*>(this)->find(id);
}

LinkProfile* LinkStore::find(quint32 id) {
    auto it = std::find_if(m_list.links.begin(), m_list.links.end(),
                           [id](const LinkProfile& p) { return p.id == id; });
    // The pointer points into the vector, so any later insert or erase invalidates it.
    return it == m_list.links.end() ? nullptr : &*it;
}

QStringList LinkStore::namesBeside(quint32 id) const {
    QStringList names;
    for (const LinkProfile& p : m_list.links) {
        if (p.id != id)
            names << p.name;
    }
    return names;
}

quint32 LinkStore::addLink(const QString& name, const LinkProfile& from) {
    // namesBeside() with no id checks against every name. Once ids are used up (nextId beyond
    // maxId) nothing is added and 0 is returned.
    if (!validLinkName(name, namesBeside()).isEmpty() || m_list.nextId > LinkList::maxId)
        return 0;
    LinkProfile p;
    p.id = m_list.nextId++;
    p.name = name.trimmed();
    p.connection = from.connection;
    p.comm = from.comm;
    m_list.links.push_back(std::move(p));
    saveLinks();
    Q_EMIT changed();
    // The new profile is the last element, so its id is read back from there.
    return m_list.links.back().id;
}

quint32 LinkStore::duplicateLink(quint32 id) {
    const LinkProfile* original = find(id);
    // Exhausted ids also yield 0, like a missing original.
    if (!original || m_list.nextId > LinkList::maxId)
        return 0;
    LinkProfile copy = *original;
    copy.id = m_list.nextId++;
    copy.name = uniqueLinkName(original->name, namesBeside());
    // The position is taken from the original's index before the insert, which may reallocate; for
    // example, an original at index 2 puts the copy at index 3.
    const auto at = m_list.links.begin() + (original - m_list.links.data()) + 1;
    m_list.links.insert(at, std::move(copy));
    saveLinks();
    Q_EMIT changed();
    // nextId was incremented once for the copy, so nextId - 1 is the copy's id.
    return m_list.nextId - 1;
}

QString LinkStore::renameLink(quint32 id, const QString& name) {
    LinkProfile* p = find(id);
    if (!p)
        return QStringLiteral("The link no longer exists");
    if (QString reason = validLinkName(name, namesBeside(id)); !reason.isEmpty())
        return reason;
    const QString trimmed = name.trimmed();
    // The trimmed name is compared, so " Reader " on a link already named "Reader" changes
    // nothing, writes nothing and notifies no one.
    if (trimmed == p->name)
        return {};
    p->name = trimmed;
    saveLinks();
    notify(id);
    return {};
}

bool LinkStore::removeLink(quint32 id) {
    LinkProfile* p = find(id);
    // Refusing to remove the last link keeps front() valid everywhere it is used.
    if (!p || count() == 1)
        return false;
    // This is decided before the erase, which invalidates `p`.
    const bool wasFirst = p == &m_list.links.front();
    m_list.links.erase(m_list.links.begin() + (p - m_list.links.data()));
    if (wasFirst) {
        // The older files are queued before links.json: should the program
        // stop between the writes, the removed link reads with its
        // successor's settings and nothing of the successor is lost. (A
        // links.json write still waiting from just before takes the new
        // content in its own, earlier place.)
        const LinkProfile& first = m_list.links.front();
        {
            // The rollback sets m_pushing only for this block and restores it afterwards, so
            // olderStoreChanged ignores the signals these setSettings calls cause.
            const QScopedValueRollback pushing(m_pushing, true);
            m_connectionStore.setSettings(first.connection);
            m_commStore.setSettings(first.comm);
        }
        m_connectionStore.saveConnectionSettings();
        m_commStore.saveCommSettings();
        // This takes back exactly what the stores now hold, so the new first profile matches them.
        takeFirstSettings();
    }
    saveLinks();
    Q_EMIT changed();
    return true;
}

void LinkStore::setConnection(quint32 id, const ConnectionSettings& settings) {
    LinkProfile* p = find(id);
    // Equal settings cause no write and no notification.
    if (!p || p->connection == settings)
        return;
    // The first link's settings are stored in the two stores, not in "links.json", so that file is
    // not written here.
    if (p == &m_list.links.front()) {
        {
            const QScopedValueRollback pushing(m_pushing, true);
            m_connectionStore.setSettings(settings);
        }
        m_connectionStore.saveConnectionSettings();
        // The profile was not changed directly, so the pushed value is copied into it from the
        // store.
        takeFirstSettings();
    } else {
        p->connection = settings;
        saveLinks();
    }
    notify(id);
}

void LinkStore::setComm(quint32 id, const CommSettings& settings) {
    LinkProfile* p = find(id);
    if (!p || p->comm == settings)
        return;
    if (p == &m_list.links.front()) {
        {
            const QScopedValueRollback pushing(m_pushing, true);
            m_commStore.setSettings(settings);
        }
        m_commStore.saveCommSettings();
        takeFirstSettings();
    } else {
        p->comm = settings;
        saveLinks();
    }
    notify(id);
}

bool LinkStore::takeFirstSettings() {
    LinkProfile& first = m_list.links.front();
    // Without a stored connection the first link has the defaults the dialog
    // starts from.
    ConnectionSettings connection = m_connectionStore.settings().value_or(ConnectionSettings{});
    if (first.connection == connection && first.comm == m_commStore.settings())
        return false;
    first.connection = std::move(connection);
    first.comm = m_commStore.settings();
    return true;
}

void LinkStore::olderStoreChanged() {
    // Outside changes notify only when they actually differ from the first profile.
    if (!m_pushing && takeFirstSettings())
        notify(firstId());
}

void LinkStore::notify(quint32 id) {
    // linkChanged comes before changed, so per-link listeners update before whole-list listeners
    // read the list.
    Q_EMIT linkChanged(id);
    Q_EMIT changed();
}
