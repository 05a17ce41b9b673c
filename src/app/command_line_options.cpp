#include "app/command_line_options.h"

#include <QDir>
#include <QFileInfo>

#include <array>

#ifndef OSTRILO_VERSION
#define OSTRILO_VERSION "0"
#endif

namespace {

const QString programName = QStringLiteral("ostrilo2");

// Toolkit options that take a value, and those that do not. Both one- and
// two-dash spellings reach the toolkit.
constexpr std::array valueOptions{"platform", "style",           "stylesheet",   "display",
                                  "geometry", "qwindowgeometry", "qwindowtitle", "qwindowicon",
                                  "session",  "platformtheme",   "plugin"};
constexpr std::array flagOptions{"reverse", "widgetcount", "nograb", "dograb", "sync"};

template <size_t N> bool isOneOf(const QString& name, const std::array<const char*, N>& names) {
    for (const char* n : names)
        if (name == QLatin1String(n))
            return true;
    return false;
}

CommandLineOptions refuse(const QString& reason) {
    CommandLineOptions o;
    o.action = CommandLineOptions::Action::Refuse;
    o.text =
        QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(programName, reason);
    return o;
}

} // namespace

QString CommandLineOptions::helpText() {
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
               "Settings, command files and logs are kept in the folder \"ostrilo2\" of the\n"
               "documents folder (usually ~/Documents/ostrilo2).\n"
               "Exit status: 0 on success, 2 for a bad argument.\n")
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
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (!onlyFiles && arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            if (arg == QLatin1String("--")) {
                onlyFiles = true;
                continue;
            }
            QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
            const qsizetype eq = name.indexOf(QLatin1Char('='));
            const bool inlineValue = eq >= 0;
            if (inlineValue)
                name.truncate(eq);
            if (isOneOf(name, valueOptions)) {
                if (!inlineValue && ++i >= arguments.size())
                    return refuse(QStringLiteral("option '%1' needs a value").arg(arg));
                continue;
            }
            if (isOneOf(name, flagOptions) && !inlineValue)
                continue;
            return refuse(QStringLiteral("unknown option '%1'").arg(arg));
        }
        const QFileInfo file(base, arg);
        if (!file.exists())
            return refuse(QStringLiteral("cannot open '%1': no such file").arg(arg));
        if (!file.isFile())
            return refuse(QStringLiteral("cannot open '%1': not a regular file").arg(arg));
        options.files.append(QDir::cleanPath(file.absoluteFilePath()));
    }
    return options;
}
