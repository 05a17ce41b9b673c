#pragma once

#include <QString>
#include <string>
#include <vector>

// Rewrites an ECMAScript regular expression into an equivalent PCRE2 pattern.
// The output is plain ASCII and spells out every construct whose meaning
// differs between the two dialects (`.`, `$`, `\s`, `\d`, `\w`, `\b`, escapes,
// classes, group names), so the PCRE2 side needs no dialect options besides
// UTF/UCP/caseless/dot-all. Syntax errors are reported the way a JavaScript
// engine rejects the pattern.
class EcmaPatternTranslator {
public:
    struct Options {
        bool ignoreCase = false;
        bool unicode = false;
        bool dotAll = false;
    };

    EcmaPatternTranslator(const QString& pattern, Options options);

    // True when the pattern is valid ECMAScript; then pcrePattern() holds the
    // translation, otherwise errorString() says why.
    bool translate();
    const std::string& pcrePattern() const { return m_out; }
    const QString& errorString() const { return m_error; }

private:
    struct Range {
        char32_t lo;
        char32_t hi;
    };
    // One item of a character class: code point ranges, or a property escape
    // passed on to PCRE2 as it is.
    struct ClassAtom {
        bool isSet = false;
        char32_t ch = 0;
        std::vector<Range> ranges;
        std::string property;
    };

    bool atEnd() const { return m_pos >= m_chars.size(); }
    char32_t peek(size_t ahead = 0) const;
    bool fail(const QString& message);

    void scanGroups();
    bool parseDisjunction();
    bool parseAlternative();
    bool parseTerm();
    bool parseGroup(bool& quantifiable);
    bool parseAtomEscape(bool& quantifiable, bool& isAssertion);
    bool parseCharacterEscape(char32_t& out, bool inClass);
    bool parseClass();
    bool parseClassAtom(ClassAtom& atom);
    bool parseProperty(bool negated, std::string& out);
    bool tryBraceQuantifier(size_t& pos, quint64& min, quint64& max, bool& hasMax) const;
    bool parseQuantifier();
    // A quantifier where nothing can be repeated is an error, e.g. "a**".
    bool failIfQuantifierFollows();
    bool parseGroupName(QString& name);
    bool parseHex(size_t digits, char32_t& out);

    void emitChar(char32_t c);
    void emitClassChar(std::string& out, char32_t c) const;
    void emitRanges(std::string& out, const std::vector<Range>& ranges) const;
    std::vector<Range> shorthandRanges(char32_t letter) const;
    char32_t maxChar() const { return m_options.unicode ? 0x10FFFF : 0xFFFF; }

    std::vector<char32_t> m_chars;
    Options m_options;
    size_t m_pos = 0;
    int m_groupCount = 0;
    std::vector<QString> m_groupNames; // by group number - 1; empty when unnamed
    bool m_hasNames = false;
    std::string m_out;
    QString m_error;
};
