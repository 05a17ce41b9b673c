/*
 * Keeps m_link on the link of the selected command file and passes that link's connection changes
 * on as its own changed(). Every trigger (selection, program settings, stored links, open files)
 * ends in follow(), which resolves the file's bound id through linkIdOf and swaps the one watched
 * connection. onOpenFilesChanged compares file pointers against m_known to bind newly opened files
 * and to move a binding when a file's path changes. Bindings live in the program settings, keyed
 * by path.
 */
#include "state/current_link.h"

#include "state/command_file_store.h"
#include "state/device_connection.h"
#include "state/link_store.h"
#include "state/live_link.h"
#include "state/program_settings_store.h"
#include "state/state_root.h"

// Starts on the first link and watches its connection before follow() runs, so changed() works
// even when no file is selected.
CurrentLink::CurrentLink(StateRoot& root, CommandFileStore& files, ProgramSettingsStore& settings)
    : m_root(root), m_files(files), m_settings(settings), m_link(&root.firstLink()) {
    m_watch =
        connect(&m_link->connection(), &DeviceConnection::changed, this, &CurrentLink::changed);
    connect(&files, &CommandFileStore::selectedFileChanged, this, &CurrentLink::follow);
    connect(&files, &CommandFileStore::openFilesChanged, this, &CurrentLink::onOpenFilesChanged);
    connect(&settings, &ProgramSettingsStore::changed, this, &CurrentLink::follow);
    connect(&root.linkStore(), &LinkStore::changed, this, &CurrentLink::follow);
    follow();
}

DeviceConnection& CurrentLink::connection() const {
    return m_link->connection();
}

quint32 CurrentLink::linkIdOf(const QString& path) const {
    const LinkStore& store = m_root.linkStore();
    const auto& bindings = m_settings.value().fileLinks;
    const auto it = bindings.find(path);
    // A binding whose link is no longer in the store falls back to the first link.
    if (it != bindings.end() && store.link(it->second))
        return it->second;
    return store.firstId();
}

void CurrentLink::bindSelectedFile(quint32 id) {
    const CommandFilePtr& file = m_files.selectedFile();
    if (!file || !m_root.linkStore().link(id))
        return;
    // Binding to the first link is stored as 0, as the first link needs no binding.
    m_settings.changeFileLink(file->path, id == m_root.linkStore().firstId() ? 0 : id);
    follow();
}

void CurrentLink::bindNewFile(const QString& path) {
    // A file that already has a binding keeps it, and nothing is written before the settings are
    // loaded.
    if (!m_settings.isLoaded() || m_settings.value().fileLinks.count(path))
        return;
    const quint32 id = m_link->storeId();
    if (id != 0 && id != m_root.linkStore().firstId() && m_root.linkStore().link(id))
        m_settings.changeFileLink(path, id);
}

void CurrentLink::onOpenFilesChanged() {
    // Rebuilt from the current list each time, so closed files drop out of m_known.
    std::map<const void*, QString> known;
    for (const CommandFilePtr& file : m_files.files()) {
        const auto it = m_known.find(file.get());
        if (it == m_known.end()) {
            bindNewFile(file->path);
        } else if (it->second != file->path) {
            // Saved under another name: the binding goes with it.
            const auto& bindings = m_settings.value().fileLinks;
            const auto old = bindings.find(it->second);
            if (old != bindings.end()) {
                const quint32 id = old->second;
                m_settings.changeFileLink(file->path, id);
                m_settings.changeFileLink(it->second, 0);
            }
        }
        known.emplace(file.get(), file->path);
    }
    m_known = std::move(known);
    follow();
}

void CurrentLink::follow() {
    const CommandFilePtr& file = m_files.selectedFile();
    // A file just added comes in front before the list of open files says
    // so: it takes the link in front now.
    if (file && !m_known.count(file.get())) {
        bindNewFile(file->path);
        m_known.emplace(file.get(), file->path);
    }
    LiveLink* link = file ? m_root.linkOf(linkIdOf(file->path)) : nullptr;
    // With a file selected whose link root cannot find, the first link is used; with no file, the
    // current link stays.
    if (!link)
        link = file ? &m_root.firstLink() : m_link;
    if (link == m_link)
        return;
    m_link = link;
    // Only one connection is watched at a time; without this, changes of the old link would still
    // emit changed().
    disconnect(m_watch);
    m_watch =
        connect(&m_link->connection(), &DeviceConnection::changed, this, &CurrentLink::changed);
    Q_EMIT switched();
    Q_EMIT changed();
}
