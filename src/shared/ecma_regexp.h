#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <memory>
#include <optional>

// A regular expression with ECMAScript syntax and semantics (ignore-case,
// unicode and dot-all flags; never multi-line), compiled to PCRE2 with JIT.
// Every regex in the program goes through this class.
// Known limits of the PCRE2 back end: each alternative of a look-behind must
// have a fixed length (otherwise the pattern is invalid), and in unicode mode
// lone surrogates in the text never match.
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
    // Why the pattern did not compile; empty when valid.
    QString errorString() const;
    const QString& pattern() const;
    Flags flags() const;

    // True when the pattern matches anywhere in `text`. A search that exceeds
    // the match-effort bound (catastrophic backtracking) counts as no match.
    bool search(QStringView text) const;
    // The same on bytes taken as Latin-1 characters (one character per byte).
    bool searchLatin1(QByteArrayView bytes) const;
    // The first match at or after `from`, if any.
    std::optional<Match> firstMatch(QStringView text, qsizetype from = 0) const;
    // The same on bytes taken as Latin-1 characters; positions count bytes.
    std::optional<Match> firstMatchLatin1(QByteArrayView bytes, qsizetype from = 0) const;

private:
    struct Compiled;
    QString m_pattern;
    Flags m_flags;
    std::shared_ptr<const Compiled> m_compiled;
    QString m_error;
};
