/*
 * Translates an ECMAScript regular expression into PCRE2 syntax by recursive descent over the
 * pattern's characters: code points in unicode mode, UTF-16 units otherwise. The constructor
 * splits the pattern and records each character's UTF-16 offset. translate resets output and error
 * state, counts capture groups and names with scanGroups so that back-references may point
 * forward, then parses disjunctions, alternatives, terms, groups, classes and escapes, appending
 * to m_out. Only the first failure is kept, with its UTF-16 offset. Case tables, property mapping
 * and repeat nesting rewrite constructs whose PCRE2 behaviour would differ from ECMAScript's.
 */
#include "shared/ecma_pattern_translator.h"

#include <QChar>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace {

// PCRE2's largest repeat count; larger counts go through emitRepeat's nesting.
constexpr quint64 kMaxPcreRepeat = 65535;

bool isDigit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool isOctal(char32_t c) {
    return c >= '0' && c <= '7';
}
bool isAsciiLetter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiAlnum(char32_t c) {
    return isDigit(c) || isAsciiLetter(c);
}
bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// Accepts hex digits in either case and returns -1 for anything else, which callers use to stop
// reading digits.
int hexValue(char32_t c) {
    if (isDigit(c))
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

// With u, these characters, together with '/' and, inside a class, '-', are the only ones
// parseCharacterEscape accepts as identity escapes.
bool isSyntaxCharacter(char32_t c) {
    switch (c) {
    case '^':
    case '$':
    case '\\':
    case '.':
    case '*':
    case '+':
    case '?':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '|':
        return true;
    default:
        return false;
    }
}

// The word characters of ECMAScript: [0-9A-Z_a-z], never Unicode letters.
constexpr const char* kWordClass = "[0-9A-Z_a-z]";

// Long general-category names that PCRE2 10.42 only knows by their short form.
constexpr std::array<std::pair<const char*, const char*>, 40> kCategoryNames{{
    {"Letter", "L"},
    {"Cased_Letter", "L&"},
    {"LC", "L&"},
    {"Uppercase_Letter", "Lu"},
    {"Lowercase_Letter", "Ll"},
    {"Titlecase_Letter", "Lt"},
    {"Modifier_Letter", "Lm"},
    {"Other_Letter", "Lo"},
    {"Mark", "M"},
    {"Combining_Mark", "M"},
    {"Nonspacing_Mark", "Mn"},
    {"Spacing_Mark", "Mc"},
    {"Enclosing_Mark", "Me"},
    {"Number", "N"},
    {"Decimal_Number", "Nd"},
    {"digit", "Nd"},
    {"Letter_Number", "Nl"},
    {"Other_Number", "No"},
    {"Punctuation", "P"},
    {"punct", "P"},
    {"Connector_Punctuation", "Pc"},
    {"Dash_Punctuation", "Pd"},
    {"Open_Punctuation", "Ps"},
    {"Close_Punctuation", "Pe"},
    {"Initial_Punctuation", "Pi"},
    {"Final_Punctuation", "Pf"},
    {"Other_Punctuation", "Po"},
    {"Symbol", "S"},
    {"Math_Symbol", "Sm"},
    {"Currency_Symbol", "Sc"},
    {"Modifier_Symbol", "Sk"},
    {"Other_Symbol", "So"},
    {"Separator", "Z"},
    {"Space_Separator", "Zs"},
    {"Line_Separator", "Zl"},
    {"Paragraph_Separator", "Zp"},
    {"Other", "C"},
    {"Control", "Cc"},
    {"cntrl", "Cc"},
    {"Format", "Cf"},
}};

// "Lowercase_Letter" becomes "Ll"; a name found in none of the checks, short forms included, is
// returned unchanged.
std::string categoryShortName(const std::string& name) {
    for (const auto& [longName, shortName] : kCategoryNames) {
        if (name == longName)
            return shortName;
    }
    if (name == "Surrogate")
        return "Cs";
    if (name == "Private_Use")
        return "Co";
    if (name == "Unassigned")
        return "Cn";
    return name;
}

// ECMAScript's binary Unicode properties (long and short names); PCRE2 10.42
// knows them all by the same names.
const char* const kBinaryProperties[] = {
    "ASCII_Hex_Digit",
    "AHex",
    "Alphabetic",
    "Alpha",
    "Bidi_Control",
    "Bidi_C",
    "Bidi_Mirrored",
    "Bidi_M",
    "Case_Ignorable",
    "CI",
    "Cased",
    "Changes_When_Casefolded",
    "CWCF",
    "Changes_When_Casemapped",
    "CWCM",
    "Changes_When_Lowercased",
    "CWL",
    "Changes_When_NFKC_Casefolded",
    "CWKCF",
    "Changes_When_Titlecased",
    "CWT",
    "Changes_When_Uppercased",
    "CWU",
    "Dash",
    "Default_Ignorable_Code_Point",
    "DI",
    "Deprecated",
    "Dep",
    "Diacritic",
    "Dia",
    "Emoji",
    "Emoji_Component",
    "EComp",
    "Emoji_Modifier",
    "EMod",
    "Emoji_Modifier_Base",
    "EBase",
    "Emoji_Presentation",
    "EPres",
    "Extended_Pictographic",
    "ExtPict",
    "Extender",
    "Ext",
    "Grapheme_Base",
    "Gr_Base",
    "Grapheme_Extend",
    "Gr_Ext",
    "Hex_Digit",
    "Hex",
    "IDS_Binary_Operator",
    "IDSB",
    "IDS_Trinary_Operator",
    "IDST",
    "ID_Continue",
    "IDC",
    "ID_Start",
    "IDS",
    "Ideographic",
    "Ideo",
    "Join_Control",
    "Join_C",
    "Logical_Order_Exception",
    "LOE",
    "Lowercase",
    "Lower",
    "Math",
    "Noncharacter_Code_Point",
    "NChar",
    "Pattern_Syntax",
    "Pat_Syn",
    "Pattern_White_Space",
    "Pat_WS",
    "Quotation_Mark",
    "QMark",
    "Radical",
    "Regional_Indicator",
    "RI",
    "Sentence_Terminal",
    "STerm",
    "Soft_Dotted",
    "SD",
    "Terminal_Punctuation",
    "Term",
    "Unified_Ideograph",
    "UIdeo",
    "Uppercase",
    "Upper",
    "Variation_Selector",
    "VS",
    "White_Space",
    "space",
    "XID_Continue",
    "XIDC",
    "XID_Start",
    "XIDS",
};

// General category values JS accepts, short names included.
bool isCategoryValue(const std::string& name) {
    // Short codes, the long names and aliases of kCategoryNames and the three extra long names all
    // count; any other name is refused.
    static const char* const shortNames[] = {
        "L",  "LC", "Lu", "Ll", "Lt", "Lm", "Lo", "M",  "Mn", "Mc", "Me", "N",  "Nd",
        "Nl", "No", "P",  "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "S",  "Sm", "Sc",
        "Sk", "So", "Z",  "Zs", "Zl", "Zp", "C",  "Cc", "Cf", "Cs", "Co", "Cn"};
    for (const char* n : shortNames)
        if (name == n)
            return true;
    for (const auto& [longName, shortName] : kCategoryNames)
        if (name == longName)
            return true;
    return name == "Surrogate" || name == "Private_Use" || name == "Unassigned";
}

// Script names are passed to PCRE2, which matches them loosely ("greek");
// ECMAScript wants the exact alias: Title_Case words or a 4-letter code.
bool looksLikeScriptName(const std::string& name) {
    // Its second capital would fail the Title_Case shape checked below.
    if (name == "SignWriting")
        return true;
    // Each '_'-separated word must be one capital followed by lower-case letters: "Old_Italic" and
    // "Grek" pass, while "greek", "Old__Italic" and "Latin_" fail.
    bool wordStart = true;
    for (char c : name) {
        if (c == '_') {
            if (wordStart)
                return false;
            wordStart = true;
        } else if (wordStart) {
            if (!(c >= 'A' && c <= 'Z'))
                return false;
            wordStart = false;
        } else if (!(c >= 'a' && c <= 'z')) {
            return false;
        }
    }
    return !name.empty() && !wordStart;
}

// --- Case tables -----------------------------------------------------------

// Without the u flag: ECMAScript's Canonicalize (toUpperCase when that gives
// one unit and does not turn a non-ASCII character into ASCII) against the
// simple case folding PCRE2 applies.
struct LegacyCaseTable {
    // canon[c] is ECMAScript's Canonicalize of unit c; a unit that Canonicalize leaves alone holds
    // its own value.
    std::vector<char16_t> canon = std::vector<char16_t>(0x10000);
    std::map<char16_t, std::vector<char16_t>> groups;       // canon -> members, only when > 1
    std::vector<bool> problem = std::vector<bool>(0x10000); // PCRE2 would differ
    // every unit in a group of more than one or with a problem, sorted
    std::vector<char16_t> caseful;

    // Walks all 65536 BMP units, grouping them by canon and by PCRE2-style simple case folding. A
    // unit is marked as a problem when its fold group and its canon group are not the same set.
    LegacyCaseTable() {
        std::map<char32_t, std::vector<char16_t>> foldGroups;
        for (char32_t c = 0; c < 0x10000; ++c) {
            char16_t k = char16_t(c);
            // Surrogates have no case and keep themselves as canon.
            if (!(c >= 0xD800 && c <= 0xDFFF)) {
                const QString up = QString(QChar(char16_t(c))).toUpper();
                // A multi-unit upper case, or one that turns a non-ASCII unit into ASCII (U+017F
                // would become 'S'), is refused, and the unit stays its own canon.
                if (up.size() == 1 && !(c >= 128 && up.at(0).unicode() < 128))
                    k = up.at(0).unicode();
            }
            canon[c] = k;
            groups[k].push_back(char16_t(c));
            foldGroups[QChar::toCaseFolded(c)].push_back(char16_t(c));
        }
        // Singleton groups are dropped, so group() returns null for a unit that no other unit
        // canonicalizes with.
        for (auto it = groups.begin(); it != groups.end();)
            it = it->second.size() > 1 ? std::next(it) : groups.erase(it);
        // Both member lists are filled in ascending order, so == compares them as sets. When they
        // differ, every unit of both groups is marked, because PCRE2 would pair them differently
        // from ECMAScript.
        for (const auto& [key, members] : foldGroups) {
            for (char16_t m : members) {
                const auto g = groups.find(canon[m]);
                const bool same = g == groups.end() ? members.size() == 1 : g->second == members;
                if (!same) {
                    for (char16_t x : members)
                        problem[x] = true;
                    if (g != groups.end())
                        for (char16_t x : g->second)
                            problem[x] = true;
                }
            }
        }
        // caseful takes the members of every multi-member group plus lone problem units, so each
        // unit appears at most once.
        for (const auto& [key, members] : groups)
            caseful.insert(caseful.end(), members.begin(), members.end());
        for (char32_t c = 0; c < 0x10000; ++c)
            if (problem[c] && !group(char16_t(c)))
                caseful.push_back(char16_t(c));
        std::sort(caseful.begin(), caseful.end());
    }
    // Returns the units sharing c's canon, or null when c is alone in its group.
    const std::vector<char16_t>* group(char16_t c) const {
        const auto it = groups.find(canon[c]);
        return it == groups.end() ? nullptr : &it->second;
    }
};

// Built on first use, which scans every BMP unit, and shared by all later calls.
const LegacyCaseTable& legacyCase() {
    static const LegacyCaseTable table;
    return table;
}

bool isCasedCategory(const std::string& shortName) {
    return shortName == "Lu" || shortName == "Ll" || shortName == "Lt" || shortName == "L&";
}

// Any name other than Lu, Ll and Lt is treated as L&, the union of the three; the only caller
// passes names that isCasedCategory accepts.
bool inCategory(char32_t c, const std::string& shortName) {
    const QChar::Category cat = QChar::category(c);
    if (shortName == "Lu")
        return cat == QChar::Letter_Uppercase;
    if (shortName == "Ll")
        return cat == QChar::Letter_Lowercase;
    if (shortName == "Lt")
        return cat == QChar::Letter_Titlecase;
    return cat == QChar::Letter_Uppercase || cat == QChar::Letter_Lowercase ||
           cat == QChar::Letter_Titlecase;
}

// With the i and u flags a property escape matches every character whose
// simple case folding is that of a character with the property. PCRE2 10.42
// ignores case for no property, so the cased categories are spelled out.
std::vector<std::pair<char32_t, char32_t>> caseClosedCategory(const std::string& shortName,
                                                              bool negated) {
    // Results are cached per category and negation under a mutex, since each computation walks all
    // 0x110000 code points twice.
    static std::mutex mutex;
    static std::map<std::pair<std::string, bool>, std::vector<std::pair<char32_t, char32_t>>> cache;
    const std::lock_guard lock(mutex);
    auto& ranges = cache[{shortName, negated}];
    // An empty entry counts as not yet computed.
    if (!ranges.empty())
        return ranges;
    // First marks the fold of every code point inside the category (outside it when negated), then
    // collects every code point whose fold is marked. For Lu, 'A' marks the fold 'a', so 'a' joins
    // the set; consecutive code points merge into one range.
    std::vector<bool> folds(0x110000);
    for (char32_t c = 0; c < 0x110000; ++c)
        if (inCategory(c, shortName) != negated)
            folds[QChar::toCaseFolded(c)] = true;
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (!folds[QChar::toCaseFolded(c)])
            continue;
        if (!ranges.empty() && ranges.back().second + 1 == c)
            ranges.back().second = c;
        else
            ranges.push_back({c, c});
    }
    return ranges;
}

