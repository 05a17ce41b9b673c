/*
 * Runs the reader-sim program as a child process and learns where it listens by scanning its
 * standard output for a "TCP port: N" line and, when asked for, a "PTY: path" line. start passes
 * --port 0 and reads back the port printed, and the destructor kills a still-running child and
 * waits up to 10 s for it.
 */
#include "support/reader_sim_process.h"

#include <QElapsedTimer>
#include <QRegularExpression>

ReaderSimProcess::~ReaderSimProcess() {
    if (isRunning()) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

// Output accumulates across reads because a line can arrive in pieces; the loop gives up when the
// process exits or time runs out. Without withPty the PTY line is not awaited and ptyPath stays
// empty, since captured() of a failed match is empty.
bool ReaderSimProcess::start(bool withPty, int timeoutMs, const QStringList& extraArgs) {
    QStringList args{QStringLiteral("--port"), QStringLiteral("0")};
    args += extraArgs;
    if (withPty)
        args << QStringLiteral("--pty");
    // stderr goes straight to the test's stderr, while stdout stays captured for parsing.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program(), args);
    if (!m_process.waitForStarted(timeoutMs))
        return false;
    static const QRegularExpression portLine(QStringLiteral("TCP port: (\\d+)"));
    static const QRegularExpression ptyLine(QStringLiteral("PTY: (\\S+)"));
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs && isRunning()) {
        m_process.waitForReadyRead(200);
        out += m_process.readAllStandardOutput();
        const QString text = QString::fromUtf8(out);
        const auto port = portLine.match(text);
        const auto pty = ptyLine.match(text);
        if (port.hasMatch() && (!withPty || pty.hasMatch())) {
            m_port = quint16(port.captured(1).toUInt());
            m_ptyPath = pty.captured(1);
            return true;
        }
    }
    return false;
}

// An unset OSTRILO_TEST_TOOLS yields the path "/reader-sim".
QString ReaderSimProcess::program() {
    return qEnvironmentVariable("OSTRILO_TEST_TOOLS") + QStringLiteral("/reader-sim");
}
