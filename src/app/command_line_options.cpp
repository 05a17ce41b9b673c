/*
 * Turns the program's argument list into a CommandLineOptions that holds help or version text, a
 * refusal message, the files to open in the window, or a run without a window with its connection
 * overrides. parse first scans for help and version up to "--", then walks every argument:
 * two-dash run options are checked and stored by takeRunOption, which passes --link to takeLink
 * and HOST:PORT values to hostAndPort; toolkit options are skipped along with their values;
 * anything else must be an existing regular file. After the walk it checks rules that span several
 * options, and every refusal is built by refuse.
 */
#include "app/command_line_options.h"

#include <QDir>
#include <QFileInfo>

#include <array>

#ifndef OSTRILO_VERSION
// Used only when the build does not define the version itself.
#define OSTRILO_VERSION "0"
#endif

namespace {

// Used for the "%1" of every refusal and of the help text.
const QString programName = QStringLiteral("ostrilo2");

// Toolkit options that take a value, and those that do not. Both one- and
// two-dash spellings reach the toolkit.
constexpr std::array valueOptions{"platform", "style",           "stylesheet",   "display",
                                  "geometry", "qwindowgeometry", "qwindowtitle", "qwindowicon",
                                  "session",  "platformtheme",   "plugin"};
// A flag is accepted only without "=value"; a value option takes the next argument unless it has
// an inline value.
constexpr std::array flagOptions{"reverse", "widgetcount", "nograb", "dograb", "sync"};

// Exact, case-sensitive comparison, so "Style" matches no toolkit option and is refused as
// unknown.
template <size_t N> bool isOneOf(const QString& name, const std::array<const char*, N>& names) {
    for (const char* n : names)
        if (name == QLatin1String(n))
            return true;
    return false;
}

// For the reason "unknown option '-x'" the text is "ostrilo2: unknown option '-x'", a newline,
// then "Try 'ostrilo2 --help' for more information.".
CommandLineOptions refuse(const QString& reason) {
    CommandLineOptions o;
    o.action = CommandLineOptions::Action::Refuse;
    o.text =
        QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(programName, reason);
    return o;
}

// Only these four lowercase spellings are accepted; "CR" gives nullopt, which the caller turns
// into an error.
std::optional<LineEnding> lineEndingNamed(const QString& name) {
    if (name == QLatin1String("none"))
        return LineEnding::none;
    if (name == QLatin1String("cr"))
        return LineEnding::cr;
    if (name == QLatin1String("lf"))
        return LineEnding::lf;
    if (name == QLatin1String("crlf"))
        return LineEnding::crlf;
    return std::nullopt;
}

// The options that belong to --run, each with a value.
constexpr std::array runOptions{"run",       "tcp",       "serial", "baud",
                                "tx-ending", "rx-ending", "junit",  "link"};
// Run options that may be given more than once.
constexpr std::array repeatableRunOptions{"link"};

// "HOST:PORT" or "[::1]:PORT"; false when the port is not 1 to 65535.
bool hostAndPort(const QString& value, QString& host, quint16& port) {
    // The last colon splits off the port, so IPv6 hosts keep their colons: "[::1]:5000" gives
    // colon 5, host "[::1]" stripped to "::1", and port 5000.
    const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    // colon > 0 demands something before the colon; ":80" or a value with no colon leaves ok
    // false, and so does "host:" because the empty text does not convert.
    const uint number = colon > 0 ? value.mid(colon + 1).toUInt(&ok) : 0;
    if (!ok || number == 0 || number > 65535)
        return false;
    host = value.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    port = quint16(number);
    // "[]:80" passes the port check but ends with an empty host and is refused; host and port have
    // already been written by then.
    return !host.isEmpty();
}

// --link NAME=tcp:HOST:PORT | NAME=serial:PORT[:BAUD]
QString takeLink(const QString& value, CommandLineOptions::RunOptions& run) {
    QString usage =
        QStringLiteral("'--link %1': expected NAME=tcp:HOST:PORT or NAME=serial:PORT[:BAUD]")
            .arg(value);
    const qsizetype eq = value.indexOf(QLatin1Char('='));
    // Catches both a missing '=' (-1) and an '=' at the very start (0).
    if (eq <= 0)
        return usage;
    const QString name = value.left(eq).trimmed();
    const QString where = value.mid(eq + 1);
    if (name.isEmpty())
        return usage;
    // Names clash regardless of case, so "--link a=..." after "--link A=..." is refused, and the
    // message shows the stored spelling "A".
    for (const CommandLineOptions::Link& link : run.links)
        if (link.name.compare(name, Qt::CaseInsensitive) == 0)
            return QStringLiteral("'--link %1': a link named \"%2\" is given twice")
                .arg(value, link.name);
    if (where.startsWith(QLatin1String("tcp:"))) {
        QString host;
        quint16 port = 0;
        if (!hostAndPort(where.mid(4), host, port))
            return QStringLiteral("'--link %1': expected tcp:HOST:PORT with a port from 1 to "
                                  "65535")
                .arg(value);
        run.links.push_back({name, ConnectionSettings(ConnectionType::tcp, 115200, host, port)});
        return {};
    }
    if (where.startsWith(QLatin1String("serial:"))) {
        QString port = where.mid(7);
        int baud = 115200;
        // A colon after the port starts the baud rate.
        const qsizetype colon = port.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0) {
            bool ok = false;
            baud = port.mid(colon + 1).toInt(&ok);
            // An empty baud after the colon ("serial:ttyUSB0:") fails toInt and is refused here.
            if (!ok || baud <= 0)
                return QStringLiteral("'--link %1': expected serial:PORT[:BAUD] with a positive "
                                      "baud rate")
                    .arg(value);
            port.truncate(colon);
        }
        // "serial:" and "serial::9600" both leave an empty port name.
        if (port.isEmpty())
            return QStringLiteral("'--link %1': serial needs a port name").arg(value);
        run.links.push_back({name, ConnectionSettings(ConnectionType::serial, baud, std::nullopt,
                                                      std::nullopt, port)});
        return {};
    }
    return usage;
}