// Identifier start as checked here: '$', '_', non-surrogate letters and letter numbers (Nl).
bool isIdStart(char32_t c) {
    return c == '$' || c == '_' || (!isSurrogate(c) && QChar::isLetter(c)) ||
           QChar::category(c) == QChar::Number_Letter;
}

// Identifier parts add ZWNJ, ZWJ, non-spacing and spacing marks, decimal digits and connector
// punctuation to the start set.
bool isIdPart(char32_t c) {
    if (isIdStart(c) || c == 0x200C || c == 0x200D)
        return true;
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Number_DecimalDigit:
    case QChar::Punctuation_Connector:
        return true;
    default:
        return false;
    }
}

} // namespace

// A pattern over kMaxPatternLength is only flagged here; translate reports the error.
EcmaPatternTranslator::EcmaPatternTranslator(const QString& pattern, Options options)
    : m_options(std::move(options)) {
    if (pattern.size() > kMaxPatternLength) {
        m_tooLong = true;
        return;
    }
    m_chars.reserve(size_t(pattern.size()));
    m_offsets.reserve(size_t(pattern.size()) + 1);
    // In unicode mode the pattern is read as code points, otherwise as UTF-16 units.
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const char16_t u = pattern.at(i).unicode();
        // m_offsets[k] is the UTF-16 index of the k-th character, and one final entry holds the
        // length. With u, "a😀b" gives characters a, U+1F600 and b, with offsets 0, 1, 3 and 4.
        m_offsets.push_back(i);
        // With u, a valid surrogate pair becomes one code point with one offset entry; a lone
        // surrogate stays a character of its own.
        if (m_options.unicode && QChar::isHighSurrogate(u) && i + 1 < pattern.size() &&
            pattern.at(i + 1).isLowSurrogate()) {
            m_chars.push_back(QChar::surrogateToUcs4(u, pattern.at(i + 1).unicode()));
            ++i;
        } else {
            m_chars.push_back(u);
        }
    }
    m_offsets.push_back(pattern.size());
}

