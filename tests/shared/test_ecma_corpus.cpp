// Differential test: every case of the corpus generated and scored by node's
// RegExp (tools/regex-corpus/generate.mjs) goes through EcmaRegExp, and must
// agree with node on validity, on whether it matches, and on where the first
// match is. Cases where PCRE2 10.42 cannot follow ECMAScript are listed below
// with the reason; everything else must agree. Needs no node at test time.
#include "shared/ecma_regexp.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QTest>
#include <functional>

namespace {

// One line of the corpus after unescaping. In expect, "S" stands for a pattern node refused, which
// agreesWithNode also reports for an EcmaRegExp that is not valid. "-" stands for no match.
// Otherwise expect holds the first match's start and length in UTF-16 units, in the same
// "start,length" form the test builds from firstMatch.
struct Case {
    QString family;
    QString flags;
    QString pattern;
    QString subject;
    QString expect; // "S", "-" or "start,length"
    // The file line the case came from, counting blank and comment lines, so failure messages
    // point straight into the corpus.
    int line = 0;
};

bool isLoneSurrogateAt(const QString& s, qsizetype i) {
    const QChar c = s.at(i);
    if (c.isHighSurrogate())
        return i + 1 >= s.size() || !s.at(i + 1).isLowSurrogate();
    if (c.isLowSurrogate())
        return i == 0 || !s.at(i - 1).isHighSurrogate();
    return false;
}

bool hasLoneSurrogate(const QString& s) {
    for (qsizetype i = 0; i < s.size(); ++i)
        if (isLoneSurrogateAt(s, i))
            return true;
    return false;
}

// A documented disagreement: the limits of PCRE2 10.42 that EcmaRegExp's
// header describes. Each rule says which cases it covers and why.
struct Exception {
    // The reason text is printed and is also the key of the per-reason tally, so two rules with
    // the same text would be counted together.
    const char* reason;
    std::function<bool(const Case&)> applies;
};

// Compares the whole pattern for equality, not as a substring, so each listed pattern excuses
// exactly that spelling.
bool patternIn(const Case& c, std::initializer_list<const char16_t*> patterns) {
    for (const char16_t* p : patterns)
        if (c.pattern == QStringView(p))
            return true;
    return false;
}

// Built once on first use. findException takes the first rule that applies, so a case covered by
// several rules is counted under the earliest one in this list.
const std::vector<Exception>& exceptions() {
    static const std::vector<Exception> list = {
        {"u flag: PCRE2 in UTF mode never matches a lone surrogate in the text (nor a pattern "
         "that spells one)",
         [](const Case& c) {
             return c.flags.contains(u'u') &&
                    (hasLoneSurrogate(c.subject) || hasLoneSurrogate(c.pattern) ||
                     c.pattern.contains(QLatin1String("\\uD")) ||
                     c.pattern.contains(QLatin1String("\\uDE")));
         }},
        {"PCRE2 keeps a capture from an earlier pass of a quantified group (and from an empty "
         "pass); ECMAScript resets the captures inside the group on every pass",
         [](const Case& c) {
             // Restricted to the backref family as well as the exact patterns, so the same pattern
             // text in another family still has to agree.
             return c.family == u"backref" &&
                    patternIn(c, {u"^(?:(a)|b){2}\\1$", u"^(?:(a)|b)*\\1$", u"((a)|b)+\\2",
                                  u"(a*)+\\1", u"(a*)*b\\1", u"(?:(a)|(b))+\\1\\2",
                                  u"^(?:(a)|(b))*\\1\\2$", u"^(?:(a)b|c)+\\1$"});
         }},
        {"Back-references and look-behinds: ECMAScript matches a look-behind backwards (so a "
         "reference before its group inside it sees the group); a variable-length look-behind's "
         "captures are not visible outside it",
         [](const Case& c) {
             return patternIn(c, {u"(?<=\\1(a))b", u"(?<=(\\d+)x)\\1"});
         }},
        {"A large repeat count on a group (not a single character or class): PCRE2 copies "
         "the group once per count, so it is refused as too large (with captures: refused)",
         [](const Case& c) {
             static const QRegularExpression re(QStringLiteral("\\)\\{(\\d+)(,(\\d*))?\\}\\$?$"));
             const auto m = re.match(c.pattern);
             return m.hasMatch() &&
                    (m.captured(1).toDouble() > 20000 || m.captured(3).toDouble() > 20000) &&
                    c.expect != u"S";
         }},
        {"i+u: only the cased general categories (Lu, Ll, Lt, LC) are closed under case folding; "
         "PCRE2 ignores case for no other property",
         [](const Case& c) {
             // Matches on the property name text alone. The u flag is not checked, since without u
             // a "\p{...}" is not a property anyway.
             return c.flags.contains(u'i') &&
                    (c.pattern.contains(QLatin1String("Uppercase}")) ||
                     c.pattern.contains(QLatin1String("Lowercase}")) ||
                     c.pattern.contains(QLatin1String("Changes_When_Casefolded}")));
         }},
        {"Script_Extensions data: PCRE2 10.42 has Unicode 14, node a newer Unicode",
         [](const Case& c) {
             return c.pattern.contains(QLatin1String("{scx=")) ||
                    c.pattern.contains(QLatin1String("{Script_Extensions="));
         }},
    };
    return list;
}

QString unescape(QStringView field) {
    if (field.startsWith(u'@')) {
        const qsizetype at = field.indexOf(u'@', 1);
        const int count = field.mid(1, at - 1).toInt();
        return unescape(field.mid(at + 1)).repeated(count);
    }
    QString out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const QChar c = field[i];
        if (c != u'\\' || i + 1 >= field.size()) {
            out += c;
            continue;
        }
        const QChar e = field[++i];
        switch (e.unicode()) {
        case 't':
            out += u'\t';
            break;
        case 'n':
            out += u'\n';
            break;
        case 'r':
            out += u'\r';
            break;
        case 'u':
            // Reads exactly the four hex digits after "u" as one UTF-16 unit, so lone surrogates
            // can be written in the corpus. The added 4 skips them.
            out += QChar(char16_t(field.mid(i + 1, 4).toUShort(nullptr, 16)));
            i += 4;
            break;
        default:
            out += e;
            break;
        }
    }
    return out;
}

