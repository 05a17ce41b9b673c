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
// The whole text for a line list, joined with "\n"; empty without lines.
// In hex mode an escaped "#" ("5C 23") shows as the single pair "23".
QString buildText(const CmdLines* lines, bool asHex);

// The command lines of the shown text (numbered from 1). Hex mode drops every
// character outside comments that is neither a hex digit nor whitespace.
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