// Indices past the end are clamped to the final entry, the pattern's length.
qsizetype EcmaPatternTranslator::utf16Offset(size_t charIndex) const {
    if (m_offsets.empty())
        return 0;
    return m_offsets[std::min(charIndex, m_offsets.size() - 1)];
}

// Only the first error is kept, so an outer caller's broader message never replaces an inner,
// precise one; always returns false so callers can return it directly.
bool EcmaPatternTranslator::failAt(size_t charIndex, const QString& message) {
    if (m_error.isEmpty()) {
        m_error = message;
        m_errorOffset = utf16Offset(charIndex);
    }
    return false;
}

// Past the end it yields 0xFFFFFFFF, which is no digit, letter or syntax character, so lookahead
// needs no bounds check.
char32_t EcmaPatternTranslator::peek(size_t ahead) const {
    const size_t p = m_pos + ahead;
    return p < m_chars.size() ? m_chars[p] : char32_t(0xFFFFFFFF);
}

bool EcmaPatternTranslator::fail(const QString& message) {
    return failAt(m_pos, message);
}

// Clears the output, error and parse position before parsing. m_groupCount and m_groupNames are
// filled by scanGroups without being reset here.
bool EcmaPatternTranslator::translate() {
    m_out.clear();
    m_error.clear();
    m_errorOffset = -1;
    m_pos = 0;
    m_depth = 0;
    m_groupIndex = 0;
    m_lookBehinds.clear();
    if (m_tooLong) {
        m_error =
            QStringLiteral("Pattern too long (more than %1 characters)").arg(kMaxPatternLength);
        m_errorOffset = kMaxPatternLength;
        return false;
    }
    // Group numbers and names must be known before parsing so that \1 or \k<name> can refer to a
    // later group.
    scanGroups();
    if (!m_error.isEmpty())
        return false;
    m_out.reserve(m_chars.size() * 2 + 8);
    if (!parseDisjunction())
        return false;
    // parseDisjunction stops only at the end or at a ')' no group claimed, so anything left over
    // is an unmatched ')'.
    if (!atEnd())
        return fail(QStringLiteral("Unmatched ')'"));
    return true;
}

// Back-references may point forwards, so capture groups and their names are
// counted before the real parse.
void EcmaPatternTranslator::scanGroups() {
    const size_t n = m_chars.size();
    for (size_t i = 0; i < n; ++i) {
        const char32_t c = m_chars[i];
        // Escaped characters and class contents are skipped, so "\(" and "[(]" are not counted as
        // groups.
        if (c == '\\') {
            ++i;
        } else if (c == '[') {
            ++i;
            while (i < n && m_chars[i] != ']')
                i += m_chars[i] == '\\' ? 2 : 1;
        } else if (c == '(') {
            // A '(' not followed by '?' is a numbered capture; "(?<" not followed by '=' or '!' is
            // a named one, whose name is read and checked for duplicates here.
            if (i + 1 >= n || m_chars[i + 1] != '?') {
                ++m_groupCount;
                // An empty entry keeps m_groupNames aligned with group numbers, so a name's index
                // + 1 is its group number.
                m_groupNames.emplace_back();
            } else if (i + 2 < n && m_chars[i + 2] == '<' &&
                       (i + 3 >= n || (m_chars[i + 3] != '=' && m_chars[i + 3] != '!'))) {
                QString name;
                size_t j = i + 3;
                if (!readIdentifierName(j, name)) {
                    failAt(i + 3, QStringLiteral("Invalid capture group name"));
                    return;
                }
                if (std::find(m_groupNames.begin(), m_groupNames.end(), name) !=
                    m_groupNames.end()) {
                    failAt(i + 3, QStringLiteral("Duplicate capture group name"));
                    return;
                }
                ++m_groupCount;
                m_groupNames.push_back(name);
                m_hasNames = true;
                // Resumes just after the name's '>', since the loop increments i.
                i = j - 1;
            }
        }
    }
}

// ECMAScript group names may spell characters as \uXXXX, \uXXXX\uXXXX
// (a surrogate pair) or \u{X...}, with or without the u flag, and are read as
// code points either way. On success `pos` is just past the closing ">".
bool EcmaPatternTranslator::readIdentifierName(size_t& pos, QString& name) const {
    const size_t n = m_chars.size();
    // Reads exactly `digits` hex digits at p into v without moving p, failing on a short or
    // non-hex run.
    auto hexAt = [&](size_t p, size_t digits, char32_t& v) {
        v = 0;
        for (size_t k = 0; k < digits; ++k) {
            if (p + k >= n || hexValue(m_chars[p + k]) < 0)
                return false;
            v = v * 16 + char32_t(hexValue(m_chars[p + k]));
        }
        return true;
    };
    name.clear();
    size_t p = pos;
    while (p < n && m_chars[p] != '>') {
        char32_t c = m_chars[p];
        if (c == '\\') {
            if (p + 1 >= n || m_chars[p + 1] != 'u')
                return false;
            p += 2;
            if (p < n && m_chars[p] == '{') {
                size_t q = p + 1;
                quint64 v = 0;
                while (q < n && hexValue(m_chars[q]) >= 0) {
                    // Capped at 0x110000 so that a long digit run cannot overflow yet still fails
                    // the 0x10FFFF check.
                    v = std::min<quint64>(v * 16 + quint64(hexValue(m_chars[q])), 0x110000);
                    ++q;
                }
                if (q == p + 1 || q >= n || m_chars[q] != '}' || v > 0x10FFFF)
                    return false;
                c = char32_t(v);
                p = q + 1;
            } else {
                if (!hexAt(p, 4, c))
                    return false;
                p += 4;
                char32_t low = 0;
                // A high-surrogate escape directly followed by a low-surrogate escape joins into
                // one code point; an unpaired surrogate is refused below.
                if (QChar::isHighSurrogate(c) && p + 1 < n && m_chars[p] == '\\' &&
                    m_chars[p + 1] == 'u' && hexAt(p + 2, 4, low) && QChar::isLowSurrogate(low)) {
                    c = QChar::surrogateToUcs4(char16_t(c), char16_t(low));
                    p += 6;
                }
            }
        } else {
            ++p;
            if (QChar::isHighSurrogate(c) && p < n && QChar::isLowSurrogate(m_chars[p])) {
                c = QChar::surrogateToUcs4(char16_t(c), char16_t(m_chars[p]));
                ++p;
            }
        }
        // The first character must be an identifier start and the rest identifier parts; surrogate
        // code points are refused.
        if (isSurrogate(c) || !(name.isEmpty() ? isIdStart(c) : isIdPart(c)))
            return false;
        name.append(QString::fromUcs4(&c, 1));
    }
    // Fails when the '>' is missing or the name is empty.
    if (p >= n || name.isEmpty())
        return false;
    pos = p + 1;
    return true;
}

