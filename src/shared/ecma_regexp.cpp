#include "shared/ecma_regexp.h"

#include "shared/ecma_pattern_translator.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <string>

namespace {

// Bounds the backtracking of one search: a pattern that explodes on some line
// gives up on it (counted as no match) instead of freezing the window. Large
// enough that ordinary patterns on long lines never come close.
constexpr uint32_t kMatchLimit = 2'000'000;
constexpr uint32_t kDepthLimit = 100'000;
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 4 * 1024 * 1024;

// Per-thread match state, so const searches can run on several threads.
struct MatchScratch {
    pcre2_match_context_16* context = nullptr;
    pcre2_jit_stack_16* jitStack = nullptr;
    pcre2_match_data_16* matchData = nullptr;
    char16_t* latin1 = nullptr;
    size_t latin1Capacity = 0;

    MatchScratch() {
        context = pcre2_match_context_create_16(nullptr);
        pcre2_set_match_limit_16(context, kMatchLimit);
        pcre2_set_depth_limit_16(context, kDepthLimit);
        jitStack = pcre2_jit_stack_create_16(kJitStackStart, kJitStackMax, nullptr);
        if (jitStack)
            pcre2_jit_stack_assign_16(context, nullptr, jitStack);
        // Only the whole match is ever reported.
        matchData = pcre2_match_data_create_16(1, nullptr);
    }
    ~MatchScratch() {
        pcre2_match_data_free_16(matchData);
        pcre2_jit_stack_free_16(jitStack);
        pcre2_match_context_free_16(context);
        delete[] latin1;
    }
    MatchScratch(const MatchScratch&) = delete;
    MatchScratch& operator=(const MatchScratch&) = delete;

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

} // namespace

struct EcmaRegExp::Compiled {
    pcre2_code_16* code = nullptr;
    bool jit = false;

    Compiled() = default;
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
    ~Compiled() { pcre2_code_free_16(code); }

    // Returns the match start and end, or -1 for no match (including a
    // search that hit the effort bound).
    bool match(const char16_t* text, size_t length, size_t from, PCRE2_SIZE& start,
               PCRE2_SIZE& end) const {
        MatchScratch& s = scratch();
        const auto* subject = reinterpret_cast<PCRE2_SPTR16>(text ? text : u"");
        const int rc =
            jit ? pcre2_jit_match_16(code, subject, length, from, 0, s.matchData, s.context)
                : pcre2_match_16(code, subject, length, from, 0, s.matchData, s.context);
        if (rc < 0)
            return false;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer_16(s.matchData);
        start = ov[0];
        end = ov[1];
        return true;
    }
};

EcmaRegExp::EcmaRegExp() : m_error(QStringLiteral("No pattern")) {
}

EcmaRegExp::EcmaRegExp(const QString& pattern) : EcmaRegExp(pattern, Flags{}) {
}

EcmaRegExp::EcmaRegExp(const QString& pattern, Flags flags) : m_pattern(pattern), m_flags(flags) {
    EcmaPatternTranslator translator(pattern, {flags.ignoreCase, flags.unicode, flags.dotAll});
    if (!translator.translate()) {
        m_error = translator.errorString();
        return;
    }
    const std::string& ascii = translator.pcrePattern();
    std::u16string translated(ascii.begin(), ascii.end());

    // Every shorthand is spelled out by the translator, so UCP only brings
    // Unicode case folding, which ECMAScript applies with and without the u flag.
    uint32_t options = PCRE2_UCP | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY;
    if (flags.unicode)
        options |= PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (flags.ignoreCase)
        options |= PCRE2_CASELESS;
    if (flags.dotAll)
        options |= PCRE2_DOTALL;

    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code_16* code =
        pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(translated.data()), translated.size(),
                         options, &errorCode, &errorOffset, nullptr);
    if (!code) {
        PCRE2_UCHAR16 buffer[256];
        const int n = pcre2_get_error_message_16(errorCode, buffer, 256);
        m_error = n > 0 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), n)
                        : QStringLiteral("Invalid regular expression");
        return;
    }
    auto compiled = std::make_shared<Compiled>();
    compiled->code = code;
    compiled->jit = pcre2_jit_compile_16(code, PCRE2_JIT_COMPLETE) == 0;
    m_compiled = std::move(compiled);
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

bool EcmaRegExp::search(QStringView text) const {
    if (!m_compiled)
        return false;
    PCRE2_SIZE start = 0, end = 0;
    return m_compiled->match(text.utf16(), size_t(text.size()), 0, start, end);
}

bool EcmaRegExp::searchLatin1(QByteArrayView bytes) const {
    return firstMatchLatin1(bytes).has_value();
}

std::optional<EcmaRegExp::Match> EcmaRegExp::firstMatch(QStringView text, qsizetype from) const {
    if (!m_compiled || from < 0 || from > text.size())
        return std::nullopt;
    PCRE2_SIZE start = 0, end = 0;
    if (!m_compiled->match(text.utf16(), size_t(text.size()), size_t(from), start, end))
        return std::nullopt;
    return Match{qsizetype(start), qsizetype(end - start)};
}

std::optional<EcmaRegExp::Match> EcmaRegExp::firstMatchLatin1(QByteArrayView bytes,
                                                              qsizetype from) const {
    if (!m_compiled || from < 0 || from > bytes.size())
        return std::nullopt;
    const char16_t* wide = scratch().widen(bytes);
    PCRE2_SIZE start = 0, end = 0;
    if (!m_compiled->match(wide, size_t(bytes.size()), size_t(from), start, end))
        return std::nullopt;
    return Match{qsizetype(start), qsizetype(end - start)};
}