// On an open failure the list comes back empty, which the size check in agreesWithNode then
// reports.
std::vector<Case> loadCorpus(const QString& path) {
    std::vector<Case> cases;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return cases;
    int lineNo = 0;
    while (!file.atEnd()) {
        ++lineNo;
        // chopped(1) drops the line's final newline.
        const QString line = QString::fromUtf8(file.readLine()).chopped(1);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList f = line.split(u'\t');
        // Lines without exactly five tab-separated fields are skipped silently. A "-" in the flags
        // field means no flags.
        if (f.size() != 5)
            continue;
        cases.push_back(
            {f[0], f[1] == u"-" ? QString() : f[1], unescape(f[2]), unescape(f[3]), f[4], lineNo});
    }
    return cases;
}

const Exception* findException(const Case& c) {
    for (const Exception& e : exceptions())
        if (e.applies(c))
            return &e;
    return nullptr;
}

QString shown(const QString& s) {
    QString out;
    for (QChar c : s) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out.size() > 80 ? out.left(77) + QStringLiteral("...") : out;
}

} // namespace

class TestEcmaCorpus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void agreesWithNode();
};

void TestEcmaCorpus::agreesWithNode() {
    // The build passes the corpus path; relative source paths (as a compiler
    // cache may give) would leave QFINDTESTDATA looking in the wrong place.
    const QString path = QStringLiteral(OSTRILO_ECMA_CORPUS);
    QVERIFY2(!path.isEmpty(), "tests/shared/data/ecma_corpus.txt not found");
    const std::vector<Case> cases = loadCorpus(path);
    // Guards against a corpus that is missing or truncated, which would otherwise pass with
    // nothing checked.
    QVERIFY(cases.size() > 1000);

    // The corpus repeats patterns across many subjects, so each flags and pattern pair is compiled
    // once and reused.
    QHash<QString, EcmaRegExp> compiled;
    QMap<QString, std::pair<int, int>> perFamily; // agree, total
    QStringList failures;
    QMap<QString, int> perReason;
    int agree = 0, excepted = 0;
    for (const Case& c : cases) {
        // The NUL separator keeps keys apart that would otherwise collide, such as flags "i" with
        // pattern "u" and flags "iu" with an empty pattern.
        const QString key = c.flags + QChar(0) + c.pattern;
        auto it = compiled.find(key);
        if (it == compiled.end()) {
            EcmaRegExp::Flags flags;
            flags.ignoreCase = c.flags.contains(u'i');
            flags.unicode = c.flags.contains(u'u');
            flags.dotAll = c.flags.contains(u's');
            it = compiled.insert(key, EcmaRegExp(c.pattern, flags));
        }
        const EcmaRegExp& re = it.value();
        QString got;
        if (!re.isValid()) {
            got = QStringLiteral("S");
        } else {
            const auto m = re.firstMatch(c.subject);
            got = m ? QStringLiteral("%1,%2").arg(m->start).arg(m->length) : QStringLiteral("-");
        }
        // The family total is counted before the comparison, so every case counts toward it,
        // excepted or failing.
        auto& fam = perFamily[c.family];
        ++fam.second;
        if (got == c.expect) {
            ++agree;
            ++fam.first;
            continue;
        }
        // Rules are consulted only on a disagreement, so an excused pattern that happens to agree
        // still counts as agreement.
        if (const Exception* e = findException(c)) {
            ++excepted;
            ++perReason[QString::fromLatin1(e->reason)];
            continue;
        }
        failures << QStringLiteral("line %1 [%2] /%3/%4 on \"%5\": node %6, EcmaRegExp %7%8")
                        .arg(c.line)
                        .arg(c.family, shown(c.pattern), c.flags, shown(c.subject), c.expect, got,
                             re.isValid()
                                 ? QString()
                                 : QStringLiteral(" (") + re.errorString() + QStringLiteral(")"));
    }
    for (auto it = perFamily.cbegin(); it != perFamily.cend(); ++it)
        qInfo("%-15s %6d of %6d agree", qPrintable(it.key()), it->first, it->second);
    for (auto it = perReason.cbegin(); it != perReason.cend(); ++it)
        qInfo("exception x%d: %s", it.value(), qPrintable(it.key()));
    qInfo("total: %d of %zu agree, %d documented exceptions, %lld unexpected", agree, cases.size(),
          excepted, qlonglong(failures.size()));
    if (!failures.isEmpty()) {
        // Only the first 200 disagreements are printed to keep the log bounded; the failure count
        // still covers all of them.
        for (const QString& f : failures.mid(0, 200))
            qWarning("%s", qPrintable(f));
        QFAIL(qPrintable(QStringLiteral("%1 cases disagree with node").arg(failures.size())));
    }
}

QTEST_GUILESS_MAIN(TestEcmaCorpus)
#include "test_ecma_corpus.moc"
