/*
 * Wraps the mastering stages for a mix, writing parameters before processing starts.
 */
#include "Core/Audio/FinalMixer.h"

FinalMixer::FinalMixer(std::shared_ptr<AudioGraph::Mixer> mixer)
    : m_stages(std::move(mixer))
{
    m_stages.bypass();
}

void FinalMixer::apply(const MasterEffect &effect)
{
    m_stages.set(effect);
    m_stages.start();
}
