/*
 * Unit tests of EcmaRegExp, mostly table-driven. The semantics rows give a pattern, flag letters,
 * a subject and an expected match, no match or invalid outcome. Other tests compare the Latin-1
 * byte entry points with the QString ones, and check firstMatch positions and the backtracking
 * bound that search reports as no match and searchOutcome as TooCostly. They also cover copies and
 * moves, the promise of mayMatchHexText, pathological patterns, error texts with their UTF-16
 * offsets, and concurrent searches through one const object. Flags are built from letters by
 * parseFlags or brace-initialised, where the first value is ignore case and the second is unicode.
 */
#include "shared/ecma_pattern_translator.h"
#include "shared/ecma_regexp.h"

#include <QTest>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Stored in the data column as int. Invalid means construction itself must fail, not just the
// search.
enum Expect { NoMatch = 0, Matches = 1, Invalid = 2 };

// Only i, u and s are read, in any order; any other letter is ignored, so "ui" equals "iu".
EcmaRegExp::Flags parseFlags(const QString& f) {
    EcmaRegExp::Flags flags;
    flags.ignoreCase = f.contains(u'i');
    flags.unicode = f.contains(u'u');
    flags.dotAll = f.contains(u's');
    return flags;
}

// Matches a "//" comment, or a "#" not preceded by a backslash, up to a line feed or the end of
// the text. The look-behind keeps an escaped "\#" from starting a comment.
const QString kCommentPattern = QStringLiteral(R"((\/\/(.*?)(\n|$))|((?<!\\)#(.*?)(\n|$)))");
// Every part is optional and the outer group is starred, so the pattern can match empty.
// Unanchored, it therefore matches any text, as the "hex text" row on "zz" shows.
const QString kHexTextPattern =
    QStringLiteral(R"(([0-9a-fA-F\s]*((\/\/(.*?)(\n|$))|(#(.*?)(\n|$)))?)*)");
// Two alternatives: a host name with optional scheme, port and path, anchored only at the start;
// or a dotted quad of 0 to 255 values, anchored at both ends.
const QString kIpAddressPattern = QStringLiteral(
    R"(^(http://www.|https://www.|http://|https://)?[a-z0-9]+([-.]{1}[a-z0-9]+)*.[a-z]{2,5}(:[0-9]{1,5})?(/.*)?|^((http://www.|https://www.|http://|https://)?([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5]).){3}([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])$)");
// The ([0-5]{0,5}) branch accepts the empty string and strings like "05555". Trace "65536":
// 6553[0-5] fails on the final 6, [0-5]{0,5} fails on the leading 6, and [0-9]{1,4} cannot cover
// five digits, so there is no match.
const QString kIpPortPattern = QStringLiteral(
    R"(^((6553[0-5])|(655[0-2][0-9])|(65[0-4][0-9]{2})|(6[0-4][0-9]{3})|([1-5][0-9]{4})|([0-5]{0,5})|([0-9]{1,4}))$)");

} // namespace

class TestEcmaRegExp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void semantics_data();
    void semantics();
    void latin1AgreesWithText();
    void plainTextSearchAgreesWithEngine();
    void firstMatchPositions();
    void catastrophicPatternGivesUpAsNoMatch();
    void longLegitimateMatchesStayWithinTheBound();
    void defaultAndCopies();
    void mayMatchHexText_data();
    void mayMatchHexText();
    void concurrentSearches();
    void pathologicalPatternsNeverCrash_data();
    void pathologicalPatternsNeverCrash();
    void errorReasons_data();
    void errorReasons();
    void tooCostlyIsReported();
};