bool EcmaPatternTranslator::parseDisjunction() {
    if (!parseAlternative())
        return false;
    // Each '|' is copied through as is; parseAlternative stops at '|', ')' or the end.
    while (!atEnd() && peek() == '|') {
        ++m_pos;
        m_out += '|';
        if (!parseAlternative())
            return false;
    }
    return true;
}

bool EcmaPatternTranslator::parseAlternative() {
    while (!atEnd() && peek() != '|' && peek() != ')') {
        if (!parseTerm())
            return false;
    }
    return true;
}

bool EcmaPatternTranslator::parseTerm() {
    const char32_t c = peek();
    bool quantifiable = true;
    // The quantifier may need the atom's output (nested terms overwrite these).
    const size_t atomStart = m_out.size();
    // Groups opened inside this atom are counted from here, so parseQuantifier can refuse huge
    // repeats of an atom that holds captures.
    const int atomGroups = m_groupIndex;
    switch (c) {
    case '^':
        ++m_pos;
        // \A matches only at the start of the text, whatever PCRE2 options are set.
        m_out += "\\A";
        quantifiable = false;
        break;
    case '$':
        // Never multi-line: the end of the text only, not before a final newline.
        ++m_pos;
        m_out += "\\z";
        quantifiable = false;
        break;
    case '(':
        if (!parseGroup(quantifiable))
            return false;
        break;
    case '.':
        ++m_pos;
        // Without dotAll, '.' excludes ECMAScript's four line terminators.
        m_out += m_options.dotAll ? "." : "[^\\n\\r\\x{2028}\\x{2029}]";
        break;
    case '[':
        if (!parseClass())
            return false;
        break;
    case '\\': {
        bool isAssertion = false;
        if (!parseAtomEscape(quantifiable, isAssertion))
            return false;
        break;
    }
    case '*':
    case '+':
    case '?':
        return fail(QStringLiteral("Nothing to repeat"));
    // Without u, a '{' that does not start a valid quantifier is a literal; one that does has
    // nothing in front of it to repeat.
    case '{': {
        if (m_options.unicode)
            return fail(QStringLiteral("Lone quantifier brackets"));
        size_t p = m_pos;
        quint64 min = 0, max = 0;
        bool hasMax = false;
        if (tryBraceQuantifier(p, min, max, hasMax))
            return fail(QStringLiteral("Nothing to repeat"));
        ++m_pos;
        emitChar(c);
        break;
    }
    // Without u, a lone '}' or ']' is a literal.
    case '}':
    case ']':
        if (m_options.unicode)
            return fail(QStringLiteral("Lone quantifier brackets"));
        ++m_pos;
        emitChar(c);
        break;
    default:
        ++m_pos;
        emitChar(c);
        break;
    }
    // Anchors, \b, \B, look-behinds and, with u, look-aheads take no quantifier; one that follows
    // is an error.
    if (quantifiable) {
        m_atomStart = atomStart;
        m_atomGroups = atomGroups;
        return parseQuantifier();
    }
    return failIfQuantifierFollows();
}

bool EcmaPatternTranslator::parseGroup(bool& quantifiable) {
    const size_t open = m_pos;
    // Bounds the parser's recursion depth.
    if (m_depth >= kMaxNesting)
        return fail(
            QStringLiteral("Groups nested too deeply (more than %1 levels)").arg(kMaxNesting));
    ++m_pos; // (
    int lookBehind = -1;
    size_t bodyStart = 0;
    const int groupsBefore = m_groupIndex;
    if (peek() == '?') {
        const char32_t c1 = peek(1);
        if (c1 == ':') {
            m_pos += 2;
            m_out += "(?:";
        } else if (c1 == '=' || c1 == '!') {
            m_pos += 2;
            m_out += c1 == '=' ? "(?=" : "(?!";
            // Quantified look-aheads are a web-compatibility leftover.
            quantifiable = !m_options.unicode;
        } else if (c1 == '<' && (peek(2) == '=' || peek(2) == '!')) {
            // Look-behinds are numbered in order of their opening. calloutLookBehinds selects, by
            // that number, which ones are moved into a separate pattern behind a callout instead
            // of being emitted as native PCRE2 look-behinds.
            lookBehind = int(m_lookBehinds.size());
            LookBehind lb;
            lb.positive = peek(2) == '=';
            lb.callout = size_t(lookBehind) < m_options.calloutLookBehinds.size() &&
                         m_options.calloutLookBehinds[size_t(lookBehind)];
            // outStart and outEnd record where the look-behind sits in m_out, relative to its
            // container's body once it is nested in a callout look-behind.
            lb.outStart = m_out.size();
            m_lookBehinds.push_back(lb);
            if (!lb.callout)
                m_out += lb.positive ? "(?<=" : "(?<!";
            bodyStart = m_out.size();
            m_pos += 3;
            quantifiable = false;
        } else if (c1 == '<') {
            // Names were checked by scanGroups; captures are emitted unnamed
            // since ECMAScript allows names PCRE2 does not.
            size_t p = m_pos + 2;
            QString name;
            // scanGroups already validated the name, so the result is ignored and the name is
            // dropped.
            readIdentifierName(p, name);
            m_pos = p;
            ++m_groupIndex;
            m_out += '(';
        } else {
            // Any other "(?" form, such as "(?i)", is refused.
            return failAt(open, QStringLiteral("Invalid group"));
        }
    } else {
        ++m_groupIndex;
        m_out += '(';
    }
    ++m_depth;
    if (!parseDisjunction())
        return false;
    --m_depth;
    // The inner disjunction reached the end instead of a ')'.
    if (atEnd())
        return failAt(open, QStringLiteral("Unterminated group"));
    ++m_pos; // )
    // Ordinary groups and look-aheads just close.
    if (lookBehind < 0) {
        m_out += ')';
        return true;
    }
    LookBehind& lb = m_lookBehinds[size_t(lookBehind)];
    if (!lb.callout) {
        m_out += ')';
        lb.outEnd = m_out.size();
        return true;
    }
    // The body becomes a pattern of its own with the same group numbers:
    // never-set placeholders stand for the groups outside it.
    const int inside = m_groupIndex - groupsBefore;
    // Makes `count` empty captures inside a group that can never be entered, so they take group
    // numbers without matching: placeholders(2) is "(?:(?!)()())?".
    auto placeholders = [](int count) {
        std::string p;
        if (count > 0) {
            p = "(?:(?!)";
            for (int i = 0; i < count; ++i)
                p += "()";
            p += ")?";
        }
        return p;
    };
    // The body is cut out of m_out and stored in lb.body instead.
    std::string body = m_out.substr(bodyStart);
    m_out.resize(bodyStart);
    // Look-behinds nested in this body and not yet claimed by a container become relative to the
    // body's start.
    for (size_t i = size_t(lookBehind) + 1; i < m_lookBehinds.size(); ++i) {
        LookBehind& inner = m_lookBehinds[i];
        if (inner.container == -1 && inner.outStart >= bodyStart) {
            inner.container = lookBehind;
            inner.outStart -= bodyStart;
            inner.outEnd -= bodyStart;
        }
    }
    const std::string prefix = placeholders(groupsBefore);
    // They are then shifted by the prefix and the "(?:" placed before the body in lb.body.
    for (size_t i = size_t(lookBehind) + 1; i < m_lookBehinds.size(); ++i) {
        LookBehind& inner = m_lookBehinds[i];
        if (inner.container == lookBehind) {
            inner.outStart += prefix.size() + 3;
            inner.outEnd += prefix.size() + 3;
        }
    }
    // Placeholders for the groups before and after the body keep the group numbers equal to the
    // main pattern's. With 1 group before, 1 inside and 3 in all, "(?:(?!)())?" goes on each side.
    lb.body =
        prefix + "(?:" + body + ")(?C255)" + placeholders(m_groupCount - groupsBefore - inside);
    // In the main pattern the look-behind becomes a callout carrying its number, followed by
    // placeholders that take the inside groups' numbers.
    m_out += "(?C\"" + std::to_string(lookBehind) + "\")" + placeholders(inside);
    lb.outEnd = m_out.size();
    return true;
}

