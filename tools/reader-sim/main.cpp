// A simulated reader that takes plain-text commands: a TCP server on
// 127.0.0.1 and, optionally, a pseudo-terminal. Commands and answers end with
// CR; see kHelp for the command set. With --replay it serves a recording
// instead: each recorded command is answered with the bytes that followed it.
#include "model/capture_format.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {
const char* kHelp = R"(Commands (each ends with CR; LF is accepted too; answers end with CR):
  ver            one line: the firmware version
  inv            an inventory: five "EPC <hex>" lines, then "OK 5"
  echo <text>    <text> back
  stream N [L]   N lines of L bytes each (default 40, CR included), as fast as
                 the link takes them; line i is "L<i, 8 digits> x...x"
  ansi           lines with ANSI colours, cursor moves and a screen clear
  drop           closes the connection (TCP) or hangs up (terminal)
  anything else  "ERR unknown command"
)";

// What a recording says a device answered: per command (its bytes without
// the line ending), the answers it got in turn, each a list of chunks with
// the pause before each.
struct ReplayScript {
    struct Chunk {
        qint64 delayMs = 0;
        QByteArray bytes;
    };
    using Answer = std::vector<Chunk>;
    QHash<QByteArray, std::vector<Answer>> answers;
    // Received after the link opened and before the first command.
    Answer greeting;

    static QByteArray key(QByteArray command) {
        while (command.endsWith('\r') || command.endsWith('\n'))
            command.chop(1);
        return command;
    }

    // Reads `path`; false with `error` set when it is no readable recording.
    // With `link`, only the lines of the link of that name count (a recording
    // of several links); a name the file does not hold is refused, naming
    // those it does.
    bool load(const QString& path, QString& error, const QString& link = {}) {
        // A regular file only: a FIFO would hold the start until a writer came.
        QFile file;
        if (!CaptureFormat::openForReading(file, path, &error))
            return false;
        CaptureReader reader;
        Answer* current = nullptr;
        // The recorded time reached so far; it never goes back, so a record
        // stamped earlier than the one before it is sent without a pause,
        // and the next one is not held for the whole jump back.
        qint64 reachedUs = -1;
        bool beforeFirstCommand = true;
        bool linkSeen = false;
        QStringList namesSeen;
        auto take = [&](const CaptureRecord& record) {
            if (!record.linkName.isEmpty() && !namesSeen.contains(record.linkName))
                namesSeen.append(record.linkName);
            if (!link.isEmpty()) {
                // The end marker belongs to every link.
                const bool ofAll =
                    record.kind == CaptureRecord::Kind::marker && record.linkName.isEmpty();
                if (record.linkName != link && !ofAll)
                    return;
                linkSeen = linkSeen || record.linkName == link;
            }
            const qint64 pauseMs =
                reachedUs < 0 ? 0 : std::max<qint64>(0, record.timeUs - reachedUs) / 1000;
            reachedUs = std::max(reachedUs, record.timeUs);
            if (record.kind == CaptureRecord::Kind::marker) {
                // Bytes after a reconnect answer nothing sent before it.
                current = record.marker == CaptureMarker::connect && beforeFirstCommand ? &greeting
                                                                                        : nullptr;
                return;
            }
            if (record.direction == CaptureDirection::tx) {
                beforeFirstCommand = false;
                auto& list = answers[key(record.bytes)];
                list.emplace_back();
                current = &list.back();
            } else if (current) {
                current->push_back({pauseMs, record.bytes});
            }
        };
        for (;;) {
            while (auto record = reader.next())
                take(*record);
            if (reader.failed()) {
                error = reader.error();
                return false;
            }
            const QByteArray block = file.read(1 << 20);
            if (block.isEmpty()) {
                if (file.error() != QFileDevice::NoError) {
                    error = file.errorString();
                    return false;
                }
                break;
            }
            reader.feed(block);
        }
        if (!reader.hasHeader()) {
            error = QStringLiteral("no header line");
            return false;
        }
        if (!link.isEmpty() && !linkSeen) {
            error = namesSeen.isEmpty()
                        ? QStringLiteral("it names no links; leave out --link")
                        : QStringLiteral("it holds no link named \"%1\" (it holds: %2)")
                              .arg(link, namesSeen.join(QStringLiteral(", ")));
            return false;
        }
        return true;
    }
};

