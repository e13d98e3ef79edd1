/*
 * Chains one filter stage per preset frequency and keeps the stages in a map for later changes.
 * The constructor begins at the input node and moves m_output to each new stage, so it ends at the
 * last band. Later calls go through the map and leave the wiring alone.
 */
#include "Core/Audio/NBandEqualizer.h"

#include "Core/Entity/RawValue.h"

float NBandEqualizer::centreOf(Equalizer::PresetFrequency band)
{
    return rawValue(band);
}

float NBandEqualizer::bandwidthOf(Equalizer::PresetFrequency band)
{
    switch (band) {
    case Equalizer::PresetFrequency::hz160: return 600;
    case Equalizer::PresetFrequency::hz600: return 1200;
    // A bandwidth equal to the centre frequency gives a Q of 1.
    default: return rawValue(band);
    }
}

NBandEqualizer::NBandEqualizer(AudioGraph::NodePtr input)
    : m_output(input)
{
    for (const Equalizer::PresetFrequency band : allCases<Equalizer::PresetFrequency>()) {
        auto stage = std::make_shared<AudioGraph::EffectStage>(AudioGraph::EffectKind::EqualizerBand, m_output);
        stage->setParameter("centerFrequency", centreOf(band));
        stage->setParameter("bandwidth", bandwidthOf(band));
        stage->setParameter("gain", 1.0f);
        m_equalizers.insert(band, stage);
        m_output = stage;
    }
}

void NBandEqualizer::start()
{
    for (const Band &band : m_equalizers)
        band->start();
}

void NBandEqualizer::bypass()
{
    for (const Band &band : m_equalizers)
        band->bypass();
}

void NBandEqualizer::apply(const QMap<Equalizer::PresetFrequency, float> &gains)
{
    // value() gives a null pointer for a band not in the map, which is then skipped.
    for (auto it = gains.cbegin(); it != gains.cend(); ++it)
        if (const Band band = m_equalizers.value(it.key()))
            band->setParameter("gain", it.value());
}
