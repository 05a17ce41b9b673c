#include "shared/ecma_pattern_translator.h"

#include <QChar>
#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace {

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

int hexValue(char32_t c) {
    if (isDigit(c))
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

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

bool isIdStart(char32_t c) {
    return c == '$' || c == '_' || (!isSurrogate(c) && QChar::isLetter(c)) ||
           QChar::category(c) == QChar::Number_Letter;
}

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

EcmaPatternTranslator::EcmaPatternTranslator(const QString& pattern, Options options)
    : m_options(options) {
    m_chars.reserve(size_t(pattern.size()));
    // In unicode mode the pattern is read as code points, otherwise as UTF-16 units.
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const char16_t u = pattern.at(i).unicode();
        if (m_options.unicode && QChar::isHighSurrogate(u) && i + 1 < pattern.size() &&
            pattern.at(i + 1).isLowSurrogate()) {
            m_chars.push_back(QChar::surrogateToUcs4(u, pattern.at(i + 1).unicode()));
            ++i;
        } else {
            m_chars.push_back(u);
        }
    }
}

char32_t EcmaPatternTranslator::peek(size_t ahead) const {
    const size_t p = m_pos + ahead;
    return p < m_chars.size() ? m_chars[p] : char32_t(0xFFFFFFFF);
}

bool EcmaPatternTranslator::fail(const QString& message) {
    if (m_error.isEmpty())
        m_error = message;
    return false;
}

bool EcmaPatternTranslator::translate() {
    m_out.clear();
    m_error.clear();
    m_pos = 0;
    scanGroups();
    if (!m_error.isEmpty())
        return false;
    m_out.reserve(m_chars.size() * 2 + 8);
    if (!parseDisjunction())
        return false;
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
        if (c == '\\') {
            ++i;
        } else if (c == '[') {
            ++i;
            while (i < n && m_chars[i] != ']')
                i += m_chars[i] == '\\' ? 2 : 1;
        } else if (c == '(') {
            if (i + 1 >= n || m_chars[i + 1] != '?') {
                ++m_groupCount;
                m_groupNames.emplace_back();
            } else if (i + 3 < n && m_chars[i + 2] == '<' && m_chars[i + 3] != '=' &&
                       m_chars[i + 3] != '!') {
                QString name;
                size_t j = i + 3;
                while (j < n && m_chars[j] != '>') {
                    const char32_t nc = m_chars[j];
                    if (!(name.isEmpty() ? isIdStart(nc) : isIdPart(nc))) {
                        fail(QStringLiteral("Invalid capture group name"));
                        return;
                    }
                    name.append(QString::fromUcs4(&nc, 1));
                    ++j;
                }
                if (j >= n || name.isEmpty()) {
                    fail(QStringLiteral("Invalid capture group name"));
                    return;
                }
                if (std::find(m_groupNames.begin(), m_groupNames.end(), name) !=
                    m_groupNames.end()) {
                    fail(QStringLiteral("Duplicate capture group name"));
                    return;
                }
                ++m_groupCount;
                m_groupNames.push_back(name);
                m_hasNames = true;
                i = j;
            }
        }
    }
}

bool EcmaPatternTranslator::parseDisjunction() {
    if (!parseAlternative())
        return false;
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
    switch (c) {
    case '^':
        ++m_pos;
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
    if (quantifiable)
        return parseQuantifier();
    return failIfQuantifierFollows();
}

bool EcmaPatternTranslator::parseGroup(bool& quantifiable) {
    ++m_pos; // (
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
            m_out += peek(2) == '=' ? "(?<=" : "(?<!";
            m_pos += 3;
            quantifiable = false;
        } else if (c1 == '<') {
            // Names were checked by scanGroups; captures are emitted unnamed
            // since ECMAScript allows names PCRE2 does not.
            m_pos += 2;
            while (!atEnd() && peek() != '>')
                ++m_pos;
            ++m_pos;
            m_out += '(';
        } else {
            return fail(QStringLiteral("Invalid group"));
        }
    } else {
        m_out += '(';
    }
    if (!parseDisjunction())
        return false;
    if (atEnd())
        return fail(QStringLiteral("Unterminated group"));
    ++m_pos; // )
    m_out += ')';
    return true;
}

