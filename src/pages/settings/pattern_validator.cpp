/*
 * Accepts a text only when the pattern's search finds a match.
 */
#include "pages/settings/pattern_validator.h"

QValidator::State PatternValidator::validate(QString& input, int&) const {
    return m_pattern.search(input) ? Acceptable : Invalid;
}