// Reads one --run option's value into `run`; an error text when it is bad.
QString takeRunOption(const QString& name, const QString& value, const QDir& base,
                      CommandLineOptions::RunOptions& run) {
    if (name == QLatin1String("run")) {
        // The file is resolved against the working directory and stored as a cleaned absolute
        // path, so it no longer depends on that directory.
        const QFileInfo file(base, value);
        if (!file.exists())
            return QStringLiteral("cannot open '%1': no such file").arg(value);
        if (!file.isFile())
            return QStringLiteral("cannot open '%1': not a regular file").arg(value);
        run.file = QDir::cleanPath(file.absoluteFilePath());
    } else if (name == QLatin1String("tcp")) {
        QString host;
        quint16 port = 0;
        if (!hostAndPort(value, host, port))
            return QStringLiteral("'--tcp %1': expected HOST:PORT with a port from 1 to 65535")
                .arg(value);
        run.tcpHost = host;
        // --tcp and --serial are both recorded here; parse refuses the pair only after every
        // argument has been read.
        run.tcpPort = port;
    } else if (name == QLatin1String("link")) {
        return takeLink(value, run);
    } else if (name == QLatin1String("serial")) {
        if (value.isEmpty())
            return QStringLiteral("'--serial' needs a port name");
        run.serialPort = value;
    } else if (name == QLatin1String("baud")) {
        bool ok = false;
        const int baud = value.toInt(&ok);
        if (!ok || baud <= 0)
            return QStringLiteral("'--baud %1': expected a positive number").arg(value);
        run.baud = baud;
    } else if (name == QLatin1String("tx-ending") || name == QLatin1String("rx-ending")) {
        const auto ending = lineEndingNamed(value);
        if (!ending)
            return QStringLiteral("'--%1 %2': expected none, cr, lf or crlf").arg(name, value);
        (name == QLatin1String("tx-ending") ? run.txEnding : run.rxEnding) = ending;
    } else if (name == QLatin1String("junit")) {
        if (value.isEmpty())
            return QStringLiteral("'--junit' needs a file name");
        // "-" is standard output.
        run.junitPath =
            value == QLatin1String("-") ? value : QDir::cleanPath(base.absoluteFilePath(value));
    }
    // An empty string means success; parse calls this only with names taken from runOptions.
    return {};
}

} // namespace