bool EcmaPatternTranslator::parseAtomEscape(bool& quantifiable, bool& isAssertion) {
    ++m_pos; // backslash
    if (atEnd())
        return fail(QStringLiteral("\\ at end of pattern"));
    const char32_t c = peek();
    switch (c) {
    case 'b':
    case 'B': {
        ++m_pos;
        const std::string w = kWordClass;
        if (c == 'b')
            m_out += "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
        else
            m_out += "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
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
        std::string cls = "[";
        emitRanges(cls, shorthandRanges(c));
        cls += ']';
        m_out += cls == "[]" ? "(?:(?!))" : cls;
        return true;
    }
    case 'p':
    case 'P':
        if (m_options.unicode) {
            std::string prop;
            if (!parseProperty(c == 'P', prop))
                return false;
            m_out += prop;
            return true;
        }
        break;
    case 'k':
        if (m_options.unicode || m_hasNames) {
            ++m_pos;
            QString name;
            if (peek() != '<' || !parseGroupName(name))
                return fail(QStringLiteral("Invalid named reference"));
            const auto it = std::find(m_groupNames.begin(), m_groupNames.end(), name);
            if (it == m_groupNames.end())
                return fail(QStringLiteral("Invalid named capture referenced"));
            m_out += "\\g{" + std::to_string(it - m_groupNames.begin() + 1) + "}";
            return true;
        }
        break;
    default:
        break;
    }
    if (c >= '1' && c <= '9') {
        size_t p = m_pos;
        quint64 value = 0;
        while (p < m_chars.size() && isDigit(m_chars[p])) {
            value = std::min<quint64>(value * 10 + (m_chars[p] - '0'), 1u << 30);
            ++p;
        }
        if (value <= quint64(m_groupCount)) {
            m_pos = p;
            m_out += "\\g{" + std::to_string(value) + "}";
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

bool EcmaPatternTranslator::parseProperty(bool negated, std::string& out) {
    ++m_pos; // p or P
    if (peek() != '{')
        return fail(QStringLiteral("Invalid property name"));
    ++m_pos;
    std::string text;
    while (!atEnd() && peek() != '}') {
        const char32_t c = peek();
        if (!isAsciiAlnum(c) && c != '_' && c != '=')
            return fail(QStringLiteral("Invalid property name"));
        text += char(c);
        ++m_pos;
    }
    if (atEnd() || text.empty())
        return fail(QStringLiteral("Invalid property name"));
    ++m_pos; // }
    std::string prop;
    const auto eq = text.find('=');
    if (eq != std::string::npos) {
        const std::string name = text.substr(0, eq);
        const std::string value = text.substr(eq + 1);
        if (value.empty() || value.find('=') != std::string::npos)
            return fail(QStringLiteral("Invalid property name"));
        if (name == "General_Category" || name == "gc")
            prop = categoryShortName(value);
        else if (name == "Script" || name == "sc")
            prop = "sc:" + value;
        else if (name == "Script_Extensions" || name == "scx")
            prop = "scx:" + value;
        else
            return fail(QStringLiteral("Invalid property name"));
    } else if (text == "Assigned") {
        prop = "Cn";
        negated = !negated;
    } else {
        prop = categoryShortName(text);
    }
    out = (negated ? "\\P{" : "\\p{") + prop + "}";
    return true;
}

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
            value = std::min<quint64>(value * 10 + (m_chars[p] - '0'), quint64(1) << 53);
            ++p;
        }
        return p > start;
    };
    if (!readNumber(min))
        return false;
    hasMax = true;
    max = min;
    if (p < n && m_chars[p] == ',') {
        ++p;
        hasMax = readNumber(max);
    }
    if (p >= n || m_chars[p] != '}')
        return false;
    pos = p + 1;
    return true;
}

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
        if (hasMax && max < min)
            return fail(QStringLiteral("numbers out of order in {} quantifier"));
        if (min > kMaxPcreRepeat)
            return fail(QStringLiteral("Quantifier too large"));
        // Beyond PCRE2's limit an upper bound makes no practical difference.
        if (hasMax && max > kMaxPcreRepeat)
            hasMax = false;
        m_pos = p;
        m_out += '{' + std::to_string(min);
        if (!hasMax)
            m_out += ',';
        else if (max != min)
            m_out += ',' + std::to_string(max);
        m_out += '}';
    } else {
        return true;
    }
    if (peek() == '?') {
        ++m_pos;
        m_out += '?';
    }
    // ECMAScript has no possessive quantifiers: a second quantifier is an error.
    return failIfQuantifierFollows();
}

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
        set = {{0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680},
               {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F},
               {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
        break;
    }
    if (letter >= 'a')
        return set;
    // Caseless matching would let U+017F and U+212A drag s and k into \W.
    if (letter == 'W' && m_options.ignoreCase) {
        set.insert(set.end(), {{0x017F, 0x017F}, {0x212A, 0x212A}});
        std::sort(set.begin(), set.end(), [](Range a, Range b) { return a.lo < b.lo; });
    }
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

bool EcmaPatternTranslator::parseClassAtom(ClassAtom& atom) {
    const char32_t c = peek();
    if (c != '\\') {
        ++m_pos;
        atom.ch = c;
        return true;
    }
    ++m_pos;
    if (atEnd())
        return fail(QStringLiteral("\\ at end of pattern"));
    const char32_t e = peek();
    const bool u = m_options.unicode;
    switch (e) {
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
            return parseProperty(e == 'P', atom.property);
        }
        break;
    case 'B':
        if (u)
            return fail(QStringLiteral("Invalid class escape"));
        break;
    default:
        break;
    }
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
            return fail(QStringLiteral("Unterminated character class"));
        if (peek() == ']') {
            ++m_pos;
            break;
        }
        ClassAtom a;
        if (!parseClassAtom(a))
            return false;
        if (peek() == '-' && m_pos + 1 < m_chars.size() && peek(1) != ']') {
            ++m_pos;
            ClassAtom b;
            if (!parseClassAtom(b))
                return false;
            if (a.isSet || b.isSet) {
                if (m_options.unicode)
                    return fail(QStringLiteral("Invalid character class"));
                add(a);
                ClassAtom dash;
                dash.ch = '-';
                add(dash);
                add(b);
            } else if (a.ch > b.ch) {
                return fail(QStringLiteral("Range out of order in character class"));
            } else {
                ranges.push_back({a.ch, b.ch});
            }
        } else {
            add(a);
        }
    }
    std::string body;
    emitRanges(body, ranges);
    body += properties;
    if (body.empty()) {
        // [] matches nothing, [^] any character.
        if (!negated) {
            m_out += "(?:(?!))";
            return true;
        }
        std::string any = "[";
        emitRanges(any, {{0, maxChar()}});
        m_out += any + "]";
        return true;
    }
    m_out += negated ? "[^" : "[";
    m_out += body;
    m_out += ']';
    return true;
}

void EcmaPatternTranslator::emitClassChar(std::string& out, char32_t c) const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\x{%x}", unsigned(c));
    out += buf;
}

void EcmaPatternTranslator::emitRanges(std::string& out, const std::vector<Range>& ranges) const {
    for (Range r : ranges) {
        // UTF mode cannot express surrogate code points; they never match there.
        std::vector<Range> parts;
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
