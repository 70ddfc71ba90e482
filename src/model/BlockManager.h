#pragma once

#include <JuceHeader.h>

#include "model/GroupedBlock.h"

#include <atomic>
#include <vector>

/** The grouped blocks the interface shows, kept by the live editor beside the
    blocks each groove template plays. Every block gets an id from a counter
    that starts at 1000 and starts there again when the store is cleared.

    The store checks nothing about its blocks (ranges may overlap). Every access
    holds its read-write lock, and no other lock is taken while it is held.
    Message thread only: the audio thread plays the template's own blocks. */
class BlockManager
{
public:
    static constexpr int firstBlockId = 1000;

    BlockManager() = default;

    /** Appends a copy of the block under the next id and returns that id. */
    int addBlock (const GroupedBlock& block);

    /** Removes every block; the next id is 1000 again. */
    void clearAllBlocks();

    /** A copy of the blocks in the order they were added. */
    std::vector<GroupedBlock> getAllBlocks() const;

private:
    std::vector<GroupedBlock> blocks;
    std::atomic<int> nextBlockId { firstBlockId };
    mutable juce::ReadWriteLock lock;

    JUCE_DECLARE_NON_COPYABLE (BlockManager)
};
