#include "shared/ecma_regexp.h"

#include "shared/ecma_pattern_translator.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QChar>
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Bounds the backtracking of one search: a pattern that explodes on some line
// gives up on it (counted as no match) instead of freezing the window. Large
// enough that ordinary patterns on long lines never come close.
constexpr uint32_t kMatchLimit = 2'000'000;
constexpr uint32_t kDepthLimit = 100'000;
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 4 * 1024 * 1024;

struct LookBehindCode;

// What a callout needs: the look-behinds of the pattern being matched and,
// for a look-behind body, the position its match must end at.
struct CalloutState {
    const std::vector<LookBehindCode>* lookBehinds = nullptr;
    size_t target = 0;
    size_t depth = 0;
    uint64_t* budget = nullptr; // inner matches left for this whole search
    bool utf = false;
};

// Inner matches a search may run for variable-length look-behinds before it
// counts as too costly.
constexpr uint64_t kLookBehindBudget = 200'000;

int onCallout(pcre2_callout_block_16* block, void* data);

// The match state of one nesting level: the search itself is level 0, the
// body of a variable-length look-behind tried inside it level 1, and so on.
struct MatchFrame {
    pcre2_match_context_16* context = nullptr;
    pcre2_jit_stack_16* jitStack = nullptr;
    pcre2_match_data_16* matchData = nullptr;
    CalloutState state;

    MatchFrame() {
        context = pcre2_match_context_create_16(nullptr);
        pcre2_set_match_limit_16(context, kMatchLimit);
        pcre2_set_depth_limit_16(context, kDepthLimit);
        pcre2_set_callout_16(context, onCallout, &state);
        jitStack = pcre2_jit_stack_create_16(kJitStackStart, kJitStackMax, nullptr);
        if (jitStack)
            pcre2_jit_stack_assign_16(context, nullptr, jitStack);
        // Only the whole match is ever reported.
        matchData = pcre2_match_data_create_16(1, nullptr);
    }
    ~MatchFrame() {
        pcre2_match_data_free_16(matchData);
        pcre2_jit_stack_free_16(jitStack);
        pcre2_match_context_free_16(context);
    }
    MatchFrame(const MatchFrame&) = delete;
    MatchFrame& operator=(const MatchFrame&) = delete;
};

// Per-thread match state, so const searches can run on several threads.
struct MatchScratch {
    MatchFrame top;                                  // level 0, the search itself
    std::vector<std::unique_ptr<MatchFrame>> frames; // levels 1...

    char16_t* latin1 = nullptr;
    size_t latin1Capacity = 0;

    ~MatchScratch() { delete[] latin1; }

    MatchFrame& frame(size_t depth) {
        if (depth == 0)
            return top;
        while (frames.size() < depth)
            frames.push_back(std::make_unique<MatchFrame>());
        return *frames[depth - 1];
    }

    const char16_t* widen(QByteArrayView bytes) {
        const auto n = size_t(bytes.size());
        if (n > latin1Capacity) {
            delete[] latin1;
            latin1Capacity = std::max<size_t>(n, 256);
            latin1 = new char16_t[latin1Capacity];
        }
        const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
        for (size_t i = 0; i < n; ++i)
            latin1[i] = src[i];
        return latin1;
    }
};

MatchScratch& scratch() {
    thread_local MatchScratch s;
    return s;
}

// A compiled pattern: > 0 for a match, 0 for none, < 0 for a search that hit
// the effort bound.
struct CodeRef {
    pcre2_code_16* code = nullptr;
    bool jit = false;

    int run(const char16_t* text, size_t length, size_t from, MatchFrame& f) const {
        const auto* subject = reinterpret_cast<PCRE2_SPTR16>(text ? text : u"");
        const int rc =
            jit ? pcre2_jit_match_16(code, subject, length, from, 0, f.matchData, f.context)
                : pcre2_match_16(code, subject, length, from, 0, f.matchData, f.context);
        if (rc >= 0)
            return 1;
        return rc == PCRE2_ERROR_NOMATCH ? 0 : -1;
    }
};