// The row lambda converts the flag letters from Latin-1 and stores Expect as int to fit the column
// types.
void TestEcmaRegExp::semantics_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<int>("expect");

    auto row = [](const char* name, const QString& pattern, const char* flags,
                  const QString& subject, Expect expect) {
        QTest::newRow(name) << pattern << QString::fromLatin1(flags) << subject << int(expect);
    };
    // One astral code point, which is two UTF-16 units. So "." spans it only with u, and without u
    // "^..$" is needed.
    const QString smiley = QStringLiteral("\U0001F600");

    // Dot excludes the four line terminators unless dot-all.
    row("dot LF", "a.b", "", "a\nb", NoMatch);
    row("dot CR", "a.b", "", "a\rb", NoMatch);
    row("dot U+2028", "a.b", "", QStringLiteral("a\u2028b"), NoMatch);
    row("dot U+2029", "a.b", "", QStringLiteral("a\u2029b"), NoMatch);
    row("dot tab", "a.b", "", "a\tb", Matches);
    row("dot-all LF", "a.b", "s", "a\nb", Matches);
    row("dot-all U+2028", "a.b", "s", QStringLiteral("a\u2028b"), Matches);
    row("dot unit without u", "^.$", "", smiley, NoMatch);
    row("two units without u", "^..$", "", smiley, Matches);
    row("dot code point with u", "^.$", "u", smiley, Matches);
    // Never multi-line; $ only at the very end.
    row("dollar before final LF", "a$", "", "a\n", NoMatch);
    row("dollar at end", "a$", "", "xa", Matches);
    row("caret not after LF", "^b", "", "a\nb", NoMatch);
    row("search anywhere", "b", "", "abc", Matches);
    row("empty pattern", "", "", "", Matches);
    row("empty pattern any text", "", "", "xyz", Matches);
    // \s is the ECMAScript set, \d and \w ASCII only.
    row("s nbsp", R"(\s)", "", QStringLiteral("\u00a0"), Matches);
    row("s ideographic", R"(\s)", "", QStringLiteral("\u3000"), Matches);
    row("s bom", R"(\s)", "", QStringLiteral("\ufeff"), Matches);
    row("s vt", R"(\s)", "", "\v", Matches);
    row("s not NEL", R"(\s)", "", QStringLiteral("\u0085"), NoMatch);
    row("S nbsp", R"(\S)", "", QStringLiteral("\u00a0"), NoMatch);
    row("class s U+2028", R"([\s])", "", QStringLiteral("\u2028"), Matches);
    row("negated class s", R"([^\s])", "", QStringLiteral("\u2028"), NoMatch);
    row("class S and a", R"([\Sa])", "", " ", NoMatch);
    row("d arabic digit", R"(\d)", "", QStringLiteral("\u0663"), NoMatch);
    row("d arabic digit u", R"(\d)", "u", QStringLiteral("\u0663"), NoMatch);
    row("w e-acute", R"(\w)", "", QStringLiteral("\u00e9"), NoMatch);
    row("w e-acute iu", R"(\w)", "iu", QStringLiteral("\u00e9"), NoMatch);
    row("W e-acute", R"(\W)", "", QStringLiteral("\u00e9"), Matches);
    // i must not turn \W into a class that excludes word letters' case partners wrongly. "s" is a
    // word character, so \W must still reject it under caseless matching.
    row("W not s caseless", R"(\W)", "i", "s", NoMatch);
    row("W not k caseless u", R"(\W)", "iu", "K", NoMatch);
    row("class W not s caseless", R"([\W])", "i", "S", NoMatch);
    row("b ascii only", R"(\b)", "", QStringLiteral("\u00e9"), NoMatch);
    row("b word", R"(\bfoo\b)", "", "a foo.", Matches);
    row("b inside word", R"(\bfoo\b)", "", "afoo", NoMatch);
    row("B", R"(a\B)", "", "ab", Matches);
    row("B at end", R"(a\B)", "", "a", NoMatch);
    // [^] and [].
    row("any class LF", "[^]", "", "\n", Matches);
    row("any class empty text", "[^]", "", "", NoMatch);
    row("empty class", "a[]", "", "a", NoMatch);
    row("optional empty class", "a[]?", "", "a", Matches);
    // Unicode and hex escapes.
    row("u4", R"(\u0041)", "", "A", Matches);
    row("u braces with u", R"(\u{41})", "u", "A", Matches);
    row("u braces without u repeat u", R"(^\u{2}$)", "", "uu", Matches);
    row("u astral braces", R"(\u{1F600})", "u", smiley, Matches);
    row("u surrogate pair with u", R"(^\uD83D\uDE00$)", "u", smiley, Matches);
    row("u surrogate pair without u", R"(^\uD83D\uDE00$)", "", smiley, Matches);
    row("u too large", R"(\u{110000})", "u", "", Invalid);
    row("u short without u", R"(\u12)", "", "u12", Matches);
    row("u short with u", R"(\u12)", "u", "", Invalid);
    row("x2", R"(\x41)", "", "A", Matches);
    row("x ff", R"(\xff)", "", QStringLiteral("\u00ff"), Matches);
    row("x short without u", R"(\x4)", "", "x4", Matches);
    row("x short with u", R"(\x4)", "u", "", Invalid);
    // Back-references.
    row("backref", R"((a)\1)", "", "aa", Matches);
    // A back-reference to a group that did not take part matches the empty string, so "b" alone
    // satisfies the whole pattern.
    row("backref unset matches empty", R"((a)?b\1)", "", "b", Matches);
    row("backref forward", R"(\1(a))", "", "a", Matches);
    row("backref other branch", R"((a)|b\1)", "", "b", Matches);
    row("backref caseless", R"((a)\1)", "i", "aA", Matches);
    // Without u, a \2 with no second group is an octal escape for U+0002.
    row("octal when no group", R"(\2)", "", QStringLiteral("\u0002"), Matches);
    row("octal three digits", R"(\101)", "", "A", Matches);
    // The explicit length keeps the trailing NUL, which fromUtf16 would otherwise treat as the
    // end.
    row("octal zero", R"(a\0)", "", QString::fromUtf16(u"a\0", 2), Matches);
    row("escape 8 without u", R"(\8)", "", "8", Matches);
    row("escape 8 with u", R"(\8)", "u", "", Invalid);
    row("zero with u", R"(\0)", "u", QString::fromUtf16(u"\0", 1), Matches);
    row("zero digit with u", R"(\01)", "u", "", Invalid);
    row("named backref", R"((?<x>a)\k<x>)", "", "aa", Matches);
    row("named dollar", R"((?<$x>a)\k<$x>)", "", "aa", Matches);
    row("k identity without names", R"(\k)", "", "k", Matches);
    row("k with u", R"(\k<x>)", "u", "", Invalid);
    row("k unknown name", R"((?<x>a)\k<y>)", "", "", Invalid);
    row("k bare with names", R"((?<x>a)\k)", "", "", Invalid);
    row("duplicate names", R"((?<a>.)(?<a>.))", "", "", Invalid);
    row("bad name", R"((?<1a>x))", "", "", Invalid);
    // Ignore case, also beyond ASCII.
    row("caseless ascii", "ok", "i", "OK", Matches);
    row("case sensitive", "ok", "", "OK", NoMatch);
    row("caseless latin1", QStringLiteral("\u00e9"), "i", QStringLiteral("\u00c9"), Matches);
    row("caseless latin1 u", QStringLiteral("\u00e9"), "iu", QStringLiteral("\u00c9"), Matches);
    row("caseless greek", QStringLiteral("\u03c3"), "i", QStringLiteral("\u03a3"), Matches);
    row("caseless range", "[a-z]", "i", "Q", Matches);
    row("caseless negated class", "[^a]", "i", "A", NoMatch);
    // Identity escapes: any character without u, syntax characters only with u.
    row("j without u", R"(\j)", "", "j", Matches);
    row("j with u", R"(\j)", "u", "", Invalid);
    row("a is not BEL", R"(\a)", "", "a", Matches);
    row("e is not ESC", R"(\e)", "", "e", Matches);
    row("A is not anchor", R"(x\A)", "", "xA", Matches);
    row("z is not anchor", R"(\z)", "", "z", Matches);
    row("Q E are letters", R"(\Qa\E)", "", "QaE", Matches);
    row("h is a letter", R"(\h)", "", "h", Matches);
    row("dash outside class with u", R"(\-)", "u", "", Invalid);
    row("dash in class with u", R"([\-])", "u", "-", Matches);
    row("slash with u", R"(\/)", "u", "/", Matches);
    row("backslash at end", R"(a\)", "", "", Invalid);
    // Control escapes.
    row("cJ", R"(\cJ)", "", "\n", Matches);
    // Outside a class, \c before a non-letter is a literal backslash followed by "c", so the
    // subject is the raw three characters. Inside a class it is a control escape: "1" is 0x31, and
    // 0x31 & 0x1F gives 0x11.
    row("c digit is literal", R"(\c1)", "", R"(\c1)", Matches);
    row("c digit in class", R"([\c1])", "", QStringLiteral("\u0011"), Matches);
    row("c bare with u", R"(\c)", "u", "", Invalid);
    // Quantifiers.
    row("exact", "a{2}", "", "aa", Matches);
    row("exact too few", "^a{2}$", "", "a", NoMatch);
    row("range out of order", "a{2,1}", "", "", Invalid);
    row("double star", "a**", "", "", Invalid);
    row("no possessive", "a*+", "", "", Invalid);
    row("no possessive braces", "a{1}+", "", "", Invalid);
    row("nothing to repeat", "*a", "", "", Invalid);
    row("lazy", "a+?", "", "a", Matches);
    // Without u, braces that do not form a valid quantifier are literal characters; with u they
    // are an error.
    row("brace literal", "a{", "", "a{", Matches);
    row("brace literal with u", "a{", "u", "", Invalid);
    row("brace not quantifier", "a{1,x}", "", "a{1,x}", Matches);
    row("brace no min", "x{,2}", "", "x{,2}", Matches);
    row("lone quantifier", "{1}", "", "", Invalid);
    row("quantified caret", "^*", "", "", Invalid);
    row("quantified boundary", R"(\b+)", "", "", Invalid);
    row("huge upper bound", "^a{0,100000}$", "", "aaa", Matches);
    row("close brace literal", "}", "", "}", Matches);
    row("close bracket literal", "]", "", "]", Matches);
    row("close brace with u", "}", "u", "", Invalid);
    row("close bracket with u", "]", "u", "", Invalid);
    // Groups and assertions.
    row("unterminated group", "(a", "", "", Invalid);
    row("unmatched paren", "a)", "", "", Invalid);
    row("no inline flags", "(?i)a", "", "", Invalid);
    row("no python names", "(?P<x>a)", "", "", Invalid);
    row("no atomic group", "(?>a)", "", "", Invalid);
    row("no comment group", "(?#c)", "", "", Invalid);
    // Quantifying a look-ahead is allowed only without u; quantifying a look-behind is never
    // allowed.
    row("quantified lookahead", "(?=a)*a", "", "a", Matches);
    row("quantified lookahead with u", "(?=a)*a", "u", "", Invalid);
    row("quantified lookbehind", "(?<=a)*b", "", "", Invalid);
    row("non-capturing", "^(?:ab)+$", "", "abab", Matches);
    row("lookbehind", "(?<=a)b", "", "ab", Matches);
    row("lookbehind fails", "(?<=a)b", "", "cb", NoMatch);
    row("negative lookbehind", "(?<!a)b", "", "ab", NoMatch);
    row("lookbehind alternatives", "(?<=ab|c)d", "", "cd", Matches);
    row("lookbehind dollar", R"((?<=\$)\d+)", "", "$42", Matches);
    // Classes.
    row("class range", "[a-z]", "", "m", Matches);
    row("class range out of order", "[z-a]", "", "", Invalid);
    row("class shorthand dash", R"([\d-z])", "", "-", Matches);
    row("class shorthand dash with u", R"([\d-z])", "u", "", Invalid);
    row("class trailing dash", "[a-]", "", "-", Matches);
    row("class leading dash", "[-a]", "", "-", Matches);
    row("class backspace", R"([\b])", "", "\b", Matches);
    // Read as the class "[[:alph" followed by a literal "]". So a lone "a" fails, and "a]"
    // matches.
    row("no posix classes", "[[:alpha:]]", "", "a", NoMatch);
    row("posix look-alike", "[[:alpha:]]", "", "a]", Matches);
    row("unterminated class", "[a", "", "", Invalid);
    // Unicode property escapes only with u.
    row("p letter", R"(\p{L})", "u", QStringLiteral("\u00e9"), Matches);
    row("p long name", R"(\p{Letter})", "u", QStringLiteral("\u00e9"), Matches);
    row("p gc", R"(\p{General_Category=Lu})", "u", "A", Matches);
    row("p script", R"(\p{Script=Greek})", "u", QStringLiteral("\u03b1"), Matches);
    row("p script no", R"(\p{sc=Greek})", "u", "a", NoMatch);
    row("P letter", R"(\P{L})", "u", "a", NoMatch);
    row("p in class", R"([\p{Lu}0])", "u", "A", Matches);
    row("p any", R"(\p{Any})", "u", "x", Matches);
    row("p assigned", R"(\p{Assigned})", "u", "x", Matches);
    row("p unknown", R"(\p{Foo})", "u", "", Invalid);
    row("p without u", R"(\p{L})", "", "p{L}", Matches);
    // The program's own patterns.
    row("comment hash", kCommentPattern, "", "RST # reset", Matches);
    // The look-behind rejects the "#" after a backslash, and the text has no other comment start.
    row("comment escaped hash", kCommentPattern, "", R"(RS\#T)", NoMatch);
    row("comment slashes", kCommentPattern, "", "ab//c", Matches);
    row("comment none", kCommentPattern, "", "abc", NoMatch);
    row("hex char digit", "[0-9A-F\\s]", "", "A", Matches);
    row("hex char lower", "[0-9A-F\\s]", "", "a", NoMatch);
    row("hex char blank", "[0-9A-F\\s]", "", " ", Matches);
    row("hex text", kHexTextPattern, "", "zz", Matches);
    row("pair", "[0-9A-F][0-9A-F]", "", "4F", Matches);
    row("address ip", kIpAddressPattern, "", "192.168.1.1", Matches);
    row("address name", kIpAddressPattern, "", "example.com", Matches);
    row("address url", kIpAddressPattern, "", "http://www.example.com:8080/x", Matches);
    row("address dash", kIpAddressPattern, "", "-abc", NoMatch);
    row("address empty", kIpAddressPattern, "", "", NoMatch);
    // Matches through the [0-5]{0,5} branch with zero repetitions.
    row("port empty", kIpPortPattern, "", "", Matches);
    row("port max", kIpPortPattern, "", "65535", Matches);
    row("port over", kIpPortPattern, "", "65536", NoMatch);
    row("port 99999", kIpPortPattern, "", "99999", NoMatch);
    row("port leading zeros", kIpPortPattern, "", "05555", Matches);
    row("port four digits", kIpPortPattern, "", "1234", Matches);
    row("port six digits", kIpPortPattern, "", "123456", NoMatch);
    row("port letter", kIpPortPattern, "", "12a", NoMatch);
    row("filter hex", "4F4B", "", "4F4B0D", Matches);

    // Variable-length look-behind (PCRE2 callouts), positive and negative.
    row("lb var rssi", R"((?<=RSSI\s*)-\d+)", "", "RSSI   -42", Matches);
    row("lb var rssi none", R"((?<=RSSI\s*)-\d+)", "", "RSS -42", NoMatch);
    row("lb var colon", R"((?<=:\s?)\w+)", "", "key: v", Matches);
    // ".{5}" consumes "key: " and the look-behind holds before the second space. But \w+ then
    // meets that space, and the "^" forbids any later start.
    row("lb var colon two spaces", R"(^.{5}(?<=:\s?)\w+)", "", "key:  v", NoMatch);
    // In "-42" the digit 4 follows "-" and the digit 2 follows "-4", so both are rejected. In "-4
    // 2" the digit 2 follows a space, so no "-\d*" ends right before it and it matches.
    row("lb var negative", R"((?<!-\d*)\d)", "", "-42", NoMatch);
    row("lb var negative hit", R"((?<!-\d*)\d)", "", "-4 2", Matches);
    row("lb var nested", R"((?<=(?<=a)b+)c)", "", "abbc", Matches);
    row("lb var nested none", R"((?<=(?<=a)b+)c)", "", "xbbc", NoMatch);
    row("lb var greedy body", R"((?<=x.*)y)", "", "xay", Matches);
    row("lb fixed native", R"((?<=ab|c)d)", "", "abd", Matches);
    // Properties ignore case with i and u.
    row("Lu iu lower", R"(\p{Lu})", "iu", "a", Matches);
    row("Lu u lower", R"(\p{Lu})", "u", "a", NoMatch);
    row("not Lu iu upper", R"(\P{Lu})", "iu", "A", Matches);
    row("class not Lu iu", R"([^\p{Lu}])", "iu", "a", NoMatch);
    row("Lu iu sharp s", R"(\p{Lu})", "iu", QStringLiteral("\u00df"), Matches);
    row("property name JS rejects", R"(\p{Greek})", "u", "a", Invalid);
    row("property loose case", R"(\p{lu})", "u", "a", Invalid);
    row("property script", R"(\p{Script=Greek})", "u", QStringLiteral("\u03b1"), Matches);
    // Case folding without u by toUpperCase, with u by simple folding.
    row("long s not s", "s", "i", QStringLiteral("\u017f"), NoMatch);
    row("long s u", "s", "iu", QStringLiteral("\u017f"), Matches);
    row("kelvin not k", "k", "i", QStringLiteral("\u212a"), NoMatch);
    row("kelvin u", "k", "iu", QStringLiteral("\u212a"), Matches);
    row("angstrom not a-ring", QStringLiteral("\u00e5"), "i", QStringLiteral("\u212b"), NoMatch);
    // Without u, U+00DF upper-cases to two characters and so stays itself, which does not equal
    // U+1E9E. With u, simple folding takes U+1E9E to U+00DF.
    row("sharp s not capital", QStringLiteral("\u00df"), "i", QStringLiteral("\u1e9e"), NoMatch);
    row("sharp s capital u", QStringLiteral("\u00df"), "iu", QStringLiteral("\u1e9e"), Matches);
    row("class a-z long s", "[a-z]", "i", QStringLiteral("\u017f"), NoMatch);
    row("class a-z S", "[a-z]", "i", "S", Matches);
    row("e acute", QStringLiteral("\u00e9"), "i", QStringLiteral("\u00c9"), Matches);
    row("word boundary long s", R"(^\b)", "i", QStringLiteral("\u017f"), NoMatch);
    // Back-references to groups that did not take part match empty, also repeated.
    row("unset backref repeated", R"((a)|\1+b)", "", "b", Matches);
    row("unset backref braces", R"((a)|\1{2}b)", "", "b", Matches);
    // Group names with escapes.
    row("escaped group name", R"((?<\u0061b>x)\k<ab>)", "", "xx", Matches);
    row("braced escaped group name", R"((?<\u{61}>x)\k<a>)", "", "xx", Matches);
    row("surrogate pair group name", R"((?<\uD835\uDC9C>x))", "", "x", Matches);
    row("group name bad escape", R"((?<\x61>x))", "", "x", Invalid);
    // Repeat counts above PCRE2's 65535.
    row("a 70000", "^a{70000}$", "", QString(70000, u'a'), Matches);
    row("a 70000 short", "^a{70000}$", "", QString(69999, u'a'), NoMatch);
    row("a 65536-70000 long", "^a{65536,70000}$", "", QString(70001, u'a'), NoMatch);
    row("a up to 100000", "^x{0,100000}y", "", "xxy", Matches);
    row("a huge", "a{99999999999}", "", "aaa", NoMatch);
    row("filter hex blank", "4F 4B", "", "4F4B", NoMatch);
}

