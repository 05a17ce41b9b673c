#pragma once

#include <QProcess>
#include <QString>

// reader-sim (from $OSTRILO_TEST_TOOLS) running in the background for a test:
// its TCP port on 127.0.0.1 and, when asked for, its pseudo-terminal.
class ReaderSimProcess {
public:
    ReaderSimProcess() = default;
    ~ReaderSimProcess();
    ReaderSimProcess(const ReaderSimProcess&) = delete;
    ReaderSimProcess& operator=(const ReaderSimProcess&) = delete;

    // Starts it and waits for the lines that name its port (and terminal).
    // `extraArgs` go on its command line (e.g. --replay FILE).
    bool start(bool withPty = false, int timeoutMs = 20000, const QStringList& extraArgs = {});
    quint16 port() const { return m_port; }
    // The simulator's path, for running it another way.
    static QString program();
    QString ptyPath() const { return m_ptyPath; }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QString m_ptyPath;
};