// Appends line `index` of a stream: "L<8 digits> x...x" CR, `length` bytes.
// Digits by hand: a benchmark streams millions of these and the simulator
// shares the cores with the program it feeds.
void appendStreamLine(QByteArray& out, qint64 index, int length) {
    const qsizetype start = out.size();
    out.resize(start + length, 'x');
    char* line = out.data() + start;
    char head[24];
    char digits[20];
    int n = 0;
    for (auto rest = static_cast<unsigned long long>(index); rest > 0 || n < 8; rest /= 10)
        digits[n++] = char('0' + rest % 10);
    int h = 0;
    head[h++] = 'L';
    while (n > 0)
        head[h++] = digits[--n];
    head[h++] = ' ';
    std::memcpy(line, head, size_t(std::min(h, length - 1)));
    line[length - 1] = '\r';
}

// One peer: a TCP client or the terminal. Feeds pending stream output as the
// link drains.
class Session {
public:
    std::function<qint64(const QByteArray&)> write;
    std::function<qint64()> pending;
    std::function<void()> drop;
    // Runs `what` after `ms` if the peer is still there.
    std::function<void(qint64 ms, std::function<void()> what)> later;
    // Set: answers come from a recording.
    const ReplayScript* replay = nullptr;

    // Plays a recorded answer: each chunk after its recorded pause.
    void play(const ReplayScript::Answer& answer) {
        qint64 at = 0;
        for (const ReplayScript::Chunk& chunk : answer) {
            at += chunk.delayMs;
            later(at, [this, bytes = chunk.bytes] { write(bytes); });
        }
    }

    void handle(const QByteArray& bytes) {
        for (char c : bytes) {
            if (c == '\r' || c == '\n') {
                if (!m_line.isEmpty())
                    command(m_line);
                m_line.clear();
            } else {
                m_line += c;
            }
        }
    }

    // Refills the output while a stream is running; keeps ~1 MB queued.
    void pump() {
        while (m_streamLeft > 0 && pending() < (1 << 20)) {
            QByteArray block;
            block.reserve(64 * 1024 + m_streamLength);
            while (m_streamLeft > 0 && block.size() < 64 * 1024) {
                appendStreamLine(block, m_streamIndex++, m_streamLength);
                --m_streamLeft;
            }
            if (write(block) < 0) {
                m_streamLeft = 0;
                return;
            }
        }
    }

private:
    void answer(const QByteArray& line) { write(line + '\r'); }

    void command(const QByteArray& raw) {
        if (replay) {
            auto it = replay->answers.constFind(raw);
            if (it == replay->answers.constEnd())
                it = replay->answers.constFind(raw.trimmed());
            if (it == replay->answers.constEnd()) {
                answer("ERR unknown command");
                return;
            }
            // A command recorded several times gets its answers in turn.
            const auto& answers = *it;
            play(answers[m_replayTurns[it.key()]++ % answers.size()]);
            return;
        }
        const QByteArray line = raw.trimmed();
        const QList<QByteArray> words = line.split(' ');
        const QByteArray verb = words.value(0).toLower();
        if (verb == "ver") {
            answer("READER-SIM 1.0.0");
        } else if (verb == "inv") {
            for (int i = 0; i < 5; ++i)
                answer("EPC 3000E2801160600000" + QByteArray::number(0x1000 + i, 16).toUpper());
            answer("OK 5");
        } else if (verb == "echo") {
            answer(line.mid(5));
        } else if (verb == "stream") {
            m_streamLeft = words.value(1).toLongLong();
            m_streamLength = qMax(2, words.size() > 2 ? words.value(2).toInt() : 40);
            m_streamIndex = 0;
            pump();
        } else if (verb == "ansi") {
            write("\x1b[2J\x1b[H");
            answer("\x1b[31mred\x1b[0m \x1b[32mgreen\x1b[0m \x1b[1;34mbold blue\x1b[0m");
            answer("\x1b[5;10Hat row 5 column 10\x1b[K");
            answer("\x1b[7minverse\x1b[0m\x1b[A\x1b[2Cup");
        } else if (verb == "drop") {
            drop();
        } else {
            answer("ERR unknown command");
        }
    }