// An invalid pattern must carry an error text, and search on it must return false. A valid one
// must have an empty error text and must return the pattern and flags it was built with.
void TestEcmaRegExp::semantics() {
    QFETCH(QString, pattern);
    QFETCH(QString, flags);
    QFETCH(QString, subject);
    QFETCH(int, expect);

    const EcmaRegExp re(pattern, parseFlags(flags));
    if (expect == Invalid) {
        QVERIFY(!re.isValid());
        QVERIFY(!re.errorString().isEmpty());
        QVERIFY(!re.search(subject));
        return;
    }
    QVERIFY2(re.isValid(), qPrintable(re.errorString()));
    QVERIFY(re.errorString().isEmpty());
    QCOMPARE(re.search(subject), expect == Matches);
    QCOMPARE(re.pattern(), pattern);
    QCOMPARE(re.flags(), parseFlags(flags));
}

// Each byte occurs once in all, at the index equal to its value, so \xNN must be found at index NN
// through both entry points. For example, b = 10 builds "\x0a" and expects start 10.
void TestEcmaRegExp::latin1AgreesWithText() {
    // Every byte value, in both modes, through the byte and the text entry points.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = QString::fromLatin1(all);
    for (const bool unicode : {false, true}) {
        for (int b = 0; b < 256; ++b) {
            const EcmaRegExp re(QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0')),
                                {false, unicode, false});
            QVERIFY(re.isValid());
            const auto byteMatch = re.firstMatchLatin1(all);
            const auto textMatch = re.firstMatch(text);
            QVERIFY(byteMatch && textMatch);
            QCOMPARE(byteMatch->start, b);
            QCOMPARE(textMatch->start, b);
        }
        const EcmaRegExp ok(QStringLiteral("ok"), {true, unicode, false});
        QVERIFY(ok.searchLatin1("RESPONSE OK\r"));
        QVERIFY(!ok.searchLatin1("RESPONSE O K"));
        // An empty byte view must give no match rather than fail.
        QVERIFY(!ok.searchLatin1(QByteArrayView()));
    }
}

