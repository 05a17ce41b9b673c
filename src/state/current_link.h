#pragma once

#include <QObject>
#include <QString>
#include <map>

class CommandFileStore;
class DeviceConnection;
class LiveLink;
class ProgramSettingsStore;
class StateRoot;

// The link of the command file in front: Enter, Connect/Disconnect and the
// terminal act on it. Each file is bound to a link (kept in the program
// settings by path; a file without a binding uses the first link); a file
// opened while the window runs takes the link of the file that was in front.
// Follows the selected file, renames by "Save as" and removed links. UI
// thread only.
class CurrentLink : public QObject {
    Q_OBJECT
public:
    CurrentLink(StateRoot& root, CommandFileStore& files, ProgramSettingsStore& settings);

    LiveLink& link() const { return *m_link; }
    DeviceConnection& connection() const;
    // The stored link id the file at `path` is bound to (the first link's
    // when it has no binding, or its link is gone).
    quint32 linkIdOf(const QString& path) const;
    // Binds the file in front to the stored link `id` and makes that link
    // current.
    void bindSelectedFile(quint32 id);

Q_SIGNALS:
    // Another link is in front.
    void switched();
    // The link in front changed: switched, or its connection's state or
    // settings changed.
    void changed();

private:
    void follow();
    void onOpenFilesChanged();
    // A file the window opens takes the link in front, when that is not the
    // first link (which needs no binding).
    void bindNewFile(const QString& path);

    StateRoot& m_root;
    CommandFileStore& m_files;
    ProgramSettingsStore& m_settings;
    LiveLink* m_link;
    QMetaObject::Connection m_watch;
    // The path of each open file as last seen, to tell new files and
    // renames ("Save as") apart.
    std::map<const void*, QString> m_known;
};