bool EcmaPatternTranslator::parseAtomEscape(bool& quantifiable, bool& isAssertion) {
    ++m_pos; // backslash
    if (atEnd())
        return failAt(m_pos - 1, QStringLiteral("\\ at end of pattern"));
    const char32_t c = peek();
    switch (c) {
    case 'b':
    case 'B': {
        ++m_pos;
        const std::string w = kWordClass;
        // Without u, ignoring case must not make U+017F or U+212A word characters.
        const char* open = legacyCaseless() ? "(?-i:" : "(?:";
        // ECMAScript's ASCII word class on each side: \b is word before and none after, or none
        // before and word after; \B is both or neither.
        if (c == 'b')
            m_out += open + ("(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))");
        else
            m_out += open + ("(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))");
        quantifiable = false;
        isAssertion = true;
        return true;
    }
    case 'd':
    case 'D':
    case 's':
    case 'S':
    case 'w':
    case 'W': {
        ++m_pos;
        // Shorthands go through emitSet, so they get the same case handling as classes.
        emitSet(shorthandRanges(c), false, {});
        return true;
    }
    case 'p':
    case 'P':
        if (m_options.unicode) {
            std::string prop;
            std::vector<Range> closure;
            if (!parseProperty(c == 'P', prop, closure))
                return false;
            // An empty prop means parseProperty returned explicit ranges (ASCII or a case-closed
            // category) rather than a \p form.
            if (prop.empty())
                emitSet(closure, false, {});
            else
                m_out += prop;
            return true;
        }
        break;
    case 'k':
        // Without u and without named groups, \k falls through to the identity escape below.
        if (m_options.unicode || m_hasNames) {
            ++m_pos;
            QString name;
            size_t p = m_pos + 1;
            if (peek() != '<' || !readIdentifierName(p, name))
                return fail(QStringLiteral("Invalid named reference"));
            // m_pos moves just past the name's '>'.
            m_pos = p;
            const auto it = std::find(m_groupNames.begin(), m_groupNames.end(), name);
            if (it == m_groupNames.end())
                return fail(QStringLiteral("Invalid named capture referenced"));
            // In a group, so that a quantifier repeats the reference even when
            // it matches empty (a group not yet set matches empty).
            m_out += "(?:\\g{" + std::to_string(it - m_groupNames.begin() + 1) + "})";
            return true;
        }
        break;
    default:
        break;
    }
    // A number no larger than the group count is a back-reference. A larger one is an error with
    // u; without u it is reread below as an octal escape or a literal digit.
    if (c >= '1' && c <= '9') {
        size_t p = m_pos;
        quint64 value = 0;
        while (p < m_chars.size() && isDigit(m_chars[p])) {
            // Capped at 2^30 so that a long digit run cannot overflow.
            value = std::min<quint64>(value * 10 + (m_chars[p] - '0'), 1u << 30);
            ++p;
        }
        if (value <= quint64(m_groupCount)) {
            m_pos = p;
            m_out += "(?:\\g{" + std::to_string(value) + "})";
            return true;
        }
        if (m_options.unicode)
            return fail(QStringLiteral("Invalid escape"));
    }
    if (isDigit(c)) {
        if (m_options.unicode) {
            // Only \0 not followed by a digit.
            if (c != '0' || isDigit(peek(1)))
                return fail(QStringLiteral("Invalid decimal escape"));
            ++m_pos;
            emitChar(0);
            return true;
        }
        // Without u, \8 and \9 that are not back-references are simply those digits.
        if (c == '8' || c == '9') {
            ++m_pos;
            emitChar(c);
            return true;
        }
        // Legacy octal escape: up to three digits, at most \377.
        char32_t v = c - '0';
        ++m_pos;
        if (isOctal(peek())) {
            v = v * 8 + (peek() - '0');
            ++m_pos;
            // A third digit is read only after 0-3, which keeps the value at most 0377: \101 is
            // 'A' (65), while \477 is \47 followed by a literal '7'.
            if (c <= '3' && isOctal(peek())) {
                v = v * 8 + (peek() - '0');
                ++m_pos;
            }
        }
        emitChar(v);
        return true;
    }
    char32_t ch = 0;
    if (!parseCharacterEscape(ch, false))
        return false;
    emitChar(ch);
    return true;
}

// On failure m_pos is left unchanged, so the caller can fall back to treating the letter
// literally.
bool EcmaPatternTranslator::parseHex(size_t digits, char32_t& out) {
    char32_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int h = hexValue(peek(i));
        if (h < 0)
            return false;
        v = v * 16 + char32_t(h);
    }
    m_pos += digits;
    out = v;
    return true;
}