// Each f from 0 to 7 covers one combination of the three flags, bit 0 being ignore case and bit 1
// unicode; f = 3, for example, sets both. Starting points 0, 1 and the subject's size cover a
// search from the start, from inside the subject and from the very end.
void TestEcmaRegExp::plainTextSearchAgreesWithEngine() {
    // Plain-text patterns are searched in the bytes directly; the text entry
    // point still goes through the engine, so the two must agree everywhere.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QList<QByteArray> subjects = {
        all,     "RESPONSE OK\r", "response ok", "MATC",       "MATCHMATCH", "",
        "a/b,c", "4d41544348",    "\xe9\xc9",    "\xb5\xff K", "kKsS=#-",
    };
    const QStringList patterns = {
        QStringLiteral("MATCH"),
        QStringLiteral("ok"),
        QStringLiteral("OK"),
        QStringLiteral("4D41544348"),
        QStringLiteral("k"),
        QStringLiteral("s"),
        QStringLiteral("a/b"),
        QStringLiteral(",c"),
        QStringLiteral("=#-"),
        QStringLiteral(" "),
        QStringLiteral("MATCHMATCHX"),
        // Latin-1 letters: direct without ignore-case, the engine with it.
        QString(QChar(0xE9)),
        QString(QChar(0xFF)),
        QString(QChar(0xB5)),
    };
    for (int f = 0; f < 8; ++f) {
        const EcmaRegExp::Flags flags{bool(f & 1), bool(f & 2), bool(f & 4)};
        for (const QString& pattern : patterns) {
            const EcmaRegExp re(pattern, flags);
            QVERIFY2(re.isValid(), qPrintable(pattern));
            for (const QByteArray& subject : subjects) {
                const QString text = QString::fromLatin1(subject);
                for (const qsizetype from : {qsizetype(0), qsizetype(1), subject.size()}) {
                    const auto byteMatch = re.firstMatchLatin1(subject, from);
                    const auto textMatch = re.firstMatch(text, from);
                    const QByteArray what = pattern.toUtf8() + " flags " + QByteArray::number(f) +
                                            " in " + subject.toHex() + " from " +
                                            QByteArray::number(from);
                    QVERIFY2(bool(byteMatch) == bool(textMatch), what.constData());
                    if (byteMatch) {
                        QVERIFY2(byteMatch->start == textMatch->start, what.constData());
                        QVERIFY2(byteMatch->length == textMatch->length, what.constData());
                    }
                }
                // searchOutcome must also agree, not just the matched span.
                QCOMPARE(re.searchOutcomeLatin1(subject), re.searchOutcome(text));
            }
        }
    }
}

