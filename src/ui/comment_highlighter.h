#pragma once

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

// Colours a document by the commentSyntax language: each "comment" run in the
// comment colour, a comment-only line holding a run directive ("// @expect
// ...") in the directive style, everything else untouched. Works line by line, so an edit
// re-colours only the lines it touched.
class CommentHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit CommentHighlighter(QTextDocument* document);

    // The colours of comments and of run directives (the light theme's until
    // set); a change re-colours the document once.
    void setColors(const QColor& comment, const QColor& directive);

    // The style of a class name; a default format for classes without one.
    static QTextCharFormat styleOf(const QString& className, const QColor& comment,
                                   const QColor& directive);
    // A comment-only line whose comment is a directive a run understands.
    static bool isKnownDirective(QStringView line);

    // Directives in the light theme: 6A 1B 9A, bold (the dark theme has a lighter shade).
    static constexpr unsigned int directiveColor = 0xFF6A1B9Au;

protected:
    void highlightBlock(const QString& text) override;

private:
    QColor m_comment;
    QColor m_directive;
};