// At the character after a backslash; handles the escapes that stand for one
// character. A lone "\c" leaves m_pos at the "c" and yields a backslash.
bool EcmaPatternTranslator::parseCharacterEscape(char32_t& out, bool inClass) {
    const char32_t c = peek();
    const bool u = m_options.unicode;
    switch (c) {
    case 't':
        out = '\t';
        break;
    case 'n':
        out = '\n';
        break;
    case 'v':
        out = '\v';
        break;
    case 'f':
        out = '\f';
        break;
    case 'r':
        out = '\r';
        break;
    case 'c': {
        const char32_t l = peek(1);
        // \cX yields X mod 32, so \cJ gives 10; without u, digits and '_' are also accepted inside
        // a class.
        if (isAsciiLetter(l) || (!u && inClass && (isDigit(l) || l == '_'))) {
            out = l % 32;
            m_pos += 2;
            return true;
        }
        if (u)
            return fail(QStringLiteral("Invalid unicode escape"));
        out = '\\';
        return true;
    }
    case 'x':
        ++m_pos;
        if (parseHex(2, out))
            return true;
        // Without u, an \x not followed by two hex digits is the letter x.
        if (u)
            return fail(QStringLiteral("Invalid escape"));
        out = 'x';
        return true;
    case 'u': {
        ++m_pos;
        if (u && peek() == '{') {
            size_t p = m_pos + 1;
            quint64 v = 0;
            while (p < m_chars.size() && hexValue(m_chars[p]) >= 0) {
                v = std::min<quint64>(v * 16 + quint64(hexValue(m_chars[p])), 0x110000);
                ++p;
            }
            if (p == m_pos + 1 || p >= m_chars.size() || m_chars[p] != '}' || v > 0x10FFFF)
                return fail(QStringLiteral("Invalid Unicode escape"));
            m_pos = p + 1;
            out = char32_t(v);
            return true;
        }
        if (parseHex(4, out)) {
            // With u, a high-surrogate escape directly followed by a low-surrogate escape joins
            // into one code point; otherwise the second escape is left for the next term.
            if (u && QChar::isHighSurrogate(out) && peek() == '\\' && peek(1) == 'u') {
                const size_t save = m_pos;
                m_pos += 2;
                char32_t low = 0;
                if (parseHex(4, low) && QChar::isLowSurrogate(low))
                    out = QChar::surrogateToUcs4(char16_t(out), char16_t(low));
                else
                    m_pos = save;
            }
            return true;
        }
        if (u)
            return fail(QStringLiteral("Invalid Unicode escape"));
        out = 'u';
        return true;
    }
    default:
        if (u) {
            // With u, only syntax characters, '/' and, inside a class, '-' may be escaped.
            if (!isSyntaxCharacter(c) && c != '/' && !(inClass && c == '-'))
                return fail(QStringLiteral("Invalid escape"));
        } else if (c == 'k' && m_hasNames) {
            return fail(QStringLiteral("Invalid named reference"));
        }
        // Identity escape: the character itself (\j is j without the u flag).
        out = c;
        break;
    }
    ++m_pos;
    return true;
}

// Reads raw characters between '<' and '>' into name, with no escape or identifier checks; fails
// on an empty name or a missing '>'.
bool EcmaPatternTranslator::parseGroupName(QString& name) {
    ++m_pos; // <
    while (!atEnd() && peek() != '>') {
        const char32_t c = peek();
        name.append(QString::fromUcs4(&c, 1));
        ++m_pos;
    }
    if (atEnd() || name.isEmpty())
        return false;
    ++m_pos; // >
    return true;
}

// On success, either `out` holds a \p{...} or \P{...} form, or `closure` holds explicit ranges and
// `out` stays empty.
bool EcmaPatternTranslator::parseProperty(bool negated, std::string& out,
                                          std::vector<Range>& closure) {
    const size_t start = m_pos - 1; // the backslash
    ++m_pos;                        // p or P
    if (peek() != '{')
        return failAt(start, QStringLiteral("Invalid property name"));
    ++m_pos;
    std::string text;
    // Only ASCII letters, digits, '_' and '=' are allowed inside the braces.
    while (!atEnd() && peek() != '}') {
        const char32_t c = peek();
        if (!isAsciiAlnum(c) && c != '_' && c != '=')
            return failAt(start, QStringLiteral("Invalid property name"));
        text += char(c);
        ++m_pos;
    }
    if (atEnd() || text.empty())
        return failAt(start, QStringLiteral("Invalid property name"));
    ++m_pos; // }
    std::string prop;
    const auto eq = text.find('=');
    if (eq != std::string::npos) {
        const std::string name = text.substr(0, eq);
        const std::string value = text.substr(eq + 1);
        if (value.empty() || value.find('=') != std::string::npos)
            return failAt(start, QStringLiteral("Invalid property name"));
        // General_Category takes category values; Script and Script_Extensions take names shaped
        // like exact aliases, emitted with PCRE2's sc: and scx: prefixes.
        if ((name == "General_Category" || name == "gc") && isCategoryValue(value))
            prop = categoryShortName(value);
        else if ((name == "Script" || name == "sc") && looksLikeScriptName(value))
            prop = "sc:" + value;
        else if ((name == "Script_Extensions" || name == "scx") && looksLikeScriptName(value))
            prop = "scx:" + value;
        else
            return failAt(start, QStringLiteral("Invalid property name"));
    } else if (text == "Assigned") {
        // \p{Assigned} is written as the negation of unassigned: \P{Cn}.
        prop = "Cn";
        negated = !negated;
    } else if (text == "Any") {
        prop = "Any";
    } else if (text == "ASCII") {
        // ASCII becomes plain ranges, and its negation is the rest of Unicode.
        closure = {{0, 0x7F}};
        if (negated)
            closure = {{0x80, 0x10FFFF}};
        return true;
    } else if (isCategoryValue(text)) {
        prop = categoryShortName(text);
    } else if (std::find_if(std::begin(kBinaryProperties), std::end(kBinaryProperties),
                            [&](const char* b) { return text == b; }) !=
               std::end(kBinaryProperties)) {
        prop = text;
    } else {
        return failAt(start, QStringLiteral("Invalid property name"));
    }
    // With i, a cased category is expanded into case-closed ranges, since PCRE2 would not fold it.
    if (m_options.ignoreCase && isCasedCategory(prop)) {
        for (const auto& [lo, hi] : caseClosedCategory(prop, negated))
            closure.push_back({lo, hi});
        return true;
    }
    out = (negated ? "\\P{" : "\\p{") + prop + "}";
    return true;
}

// Reads {m}, {m,} or {m,n} from pos without touching members, moving pos past the '}' only on
// success: "{3}" gives min = max = 3, and "{3,}" leaves hasMax false.
bool EcmaPatternTranslator::tryBraceQuantifier(size_t& pos, quint64& min, quint64& max,
                                               bool& hasMax) const {
    const size_t n = m_chars.size();
    size_t p = pos;
    if (p >= n || m_chars[p] != '{')
        return false;
    ++p;
    auto readNumber = [&](quint64& value) {
        const size_t start = p;
        value = 0;
        while (p < n && isDigit(m_chars[p])) {
            // Capped at 2^53 so that huge counts cannot overflow.
            value = std::min<quint64>(value * 10 + (m_chars[p] - '0'), quint64(1) << 53);
            ++p;
        }
        return p > start;
    };
    if (!readNumber(min))
        return false;
    hasMax = true;
    max = min;
    // A comma with no number after it means no upper bound.
    if (p < n && m_chars[p] == ',') {
        ++p;
        hasMax = readNumber(max);
    }
    if (p >= n || m_chars[p] != '}')
        return false;
    pos = p + 1;
    return true;
}