// Searching from 3 skips the run "bb" at 1 and finds the lone "b" at 4. A start at the size, past
// it or negative finds nothing, since "b+" cannot match empty.
void TestEcmaRegExp::firstMatchPositions() {
    const EcmaRegExp b(QStringLiteral("b+"));
    auto m = b.firstMatch(u"abbcb");
    QVERIFY(m);
    QCOMPARE(m->start, 1);
    QCOMPARE(m->length, 2);
    m = b.firstMatch(u"abbcb", 3);
    QVERIFY(m);
    QCOMPARE(m->start, 4);
    QVERIFY(!b.firstMatch(u"abbcb", 5));
    QVERIFY(!b.firstMatch(u"abbcb", 6));
    QVERIFY(!b.firstMatch(u"abbcb", -1));

    // ^ stays at the start of the text, whatever the starting point.
    const EcmaRegExp caret(QStringLiteral("^a"));
    QVERIFY(caret.firstMatch(u"aa"));
    QVERIFY(!caret.firstMatch(u"aa", 1));

    // An empty match is reported with length 0.
    const EcmaRegExp empty(QStringLiteral("x*"));
    m = empty.firstMatch(u"abc", 2);
    QVERIFY(m);
    QCOMPARE(m->start, 2);
    QCOMPARE(m->length, 0);

    // The "#" at 3 follows a backslash and is rejected. The one at 5 starts "# x", which runs to
    // the end of the text: length 3.
    const EcmaRegExp comment(kCommentPattern);
    m = comment.firstMatchLatin1("RS\\#T# x");
    QVERIFY(m);
    QCOMPARE(m->start, 5);
    QCOMPARE(m->length, 3);
}

