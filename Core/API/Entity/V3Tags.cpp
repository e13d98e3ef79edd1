/*
 * Picks the instrument tags of a stem and provides one shared empty set.
 */
#include "Core/API/Entity/V3Tags.h"

const V3InstrumentTags &V3InstrumentTags::empty()
{
    // Built on the first call and kept until exit, so the returned reference stays valid.
    static const V3InstrumentTags value;
    return value;
}

QMap<QString, QString> V3InstrumentTags::tags(V3Stem stem) const
{
    switch (stem) {
    case V3Stem::melody: return me;
    case V3Stem::chords: return bc;
    case V3Stem::bass: return bs;
    case V3Stem::drums:
    case V3Stem::fillStart:
    case V3Stem::fillEnd: break;
    }
    return {};
}