// PCRE2 repeats at most 65535 times; larger counts nest repeats, which keeps
// the exact set of repeat counts: X{m} = (X{L}){m/L} X{m%L}, and the optional
// part X{0,k} = (X{0,L}){0,k/L} X{0,k%L}. Counts beyond L*L*L are beyond any
// text (and X* when X can match empty is the same as X{0,k}).
void EcmaPatternTranslator::emitRepeat(const std::string& atom, quint64 min, quint64 max,
                                       bool hasMax, bool lazy) {
    const quint64 L = kMaxPcreRepeat;
    const std::string q = lazy ? "?" : "";
    // exactly n times
    std::function<std::string(const std::string&, quint64)> exact = [&](const std::string& x,
                                                                        quint64 n) -> std::string {
        // exact(X, 131075) with L = 65535 gives (?:X{65535}){2} followed by X{5}, since 131075 = 2
        // * 65535 + 5.
        if (n <= L)
            return n == 1 ? x : n == 0 ? std::string() : x + "{" + std::to_string(n) + "}";
        return exact("(?:" + x + "{" + std::to_string(L) + "})", n / L) + exact(x, n % L);
    };
    // between 0 and n times
    std::function<std::string(const std::string&, quint64)> upTo = [&](const std::string& x,
                                                                       quint64 n) -> std::string {
        if (n == 0)
            return {};
        if (n <= L)
            return x + "{0," + std::to_string(n) + "}" + q;
        // upTo(X, 70000) gives (?:X{0,65535}){0,1} followed by X{0,4465}.
        return upTo("(?:" + x + "{0," + std::to_string(L) + "}" + q + ")", n / L) + upTo(x, n % L);
    };
    // A max more than L^3 above min becomes unbounded, and min is capped at L^3.
    const quint64 beyond = L * L * L;
    if (hasMax && max - min >= beyond)
        hasMax = false;
    if (min >= beyond)
        min = beyond;
    // The whole repeat is wrapped in (?:...) so that it stays a single atom for what follows.
    std::string out = "(?:" + exact(atom, min);
    if (!hasMax)
        out += atom + "*" + q;
    else
        out += upTo(atom, max - min);
    m_out += out + ")";
}

// Used after a term that takes no further quantifier: a following *, +, ? or complete {..} is
// "Nothing to repeat", while a '{' that forms no quantifier is left alone.
bool EcmaPatternTranslator::failIfQuantifierFollows() {
    size_t p = m_pos;
    quint64 min = 0, max = 0;
    bool hasMax = false;
    const char32_t next = peek();
    if (next == '*' || next == '+' || next == '?' || tryBraceQuantifier(p, min, max, hasMax))
        return fail(QStringLiteral("Nothing to repeat"));
    return true;
}

bool EcmaPatternTranslator::parseQuantifier() {
    const char32_t c = peek();
    if (c == '*' || c == '+' || c == '?') {
        ++m_pos;
        m_out += char(c);
    } else if (c == '{') {
        size_t p = m_pos;
        quint64 min = 0, max = 0;
        bool hasMax = false;
        if (!tryBraceQuantifier(p, min, max, hasMax)) {
            if (m_options.unicode)
                return fail(QStringLiteral("Incomplete quantifier"));
            return true; // a literal "{" follows as the next term
        }
        // "{3,1}" is an error, while "{3,}" has no max and passes.
        if (hasMax && max < min)
            return fail(QStringLiteral("Numbers out of order in {} quantifier"));
        m_pos = p;
        // Counts above PCRE2's limit rewrite the atom by copying its text, which is refused when
        // the atom opened captures.
        if (min > kMaxPcreRepeat || (hasMax && max > kMaxPcreRepeat)) {
            if (m_groupIndex != m_atomGroups)
                return fail(QStringLiteral("Repeat count above %1 on a group with captures")
                                .arg(kMaxPcreRepeat));
            const bool lazy = peek() == '?';
            if (lazy)
                ++m_pos;
            // A single character or class repeats compactly in PCRE2; a group
            // is copied once per count (PCRE2 may find it too large then).
            std::string atom = m_out.substr(m_atomStart);
            m_out.resize(m_atomStart);
            // A character or class always consumes one: then a count beyond any
            // text (2^32 units) can never match.
            if (!atom.empty() && atom[0] != '(' && min > 0xFFFFFFFFull) {
                m_out += "(?!)";
                return failIfQuantifierFollows();
            }
            if (atom.empty() || atom[0] == '(')
                atom = "(?:" + atom + ")";
            emitRepeat(atom, min, max, hasMax, lazy);
            return failIfQuantifierFollows();
        }
        // Counts within the limit are emitted as {m}, {m,} or {m,n}, with {m,m} shortened to {m}.
        m_out += '{' + std::to_string(min);
        if (!hasMax)
            m_out += ',';
        else if (max != min)
            m_out += ',' + std::to_string(max);
        m_out += '}';
    } else {
        return true;
    }
    // A '?' after the quantifier makes it lazy, with the same meaning in PCRE2.
    if (peek() == '?') {
        ++m_pos;
        m_out += '?';
    }
    // ECMAScript has no possessive quantifiers: a second quantifier is an error.
    return failIfQuantifierFollows();
}