// Exponential backtracking on "(a+)+$" against 30 "a" and a final "b" must hit the bound. Every
// entry point then answers no match, in both modes.
void TestEcmaRegExp::catastrophicPatternGivesUpAsNoMatch() {
    const QString subject = QString(30, u'a') + u'b';
    for (const bool unicode : {false, true}) {
        const EcmaRegExp re(QStringLiteral("(a+)+$"), {false, unicode, false});
        QVERIFY(re.isValid());
        QVERIFY(!re.search(subject));
        QVERIFY(!re.searchLatin1(subject.toLatin1()));
        QVERIFY(!re.firstMatch(subject));
    }
    const EcmaRegExp nested(QStringLiteral("^(\\w+\\s?)*$"));
    QVERIFY(!nested.search(QStringLiteral("an ordinary line of words that ends badly!")));
}

// Matches whose work grows with the subject length, up to 100000 characters, must still finish
// inside the bound rather than be cut off as too costly.
void TestEcmaRegExp::longLegitimateMatchesStayWithinTheBound() {
    QString alternating;
    for (int i = 0; i < 50000; ++i)
        alternating.append(i % 2 ? u'a' : u'b');
    QVERIFY(EcmaRegExp(QStringLiteral("^(a|b)*c$")).search(alternating + u'c'));
    QVERIFY(EcmaRegExp(QStringLiteral(".*x")).search(QString(100000, u'y') + u'x'));
    QVERIFY(EcmaRegExp(QStringLiteral("y.*y.*x")).search(QString(2000, u'y') + u'x'));
}

// A default-constructed object is invalid and answers false everywhere. A copy keeps working after
// its source is moved from and the moved-to object is reassigned.
void TestEcmaRegExp::defaultAndCopies() {
    const EcmaRegExp none;
    QVERIFY(!none.isValid());
    QVERIFY(!none.search(u""));
    QVERIFY(!none.searchLatin1(""));
    QVERIFY(!none.mayMatchHexText());

    EcmaRegExp a(QStringLiteral("ok"), {true, false, false});
    const EcmaRegExp copy = a;
    QVERIFY(copy.search(u"OK"));
    EcmaRegExp moved = std::move(a);
    QVERIFY(moved.search(u"OK"));
    moved = EcmaRegExp(QStringLiteral("("));
    QVERIFY(!moved.isValid());
    QVERIFY(copy.search(u"OK"));
}

// A null hex argument means the pattern has no hex match and matchesHex is false. Otherwise the
// pattern must match the given hex text.
void TestEcmaRegExp::mayMatchHexText_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<bool>("matchesHex");
    QTest::addColumn<QString>("hexText"); // a hex text the pattern matches

    auto row = [](const char* name, const QString& pattern, const char* flags, const char* hex) {
        QTest::newRow(name) << pattern << QString::fromLatin1(flags) << (hex != nullptr)
                            << QString::fromLatin1(hex ? hex : "");
    };
    // Must never be skipped: each matches the hex text given.
    row("hex literal", "4F4B", "", "304F4B0D");
    row("digit class", "\\d", "", "4F");
    row("any character", ".", "", "4F");
    row("hex letter class", "[A-F]", "", "4F");
    row("caseless lower hex", "4f4b", "i", "4F4B");
    row("caseless lower hex, unicode", "4f4b", "iu", "4F4B");
    row("caseless lower letter first", "f4", "i", "4F4B");
    row("empty pattern", "", "", "4F");
    row("look-behind", "(?<=D)4F", "", "4D4F");
    row("negative look-behind", "(?<!M)4F", "", "4D4F");
    row("look-behind on a letter", "(?<=[M-Z]|F)4B", "", "4F4B");
    row("alternation", "MATCH|4F", "", "4D4F");
    row("alternation, hex first", "4F|MATCH", "", "4D4F");
    row("empty anchors", "^$", "", "");
    row("anchors around hex", "^[0-9A-F]+$", "", "4F4B");
    row("optional text", "X?4F", "", "4F");
    row("only optional text", "X*", "", "4F");
    row("look-ahead", "(?=4)\\w+", "", "4F");
    row("word boundary", "\\b4F", "", "4F");
    row("non-letter class", "[^M]", "", "4F");
    row("hex escape", "\\x34", "", "4F");
    row("unicode escape", "\\u0046", "u", "4F");
    row("back-reference", "(4)\\1", "", "44");
    // May be skipped: no hex text can hold a match.
    row("text literal", "MATCH", "", nullptr);
    row("text literal caseless", "match", "i", nullptr);
    row("required letter", "4G", "", nullptr);
    row("space", "4F 4B", "", nullptr);
    row("text class", "[G-Z]", "", nullptr);
    row("text alternation", "OK|ERR", "", nullptr);
}