// The body of a look-behind PCRE2 cannot do natively, compiled anchored.
struct LookBehindCode {
    CodeRef body;
    bool positive = true;
    size_t minLength = 0;
};

int onCallout(pcre2_callout_block_16* block, void* data) {
    auto* state = static_cast<CalloutState*>(data);
    if (!block->callout_string) // 255: the end of a look-behind body
        return block->current_position == state->target ? 0 : 1;
    size_t index = 0;
    for (PCRE2_SIZE i = 0; i < block->callout_string_length; ++i)
        index = index * 10 + size_t(block->callout_string[i] - '0');
    if (!state->lookBehinds || index >= state->lookBehinds->size())
        return PCRE2_ERROR_CALLOUT;
    const LookBehindCode& lb = (*state->lookBehinds)[index];
    const size_t pos = block->current_position;
    const auto* text = reinterpret_cast<const char16_t*>(block->subject);
    MatchFrame& f = scratch().frame(state->depth + 1);
    f.state = *state;
    f.state.target = pos;
    f.state.depth = state->depth + 1;
    // As ECMAScript does, from the nearest start position backwards: the
    // assertion holds when the body matches some text ending right here.
    bool found = false;
    if (pos >= lb.minLength) {
        for (size_t j = pos - lb.minLength + 1; j-- > 0;) {
            if (state->utf && j > 0 && j < block->subject_length &&
                QChar::isLowSurrogate(text[j]) && QChar::isHighSurrogate(text[j - 1]))
                continue;
            if (*state->budget == 0)
                return PCRE2_ERROR_MATCHLIMIT;
            --*state->budget;
            const int rc = lb.body.run(text, block->subject_length, j, f);
            if (rc < 0)
                return PCRE2_ERROR_MATCHLIMIT;
            if (rc > 0) {
                found = true;
                break;
            }
        }
    }
    return found == lb.positive ? 0 : 1;
}

// A code unit that could stand for a hex digit: 0-9, A-F, and a-f too, since
// the first and required code units PCRE2 reports may be caseless (no other
// character folds to one of these).
bool isHexCodeUnit(uint32_t unit) {
    return (unit >= '0' && unit <= '9') || (unit >= 'A' && unit <= 'F') ||
           (unit >= 'a' && unit <= 'f');
}

// What PCRE2 itself knows about every match (and uses to reject subjects):
// the code unit it starts with, the set of units it may start with, a unit it
// must contain. If any of these rules out all hex digits, no text made only of
// hex digits can hold a match. Patterns that may match an empty string have
// neither a first unit nor a start set, so they are never ruled out here.
bool mayMatchHexDigits(const pcre2_code_16* code) {
    uint32_t type = 0, unit = 0;
    if (pcre2_pattern_info_16(code, PCRE2_INFO_FIRSTCODETYPE, &type) == 0 && type == 1 &&
        pcre2_pattern_info_16(code, PCRE2_INFO_FIRSTCODEUNIT, &unit) == 0 && !isHexCodeUnit(unit))
        return false;
    const uint8_t* bitmap = nullptr;
    if (pcre2_pattern_info_16(code, PCRE2_INFO_FIRSTBITMAP, &bitmap) == 0 && bitmap) {
        bool any = false;
        for (uint32_t c = 0; c < 128 && !any; ++c)
            any = isHexCodeUnit(c) && (bitmap[c / 8] & (1u << (c % 8)));
        if (!any)
            return false;
    }
    if (pcre2_pattern_info_16(code, PCRE2_INFO_LASTCODETYPE, &type) == 0 && type == 1 &&
        pcre2_pattern_info_16(code, PCRE2_INFO_LASTCODEUNIT, &unit) == 0 && !isHexCodeUnit(unit))
        return false;
    return true;
}

bool isLookBehindError(int errorCode) {
    return errorCode == PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH ||
           errorCode == PCRE2_ERROR_LOOKBEHIND_TOO_COMPLICATED ||
           errorCode == PCRE2_ERROR_LOOKBEHIND_TOO_LONG;
}