// Returns \d, \w or \s as ranges; the upper-case letters return the complement up to maxChar().
std::vector<EcmaPatternTranslator::Range>
EcmaPatternTranslator::shorthandRanges(char32_t letter) const {
    std::vector<Range> set;
    switch (letter) {
    case 'd':
    case 'D':
        set = {{'0', '9'}};
        break;
    case 'w':
    case 'W':
        set = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
        break;
    default:
        // ECMAScript's white space and line terminators.
        set = {{0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680},
               {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F},
               {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
        break;
    }
    if (letter >= 'a')
        return set;
    // Caseless matching would let U+017F and U+212A drag s and k into \W.
    // (Without u, those two are not word characters and legacyCaseless() spells
    // \W out exactly.)
    if (letter == 'W' && m_options.ignoreCase && m_options.unicode) {
        set.insert(set.end(), {{0x017F, 0x017F}, {0x212A, 0x212A}});
        std::sort(set.begin(), set.end(), [](Range a, Range b) { return a.lo < b.lo; });
    }
    // Walks the sorted ranges and fills each gap, so \D gives 0-0x2F and 0x3A-maxChar().
    std::vector<Range> complement;
    char32_t next = 0;
    for (const Range& r : set) {
        if (r.lo > next)
            complement.push_back({next, r.lo - 1});
        next = r.hi + 1;
    }
    if (next <= maxChar())
        complement.push_back({next, maxChar()});
    return complement;
}

// Reads one class member, either a character in atom.ch or, with isSet, a shorthand or property in
// atom.ranges or atom.property.
bool EcmaPatternTranslator::parseClassAtom(ClassAtom& atom) {
    const char32_t c = peek();
    if (c != '\\') {
        ++m_pos;
        atom.ch = c;
        return true;
    }
    ++m_pos;
    if (atEnd())
        return failAt(m_pos - 1, QStringLiteral("\\ at end of pattern"));
    const char32_t e = peek();
    const bool u = m_options.unicode;
    switch (e) {
    // Inside a class, \b is backspace (8).
    case 'b':
        ++m_pos;
        atom.ch = 0x08;
        return true;
    case 'd':
    case 'D':
    case 's':
    case 'S':
    case 'w':
    case 'W':
        ++m_pos;
        atom.isSet = true;
        atom.ranges = shorthandRanges(e);
        return true;
    case 'p':
    case 'P':
        if (u) {
            atom.isSet = true;
            return parseProperty(e == 'P', atom.property, atom.ranges);
        }
        break;
    // \B is an error in a class with u; without u it becomes the letter B through the identity
    // escape.
    case 'B':
        if (u)
            return fail(QStringLiteral("Invalid class escape"));
        break;
    default:
        break;
    }
    // Same octal and \8/\9 rules as outside a class, but a class has no back-references.
    if (isDigit(e)) {
        if (u) {
            if (e != '0' || isDigit(peek(1)))
                return fail(QStringLiteral("Invalid class escape"));
            ++m_pos;
            atom.ch = 0;
            return true;
        }
        ++m_pos;
        if (e == '8' || e == '9') {
            atom.ch = e;
            return true;
        }
        char32_t v = e - '0';
        if (isOctal(peek())) {
            v = v * 8 + (peek() - '0');
            ++m_pos;
            if (e <= '3' && isOctal(peek())) {
                v = v * 8 + (peek() - '0');
                ++m_pos;
            }
        }
        atom.ch = v;
        return true;
    }
    return parseCharacterEscape(atom.ch, true);
}

bool EcmaPatternTranslator::parseClass() {
    const size_t open = m_pos;
    ++m_pos; // [
    bool negated = false;
    if (peek() == '^') {
        negated = true;
        ++m_pos;
    }
    std::vector<Range> ranges;
    std::string properties;
    auto add = [&](const ClassAtom& a) {
        if (!a.isSet)
            ranges.push_back({a.ch, a.ch});
        else if (!a.property.empty())
            properties += a.property;
        else
            ranges.insert(ranges.end(), a.ranges.begin(), a.ranges.end());
    };
    for (;;) {
        if (atEnd())
            return failAt(open, QStringLiteral("Unterminated character class"));
        if (peek() == ']') {
            ++m_pos;
            break;
        }
        const size_t atomStart = m_pos;
        ClassAtom a;
        if (!parseClassAtom(a))
            return false;
        // A '-' starts a range only when something other than ']' follows, so "[a-]" keeps the
        // dash as a member.
        if (peek() == '-' && m_pos + 1 < m_chars.size() && peek(1) != ']') {
            ++m_pos;
            ClassAtom b;
            if (!parseClassAtom(b))
                return false;
            // A range with a shorthand or property end is an error with u; without u, all three
            // parts become members, so "[\d-z]" holds the digits, '-' and 'z'.
            if (a.isSet || b.isSet) {
                if (m_options.unicode)
                    return failAt(atomStart, QStringLiteral("Invalid character class"));
                add(a);
                ClassAtom dash;
                dash.ch = '-';
                add(dash);
                add(b);
            } else if (a.ch > b.ch) {
                return failAt(atomStart, QStringLiteral("Range out of order in character class"));
            } else {
                ranges.push_back({a.ch, b.ch});
            }
        } else {
            add(a);
        }
    }
    emitSet(ranges, negated, properties);
    return true;
}

void EcmaPatternTranslator::emitSet(const std::vector<Range>& input, bool negated,
                                    const std::string& properties) {
    std::vector<Range> ranges = input;
    bool exact = false;
    if (legacyCaseless()) {
        // Spell the class out with every character toUpperCase makes equal to
        // a member, and match it case-sensitively, when PCRE2's folding would
        // differ for some member.
        const LegacyCaseTable& t = legacyCase();
        // Merges members into sorted, non-overlapping ranges so that contains() can binary-search:
        // [a-c] and [b-f] become [a-f].
        std::vector<Range> merged = ranges;
        std::sort(merged.begin(), merged.end(), [](Range a, Range b) { return a.lo < b.lo; });
        size_t k = 0;
        for (size_t i = 1; i < merged.size(); ++i) {
            if (merged[i].lo <= merged[k].hi + 1)
                merged[k].hi = std::max(merged[k].hi, merged[i].hi);
            else
                merged[++k] = merged[i];
        }
        if (!merged.empty())
            merged.resize(k + 1);
        auto contains = [&](char32_t c) {
            auto it = std::upper_bound(merged.begin(), merged.end(), c,
                                       [](char32_t v, Range r) { return v < r.lo; });
            return it != merged.begin() && c <= std::prev(it)->hi;
        };
        std::vector<Range> extra;
        // For each caseful unit in the class, its group members are collected; when any such unit
        // is a problem, those members are added and the class is matched case-sensitively.
        for (char16_t c : t.caseful) {
            if (!contains(c))
                continue;
            if (t.problem[c])
                exact = true;
            if (const auto* g = t.group(c))
                for (char16_t m : *g)
                    extra.push_back({m, m});
        }
        if (exact)
            ranges.insert(ranges.end(), extra.begin(), extra.end());
    }
    std::string body;
    emitRanges(body, ranges);
    body += properties;
    std::string set;
    if (body.empty()) {
        // [] matches nothing, [^] any character.
        if (!negated) {
            m_out += "(?:(?!))";
            return;
        }
        set = "[";
        // The full range is written out, since PCRE2 would read a ']' right after "[^" as a
        // member.
        emitRanges(set, {{0, maxChar()}});
        set += "]";
    } else {
        set = (negated ? "[^" : "[") + body + "]";
    }
    // With exact, case-insensitivity is turned off for this class alone.
    m_out += exact ? "(?-i:" + set + ")" : set;
}

// Every class character is written as \x{hex}, so none needs escaping, inside a class or out.
void EcmaPatternTranslator::emitClassChar(std::string& out, char32_t c) const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\x{%x}", unsigned(c));
    out += buf;
}

void EcmaPatternTranslator::emitRanges(std::string& out, const std::vector<Range>& ranges) const {
    for (Range r : ranges) {
        // UTF mode cannot express surrogate code points; they never match there.
        std::vector<Range> parts;
        // With u, the surrogate block is cut out of each range: 0xD000-0xE100 becomes
        // 0xD000-0xD7FF and 0xE000-0xE100.
        if (m_options.unicode && r.lo <= 0xDFFF && r.hi >= 0xD800) {
            if (r.lo < 0xD800)
                parts.push_back({r.lo, 0xD7FF});
            if (r.hi > 0xDFFF)
                parts.push_back({0xE000, r.hi});
        } else {
            parts.push_back(r);
        }
        for (Range p : parts) {
            emitClassChar(out, p.lo);
            if (p.hi != p.lo) {
                out += '-';
                emitClassChar(out, p.hi);
            }
        }
    }
}

void EcmaPatternTranslator::emitChar(char32_t c) {
    // When legacyCaseless() holds, a character whose PCRE2 folding would differ is emitted as its
    // canon group, or as itself when it has none, matched case-sensitively.
    if (legacyCaseless() && c < 0x10000 && legacyCase().problem[c]) {
        const auto* g = legacyCase().group(char16_t(c));
        std::string set = "(?-i:[";
        if (g)
            for (char16_t m : *g)
                emitClassChar(set, m);
        else
            emitClassChar(set, c);
        m_out += set + "])";
        return;
    }
    // With u, a lone surrogate can never match, so it becomes a group that always fails.
    if (m_options.unicode && isSurrogate(c)) {
        m_out += "(?:(?!))";
    } else if (isAsciiAlnum(c)) {
        m_out += char(c);
    } else if (c > 0x20 && c < 0x7F) {
        m_out += '\\';
        m_out += char(c);
    } else {
        emitClassChar(m_out, c);
    }
}
