/*
 * Guards the stages with a flag so that repeated start() calls reach them once, while apply()
 * writes parameters and leaves the run state alone.
 */
#include "Core/Audio/MasteringEffectNode.h"

MasteringEffectNode::MasteringEffectNode(AudioGraph::NodePtr input)
    : m_stages(std::move(input))
{
    apply(MasterEffect::defaultEffect());
}

void MasteringEffectNode::start()
{
    if (m_isStarted)
        return;
    m_stages.start();
    m_isStarted = true;
}

void MasteringEffectNode::bypass()
{
    if (!m_isStarted)
        return;
    m_stages.bypass();
    m_isStarted = false;
}

void MasteringEffectNode::apply(const MasterEffect &effect)
{
    m_stages.set(effect);
}
