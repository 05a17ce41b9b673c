#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <memory>
#include <optional>

// A regular expression with ECMAScript syntax and semantics (ignore-case,
// unicode and dot-all flags; never multi-line), compiled to PCRE2 with JIT.
// Every regex in the program goes through this class.
//
// Refused as invalid (with a reason): whatever a JavaScript engine rejects,
// patterns longer than EcmaPatternTranslator::kMaxPatternLength, groups nested
// deeper than EcmaPatternTranslator::kMaxNesting, and patterns PCRE2 finds too
// large. errorString() is "<reason> at position <n>", n being errorOffset(),
// a 0-based offset in UTF-16 units into the pattern.
//
// Look-behinds PCRE2 can do natively (fixed length per alternative) stay
// native; any other is matched through a callout that tries the look-behind
// body anchored at each earlier start position (nearest first) and accepts it
// when a match ends exactly at the current position. Those inner matches
// share the match-effort bound with the search.
//
// Known differences from ECMAScript that PCRE2 10.42 does not let us fix:
// - unicode mode: lone surrogates in the text never match (PCRE2 treats them
//   as invalid UTF);
// - captures inside a quantified group are not reset on each pass, so a
//   back-reference to one may still see an earlier pass (`^(?:(a)|b){2}\1$`
//   does not match "ab", JS does);
// - a look-behind body is matched forwards, not backwards, so a back-reference
//   inside it to a group later in the same look-behind sees nothing; captures
//   of a variable-length look-behind are not visible outside it;
// - repeat counts above 65535 work on single characters and classes (nested
//   repeats); on a group PCRE2 copies the group once per count, so large
//   counts are refused as too large (and always on a group with captures);
//   a single character or class repeated more than 2^32 times never matches;
// - with i and u, only the cased general categories (Lu, Ll, Lt, LC) are
//   closed under case folding (JS folds every property escape, e.g.
//   \p{Uppercase} matches "a" with /iu);
// - Unicode data is that of PCRE2 10.42 / Qt, which may lag the JS engine's.
//
// Copies share the compiled pattern. All const members are safe to call from
// several threads at once.
class EcmaRegExp {
public:
    struct Flags {
        bool ignoreCase = false;
        bool unicode = false;
        bool dotAll = false;
        bool operator==(const Flags&) const = default;
    };

    struct Match {
        qsizetype start = 0;
        qsizetype length = 0;
    };

    // How a search ended. TooCostly: it hit the match-effort bound
    // (catastrophic backtracking) before finding out.
    enum class Outcome { NoMatch, Match, TooCostly };

    // An invalid expression that matches nothing.
    EcmaRegExp();
    // (Two constructors rather than a default argument: GCC rejects `Flags
    // flags = {}` inside the class that defines Flags.)
    EcmaRegExp(const QString& pattern);
    EcmaRegExp(const QString& pattern, Flags flags);
    ~EcmaRegExp();
    EcmaRegExp(const EcmaRegExp&);
    EcmaRegExp& operator=(const EcmaRegExp&);
    EcmaRegExp(EcmaRegExp&&) noexcept;
    EcmaRegExp& operator=(EcmaRegExp&&) noexcept;

    bool isValid() const;
    // Why the pattern did not compile, in plain words with the position,
    // e.g. "Unterminated group at position 4"; empty when valid.
    QString errorString() const;
    // Where the problem is: a 0-based offset in UTF-16 units into pattern()
    // (the same number errorString() shows). 0 for limits of the engine that
    // concern the whole pattern; -1 when valid or default-constructed.
    qsizetype errorOffset() const;
    const QString& pattern() const;
    Flags flags() const;

    // True when the pattern matches anywhere in `text`. A search that exceeds
    // the match-effort bound (catastrophic backtracking) counts as no match.
    bool search(QStringView text) const;
    // The same on bytes taken as Latin-1 characters (one character per byte).
    bool searchLatin1(QByteArrayView bytes) const;
    // Like search(), but tells a search that gave up (TooCostly) from no match.
    Outcome searchOutcome(QStringView text) const;
    Outcome searchOutcomeLatin1(QByteArrayView bytes) const;
    // The first match at or after `from`, if any.
    std::optional<Match> firstMatch(QStringView text, qsizetype from = 0) const;
    // The same on bytes taken as Latin-1 characters; positions count bytes.
    std::optional<Match> firstMatchLatin1(QByteArrayView bytes, qsizetype from = 0) const;

    // False only when no text made of the characters 0-9 and A-F can contain
    // a match (a code unit every match starts with or must contain is none of
    // them, in either case), so a search of such text may be skipped. True
    // whenever that cannot be shown. False for an invalid expression.
    bool mayMatchHexText() const;

private:
    struct Compiled;
    QString m_pattern;
    Flags m_flags;
    std::shared_ptr<const Compiled> m_compiled;
    QString m_error;
    qsizetype m_errorOffset = -1;
};