// When a hex match is expected, both the search and mayMatchHexText must say yes. Whenever
// mayMatchHexText says no, the brute-force checks confirm that no hex string matches: the empty
// one, a 32-digit one, all 256 two-digit ones and all 4096 three-digit ones.
void TestEcmaRegExp::mayMatchHexText() {
    QFETCH(QString, pattern);
    QFETCH(QString, flags);
    QFETCH(bool, matchesHex);
    QFETCH(QString, hexText);
    const EcmaRegExp re(pattern, parseFlags(flags));
    QVERIFY2(re.isValid(), qPrintable(re.errorString()));
    if (matchesHex) {
        QVERIFY(re.search(hexText));
        QVERIFY(re.mayMatchHexText());
    }
    // Whatever the answer, "false" must be safe: no hex text of up to three
    // digits, nor a long one holding every digit, matches.
    if (!re.mayMatchHexText()) {
        const QString digits = QStringLiteral("0123456789ABCDEF");
        QVERIFY(!re.search(u""));
        QVERIFY(!re.search(digits + digits));
        for (const QChar a : digits) {
            for (const QChar b : digits) {
                QVERIFY(!re.search(QString(a) + b));
                for (const QChar c : digits)
                    QVERIFY(!re.search(QString(a) + b + c));
            }
        }
    }
}

// mayBeValid false means construction must fail. True only allows success, since the translator or
// PCRE2 may still refuse. kMaxNesting is the translator's own limit, so the rows at that limit and
// one past it follow any change to it.
void TestEcmaRegExp::pathologicalPatternsNeverCrash_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<bool>("mayBeValid");
    auto repeat = [](const QString& unit, int n) {
        return unit.repeated(n);
    };
    const int maxNest = EcmaPatternTranslator::kMaxNesting;
    QTest::newRow("26000 (") << repeat("(", 26000) << "" << false;
    QTest::newRow("30000 (") << repeat("(", 30000) << "u" << false;
    QTest::newRow("30000 (?:") << repeat("(?:", 30000) << "" << false;
    QTest::newRow("30000 (?<=") << repeat("(?<=", 30000) << "" << false;
    QTest::newRow("30000 (?=a") << repeat("(?=a", 30000) << "i" << false;
    QTest::newRow("30000 [") << repeat("[", 30000) << "" << false;
    QTest::newRow("30000 )") << repeat(")", 30000) << "" << false;
    QTest::newRow("nested too deep closed")
        << repeat("(", maxNest + 1) + "a" + repeat(")", maxNest + 1) << "" << false;
    QTest::newRow("nested at the limit")
        << repeat("(", maxNest) + "a" + repeat(")", maxNest) << "" << true;
    QTest::newRow("nested quantified at the limit")
        << repeat("(?:", maxNest) + "a" + repeat(")*", maxNest) << "" << true;
    QTest::newRow("nested look-behinds") << repeat("(?<=a*", 150) + repeat(")", 150) + "b"
                                         << "" << true;
    QTest::newRow("nested word boundaries")
        << repeat("(?:\\b", maxNest) + "a" + repeat(")", maxNest) << "i" << true;
    QTest::newRow("nested backrefs")
        << repeat("(", maxNest) + "a\\1+" + repeat(")+", maxNest) << "" << true;
    QTest::newRow("huge alternation") << repeat("ab|", 10000) + "c"
                                      << "" << true;
    QTest::newRow("huge alternation groups") << repeat("(a)|", 5000) + "\\5000"
                                             << "" << true;
    QTest::newRow("long literal") << repeat("a", 40000) << "i" << true;
    QTest::newRow("long classes") << repeat("[^\\w]", 5000) << "iu" << true;
    QTest::newRow("too long") << repeat("a", 60000) << "" << false;
    QTest::newRow("long dots") << repeat(".", 20000) << "u" << true;
    QTest::newRow("many big repeats") << repeat("a{70000}", 200) << "" << true;
    QTest::newRow("many properties") << repeat("\\p{Lu}", 2000) << "iu" << true;
}

// A failure must report an offset inside the pattern, from 0 up to its length, and a success must
// report -1. Results of the searches are ignored; they must only return.
void TestEcmaRegExp::pathologicalPatternsNeverCrash() {
    QFETCH(QString, pattern);
    QFETCH(QString, flags);
    QFETCH(bool, mayBeValid);
    const EcmaRegExp re(pattern, parseFlags(flags));
    if (!re.isValid()) {
        QVERIFY(!re.errorString().isEmpty());
        QVERIFY(re.errorOffset() >= 0 && re.errorOffset() <= pattern.size());
    } else {
        QVERIFY(mayBeValid);
        QCOMPARE(re.errorOffset(), -1);
    }
    // Searching never crashes either, valid or not.
    for (const QString& subject : {QString(), QStringLiteral("aaab"), QString(2000, u'a')}) {
        re.search(subject);
        re.searchOutcome(subject);
        re.firstMatch(subject);
    }
}

