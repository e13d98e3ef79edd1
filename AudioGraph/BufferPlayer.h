#pragma once

#include "AudioGraph/Mixer.h"
#include "AudioGraph/PlayerNode.h"

#include <memory>
#include <optional>

namespace AudioGraph {

// A player node paired with a mixer node that the rest of the graph sees as its output, so a
// sequencer can schedule buffers sample-accurately on the player while the graph treats the pair
// as one node. Nodes here are wired when made, so the pair is connected at creation;
// makeInternalConnections() only restores the connection if it was removed.
class BufferPlayer {
public:
    BufferPlayer();

    const std::shared_ptr<PlayerNode> playerNode;
    const std::shared_ptr<Mixer> mixerNode;
    // Channel count of the buffers the player plays (mono plays on both channels); none: any.
    std::optional<int> connectionFormat;

    NodePtr output() const { return mixerNode; }
    std::vector<NodePtr> connections() const { return {}; } // no upstream nodes

    void makeInternalConnections();
    bool isPlayerConnectedToMixer() const { return mixerNode->hasInput(playerNode); }

    void start() { mixerNode->start(); }
    void bypass() { mixerNode->bypass(); }
    bool isStarted() const { return mixerNode->isStarted(); }
    // Stops the player; its queued buffers are dropped. The mixer stays connected.
    void stop() { playerNode->stop(); }
};

} // namespace AudioGraph
