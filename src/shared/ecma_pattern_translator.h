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
        // Look-behinds (by index, in pattern order) to emit as a callout
        // instead of a native PCRE2 look-behind; see LookBehind.
        std::vector<bool> calloutLookBehinds;
    };

    // Refused before parsing: longer patterns, and deeper group nesting
    // (which also keeps the recursive descent parser's depth bounded).
    static constexpr qsizetype kMaxPatternLength = 50'000;
    static constexpr int kMaxNesting = 200;

    // A look-behind of the pattern. PCRE2 10.42 requires every alternative
    // of a look-behind to have a fixed length; a look-behind that does not is
    // emitted as the string callout (?C"<index>") followed by never-matching
    // placeholders for the capture groups inside it, and its body becomes a
    // pattern of its own (`body`) that is matched anchored at each earlier
    // start position; numeric callout 255 at its end accepts only the end
    // position being asked about.
    struct LookBehind {
        bool positive = true;
        bool callout = false;
        int container = -1;  // -1: the main pattern, else the body of that look-behind
        size_t outStart = 0; // native emission in its container's text
        size_t outEnd = 0;
        std::string body; // callout only: the complete pattern for the body
    };

    EcmaPatternTranslator(const QString& pattern, Options options);

    // True when the pattern is valid ECMAScript; then pcrePattern() holds the
    // translation, otherwise errorString() says why.
    bool translate();
    const std::string& pcrePattern() const { return m_out; }
    // The reason alone, e.g. "Nothing to repeat".
    const QString& errorString() const { return m_error; }
    // Where the problem is: a 0-based offset in UTF-16 units into the pattern.
    qsizetype errorOffset() const { return m_errorOffset; }
    const std::vector<LookBehind>& lookBehinds() const { return m_lookBehinds; }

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
    bool failAt(size_t charIndex, const QString& message);
    qsizetype utf16Offset(size_t charIndex) const;

    void scanGroups();
    bool parseDisjunction();
    bool parseAlternative();
    bool parseTerm();
    bool parseGroup(bool& quantifiable);
    bool parseAtomEscape(bool& quantifiable, bool& isAssertion);
    bool parseCharacterEscape(char32_t& out, bool inClass);
    bool parseClass();
    bool parseClassAtom(ClassAtom& atom);
    bool parseProperty(bool negated, std::string& out, std::vector<Range>& closure);
    bool tryBraceQuantifier(size_t& pos, quint64& min, quint64& max, bool& hasMax) const;
    bool parseQuantifier();
    // A quantifier where nothing can be repeated is an error, e.g. "a**".
    bool failIfQuantifierFollows();
    bool parseGroupName(QString& name);
    // A RegExpIdentifierName at `pos` (after "<"), escapes decoded, up to ">".
    bool readIdentifierName(size_t& pos, QString& name) const;
    void emitRepeat(const std::string& atom, quint64 min, quint64 max, bool hasMax, bool lazy);
    // Without the u flag ECMAScript ignores case by toUpperCase, which differs
    // from the Unicode folding PCRE2 uses for a few characters (U+017F, U+212A,
    // U+212B, U+00DF/U+1E9E, ...): those are spelled out exactly.
    bool legacyCaseless() const { return m_options.ignoreCase && !m_options.unicode; }
    void emitSet(const std::vector<Range>& ranges, bool negated, const std::string& properties);
    bool parseHex(size_t digits, char32_t& out);

    void emitChar(char32_t c);
    void emitClassChar(std::string& out, char32_t c) const;
    void emitRanges(std::string& out, const std::vector<Range>& ranges) const;
    std::vector<Range> shorthandRanges(char32_t letter) const;
    char32_t maxChar() const { return m_options.unicode ? 0x10FFFF : 0xFFFF; }

    std::vector<char32_t> m_chars;
    std::vector<qsizetype> m_offsets; // UTF-16 offset of each m_chars entry, plus the end
    int m_depth = 0;
    size_t m_atomStart = 0; // where the output of the current term starts
    int m_atomGroups = 0;   // m_groupIndex before the current term
    bool m_tooLong = false;
    std::vector<LookBehind> m_lookBehinds;
    qsizetype m_errorOffset = -1;
    Options m_options;
    size_t m_pos = 0;
    int m_groupCount = 0;
    int m_groupIndex = 0;              // capture groups opened so far by the parse
    std::vector<QString> m_groupNames; // by group number - 1; empty when unnamed
    bool m_hasNames = false;
    std::string m_out;
    QString m_error;
};
