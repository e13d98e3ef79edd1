/*
 * Wires a player into its mixer on construction; checking for the link first makes repeated calls
 * harmless.
 */
#include "AudioGraph/BufferPlayer.h"

namespace AudioGraph {

BufferPlayer::BufferPlayer()
    : playerNode(std::make_shared<PlayerNode>())
    , mixerNode(std::make_shared<Mixer>())
{
    makeInternalConnections();
}

void BufferPlayer::makeInternalConnections()
{
    if (!isPlayerConnectedToMixer())
        mixerNode->addInput(playerNode);
}

} // namespace AudioGraph
