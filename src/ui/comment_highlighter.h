#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QTextCharFormat>
#include <QTextLayout>

class QPlainTextEdit;
class QTextBlock;
class QTextDocument;

// Colours a document by the commentSyntax language: each "comment" run in the
// comment colour, a comment-only line holding a run directive ("// @expect
// ...") in the directive style, everything else untouched. Works line by
// line: an edit re-colours only the lines it touched, at once. Attached to
// the view that shows the document (`setView`), a large change (a file of a
// million lines shown, a new theme) colours only the lines that come into
// sight, just before they are painted, so its cost does not grow with the
// file.
class CommentHighlighter : public QObject {
    Q_OBJECT
public:
    explicit CommentHighlighter(QTextDocument* document);

    // Colours lazily the lines `view` shows; changes of more than
    // `eagerBlocks` lines then wait until they are painted.
    void setView(QPlainTextEdit* view);
    static constexpr int eagerBlocks = 256;

    // The colours of comments and of run directives (the light theme's until
    // set); a change re-colours the document (with a view: the lines in
    // sight now, the others when they come into sight).
    void setColors(const QColor& comment, const QColor& directive);

    // The style of a class name; a default format for classes without one.
    static QTextCharFormat styleOf(const QString& className, const QColor& comment,
                                   const QColor& directive);
    // A comment-only line whose comment is a directive a run understands.
    static bool isKnownDirective(QStringView line);
    // The formats of one line of text.
    QList<QTextLayout::FormatRange> formatsOf(const QString& text) const;

    // Directives in the light theme: 6A 1B 9A, bold (the dark theme has a lighter shade).
    static constexpr unsigned int directiveColor = 0xFF6A1B9Au;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onContentsChange(int position, int removed, int added);
    void colorBlock(const QTextBlock& block);
    void colorRange(const QTextBlock& first, const QTextBlock& last);
    void colorVisible();
    void colorAll();

    QTextDocument* m_document;
    QPointer<QPlainTextEdit> m_view;
    QColor m_comment;
    QColor m_directive;
    // A block whose user state is not this number still has the colours of
    // an earlier theme or none (new blocks start at -1).
    int m_generation = 0;
};
