#!/usr/bin/env node
// Generates the differential regex corpus for EcmaRegExp and scores every case
// with node's own RegExp (the reference ECMAScript engine).
//
//   node tools/regex-corpus/generate.mjs > tests/shared/data/ecma_corpus.txt
//
// Deterministic (seeded), so regenerating with the same node version gives
// the same file. One case a line, fields separated by a tab:
//
//   family  flags  pattern  subject  expect
//
// flags is a subset of "ius" or "-" for none. pattern and subject are escaped:
// \\ is a backslash, \t \n \r as usual, \uXXXX any other UTF-16 unit outside
// printable ASCII (lone surrogates included). expect is "S" when node throws
// SyntaxError, "-" when the pattern does not match, otherwise "start,length"
// of the first match (in UTF-16 units). A field "@N@unit" is unit repeated N
// times (so "@" itself is always written \u0040). Lines starting with # are
// comments.

let seed = 0x5eed1234;
function rand() {
    // mulberry32
    seed = (seed + 0x6d2b79f5) | 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (a) => a[Math.floor(rand() * a.length)];
const randInt = (lo, hi) => lo + Math.floor(rand() * (hi - lo + 1));

const cases = [];
const seen = new Set();
function add(family, pattern, flags, subject) {
    const key = flags + '\u0000' + pattern + '\u0000' + subject;
    if (seen.has(key))
        return;
    seen.add(key);
    let expect;
    try {
        const re = new RegExp(pattern, flags);
        const m = re.exec(subject);
        expect = m ? `${m.index},${m[0].length}` : '-';
    } catch (e) {
        if (e instanceof RangeError)
            return; // node's own backtracking stack overflowed: no reference answer
        if (!(e instanceof SyntaxError))
            throw e;
        expect = 'S';
    }
    cases.push([family, flags || '-', pattern, subject, expect]);
}
const FLAGSETS = ['', 'i', 'u', 'iu', 's', 'su', 'is', 'ius'];
function addAll(family, pattern, subjects, flagsets = FLAGSETS) {
    for (const f of flagsets)
        for (const s of subjects)
            add(family, pattern, f, s);
}
function randomString(alphabet, maxLen) {
    const n = randInt(0, maxLen);
    let s = '';
    for (let i = 0; i < n; ++i)
        s += pick(alphabet);
    return s;
}

// ---------------------------------------------------------------- literals
{
    const alpha = ['a', 'b', 'c', 'A', 'B', '1', ' ', '-', '.', 'é', 'É', '\u00e9', 'ж', 'Ж'];
    for (let i = 0; i < 60; ++i) {
        const lit = randomString(alpha, 5);
        const pat = lit.replace(/[.*+?^${}()|[\]\\\/-]/g, (c) => (c === '-' ? c : '\\' + c));
        const subjects = [lit, 'x' + lit.toUpperCase() + 'y', randomString(alpha, 8), ''];
        addAll('literal', pat, subjects, ['', 'i', 'u', 'iu']);
    }
}

// ---------------------------------------------------------------- classes
{
    const classes = ['[abc]', '[^abc]', '[a-z]', '[^a-z]', '[A-Z0-9]', '[\\d]', '[\\D]', '[\\w-]',
        '[-a]', '[a-]', '[\\s\\S]', '[^\\s]', '[]', '[^]', '[\\b]', '[\\-]', '[\\]]', '[a\\-z]',
        '[\\w-z]', '[z-a]', '[\\x41-\\x5a]', '[\\u0041-\\u005A]', '[\\cA]', '[\\c1]', '[\\c_]',
        '[\\0]', '[\\01]', '[\\8]', '[\\B]', '[\\k]', '[.]', '[$^]', '[\\u{61}]', '[\\u{1F600}]',
        '[😀]', '[^😀]', '[\\uD83D\\uDE00]', '[é-ü]', '[\\p{L}]', '[\\P{L}]', '[\\p{Lu}a]',
        '[\\d-\\w]', '[a-\\d]', '[\\q]', '[\\/]', '[\\W]', '[^\\W]', '[\\s]', '[^\\D]'];
    const subjects = ['a', 'z', 'Q', '5', ' ', '-', ']', '\b', '\u0001', '\u001f', '\u0000', '8',
        'k', '😀', '\uD83D', 'é', '\u00a0', '\u2028', 'ſ', '\u212a', '$', '.', '/', '\\', ''];
    for (const c of classes) {
        addAll('class', c, subjects, ['', 'u', 'i', 'iu']);
        addAll('class', '^' + c + '+$', ['abc', 'a-z', '😀😀', 'ABC', '123'], ['', 'u', 'i']);
    }
}

// ---------------------------------------------------------------- quantifiers
{
    const atoms = ['a', '[ab]', '(?:ab)', '(a)', '.', '\\d', '(?:a|bc)', '(?:)', '(a*)'];
    const quants = ['*', '+', '?', '*?', '+?', '??', '{2}', '{2,}', '{1,3}', '{0}', '{0,1}',
        '{2,3}?', '{,3}', '{3,2}', '{', '{1', '{1,', '{a}', '**', '+*', '?+', '{2}{3}', '{2}?*',
        '{70000}', '{0,70000}', '{65536,}', '{2,100000}', '{99999999999}', '{1,99999999999999999}'];
    const subjects = ['', 'a', 'aa', 'aaa', 'aaaa', 'ab', 'abab', 'bcbc', 'xaaay', '12345', 'a{2}',
        'a{', 'a{,3}', 'a{1', 'a{a}'];
    for (const a of atoms)
        for (const q of quants)
            addAll('quantifier', a + q, subjects, ['', 'u']);
    for (const q of quants)
        addAll('quantifier', '^a' + q + '$', subjects.concat(['a'.repeat(70000)]).slice(-4),
            ['']);
    addAll('quantifier', '^a{70000}$', ['a'.repeat(70000), 'a'.repeat(69999), 'a'.repeat(70001)],
        ['', 'u']);
    addAll('quantifier', '^a{65536,70000}$',
        ['a'.repeat(65535), 'a'.repeat(65536), 'a'.repeat(70000), 'a'.repeat(70001)], ['']);
    addAll('quantifier', '^(?:ab){40000}$', ['ab'.repeat(40000), 'ab'.repeat(39999)], ['']);
    addAll('quantifier', 'x{0,100000}y', ['xxxy', 'y', 'x'], ['']);
    addAll('quantifier', '(a+)+b', ['aaab', 'aaa'], ['']);
}

// ---------------------------------------------------------------- alternation
{
    const pieces = ['a', 'b', 'ab', '', 'abc', '\\d+', 'a*', '(?:c|d)', 'x'];
    for (let i = 0; i < 80; ++i) {
        const n = randInt(2, 5);
        const alts = [];
        for (let j = 0; j < n; ++j)
            alts.push(pick(pieces));
        const p = alts.join('|');
        addAll('alternation', p, ['', 'a', 'b', 'abc', 'xyz', 'c', '12', 'dab'], ['', 'i']);
        addAll('alternation', '^(?:' + p + ')$', ['', 'a', 'ab', 'abc', 'x', '9'], ['']);
    }
    addAll('alternation', '|', ['', 'a'], ['']);
    addAll('alternation', 'a||b', ['b', 'c'], ['']);
}

// ---------------------------------------------------------------- groups
{
    const groups = ['(a)', '(?:a)', '(?<n>a)', '(?<n>a)(?<m>b)', '(?<n>a)(?<n>b)', '(?<$>a)',
        '(?<_1>a)', '(?<1a>a)', '(?<a-b>a)', '(?<>a)', '(?<a>a', '(?<a', '(?a)', '(?=)', '(?!)',
        '(', ')', '(()', '())', '(?:', '((a))', '(?:(?:(?:a)))', '(?<\\u0061b>x)',
        '(?<\\u0061b>x)\\k<ab>', '(?<a\\u0062>x)\\k<ab>', '(?<\\u{61}>x)', '(?<\\u{1d4d0}>x)',
        '(?<\\u0031>x)', '(?<\\x61>x)', '(?<é>x)', '(?<𝒜>x)', '(?<\\uD835\\uDC9C>x)',
        '(?<a\\u200c>x)', '(?<ab>x)\\k<ab>', '(?<ab>x)\\k<a>', '\\k<ab>(?<ab>x)', '\\k<ab>',
        '\\k', '(?<a>x)\\k', '(?<a>x)|(?<a>y)', '(?<ab>x)\\k<\\u0061b>', '(?i:a)', '(?-i:a)',
        '(?P<a>x)', '(?#c)', '(?|a)', '(?>a)', '(?<=)', '(?<!)'];
    const subjects = ['a', 'ab', 'x', 'xx', 'b', '', 'A'];
    for (const g of groups)
        addAll('group', g, subjects, ['', 'u', 'i']);
}

// ---------------------------------------------------------------- back-references
{
    const refs = ['(a)\\1', '\\1(a)', '(a)|\\1b', '(a)|\\1+b', '(a)|\\1*b', '(a)|\\1{2}b',
        '(a)?\\1', '(a)?\\1+x', '^(?:(a)|b){2}\\1$', '^(?:(a)|b)*\\1$', '^(?:(a)|b)+$',
        '^(?:(a)|b)(?:\\1)$', '(a)(b)\\2\\1', '\\2(a)(b)', '(a)\\2', '\\8', '\\9', '\\10',
        '(a)\\10', '(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)\\10', '\\01', '\\1', '\\0', '\\00', '\\08',
        '(?<n>a)\\k<n>', '(?<n>a)\\1', '((a)|b)+\\2', '(a*)+\\1', '(a*)*b\\1', '^(a|ab)(c|bcd)(d*)$',
        '(?:(a)|(b))+\\1\\2', '^(?:(a)|(b))*\\1\\2$', '(.)\\1', '(.)\\1/i', '([a-c])\\1',
        '^(?:(x)|y)(?:\\1z)$', '(?=(a))\\1', '(?!(a))\\1', '(?:(a)b)?\\1c', '^(?:(a)b|c)+\\1$'];
    const subjects = ['aa', 'a', 'b', 'ab', 'ba', 'abba', 'aab', 'abb', 'aaab', 'x', 'aax',
        '\u0008', '\u0001', '\u0000', '8', '9', '\u0008a', 'aA', 'Aa', 'xyz', 'c', 'abc', 'abcd',
        'cac', 'abcab', 'yz', 'xxz', 'ac', 'abac', 'abca', 'ca', 'bcb', 'aabb', 'abab'];
    for (const r of refs)
        addAll('backref', r, subjects, ['', 'i', 'u']);
}

// ---------------------------------------------------------------- look-around
{
    const looks = ['(?=a)', '(?!a)', '(?=a)a', '(?!a)\\w', 'a(?=b)', 'a(?!b)', '(?<=a)b',
        '(?<!a)b', '(?<=ab)c', '(?<!ab)c', '(?<=a|bc)d', '(?<=a+)b', '(?<!a+)b', '(?<=\\d+)x',
        '(?<=RSSI\\s*)-\\d+', '(?<=:\\s?)\\w+', '(?<=^|,)\\w', '(?<=a*)b', '(?<!^a*)b',
        '(?<=(?<=a)b+)c', '(?<=a(?=b)\\w*)c', '(?<!a(?!b)\\w*)c', '(?<=x.*)y', '(?<!x.*)y',
        '(?<=\\bfoo\\s+)bar', '(?<=(a|bb)+)c', '(?<=a{2,})b', '(?<=a{1,3})b', '(?<=[ab]{2})c',
        '(?<=.)', '(?<!.)', '(?<=$)', '(?<=^)a', '(?=a)*', '(?=a)+b', '(?!a){2}', '(?<=a)*',
        '(?<=a)?', '(?=(a))\\1', 'x(?<=x$)', '(?<=(?:ab|c)d?)e', '(?<!\\d+|x)y', '(?<=\\s*)$',
        '(?<=é+)x', '(?<=😀.?)x', '(?<=\\uD83D)\\uDE00', '(?<=(\\d+)x)\\1', '(?<=\\1(a))b'];
    const subjects = ['a', 'ab', 'ba', 'b', 'abc', 'bcd', 'ad', 'aab', 'aaab', 'cb', '12x', 'x',
        'RSSI -42', 'RSSI-7', 'RSSI  -80dBm', 'RSS -1', 'key: val', 'key:val', 'key:  v', ',a',
        'abbc', 'aac', 'xy', 'yx', 'x y', 'foo bar', 'foobar', 'abbbc', 'bbac', 'ac', 'bc',
        'abe', 'cde', 'cdde', '12y', 'xy', 'a1y', 'éééx', '😀x', '😀ax', '😀abx', 'aab',
        'a x', '12x12', '1x1', 'aab', 'ab', ''];
    for (const l of looks)
        addAll('lookaround', l, subjects, ['', 'u', 'i']);
    // Variable-length look-behind on longer, random-ish reader lines.
    const lines = [];
    for (let i = 0; i < 40; ++i)
        lines.push(randomString(['R', 'S', 'I', ' ', '-', '4', '2', ':', 'x', '\t', 'a'], 16));
    for (const l of ['(?<=RSSI\\s*)-\\d+', '(?<=:\\s?)\\w+', '(?<!-\\d*)\\d', '(?<=[a-z]+\\s+)\\d',
        '(?<=\\s)-?\\d+$', '(?<!^\\s*)x'])
        addAll('lookbehind-var', l, lines, ['', 'i']);
}

// ---------------------------------------------------------------- case folding
{
    const chars = ['s', 'S', 'ſ', 'k', 'K', '\u212a', 'å', 'Å', '\u212b', 'ß', 'ẞ', 'ω', 'Ω',
        '\u2126', 'θ', 'Θ', 'ϑ', 'ϴ', 'µ', 'μ', 'Μ', 'ς', 'σ', 'Σ', 'ǅ', 'ǆ', 'Ǆ', 'i', 'I', 'ı',
        'İ', 'ÿ', 'Ÿ', 'é', 'É', 'ж', 'Ж', 'ᏸ', 'Ᏸ', 'ა', 'Ა', '\u0345', 'ι', 'Ι', '\u1fbe',
        'ﬀ', 'ǰ', 'ΐ', 'ΐ', 'ẛ', 'ṡ', 'Ṡ', '𐐀', '𐐨', 'Ꭰ', 'ꭰ', 'e', 'E', 'z', 'Z', '_', '0'];
    const esc = (c) => {
        const cp = c.codePointAt(0);
        return cp < 0x80 && /[\w]/.test(c) ? c : cp > 0xffff ? c : '\\u' + cp.toString(16).padStart(4, '0');
    };
    for (const p of chars) {
        for (const f of ['i', 'iu']) {
            for (const s of chars) {
                add('casefold', esc(p), f, s);
            }
        }
        add('casefold', esc(p), '', p);
        add('casefold', esc(p), 'u', p);
    }
    for (const c of ['[a-z]', '[A-Z]', '[^a-z]', '[^A-Z]', '[\\w]', '[\\W]', '\\w', '\\W', '\\b',
        '\\B', '[k-s]', '[\\u017f]', '[\\u212a]', '[^\\u212a]', '[\\u00e0-\\u00ff]',
        '[\\u0100-\\u017f]', '[\\u2100-\\u2200]', '[\\u0370-\\u03ff]', '[^\\u0370-\\u03ff]',
        '[\\u1e00-\\u1eff]', '[α-ω]', '[^\\s\\S]', '[\\d\\s]'])
        for (const f of ['i', 'iu', ''])
            for (const s of chars)
                add('casefold', c, f, s);
}

// ---------------------------------------------------------------- unicode properties
{
    const props = ['L', 'Lu', 'Ll', 'Lt', 'LC', 'Letter', 'Uppercase_Letter', 'Lowercase_Letter',
        'Cased_Letter', 'N', 'Nd', 'P', 'S', 'Z', 'Zs', 'C', 'Cc', 'Cn', 'Co', 'Cs', 'Any',
        'ASCII', 'Assigned', 'Alphabetic', 'Uppercase', 'Lowercase', 'White_Space', 'Emoji',
        'ASCII_Hex_Digit', 'Hex_Digit', 'Ideographic', 'Math', 'Dash', 'gc=Lu', 'gc=Lowercase_Letter',
        'General_Category=Lu', 'General_Category=L', 'sc=Greek', 'Script=Greek', 'Script=Latin',
        'sc=Grek', 'scx=Grek', 'Script_Extensions=Latin', 'sc=Cyrillic', 'Script=Han',
        'lu', 'LU', 'letter', 'Greek', 'Latin', 'Grek', 'L&', 'Xan', 'Xwd', 'Xsp', 'Xps', 'Xuc',
        'Any=Yes', 'ASCII=Y', 'sc=greek', 'Script=Foo', 'gc=L&', 'gc=Latin', 'Foo', '', 'Lu=', '=Lu',
        'General_Category', 'sc', 'In_Greek', 'IsGreek', 'Is_Lu', 'L_', 'Upper_case_Letter',
        'Uppercase Letter', 'Bidi_Class=L', 'bc=L', 'Block=Basic_Latin', 'Emoji_Presentation',
        'RGI_Emoji', 'Basic_Emoji', 'Extended_Pictographic', 'Changes_When_Casefolded',
        'ID_Start', 'ID_Continue', 'Noncharacter_Code_Point', 'Pattern_Syntax', 'Regional_Indicator',
        'Lm', 'Lo', 'Mn', 'Sm', 'Sc', 'Pd', 'gc=Cased_Letter', 'Script=Common', 'sc=Zyyy',
        'sc=Zinh', 'sc=Inherited', 'Script=Unknown', 'sc=Zzzz', 'space', 'alnum', 'digit', 'punct',
        'cntrl', 'Combining_Mark', 'Mark', 'M', 'Other', 'Separator', 'Symbol', 'Number',
        'Punctuation', 'Titlecase_Letter'];
    const subjects = ['a', 'A', 'ǅ', 'ǆ', 'Ǆ', 'ß', 'ẞ', 'ĸ', '1', '٣', ' ', '-', '$', 'α', 'Ω',
        'ж', '中', '😀', '\u0300', '\u0378', '\ue000', '\ud800', 'ſ', '\u212a', 'ᵃ', 'ʰ', 'Ⓐ',
        'ⓐ', 'Ⅰ', 'ⅰ', '🇦', 'ı', 'İ', 'ꭰ', 'Ꭰ'];
    for (const p of props) {
        for (const f of ['u', 'iu', '']) {
            for (const neg of ['p', 'P'])
                for (const s of f ? subjects : subjects.slice(0, 2))
                    add('property', `\\${neg}{${p}}`, f, s);
        }
        for (const f of ['u', 'iu'])
            for (const s of subjects.slice(0, 8)) {
                add('property', `[\\p{${p}}]`, f, s);
                add('property', `[^\\p{${p}}]`, f, s);
            }
    }
    for (const f of ['u', 'iu'])
        for (const s of subjects) {
            add('property', '\\p', f, s);
            add('property', '\\p{', f, s);
            add('property', '\\p{L', f, s);
            add('property', '\\pL', f, s);
            add('property', '[\\p{L}-z]', f, s);
            add('property', '[a-\\p{L}]', f, s);
        }
}

// ---------------------------------------------------------------- anchors
{
    const anchors = ['^a', 'a$', '^$', '^', '$', '^a$', 'a^', '$a', '\\ba', 'a\\b', '\\Ba', 'a\\B',
        '\\b', '\\B', '^\\b', '\\b$', '^*', '$+', '\\b*', '\\b{2}', '(?:^)*a', '(?:$)?', '^|a',
        'a|$', '(^a|b$)', '\\b\\w+\\b', '\\Bé', 'é\\b', '^\\s*$'];
    const subjects = ['a', 'ba', 'ab', '', '\na', 'a\n', 'b\na', 'a\nb', 'a b', 'é', 'aé', ' ',
        '\n', 'abc', 'x_a', 'ſ', 'k\u212a'];
    for (const a of anchors)
        addAll('anchor', a, subjects, ['', 'u', 'i', 'iu']);
}

// ---------------------------------------------------------------- dot / dotAll
{
    const dots = ['.', '^.$', '^..$', 'a.b', '.+', '^.*$', '[^]', '^[^]$', '.\\n', '^[\\s\\S]$'];
    const subjects = ['a', '\n', '\r', '\u2028', '\u2029', '\u0085', '\t', '😀', '\ud83d',
        '\ude00', 'a\nb', 'a\rb', 'a\u2028b', 'a\u0085b', 'axb', '', '\r\n', '\ud83d\ud83d'];
    for (const d of dots)
        addAll('dot', d, subjects);
}

// ---------------------------------------------------------------- escapes
{
    const escs = ['\\t', '\\n', '\\v', '\\f', '\\r', '\\cA', '\\ca', '\\cZ', '\\c1', '\\c', '\\c_',
        '\\x41', '\\x4', '\\xg', '\\x', '\\u0041', '\\u004', '\\u', '\\u{41}', '\\u{1F600}',
        '\\u{110000}', '\\u{}', '\\u{0000000041}', '\\uD83D\\uDE00', '\\uD83D', '\\uDE00',
        '\\0', '\\00', '\\01', '\\012', '\\377', '\\400', '\\08', '\\a', '\\e', '\\j', '\\-',
        '\\/', '\\.', '\\*', '\\\\', '\\$', '\\^', '\\[', '\\]', '\\{', '\\}', '\\(', '\\)',
        '\\|', '\\?', '\\+', '\\ ', '\\_', '\\é', '\\k', '\\K', '\\A', '\\z', '\\Z', '\\G',
        '\\h', '\\R', '\\X', '\\C', '\\N', '\\Q', '\\E', '\\g1', '\\o{1}', '\\i', '\\l', '\\L',
        '\\U', '\\p', '\\P', '\\y', '\\m', '\\M', '\\-', '\\d', '\\D', '\\s', '\\S', '\\w', '\\W'];
    const subjects = ['A', 'a', 'x', '\t', '\n', '\u000b', '\f', '\r', '\u0001', '\u001a',
        '\\', 'c', 'xg', 'u', 'u{41}', '😀', '\ud83d', '\ude00', '\u0000', '\u0001', '\n', '\u00ff',
        ' 0', '08', 'a', 'e', 'j', '-', '/', '.', '*', '$', 'k', 'K', 'A', 'z', 'h', '_', 'é', '\u0007',
        '\u001b', 'Q', 'E', 'g1', 'o{1}', 'p', 'P', 'y', '9', ' ', '\u00a0', '\ufeff', '\u180e'];
    for (const e of escs)
        addAll('escape', e, subjects, ['', 'u']);
}

// ---------------------------------------------------------------- invalid patterns
{
    const bad = ['(', ')', '[', ']', '{', '}', 'a**', 'a++', 'a??+', '*', '+a', '?', '{1}',
        'a{2,1}', '[b-a]', '\\', 'a\\', '(?<a>', '(?', '(?<', '(?<=', '(?=a', 'a)', 'a(b',
        'a[b', '[\\', '(a))', '((a)', 'a|*', '(*)', '(+)', '[a-\\w]', 'x{1}{2}', 'x{2}+',
        '(?<a>a)(?<a>b)', '\\k<a>(?<b>x)', '(?<a>x)\\k<b>', '\\u{110000}', '\\p{Foo}', '\\cé',
        'abc((', 'abc(()', '[[]', '[\\d-a]', '(?:)*?+', '^**', '$?', '\\b+', '(?=a){1}',
        '(?<=a)+', '(?<!a)*', 'a{1,2', 'a{,}', '(?:a|b', '((((', '))))', '[]]', '[^]]',
        '\\1(a)\\2', '\\2', '(?<𝒜>x)', '(?<\\u{1d49c}>x)', 'a{99999999999999999999}',
        'a{3,99999999999999999999}'];
    for (const b of bad)
        addAll('invalid', b, ['a', 'abc', '', '(', ']', '{1}', 'a{,}', 'x{1}{2}'], ['', 'u', 'i']);
}

// ---------------------------------------------------------------- random combinations
{
    const atoms = ['a', 'b', '.', '\\d', '\\w', '\\s', '[ab]', '[^a]', '(a|b)', '(?:ab)', 'x',
        '\\1', '(?=a)', '(?!b)', '(?<=a)', '(?<!b)', '(?<=a+)', '(?<!b*)', '^', '$', '\\b', 'é', 'K'];
    const quants = ['', '', '', '*', '+', '?', '{2}', '{0,2}', '*?'];
    const alphabet = ['a', 'b', 'x', '1', ' ', 'é', 'É', 'k', 'K', '\u212a', '\n'];
    for (let i = 0; i < 400; ++i) {
        let p = '';
        const n = randInt(1, 5);
        for (let j = 0; j < n; ++j) {
            const a = pick(atoms);
            p += a + (a.startsWith('(?') || a === '^' || a === '$' || a === '\\b' ? '' : pick(quants));
        }
        if (rand() < 0.2)
            p = p + '|' + pick(atoms);
        const subjects = [];
        for (let k = 0; k < 3; ++k)
            subjects.push(randomString(alphabet, 8));
        add('random', p, pick(['', 'i', 'u', 'iu', 's']), subjects[0]);
        add('random', p, pick(['', 'i', 'u', 'iu', 's']), subjects[1]);
        add('random', p, pick(['', 'i', 'u', 'iu', 's']), subjects[2]);
    }
}

// ---------------------------------------------------------------- output
function escapeField(s) {
    // Long subjects that repeat a short unit are written as @count@unit.
    if (s.length > 200) {
        for (let n = 1; n <= 8; ++n) {
            const unit = s.slice(0, n);
            if (s.length % n === 0 && unit.repeat(s.length / n) === s)
                return '@' + s.length / n + '@' + escapeField(unit);
        }
    }
    let out = '';
    for (let i = 0; i < s.length; ++i) {
        const c = s.charCodeAt(i);
        if (c === 0x5c)
            out += '\\\\';
        else if (c === 0x09)
            out += '\\t';
        else if (c === 0x0a)
            out += '\\n';
        else if (c === 0x0d)
            out += '\\r';
        else if (c >= 0x20 && c < 0x7f && c !== 0x40)
            out += s[i];
        else
            out += '\\u' + c.toString(16).padStart(4, '0');
    }
    return out;
}
const lines = [`# ECMAScript regex corpus scored by node ${process.version}; ${cases.length} cases.`,
    '# family\tflags\tpattern\tsubject\texpect (S = SyntaxError, - = no match, start,length)'];
for (const [family, flags, pattern, subject, expect] of cases)
    lines.push([family, flags, escapeField(pattern), escapeField(subject), expect].join('\t'));
process.stdout.write(lines.join('\n') + '\n');
const counts = {};
for (const c of cases)
    counts[c[0]] = (counts[c[0]] || 0) + 1;
process.stderr.write(`${cases.length} cases: ${JSON.stringify(counts)}\n`);