QString pcreMessage(int errorCode) {
    PCRE2_UCHAR16 buffer[256];
    const int n = pcre2_get_error_message_16(errorCode, buffer, 256);
    return n > 0 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), n)
                 : QStringLiteral("unknown error");
}

} // namespace

struct EcmaRegExp::Compiled {
    CodeRef main;
    std::vector<LookBehindCode> lookBehinds;
    bool utf = false;
    bool mayMatchHexText = true;
    // Set when the pattern is plain text in Latin-1 (with ignore-case: ASCII):
    // bytes are then searched directly, which is what a filter typed as a
    // word needs to be fast over millions of lines. Lower-cased when folding.
    std::optional<std::string> literal;
    bool literalFoldsCase = false;

    // The first occurrence of the literal in `bytes` at or after `from`, or -1.
    qsizetype findLiteral(QByteArrayView bytes, qsizetype from) const {
        const std::string& needle = *literal;
        const size_t n = needle.size();
        const size_t size = size_t(bytes.size());
        if (size_t(from) > size || n > size - size_t(from))
            return -1;
        const char* data = bytes.data();
        if (!literalFoldsCase) {
            const void* hit = memmem(data + from, size - size_t(from), needle.data(), n);
            return hit ? static_cast<const char*>(hit) - data : -1;
        }
        for (size_t i = size_t(from); i + n <= size; ++i) {
            size_t k = 0;
            while (k < n && asciiLower(data[i + k]) == needle[k])
                ++k;
            if (k == n)
                return qsizetype(i);
        }
        return -1;
    }
    static char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

    Compiled() = default;
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
    ~Compiled() {
        pcre2_code_free_16(main.code);
        for (LookBehindCode& lb : lookBehinds)
            pcre2_code_free_16(lb.body.code);
    }

    // The first match at or after `from`: its start and end.
    Outcome match(const char16_t* text, size_t length, size_t from, PCRE2_SIZE& start,
                  PCRE2_SIZE& end) const {
        MatchFrame& f = scratch().top;
        uint64_t budget = kLookBehindBudget;
        if (!lookBehinds.empty()) // only a pattern with callouts needs them
            f.state = CalloutState{&lookBehinds, 0, 0, &budget, utf};
        const int rc = main.run(text, length, from, f);
        if (rc < 0)
            return Outcome::TooCostly;
        if (rc == 0)
            return Outcome::NoMatch;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer_16(f.matchData);
        start = ov[0];
        end = ov[1];
        return Outcome::Match;
    }
};

namespace {

pcre2_code_16* compileAscii(const std::string& ascii, uint32_t options, int& errorCode,
                            PCRE2_SIZE& errorOffset) {
    const std::u16string translated(ascii.begin(), ascii.end());
    return pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(translated.data()), translated.size(),
                            options, &errorCode, &errorOffset, nullptr);
}

// `pattern` as the bytes it matches when it is plain text: no syntax
// character, every character Latin-1 (ASCII and lower-cased with ignore-case,
// so that case folding stays within ASCII, as it does for ECMAScript on
// Latin-1 text). Empty patterns go to the engine.
std::optional<std::string> plainLatin1Text(const QString& pattern, bool ignoreCase) {
    if (pattern.isEmpty())
        return std::nullopt;
    std::string text;
    text.reserve(size_t(pattern.size()));
    for (const QChar c : pattern) {
        const char16_t u = c.unicode();
        if (u > (ignoreCase ? 0x7F : 0xFF) ||
            std::u16string_view(u"^$\\.*+?()[]{}|").find(u) != std::u16string_view::npos)
            return std::nullopt;
        char b = char(u);
        if (ignoreCase && b >= 'A' && b <= 'Z')
            b = char(b + ('a' - 'A'));
        text.push_back(b);
    }
    return text;
}

// The innermost look-behind emitted natively in `container` around `offset`.
int nativeLookBehindAt(const std::vector<EcmaPatternTranslator::LookBehind>& lbs, int container,
                       size_t offset) {
    int found = -1;
    for (size_t i = 0; i < lbs.size(); ++i) {
        const auto& lb = lbs[i];
        if (!lb.callout && lb.container == container && lb.outStart <= offset &&
            offset <= lb.outEnd)
            found = int(i); // later ones are nested deeper
    }
    return found;
}

} // namespace

