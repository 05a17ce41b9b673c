#pragma once

#include <QValidator>

// Takes only texts made of the digits 0 to 9 (the empty text included), so a
// typed or pasted letter changes nothing.
class DigitsValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};
