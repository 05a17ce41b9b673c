#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QLocalServer;
class QLockFile;

// One window per application folder: two windows on the same folder would
// write the same files and lose each other's edits. The first start claims
// the folder (a lock file and a local socket in the user's runtime folder,
// named after the folder's path); a later start hands its file arguments to
// that window and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        owner,      // this process holds the folder and listens for later starts
        handedOver, // a running window took the files; this process should end
        failed,     // a window holds the folder but did not answer (see error)
    };

    // `applicationFolder` is the folder the window keeps its files in;
    // `runtimeFolder` where the lock and socket go (the user's runtime folder
    // when empty, else the temporary folder).
    explicit SingleInstance(const QString& applicationFolder, QString runtimeFolder = {},
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // Claims the folder or hands `files` (absolute paths) to its owner.
    // Blocks for at most a few seconds; runs before any window exists.
    Claim claim(const QStringList& files, QString* error = nullptr);

    // The socket's path, for tests.
    QString serverName() const { return m_serverName; }

Q_SIGNALS:
    // A later start asked for these files (possibly none) and for the window
    // to come forward.
    void activationRequested(const QStringList& files);

private:
    void onNewConnection();
    bool handOver(const QStringList& files, QString* error);

    QString m_serverName;
    QString m_lockPath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};