EcmaRegExp::EcmaRegExp() : m_error(QStringLiteral("No pattern")) {
}

EcmaRegExp::EcmaRegExp(const QString& pattern) : EcmaRegExp(pattern, Flags{}) {
}

EcmaRegExp::EcmaRegExp(const QString& pattern, Flags flags) : m_pattern(pattern), m_flags(flags) {
    // Every shorthand is spelled out by the translator, so UCP only brings
    // Unicode case folding, which ECMAScript applies with and without the u flag.
    uint32_t options = PCRE2_UCP | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY;
    if (flags.unicode)
        options |= PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (flags.ignoreCase)
        options |= PCRE2_CASELESS;
    if (flags.dotAll)
        options |= PCRE2_DOTALL;

    EcmaPatternTranslator::Options topts{flags.ignoreCase, flags.unicode, flags.dotAll, {}};
    auto fail = [&](const QString& reason, qsizetype offset) {
        m_error = QStringLiteral("%1 at position %2").arg(reason).arg(offset);
        m_errorOffset = offset;
    };
    // Look-behinds start native; each one PCRE2 refuses for its variable
    // length is redone as a callout, one at a time.
    for (;;) {
        EcmaPatternTranslator translator(pattern, topts);
        if (!translator.translate()) {
            fail(translator.errorString(), translator.errorOffset());
            return;
        }
        const auto& lbs = translator.lookBehinds();
        auto retry = [&](int container, size_t offset) {
            const int index = nativeLookBehindAt(lbs, container, offset);
            topts.calloutLookBehinds.resize(lbs.size());
            if (index >= 0) {
                topts.calloutLookBehinds[size_t(index)] = true;
                return true;
            }
            if (std::all_of(topts.calloutLookBehinds.begin(), topts.calloutLookBehinds.end(),
                            [](bool b) { return b; }))
                return false;
            topts.calloutLookBehinds.assign(lbs.size(), true);
            return true;
        };
        auto compiled = std::make_shared<Compiled>();
        compiled->utf = flags.unicode;
        int errorCode = 0;
        PCRE2_SIZE errorOffset = 0;
        const bool callouts =
            std::find(topts.calloutLookBehinds.begin(), topts.calloutLookBehinds.end(), true) !=
            topts.calloutLookBehinds.end();
        compiled->main.code =
            compileAscii(translator.pcrePattern(), options | (callouts ? PCRE2_NO_AUTO_POSSESS : 0),
                         errorCode, errorOffset);
        if (!compiled->main.code) {
            if (isLookBehindError(errorCode) && retry(-1, errorOffset))
                continue;
            if (errorCode == PCRE2_ERROR_PATTERN_TOO_LARGE) {
                fail(QStringLiteral("Pattern too large for the regex engine (a repeated group or "
                                    "a repeat count far above 65535?)"),
                     0);
                return;
            }
            fail(QStringLiteral("Pattern too complex for the regex engine (%1)")
                     .arg(pcreMessage(errorCode)),
                 0);
            return;
        }
        bool again = false;
        if (callouts)
            compiled->lookBehinds.resize(lbs.size());
        for (size_t i = 0; i < lbs.size() && !again; ++i) {
            if (!lbs[i].callout)
                continue;
            LookBehindCode& code = compiled->lookBehinds[i];
            code.positive = lbs[i].positive;
            // No auto-possessification: it would skip the callout that checks
            // where the body ends.
            code.body.code =
                compileAscii(lbs[i].body, options | PCRE2_ANCHORED | PCRE2_NO_AUTO_POSSESS,
                             errorCode, errorOffset);
            if (!code.body.code) {
                if (isLookBehindError(errorCode) && retry(int(i), errorOffset)) {
                    again = true;
                    break;
                }
                fail(QStringLiteral("Pattern too complex for the regex engine (%1)")
                         .arg(pcreMessage(errorCode)),
                     0);
                return;
            }
            uint32_t minLength = 0;
            pcre2_pattern_info_16(code.body.code, PCRE2_INFO_MINLENGTH, &minLength);
            code.minLength = minLength;
            code.body.jit = pcre2_jit_compile_16(code.body.code, PCRE2_JIT_COMPLETE) == 0;
        }
        if (again)
            continue;
        compiled->main.jit = pcre2_jit_compile_16(compiled->main.code, PCRE2_JIT_COMPLETE) == 0;
        compiled->mayMatchHexText = mayMatchHexDigits(compiled->main.code);
        compiled->literal = plainLatin1Text(pattern, flags.ignoreCase);
        compiled->literalFoldsCase = flags.ignoreCase;
        m_compiled = std::move(compiled);
        return;
    }
}

