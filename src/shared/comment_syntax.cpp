/*
 * Defines the editor's single comment language and its helpers. The first call to runs compiles
 * the begin patterns of the definition's rules; each call then finds the earliest match in a line
 * and returns one run from that point to the line's end. The other functions build the combined
 * comment pattern and its compiled expression once, and turn escaped hash marks into plain ones in
 * text and in hex.
 */
#include "shared/comment_syntax.h"

#include "shared/ecma_regexp.h"

#include <optional>

namespace {

struct CompiledRules {
    std::vector<EcmaRegExp> begins;
};

const CompiledRules& compiled(const CommentSyntax& language) {
    // Only the one shared definition exists; compile its rules once.
    static const CompiledRules rules = [&] {
        CompiledRules r;
        for (const auto& rule : language.contains)
            r.begins.emplace_back(rule.begin);
        return r;
    }();
    return rules;
}

} // namespace

std::vector<CommentSyntax::Run> CommentSyntax::runs(QStringView line) const {
    const CompiledRules& rules = compiled(*this);
    std::optional<qsizetype> earliest;
    size_t which = 0;
    for (size_t i = 0; i < rules.begins.size(); ++i) {
        const auto m = rules.begins[i].firstMatch(line);
        // The strict < keeps the earlier-listed rule when two rules match at the same start.
        if (m && (!earliest || m->start < *earliest)) {
            earliest = m->start;
            which = i;
        }
    }
    if (!earliest)
        return {};
    // Both rules end at "$": the comment takes the rest of the line.
    return {Run{*earliest, line.size() - *earliest, contains[which].className}};
}

const CommentSyntax& commentSyntax() {
    static const CommentSyntax language{
        {{QStringLiteral("keyword"), {}}, {QStringLiteral("built_in"), {}}},
        {{QStringLiteral("C_LINE_COMMENT_MODE"), QStringLiteral("comment"), CommentMarks::slashes,
          QStringLiteral("$")},
         {QStringLiteral("HASH_COMMENT_MODE"), QStringLiteral("comment"),
          CommentMarks::unescapedHash, QStringLiteral("$")}},
    };
    return language;
}

const QString& commentPattern() {
    // Two alternatives, slashes or an unescaped hash, each lazily taking text up to a newline or
    // the end.
    static const QString pattern = QStringLiteral(R"((%1(.*?)(\n|$))|(%2(.*?)(\n|$)))")
                                       .arg(CommentMarks::slashes, CommentMarks::unescapedHash);
    return pattern;
}

const EcmaRegExp& commentRegExp() {
    static const EcmaRegExp re(commentPattern());
    return re;
}

void collapseEscapedHashPairs(QString& hex) {
    hex.replace(QLatin1String("5C 23"), QLatin1String("23"));
}

QString withoutHashEscapes(QString text) {
    text.replace(CommentMarks::escapedHash, CommentMarks::hash);
    return text;
}