QString CommandLineOptions::helpText() {
    // Every %1 in the text is the program name.
    return QStringLiteral(
               "Usage: %1 [OPTION]... [FILE]...\n"
               "A terminal for devices that take plain-text commands over a serial port or TCP.\n"
               "\n"
               "Opens the window with the command files of the last session, then each FILE\n"
               "as a tab (a file already open is selected); the last FILE is selected.\n"
               "\n"
               "  -h, --help     show this help and exit\n"
               "  -v, --version  show the version and exit\n"
               "  --             every argument after this is a FILE\n"
               "\n"
               "Running a command file as a check, without a window (no display needed):\n"
               "  %1 --run FILE [--tcp HOST:PORT | --serial PORT [--baud N]]\n"
               "      [--link NAME=tcp:HOST:PORT | --link NAME=serial:PORT[:BAUD]]...\n"
               "      [--tx-ending none|cr|lf|crlf] [--rx-ending none|cr|lf|crlf]\n"
               "      [--junit OUT.xml]\n"
               "  --run FILE          send FILE's commands and check its directives:\n"
               "                      // @expect REGEX, @timeout MS, @wait MS,\n"
               "                      @repeat N ... @end, @link NAME\n"
               "  --tcp HOST:PORT     connect the first link over TCP instead of its saved\n"
               "                      connection\n"
               "  --serial PORT       use this serial port for the first link instead\n"
               "  --baud N            the serial port's baud rate (default 115200)\n"
               "  --link NAME=tcp:HOST:PORT, --link NAME=serial:PORT[:BAUD]\n"
               "                      a link the file's // @link NAME lines send to and\n"
               "                      expect on; repeatable. A saved link of that name\n"
               "                      uses this connection instead, else the link is\n"
               "                      added for this run. The first --link is where the\n"
               "                      file starts, unless --tcp or --serial is given: then\n"
               "                      the file starts on the first link\n"
               "  --tx-ending E       line ending added to each command sent\n"
               "  --rx-ending E       line ending that closes a received line\n"
               "  --junit OUT.xml     also write the report as JUnit XML (- for standard\n"
               "                      output); a stopped run counts as an error\n"
               "  Without --tcp or --serial the saved connection is used, and without the\n"
               "  ending options the saved communication settings; nothing is saved.\n"
               "  One line per step is printed: PASS or FAIL, line, command, latency and\n"
               "  the matching line; control characters received show as \\xNN.\n"
               "  Ctrl+C stops the run.\n"
               "\n"
               "Settings, command files and logs are kept in the folder \"ostrilo2\" of the\n"
               "documents folder (usually ~/Documents/ostrilo2).\n"
               "Exit status: 0 on success (with --run: every step passed), 1 when an\n"
               "expectation failed, 2 for a bad argument, an unreadable or refused file,\n"
               "a link error or a stopped run.\n")
        .arg(programName);
}

QString CommandLineOptions::versionText() {
    return QStringLiteral("Ostrilo 2 %1\n").arg(QStringLiteral(OSTRILO_VERSION));
}

