/*
 * Works out, from the text and caret just after one edit in the hex editor, which correction the
 * character before the caret needs, and builds one minimal Edit that applies it. corrections looks
 * only at that character, its neighbours and the start of its line. correctionEdit then builds the
 * whole corrected text and diffs it against the original to get one replacement, and applied
 * performs such an Edit. A caller runs them in that order: corrections, then correctionEdit, then
 * applied.
 */
#include "model/hex_typing.h"

#include "shared/comment_syntax.h"
#include "shared/ecma_regexp.h"

namespace HexTyping {

namespace {

bool isUpperHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

bool isPair(QChar a, QChar b) {
    return isUpperHexDigit(a) && isUpperHexDigit(b);
}

// The smallest replacement that turns `from` into `to`.
Edit diff(QStringView from, QStringView to, qsizetype caret) {
    qsizetype prefix = 0;
    const qsizetype shortest = std::min(from.size(), to.size());
    // The common prefix is found first. The suffix is then capped so the two do not overlap: "AB"
    // to "A B" gives prefix 1, suffix 1 and Edit{1, 0, " ", caret}.
    while (prefix < shortest && from[prefix] == to[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shortest - prefix &&
           from[from.size() - 1 - suffix] == to[to.size() - 1 - suffix])
        ++suffix;
    return {prefix, from.size() - prefix - suffix,
            to.mid(prefix, to.size() - prefix - suffix).toString(), caret};
}

} // namespace

bool isWhitespace(QChar c) {
    switch (c.unicode()) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        // The rest of the whitespace set is the range U+2000 to U+200A.
        return c.unicode() >= 0x2000 && c.unicode() <= 0x200A;
    }
}

bool isHexChar(QChar c) {
    return isUpperHexDigit(c) || isWhitespace(c);
}

Corrections corrections(QStringView text, qsizetype caret) {
    Corrections result;
    // With the caret at 0 or past the end there is no typed character to check.
    if (caret <= 0 || caret > text.size())
        return result;
    const qsizetype p = caret - 1;
    QChar ch = text[p];

    // Free text once the line has a comment mark before the caret.
    const qsizetype lineStart = text.lastIndexOf(u'\n', p) + 1;
    // Only the current line up to the caret is searched, so a comment on an earlier line does not
    // count.
    if (commentRegExp().search(text.mid(lineStart, caret - lineStart)))
        return result;

    // A lower-case a-f is marked for upper-casing and then checked for pairs as its upper-case
    // digit.
    if (ch >= u'a' && ch <= u'f') {
        result.upperCaseIndex = p;
        ch = ch.toUpper();
    } else if (!isHexChar(ch)) {
        result.invalidCharIndex = p;
        return result;
    }
    if (isWhitespace(ch))
        return result;

    const qsizetype length = text.size();
    // For "ABC" with the caret after C (p = 2), AB is already a pair, so a blank goes in at index
    // 2 and the caret lands at 4, after C in "AB C".
    if (p >= 2 && isPair(text[p - 2], text[p - 1])) {
        result.spaceIndex = p - 1; // between the pair and the new digit
        result.cursorIndex = p + 2;
    } else if ((p < length - 2 && isPair(text[p + 1], text[p + 2])) ||
               (p > 0 && isPair(text[p - 1], ch) &&
                (p + 1 >= length || !isWhitespace(text[p + 1])))) {
        // Between the new digit and the pair after it, or after the new
        // digit when it completes a pair.
        result.spaceIndex = p;
        // Typing B after "A" at the end (p = 1) completes a pair, which gives spaceIndex 1 and
        // cursorIndex 2.
        result.cursorIndex = p + 1;
    }
    return result;
}

std::optional<Edit> correctionEdit(QStringView text, const Corrections& c) {
    if (c.invalidCharIndex) {
        const qsizetype i = *c.invalidCharIndex;
        if (i < 0 || i >= text.size())
            return std::nullopt;
        // The caret is clamped to the shortened text's size.
        return Edit{i, 1, QString(), std::min(i, text.size() - 1)};
    }
    if (c.spaceIndex) {
        const qsizetype s = *c.spaceIndex;
        if (s < 0 || s >= text.size())
            return std::nullopt;
        QString fixed = text.toString();
        // The upper-casing goes into the same corrected text, so one diff covers both changes.
        if (c.upperCaseIndex && *c.upperCaseIndex >= 0 && *c.upperCaseIndex < fixed.size())
            fixed[*c.upperCaseIndex] = fixed[*c.upperCaseIndex].toUpper();
        // When the blank would follow the last character, it is appended and the caret goes to the
        // end: "AB" becomes "AB " with the caret at 3.
        if (s + 2 > fixed.size()) {
            fixed += u' ';
            return diff(text, fixed, fixed.size());
        }
        fixed.insert(s + 1, u' ');
        return diff(text, fixed, c.cursorIndex.value_or(s + 1));
    }
    if (c.upperCaseIndex) {
        const qsizetype u = *c.upperCaseIndex;
        if (u < 0 || u >= text.size())
            return std::nullopt;
        // Only the character is replaced, and the caret stays just after it.
        return Edit{u, 1, QString(text[u].toUpper()), u + 1};
    }
    return std::nullopt;
}

QString applied(QStringView text, const Edit& edit) {
    QString result = text.toString();
    result.replace(edit.position, edit.removed, edit.inserted);
    return result;
}

} // namespace HexTyping