EcmaRegExp::~EcmaRegExp() = default;
EcmaRegExp::EcmaRegExp(const EcmaRegExp&) = default;
EcmaRegExp& EcmaRegExp::operator=(const EcmaRegExp&) = default;
EcmaRegExp::EcmaRegExp(EcmaRegExp&&) noexcept = default;
EcmaRegExp& EcmaRegExp::operator=(EcmaRegExp&&) noexcept = default;

bool EcmaRegExp::isValid() const {
    return m_compiled != nullptr;
}

QString EcmaRegExp::errorString() const {
    return m_error;
}

const QString& EcmaRegExp::pattern() const {
    return m_pattern;
}

EcmaRegExp::Flags EcmaRegExp::flags() const {
    return m_flags;
}

qsizetype EcmaRegExp::errorOffset() const {
    return m_errorOffset;
}

EcmaRegExp::Outcome EcmaRegExp::searchOutcome(QStringView text) const {
    if (!m_compiled)
        return Outcome::NoMatch;
    PCRE2_SIZE start = 0, end = 0;
    return m_compiled->match(text.utf16(), size_t(text.size()), 0, start, end);
}

EcmaRegExp::Outcome EcmaRegExp::searchOutcomeLatin1(QByteArrayView bytes) const {
    if (!m_compiled)
        return Outcome::NoMatch;
    if (m_compiled->literal)
        return m_compiled->findLiteral(bytes, 0) >= 0 ? Outcome::Match : Outcome::NoMatch;
    const char16_t* wide = scratch().widen(bytes);
    PCRE2_SIZE start = 0, end = 0;
    return m_compiled->match(wide, size_t(bytes.size()), 0, start, end);
}

bool EcmaRegExp::search(QStringView text) const {
    return searchOutcome(text) == Outcome::Match;
}

bool EcmaRegExp::mayMatchHexText() const {
    return m_compiled && m_compiled->mayMatchHexText;
}

bool EcmaRegExp::searchLatin1(QByteArrayView bytes) const {
    return searchOutcomeLatin1(bytes) == Outcome::Match;
}

std::optional<EcmaRegExp::Match> EcmaRegExp::firstMatch(QStringView text, qsizetype from) const {
    if (!m_compiled || from < 0 || from > text.size())
        return std::nullopt;
    PCRE2_SIZE start = 0, end = 0;
    if (m_compiled->match(text.utf16(), size_t(text.size()), size_t(from), start, end) !=
        Outcome::Match)
        return std::nullopt;
    return Match{qsizetype(start), qsizetype(end - start)};
}

std::optional<EcmaRegExp::Match> EcmaRegExp::firstMatchLatin1(QByteArrayView bytes,
                                                              qsizetype from) const {
    if (!m_compiled || from < 0 || from > bytes.size())
        return std::nullopt;
    if (m_compiled->literal) {
        const qsizetype at = m_compiled->findLiteral(bytes, from);
        if (at < 0)
            return std::nullopt;
        return Match{at, qsizetype(m_compiled->literal->size())};
    }
    const char16_t* wide = scratch().widen(bytes);
    PCRE2_SIZE start = 0, end = 0;
    if (m_compiled->match(wide, size_t(bytes.size()), size_t(from), start, end) != Outcome::Match)
        return std::nullopt;
    return Match{qsizetype(start), qsizetype(end - start)};
}
