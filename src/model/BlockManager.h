#pragma once

#include <JuceHeader.h>

#include "model/GroupedBlock.h"

#include <atomic>
#include <vector>

/** The grouped blocks the interface shows, kept by the live editor beside the
    blocks each groove template plays. Every block gets an id from a counter
    that starts at 1000 and starts there again when the store is cleared; ids
    of removed blocks are not handed out again before that.

    The store checks nothing about its blocks (ranges may overlap) and clamps
    nothing but the subdivisions of a power-curve block. Every access holds its
    read-write lock, and no other lock is taken while it is held; lookups hand
    out copies, so no caller works under it. Message thread only: the audio
    thread plays the template's own blocks. */
class BlockManager
{
public:
    static constexpr int firstBlockId = 1000;

    BlockManager() = default;

    /** Appends a copy of the block under the next id and returns that id. */
    int addBlock (const GroupedBlock& block);

    /** Removes the first block with that id; an absent id changes nothing. */
    void removeBlock (int blockId);

    /** Removes every block; the next id is 1000 again. */
    void clearAllBlocks();

    /** Copies the block with that id into the record; false, leaving the
        record untouched, when there is none. */
    bool getBlock (int blockId, GroupedBlock& block) const;

    /** A copy of the blocks in the order they were added. */
    std::vector<GroupedBlock> getAllBlocks() const;

    /** Sets a block's subdivisions, tension and rotation as given; false when absent. */
    bool updateBlock (int blockId, int subdivisions, float tension, float rotation);

    /** Also sets gate, fade and envelope type; a power-curve block keeps at most
        GroupedBlock::maxSubdivisions. False when absent. */
    bool updateBlock (int blockId, int subdivisions, float tension, float rotation,
                      float gate, float fade, int envelopeType);

    /** Sets a block's velocity as given; false when absent. */
    bool setBlockVelocity (int blockId, float velocity);
    /** Puts a list of blocks back as a whole, ids and all (an undo or redo);
        the next id is raised above every id it holds, so none is handed out twice. */
    void replaceAllBlocks (const std::vector<GroupedBlock>& restored);

private:
    /** The stored block with that id, or null; call under the lock. */
    GroupedBlock* findLocked (int blockId);

    std::vector<GroupedBlock> blocks;
    std::atomic<int> nextBlockId { firstBlockId };
    mutable juce::ReadWriteLock lock;

    JUCE_DECLARE_NON_COPYABLE (BlockManager)
};
