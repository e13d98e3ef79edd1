/*
 * Turns a sample and a strength into a path, an intended silence or an error. The tests run in a
 * fixed order: mute, then a sample without paths, then the index.
 */
#include "Core/Audio/V3AudioPathResolver.h"

#include "Core/Entity/RawValue.h"

QString V3AudioPathResolver::PathResolutionError::description() const
{
    if (kind == Kind::emptyPaths)
        return QStringLiteral("Sample has no audio paths");
    return QStringLiteral("Strength ") + QString::number(rawValue(requested))
           + QStringLiteral(" not available, sample has ") + QString::number(pathCount) + QStringLiteral(" paths");
}

V3AudioPathResolver::Resolution V3AudioPathResolver::resolvePath(const V3Sample &sample,
                                                                 V3CompositionEntry::Strength strength) const
{
    // Tested first, so a muted block of a sample without paths is silence and not an error.
    if (strength == V3CompositionEntry::Strength::mute)
        return std::optional<QString>();
    if (sample.paths.isEmpty())
        return PathResolutionError::emptyPaths();
    const auto index = static_cast<qsizetype>(rawValue(strength));
    // With two paths, high (1) finds the second, while special (2) is reported as not available.
    if (index < sample.paths.size())
        return std::optional<QString>(sample.paths.at(index));
    return PathResolutionError::strengthNotAvailable(strength, sample.paths.size());
}
