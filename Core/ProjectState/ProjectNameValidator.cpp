/*
 * Decides whether a project name is acceptable and gives the first rule it breaks. Blankness,
 * length, a leading dot and the character set are tested in turn, so a name with several problems
 * reports only the earliest. Length counts graphemes, while the character set is tested per code
 * point.
 */
#include "Core/ProjectState/ProjectNameValidator.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace ProjectNameValidator {

namespace {

qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder returns -1 past the end, which stops the loop. An e followed by a combining
    // accent has one boundary and counts once.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

bool isAllowed(char32_t scalar)
{
    if (scalar == U'.' || scalar == U'-' || scalar == U'_' || scalar == U' ')
        return true;
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other: return true;
    // Tabs, line breaks, symbols and other punctuation end here.
    default: return false;
    }
}

} // namespace

ValidationResult validate(const QString &name)
{
    // Blank is empty: the service refuses a name that is blank once trimmed.
    if (name.trimmed().isEmpty())
        return ValidationResult::empty;
    if (graphemeCount(name) > maximumLength)
        return ValidationResult::tooLong;
    if (name.startsWith(QLatin1Char('.')))
        return ValidationResult::illegalCombination;
    // Converted to UCS-4 so that a letter outside the basic plane is judged whole, not as two
    // surrogates.
    for (char32_t scalar : name.toUcs4()) {
        if (!isAllowed(scalar))
            return ValidationResult::illegalCharacter;
    }
    return ValidationResult::valid;
}

} // namespace ProjectNameValidator
