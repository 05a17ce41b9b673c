#pragma once

#include "model/command_line.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

class EcmaRegExp;

// How the command editor turns command lines into its text and back, and
// which commands Enter and the context menu send. Pure functions over text
// and lines; the widget only feeds them.
namespace CommandEditorText {

// A payload as the editor shows it in text mode: one character per byte.
// CR and LF bytes inside a line show as their control pictures (U+240D,
// U+240A), whose low byte is the same, so a line never breaks apart in the
// text field and its bytes come back unchanged.
QString textLine(QByteArrayView payload);
// The hex form of one payload (pairs, then the comment as text), with CR and
// LF shown as control pictures like textLine.
QString hexLine(QByteArrayView payload);
// The text of one line in either mode. In hex mode an escaped "#" ("5C 23")
// shows as the single pair "23"; a comment shows as written.
QString lineText(QByteArrayView payload, bool asHex);
// The whole text for a line list, joined with "\n"; empty without lines.
QString buildText(const CmdLines* lines, bool asHex);

// One line as the editor shows it when its text may be longer than `limit`:
// `shown` is how the line's text starts (at most `limit` characters), and the
// payload's bytes from `restFrom` on are the rest, kept aside as bytes
// (restFrom -1: the whole line is shown). Parsing `shown` (commandLine) gives
// back exactly the bytes before restFrom. In hex mode the rest is either more
// pairs, perhaps followed by a comment, or, once the comment has begun
// (restIsText), comment text; a pair is never cut from the "5C" before it.
struct ShownLine {
    QString shown;
    qsizetype restFrom = -1;
    bool restIsText = true;
};
ShownLine shownLine(QByteArrayView payload, bool asHex, qsizetype limit);
// The text that folded bytes stand for, so that shown + restText is the
// line's whole text (lineText).
QString restText(QByteArrayView rest, bool asHex, bool restIsText);

// The command line of one line of shown text. Hex mode drops every character
// outside comments that is neither a hex digit nor whitespace.
CommandLine commandLine(QStringView line, qint64 lineNo, bool asHex);
// The command lines of the shown text (numbered from 1), line by line.
CmdLines commandLines(QStringView text, bool asHex);

// `text` with every comment match removed.
QString withoutComments(QStringView text);

// Enter without a selection: the payload of line `index` (0-based) with its
// comments removed and trimmed; empty when there is no such line.
QString lineCommand(const CmdLines* lines, qsizetype index);
// Enter with a selection: every comment becomes a line break; the non-empty
// lines, each trimmed, in order.
QStringList selectionCommands(QStringView selected);

// "Send Line": the caret's line up to the caret, unchanged, when it holds
// something other than whitespace.
std::optional<QString> sendLineCommand(QStringView lineUpToCaret);
// "Send Selection": the non-empty lines of the selection, unchanged, when the
// selection holds something other than whitespace.
std::optional<QStringList> sendSelectionCommands(QStringView selected);

} // namespace CommandEditorText
