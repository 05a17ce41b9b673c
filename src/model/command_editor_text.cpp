#include "model/command_editor_text.h"

#include "shared/byte_text.h"
#include "shared/comment_syntax.h"
#include "shared/ecma_regexp.h"

namespace CommandEditorText {

namespace {

// Hex digits and whitespace, each stretch optionally ended by a comment. A
// "\" is no hex text, so here a "#" behind one starts a comment too.
const EcmaRegExp& hexTextRegExp() {
    static const EcmaRegExp re(
        QStringLiteral(R"(([0-9a-fA-F\s]*((%1(.*?)(\n|$))|(%2(.*?)(\n|$)))?)*)")
            .arg(CommentMarks::slashes, CommentMarks::hash));
    return re;
}

constexpr char16_t crPicture = u'\u240D';
constexpr char16_t lfPicture = u'\u240A';

void showBreaksAsPictures(QString& line) {
    for (QChar& c : line) {
        if (c == u'\r')
            c = QChar(crPicture);
        else if (c == u'\n')
            c = QChar(lfPicture);
    }
}

bool hasNonWhitespace(QStringView text) {
    for (QChar c : text)
        if (!c.isSpace())
            return true;
    return false;
}

// Every match of `re` in `text` joined (characters between matches dropped).
QString concatenatedMatches(const EcmaRegExp& re, QStringView text) {
    QString result;
    qsizetype from = 0;
    while (from <= text.size()) {
        const auto m = re.firstMatch(text, from);
        if (!m)
            break;
        result += text.mid(m->start, m->length);
        from = m->length == 0 ? m->start + 1 : m->start + m->length;
    }
    return result;
}

} // namespace

QString textLine(QByteArrayView payload) {
    QString line = toAscii(payload);
    showBreaksAsPictures(line);
    return line;
}

QString hexLine(QByteArrayView payload) {
    QString line = toHexString(payload, QStringLiteral(" "), &commentRegExp());
    showBreaksAsPictures(line);
    return line;
}

QString buildText(const CmdLines* lines, bool asHex) {
    if (!lines)
        return {};
    QString text;
    qsizetype size = 0;
    for (const CommandLine& line : *lines)
        size += (asHex ? line.payload.size() * 3 : line.payload.size()) + 1;
    text.reserve(size);
    bool first = true;
    for (const CommandLine& line : *lines) {
        if (!first)
            text += u'\n';
        first = false;
        text += asHex ? hexLine(line.payload) : textLine(line.payload);
    }
    if (asHex)
        collapseEscapedHashPairs(text);
    return text;
}

CmdLines commandLines(QStringView text, bool asHex) {
    QString kept;
    if (asHex) {
        const auto whole = hexTextRegExp().firstMatch(text);
        if (!whole || whole->start != 0 || whole->length != text.size()) {
            kept = concatenatedMatches(hexTextRegExp(), text);
            text = kept;
        }
    }
    CmdLines lines;
    qint64 number = 1;
    for (QStringView line : text.split(u'\n')) {
        lines.push_back(asHex ? CommandLine::fromHexString(commentRegExp(), number, line)
                              : CommandLine::fromString(number, line));
        ++number;
    }
    return lines;
}

QString withoutComments(QStringView text) {
    QString result;
    qsizetype from = 0;
    while (const auto m = commentRegExp().firstMatch(text, from)) {
        result += text.mid(from, m->start - from);
        from = m->start + m->length;
    }
    result += text.mid(from);
    return result;
}

QString lineCommand(const CmdLines* lines, qsizetype index) {
    if (!lines || index < 0 || index >= qsizetype(lines->size()))
        return {};
    return withoutComments(toAscii((*lines)[size_t(index)].payload)).trimmed();
}

QStringList selectionCommands(QStringView selected) {
    QString text;
    qsizetype from = 0;
    while (const auto m = commentRegExp().firstMatch(selected, from)) {
        text += selected.mid(from, m->start - from);
        text += u'\n';
        from = m->start + m->length;
    }
    text += selected.mid(from);
    QStringList commands;
    for (QStringView piece : QStringView(text).split(u'\n', Qt::SkipEmptyParts))
        commands << piece.trimmed().toString();
    return commands;
}

std::optional<QString> sendLineCommand(QStringView lineUpToCaret) {
    if (!hasNonWhitespace(lineUpToCaret))
        return std::nullopt;
    return lineUpToCaret.toString();
}

std::optional<QStringList> sendSelectionCommands(QStringView selected) {
    if (!hasNonWhitespace(selected))
        return std::nullopt;
    QStringList commands;
    for (QStringView piece : selected.split(u'\n', Qt::SkipEmptyParts))
        commands << piece.toString();
    return commands;
}

} // namespace CommandEditorText
