#pragma once

#include <QPlainTextDocumentLayout>

// The plain-text layout of the command editor with a fixed line height: the
// stock layout packs lines at the font's own height, the editor wants 1.3
// times the font size. Lines never wrap in the editor, so every block is one
// line of `lineHeight`.
class CommandEditorLayout : public QPlainTextDocumentLayout {
    Q_OBJECT
public:
    explicit CommandEditorLayout(QTextDocument* document);

    qreal lineHeight() const { return m_lineHeight; }
    void setLineHeight(qreal height);

    QRectF blockBoundingRect(const QTextBlock& block) const override;

private:
    qreal m_lineHeight = 0;
};