    QByteArray m_line;
    QHash<QByteArray, size_t> m_replayTurns;
    qint64 m_streamLeft = 0;
    qint64 m_streamIndex = 0;
    int m_streamLength = 40;
};

// Blocking write to the terminal master; the program side reads it.
qint64 writeAll(int fd, const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, bytes.size() - done);
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (n < 0)
            return -1;
        done += n;
    }
    return done;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("reader-sim");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated reader for tests, demos and load runs.\n\n") +
        QString::fromUtf8(kHelp));
    parser.addHelpOption();
    parser.addOption({"port", "TCP port on 127.0.0.1 (0 picks a free one).", "port", "0"});
    parser.addOption({"pty", "Also open a pseudo-terminal and print its path."});
    parser.addOption({"replay",
                      "Serve a recording: answer each recorded command with the bytes that "
                      "followed it, after the recorded pauses.",
                      "file"});
    parser.addOption({"link",
                      "With --replay: serve only the lines of the link of this name (a "
                      "recording of several links).",
                      "name"});
    parser.process(app);
    if (parser.isSet("link") && !parser.isSet("replay")) {
        QTextStream(stderr) << "--link needs --replay FILE\n";
        return 2;
    }

    ReplayScript script;
    const ReplayScript* replay = nullptr;
    if (parser.isSet("replay")) {
        QString error;
        if (!script.load(parser.value("replay"), error, parser.value("link"))) {
            QTextStream(stderr) << "cannot replay " << parser.value("replay") << ": " << error
                                << '\n';
            return 1;
        }
        replay = &script;
    }

    QTextStream out(stdout);
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, parser.value("port").toUShort())) {
        QTextStream(stderr) << "cannot listen: " << server.errorString() << '\n';
        return 1;
    }
    out << "TCP port: " << server.serverPort() << Qt::endl;

    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, replay] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            auto* session = new Session;
            session->replay = replay;
            QPointer<QTcpSocket> guard(socket);
            session->later = [socket](qint64 ms, std::function<void()> what) {
                // The socket as context: nothing runs once it is gone.
                QTimer::singleShot(std::chrono::milliseconds(ms), socket, std::move(what));
            };
            session->write = [guard](const QByteArray& b) {
                return guard ? guard->write(b) : -1;
            };
            session->pending = [guard] {
                return guard ? guard->bytesToWrite() : 0;
            };
            session->drop = [guard] {
                if (guard)
                    guard->disconnectFromHost(); // sends what is queued, then closes
            };
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [socket, session] { session->handle(socket->readAll()); });
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket,
                             [session] { session->pump(); });
            // "drop" closes the socket from inside the session's own handler,
            // so the session goes with the socket, once that handler is done.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QObject::destroyed, [session] { delete session; });
            if (replay)
                session->play(replay->greeting);
        }
    });

    Session ptySession;
    int master = -1;
    std::unique_ptr<QSocketNotifier> ptyReader;
    if (parser.isSet("pty")) {
        termios raw{};
        cfmakeraw(&raw);
        int slave = -1;
        char path[256] = {};
        if (openpty(&master, &slave, path, &raw, nullptr) != 0) {
            QTextStream(stderr) << "cannot open a pseudo-terminal\n";
            return 1;
        }
        ::close(slave);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        out << "PTY: " << path << Qt::endl;
        ptySession.write = [master](const QByteArray& b) {
            return writeAll(master, b);
        };
        ptySession.pending = [] {
            return qint64(0);
        };
        ptySession.drop = [&app] {
            app.exit(0);
        };
        ptySession.replay = replay;
        ptySession.later = [&app](qint64 ms, std::function<void()> what) {
            QTimer::singleShot(std::chrono::milliseconds(ms), &app, std::move(what));
        };
        ptyReader = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Read);
        QObject::connect(
            ptyReader.get(), &QSocketNotifier::activated, &app, [master, &ptySession, &ptyReader] {
                char buffer[4096];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0)
                    ptySession.handle(QByteArray(buffer, n));
                else if (n < 0 && errno == EIO)
                    // No program has the terminal open; poll gently.
                    ptyReader->setEnabled(false), ::usleep(50000), ptyReader->setEnabled(true);
            });
    }
    const int rc = app.exec();
    if (master >= 0)
        ::close(master);
    return rc;
}