CommandLineOptions CommandLineOptions::parse(const QStringList& arguments,
                                             const QString& workingDirectory) {
    CommandLineOptions options;
    // Help and version answer whatever else is on the line.
    for (const QString& arg : arguments) {
        if (arg == QLatin1String("--"))
            break;
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            options.action = Action::Help;
            options.text = helpText();
            return options;
        }
        if (arg == QLatin1String("-v") || arg == QLatin1String("--version")) {
            options.action = Action::Version;
            options.text = versionText();
            return options;
        }
    }
    const QDir base(workingDirectory);
    bool onlyFiles = false;
    QStringList runOptionsSeen;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        // A lone "-" is one character long and is therefore treated as a file name.
        if (!onlyFiles && arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            if (arg == QLatin1String("--")) {
                onlyFiles = true;
                continue;
            }
            // One or two dashes are stripped: "-style" and "--style" both give the name "style".
            QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
            const qsizetype eq = name.indexOf(QLatin1Char('='));
            // "--baud=9600" gives the name "baud" with an inline value.
            const bool inlineValue = eq >= 0;
            if (inlineValue)
                name.truncate(eq);
            // Run options are recognised only with two dashes; "-run" falls through to "unknown
            // option".
            if (arg.startsWith(QLatin1String("--")) && isOneOf(name, runOptions)) {
                QString value;
                if (inlineValue) {
                    // The value starts after the first '=', so "--link=A=tcp:h:1" gives the name
                    // "link" and the value "A=tcp:h:1".
                    value = arg.mid(arg.indexOf(QLatin1Char('=')) + 1);
                } else {
                    // In the spaced form the next argument is taken whatever it looks like, even
                    // if it starts with '-'.
                    if (++i >= arguments.size())
                        return refuse(QStringLiteral("option '%1' needs a value").arg(arg));
                    value = arguments[i];
                }
                // The repeat check runs before the name is recorded; only --link may appear more
                // than once.
                if (runOptionsSeen.contains(name) && !isOneOf(name, repeatableRunOptions))
                    return refuse(QStringLiteral("option '--%1' given twice").arg(name));
                runOptionsSeen << name;
                const QString error = takeRunOption(name, value, base, options.run);
                if (!error.isEmpty())
                    return refuse(error);
                continue;
            }
            // Toolkit values are only skipped here and not stored in the options.
            if (isOneOf(name, valueOptions)) {
                if (!inlineValue && ++i >= arguments.size())
                    return refuse(QStringLiteral("option '%1' needs a value").arg(arg));
                continue;
            }
            // A flag written with "=value" is refused as unknown.
            if (isOneOf(name, flagOptions) && !inlineValue)
                continue;
            return refuse(QStringLiteral("unknown option '%1'").arg(arg));
        }
        // A file is checked now, so a missing FILE is refused before anything else starts.
        const QFileInfo file(base, arg);
        if (!file.exists())
            return refuse(QStringLiteral("cannot open '%1': no such file").arg(arg));
        if (!file.isFile())
            return refuse(QStringLiteral("cannot open '%1': not a regular file").arg(arg));
        options.files.append(QDir::cleanPath(file.absoluteFilePath()));
    }
    // Without run options the action stays at its default and only the collected files matter.
    if (runOptionsSeen.isEmpty())
        return options;
    // The first run option seen is named, e.g. "--tcp h:1" alone gives "option '--tcp' needs --run
    // FILE".
    if (!runOptionsSeen.contains(QLatin1String("run")))
        return refuse(QStringLiteral("option '--%1' needs --run FILE").arg(runOptionsSeen.first()));
    if (!options.files.isEmpty())
        return refuse(QStringLiteral("--run takes one FILE; '%1' is one too many")
                          .arg(QFileInfo(options.files.first()).fileName()));
    // Checked here, after all the arguments, because the two options may appear in either order.
    if (options.run.tcpHost && options.run.serialPort)
        return refuse(QStringLiteral("--tcp and --serial cannot be used together"));
    // --link NAME=serial:PORT:BAUD does not satisfy this; --baud applies only to --serial.
    if (options.run.baud && !options.run.serialPort)
        return refuse(QStringLiteral("--baud needs --serial PORT"));
    options.action = Action::Run;
    return options;
}
