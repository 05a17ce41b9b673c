#pragma once

#include "core/settings_file.h"
#include "model/link_profile.h"

#include <QObject>
#include <QStringList>
#include <vector>

class CommSettingsStore;
class ConnectionSettingsStore;
class FileWorker;
class Logger;
class NoticeQueue;
class Platform;

// Holds the named device links, in order, read from "links.json" at
// construction. The first link's connection and communication settings are
// those of the two older stores ("connection_settings.json",
// "comm_settings.json"), which an older version of the program still reads:
// they are read and written there, and a change made through those stores
// (the settings dialogs) shows here. "links.json" holds the first link's id
// and name and every further link in full. Without it there is one link,
// id 1, named "Device", and nothing is written until something changes.
//
// Each change writes what it changed (through the worker, failures noticed
// as by the other stores) and notifies; the list in memory keeps the change
// when a write fails.
class LinkStore : public QObject {
    Q_OBJECT
public:
    // `worker` writes the files (null: written at once, on the calling thread).
    LinkStore(Platform& platform, Logger& logger, NoticeQueue& notices, FileWorker* worker,
              ConnectionSettingsStore& connectionStore, CommSettingsStore& commStore);

    int count() const { return static_cast<int>(m_list.links.size()); }
    // Never empty.
    const std::vector<LinkProfile>& links() const { return m_list.links; }
    // Null when no link has `id`. Valid until the next change.
    const LinkProfile* link(quint32 id) const;
    quint32 firstId() const { return m_list.links.front().id; }
    // The names of the links other than `id` (of all for 0): what validLinkName
    // checks a new name against.
    QStringList namesBeside(quint32 id = 0) const;

    // Adds a link at the end named `name` (trimmed) with a copy of `from`'s
    // connection and communication settings (its id and name are not read).
    // Returns its id, or 0 when validLinkName refuses the name.
    quint32 addLink(const QString& name, const LinkProfile& from);
    // Adds a copy of link `id` right after it, named after it by
    // uniqueLinkName. Returns the copy's id, or 0 when there is no link `id`.
    quint32 duplicateLink(quint32 id);
    // Empty when renamed (or the name was already this), else the reason.
    QString renameLink(quint32 id, const QString& name);
    // False when there is no link `id` or it is the only one. Removing the
    // first link makes the next one first: its settings are written into the
    // older files.
    bool removeLink(quint32 id);
    void setConnection(quint32 id, const ConnectionSettings& settings);
    void setComm(quint32 id, const CommSettings& settings);

    // Replaces the list from "links.json" and the first link's settings from
    // the older stores, without notifying. A file that does not decode counts
    // as damaged: one link, kept aside at the next write.
    void loadLinks();
    // Writes "links.json"; false on failure (logged; the first failure of a
    // series is noticed). With a worker the write is queued: true, the
    // failure reported when it comes back.
    bool saveLinks();
    QString filePath() const { return m_file.path(); }

    static constexpr const char* fileName = "links.json";
    static constexpr const char* firstLinkName = "Device";

Q_SIGNALS:
    // The list, a name or a link's settings changed.
    void changed();
    // Link `id`'s name or settings changed (before changed()).
    void linkChanged(quint32 id);

private:
    LinkProfile* find(quint32 id);
    // The older stores' settings into the first link; true when they differ.
    bool takeFirstSettings();
    void olderStoreChanged();
    void notify(quint32 id);

    SettingsFileSlot m_file;
    ConnectionSettingsStore& m_connectionStore;
    CommSettingsStore& m_commStore;
    LinkList m_list;
    // Set while this store writes into the older stores: their notices are
    // its own change.
    bool m_pushing = false;
};
