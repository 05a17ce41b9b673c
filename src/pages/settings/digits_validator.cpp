/*
 * Refuses any text holding a character outside 0 to 9.
 */
#include "pages/settings/digits_validator.h"

QValidator::State DigitsValidator::validate(QString& input, int&) const {
    for (QChar c : input) {
        if (c < u'0' || c > u'9')
            return Invalid;
    }
    return Acceptable;
}
