/*
 * Turns a project's name into a file-name stem, one code point at a time, so a surrogate pair is
 * never split.
 */
#include "ProjectAudioPlayerService/ExportNaming.h"

#include <QList>

namespace {

bool isForbidden(char32_t c)
{
    switch (c) {
    case U'/':
    case U'\\':
    case U'?':
    case U'%':
    case U'*':
    case U'|':
    case U'"':
    case U'<':
    case U'>':
    case U':': return true;
    default: return false;
    }
}

bool isControl(char32_t c)
{
    // The line and paragraph separators are named because Unicode does not class them as control
    // characters.
    return QChar::category(c) == QChar::Other_Control || c == 0x2028 || c == 0x2029;
}

} // namespace

QString sanitizeFileName(const QString &name)
{
    QString result;
    qsizetype bytes = 0;
    for (char32_t c : name.toUcs4()) {
        if (isControl(c))
            continue;
        if (isForbidden(c))
            c = U'_';
        const QString piece = QString::fromUcs4(&c, 1);
        const qsizetype pieceBytes = piece.toUtf8().size();
        // Counted after replacement. With three-byte characters, 53 fit in 159 bytes; the 54th
        // would make 162 and ends the name.
        if (bytes + pieceBytes > maximumFileNameStemBytes)
            break;
        bytes += pieceBytes;
        result += piece;
    }
    // Stays true for an empty result too, so both cases give "untitled".
    bool onlyDots = true;
    for (QChar c : result)
        onlyDots = onlyDots && c == u'.';
    if (onlyDots)
        return QStringLiteral("untitled");
    return result;
}
