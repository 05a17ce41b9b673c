#include "state/comm_settings_store.h"
#include "state/response_log.h"
#include "state/state_root.h"
#include "state/terminal_screen.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"
#include "support/rx_pieces.h"

#include <QTest>
#include <array>
#include <memory>
#include <random>

// Hostile and random device output fed to the real terminal. Whatever
// arrives, the program must neither crash nor hang, the cursor must stay on
// the screen, and a reset must bring back a working terminal.
class TestTerminalFuzz : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> m_platform;
    // The link, its routing and the terminal, without the window's holders.
    std::unique_ptr<StateRoot> m_root;

    TerminalScreen& terminal() { return m_root->terminalScreen(); }
    // Received bytes, the way the device link delivers them.
    void receive(const QByteArray& bytes) {
        Q_EMIT m_root->deviceConnection().received(
            receivedPieces(bytes, m_root->commSettingsStore().settings().terminalEmulation));
    }

    static QByteArray parameters(int count, char separator) {
        QByteArray bytes = "\x1b[";
        for (int i = 0; i < count; ++i)
            bytes += i ? QByteArray(1, separator) + "1" : QByteArray("1");
        return bytes + "m";
    }

private Q_SLOTS:
    void init() {
        m_platform = std::make_unique<FakePlatform>();
        m_root = std::make_unique<StateRoot>(*m_platform, std::make_shared<PtySerialPortApi>());
        m_root->commSettingsStore().terminalEmulation(true);
    }
    void cleanup() {
        m_root.reset();
        m_platform.reset();
    }

    // Each of these crashed, hung or misplaced the cursor before the input
    // was guarded.
    void hostileSequences_data() {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QPoint>("cursor");
        QTest::newRow("17 parameters") << QByteArrayList{"a" + parameters(17, ';') + "b"}
                                       << QStringLiteral("ab") << QPoint(2, 0);
        QTest::newRow("17 sub-parameters") << QByteArrayList{"a" + parameters(17, ':') + "b"}
                                           << QStringLiteral("ab") << QPoint(2, 0);
        QTest::newRow("50000 parameters")
            << QByteArrayList{"\x1b[" + QByteArray("1;").repeated(50000) + "mz"}
            << QStringLiteral("z") << QPoint(1, 0);
        QTest::newRow("parameters split over writes")
            << QByteArrayList{"\x1b[1;1;1;1;1;1;1;1;1", ";1;1;1;1;1;1;1;1;1", "m", "ok"}
            << QStringLiteral("ok") << QPoint(2, 0);
        // The glyph to repeat has no width: libvterm would loop for ever.
        QTest::newRow("repeat before any text")
            << QByteArrayList{"\x1b[5bx"} << QStringLiteral("x") << QPoint(1, 0);
        // The column sum overflowed and put the cursor at the left edge.
        QTest::newRow("huge move right")
            << QByteArrayList{"abcde\x1b[2147483646C"} << QStringLiteral("abcde") << QPoint(79, 0);
        QTest::newRow("huge move down") << QByteArrayList{"\r\n\r\n\x1b[2147483646e*"}
                                        << QString(23, u'\n') + u'*' << QPoint(1, 23);
        QTest::newRow("twenty digits") << QByteArrayList{"ab\x1b[99999999999999999999D*"}
                                       << QStringLiteral("*b") << QPoint(1, 0);
        // A string terminator split between writes made libvterm hand a
        // length of -1 to its string handler.
        QTest::newRow("terminator split")
            << QByteArrayList{"a\x1b]0;title\x1b", "\\b"} << QStringLiteral("ab") << QPoint(2, 0);
        QTest::newRow("application string hidden")
            << QByteArrayList{"a\x1b_secret\x1b\\b"} << QStringLiteral("ab") << QPoint(2, 0);
        QTest::newRow("long device control string")
            << QByteArrayList{"a\x1bP" + QByteArray(4000, 'q') + "\x1b\\b"} << QStringLiteral("ab")
            << QPoint(2, 0);
    }
    void hostileSequences() {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QString, screen);
        QFETCH(QPoint, cursor);
        for (const QByteArray& chunk : chunks)
            receive(chunk);
        QCOMPARE(terminal().screenText(), screen);
        QCOMPARE(terminal().cursor(), cursor);
        QVERIFY(!terminal().cell(0, 0).bold);
    }

    // libvterm keeps a saved cursor and scroll margins from a larger screen;
    // used after the screen shrank, they wrote outside its memory.
    void shrinkingKeepsCursorAndMarginsOnTheScreen() {
        terminal().resize(60, 200);
        receive("\x1b[50;150H\x1b"
                "7\x1b[30;50r\x1b[?6h");
        terminal().resize(10, 20);
        QByteArray lines;
        for (int i = 0; i < 40; ++i)
            lines += "\r\nline " + QByteArray::number(i);
        receive("\x1b"
                "8" +
                lines);
        QCOMPARE(terminal().cursor(), QPoint(7, 9));
        QCOMPARE(terminal().lineText(9), QStringLiteral("line 39"));
        QCOMPARE(terminal().lineText(0), QStringLiteral("line 30"));
    }

    void randomChunksLeaveTheTerminalUsable() {
        // A sanitizer build runs longer through OSTRILO_FUZZ_ITERATIONS.
        const int iterations = qEnvironmentVariableIsSet("OSTRILO_FUZZ_ITERATIONS")
                                   ? qEnvironmentVariableIntValue("OSTRILO_FUZZ_ITERATIONS")
                                   : 20000;
        // Fixed, so a failure repeats; OSTRILO_FUZZ_SEED explores further.
        std::mt19937 random(qEnvironmentVariableIsSet("OSTRILO_FUZZ_SEED")
                                ? uint(qEnvironmentVariableIntValue("OSTRILO_FUZZ_SEED"))
                                : 0x05714110u);
        auto below = [&](int n) {
            return int(random() % unsigned(n));
        };
        auto number = [&] {
            // Mostly small, sometimes far beyond any screen or integer.
            switch (below(4)) {
            case 0:
                return QByteArray();
            case 1:
                return QByteArray::number(below(100));
            case 2:
                return QByteArray::number(random());
            default:
                return QByteArray(1 + below(30), char('1' + below(9)));
            }
        };
        static constexpr char finals[] = "@ABCDEFGHIJKLMPSTXZ`abcdefghlmnqrstu";
        static constexpr std::array<const char*, 12> modes = {
            "\x1b[?1049h", "\x1b[?1049l", "\x1b[?6h",  "\x1b[?6l", "\x1b[4h", "\x1b[?69h",
            "\x1b[?69l",   "\x1b[5;10r",  "\x1b[3;9s", "\x1b#8",   "\x1b(0",  "\x1b[?25l",
        };
        static constexpr char alphabet[] =
            "\x1b\x1b\x1b[[]P_X^;;::??0123456789mHb\x07\\\x18 !\r\n\t"
            "\x08\x90\x9b\x9d\xad\xe9";

        for (int i = 0; i < iterations; ++i) {
            QByteArray chunk;
            switch (below(9)) {
            case 0: // random bytes
                for (int n = 1 + below(64); n > 0; --n)
                    chunk += char(below(256));
                break;
            case 1: // pieces of sequences in random order
                for (int n = 1 + below(64); n > 0; --n)
                    chunk += alphabet[below(sizeof alphabet - 1)];
                break;
            case 2: { // long parameter lists
                const int count = below(10) ? below(40) : below(5000);
                chunk = "\x1b[" + QByteArray(below(3), '?');
                for (int n = 0; n < count; ++n)
                    chunk += number() + (below(4) ? ";" : ":");
                chunk += finals[below(sizeof finals - 1)];
                break;
            }
            case 3: { // strings, often unterminated
                static constexpr std::array<const char*, 5> openers = {"\x1b]", "\x1bP", "\x1b_",
                                                                       "\x1b^", "\x1bX"};
                chunk = openers[size_t(below(5))] + QByteArray(below(6000), char('a' + below(26)));
                if (below(2))
                    chunk += below(2) ? "\x07" : "\x1b\\";
                break;
            }
            case 4: // huge counts and far cursor moves
                chunk = "\x1b[" + number() + (below(2) ? ";" + number() : QByteArray()) +
                        finals[below(sizeof finals - 1)];
                break;
            case 5: // modes, margins and character sets
                chunk = modes[size_t(below(int(modes.size())))];
                break;
            case 6: // coloured text
                chunk = "\x1b[" + QByteArray::number(30 + below(8)) + ";1mtext " +
                        QByteArray::number(i) + "\x1b[0m\r\n";
                break;
            case 7: // plain and Latin-1 text
                for (int n = 1 + below(200); n > 0; --n)
                    chunk += char(below(4) ? 32 + below(95) : 160 + below(96));
                break;
            default:
                chunk = QByteArray(below(80), '\n');
                break;
            }
            const QByteArray sent = chunk;
            // Random split points: a sequence may end up in any number of writes.
            while (!chunk.isEmpty()) {
                const int size = 1 + below(int(chunk.size()));
                receive(chunk.first(size));
                chunk.remove(0, size);
            }
            if (below(60) == 0)
                terminal().resize(1 + below(100), 1 + below(250));

            const QPoint cursor = terminal().cursor();
            if (cursor.x() < 0 || cursor.x() >= terminal().columns() || cursor.y() < 0 ||
                cursor.y() >= terminal().rows()) {
                const QString where = QStringLiteral("cursor %1,%2 off a %3x%4 screen after %5")
                                          .arg(cursor.x())
                                          .arg(cursor.y())
                                          .arg(terminal().columns())
                                          .arg(terminal().rows())
                                          .arg(QString::fromLatin1(sent.toPercentEncoding()));
                QFAIL(qPrintable(where));
            }
            if (i % 97 == 0) {
                QVERIFY(terminal().scrollbackCount() <= TerminalScreen::scrollbackLines);
                // Reading every line walks the scrollback of mixed widths too.
                for (int line = -terminal().scrollbackCount(); line < terminal().rows(); ++line)
                    terminal().lineText(line);
            }
        }

        // Cancel whatever is open, reset, and the terminal works as new.
        terminal().resize(24, 80);
        receive("\x18\x1b"
                "c\x1b[31malive");
        QCOMPARE(terminal().screenText(), QStringLiteral("alive"));
        QCOMPARE(terminal().cursor(), QPoint(5, 0));
        QCOMPARE(terminal().cell(0, 0).foreground, TerminalScreen::palette[1]);
    }
};

QTEST_MAIN(TestTerminalFuzz)
#include "test_terminal_fuzz.moc"
