#pragma once

#include "shared/ecma_regexp.h"

#include <QValidator>

// Takes an edit only when the whole new text matches `pattern` (which anchors
// itself); any other edit is refused, so the field keeps its previous text.
class PatternValidator : public QValidator {
    Q_OBJECT
public:
    PatternValidator(EcmaRegExp pattern, QObject* parent = nullptr)
        : QValidator(parent), m_pattern(std::move(pattern)) {}
    State validate(QString& input, int& pos) const override;

private:
    EcmaRegExp m_pattern;
};