// Each row is named after its pattern. Offsets count UTF-16 units: the four UTF-8 bytes of the
// last row decode to one astral code point, which is two units, so the "(" sits at offset 2.
void TestEcmaRegExp::errorReasons_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("offset");
    auto row = [](const char* pattern, const char* flags, const char* error, int offset) {
        QTest::newRow(pattern) << QString::fromUtf8(pattern) << QString::fromLatin1(flags)
                               << QString::fromUtf8(error) << offset;
    };
    row("abc((", "", "Unterminated group at position 4", 4);
    row("*a", "", "Nothing to repeat at position 0", 0);
    row("a**", "", "Nothing to repeat at position 2", 2);
    row("x{2}+", "", "Nothing to repeat at position 4", 4);
    row("a)", "", "Unmatched ')' at position 1", 1);
    row("[a", "", "Unterminated character class at position 0", 0);
    row("a{2,1}", "", "Numbers out of order in {} quantifier at position 1", 1);
    row("[b-a]", "", "Range out of order in character class at position 1", 1);
    row("\\", "", "\\ at end of pattern at position 0", 0);
    row("a\\", "", "\\ at end of pattern at position 1", 1);
    row("(?<a>x)(?<a>y)", "", "Duplicate capture group name at position 10", 10);
    row("(?<1>x)", "", "Invalid capture group name at position 3", 3);
    row("(?x)", "", "Invalid group at position 0", 0);
    row("\\p{Foo}", "u", "Invalid property name at position 0", 0);
    row("x\\p{lu}", "u", "Invalid property name at position 1", 1);
    row("\\u{110000}", "u", "Invalid Unicode escape at position 2", 2);
    row("[\\d-z]", "u", "Invalid character class at position 1", 1);
    row("a{", "u", "Incomplete quantifier at position 1", 1);
    row("]", "u", "Lone quantifier brackets at position 0", 0);
    // Positions count UTF-16 units of the pattern, also in unicode mode.
    row("\xF0\x9F\x98\x80(", "u", "Unterminated group at position 2", 2);
}

void TestEcmaRegExp::errorReasons() {
    QFETCH(QString, pattern);
    QFETCH(QString, flags);
    QFETCH(QString, error);
    QFETCH(int, offset);
    const EcmaRegExp re(pattern, parseFlags(flags));
    QVERIFY(!re.isValid());
    QCOMPARE(re.errorString(), error);
    QCOMPARE(re.errorOffset(), offset);

    // Runs for every data row, independent of the row. The 201st "(" is at index 200, where the
    // nesting limit is exceeded.
    const EcmaRegExp deep(QString(300, u'('));
    QCOMPARE(deep.errorString(),
             QStringLiteral("Groups nested too deeply (more than 200 levels) at position 200"));
    const EcmaRegExp longOne(QString(EcmaPatternTranslator::kMaxPatternLength + 1, u'a'));
    QCOMPARE(longOne.errorOffset(), EcmaPatternTranslator::kMaxPatternLength);
    QVERIFY(longOne.errorString().startsWith(QStringLiteral("Pattern too long")));
    QCOMPARE(EcmaRegExp(QStringLiteral("a")).errorOffset(), -1);
}

// searchOutcome tells TooCostly apart from NoMatch, while search folds both into false. Short
// subjects on the same pattern stay within the bound and answer normally.
void TestEcmaRegExp::tooCostlyIsReported() {
    using Outcome = EcmaRegExp::Outcome;
    const QString subject = QString(30, u'a') + u'b';
    for (const bool unicode : {false, true}) {
        const EcmaRegExp re(QStringLiteral("(a+)+$"), {false, unicode, false});
        QCOMPARE(re.searchOutcome(subject), Outcome::TooCostly);
        QCOMPARE(re.searchOutcomeLatin1(subject.toLatin1()), Outcome::TooCostly);
        QVERIFY(!re.search(subject));
        QCOMPARE(re.searchOutcome(u"aaa"), Outcome::Match);
        QCOMPARE(re.searchOutcome(u"bbb"), Outcome::NoMatch);
        QCOMPARE(re.searchOutcomeLatin1("aaa"), Outcome::Match);
        QCOMPARE(re.searchOutcomeLatin1("bbb"), Outcome::NoMatch);
    }
    // As in JavaScript, this one finds its (empty) match at the end of a
    // 20-character line within the bound.
    const EcmaRegExp words(QStringLiteral("(\\w+\\s?)*$"));
    QCOMPARE(words.searchOutcome(u"aaaaaaaaaaaaaaaaaaa!"), Outcome::Match);
    // Variable-length look-behinds share the bound.
    const EcmaRegExp lb(QStringLiteral("(?<=(a+)+x?)$"));
    QVERIFY(lb.isValid());
    QCOMPARE(lb.searchOutcome(QString(30, u'a') + u'b'), Outcome::TooCostly);
    // An invalid object answers NoMatch, never TooCostly.
    QCOMPARE(EcmaRegExp().searchOutcome(u"x"), Outcome::NoMatch);
}

// Four threads share one const object, each running 20000 lines through both entry points. Hit
// lines hold "err42", which the caseless ERR\d{2} matches. Other lines hold "\#", which the
// look-behind rejects. The count is atomic because every thread increments it.
void TestEcmaRegExp::concurrentSearches() {
    const EcmaRegExp re(QStringLiteral("(?<!\\\\)#|ERR\\d{2}"), {true, false, false});
    QVERIFY(re.isValid());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&re, &wrong, t] {
            for (int i = 0; i < 20000; ++i) {
                // Offsetting by t gives each thread a different order of hit and miss lines.
                const bool hit = (i + t) % 3 == 0;
                const QByteArray line =
                    hit ? QByteArray("RESPONSE err42 ") + QByteArray::number(i)
                        : QByteArray("RESPONSE \\# ok ") + QByteArray::number(i);
                if (re.searchLatin1(line) != hit)
                    ++wrong;
                if (re.search(QString::fromLatin1(line)) != hit)
                    ++wrong;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    QCOMPARE(wrong.load(), 0);
}

QTEST_GUILESS_MAIN(TestEcmaRegExp)
#include "test_ecma_regexp.moc"
