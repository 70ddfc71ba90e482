/*
 * Keeps the list of grouped blocks behind one read-write lock and hands out ids from an atomic
 * counter. Mutators take the write lock, find a block by id through findLocked and change it in
 * place. Readers take the read lock and return copies. replaceAllBlocks puts back a whole saved
 * list and raises the counter above every id in it.
 */
#include "model/BlockManager.h"

#include "diagnostics/DeferredTrace.h"

#include <algorithm>

namespace
{
    /** The first block with that id, or the end of the list. */
    template <typename Blocks>
    auto findById (Blocks& blocks, int blockId)
    {
        // Written as a template so that both the const list in getBlock and the mutable one
        // elsewhere can use it; only the first block with a matching id is found.
        return std::find_if (blocks.begin(), blocks.end(), [blockId] (const GroupedBlock& b) { return b.id == blockId; });
    }
}

int BlockManager::addBlock (const GroupedBlock& block)
{
    const juce::ScopedWriteLock sl (lock);
    blocks.push_back (block);
    // The stored copy's id is overwritten by the counter. fetch_add returns the previous value, so
    // the first add after construction or clearing gets 1000 and leaves the counter at 1001.
    blocks.back().id = nextBlockId.fetch_add (1);
    return blocks.back().id;
}

void BlockManager::removeBlock (int blockId)
{
    printTrace ("BlockManager::removeBlock - Removing block %d\n", blockId);

    // The lock is held only for the search and erase; the traces are written after it has been
    // released.
    bool removed = false;
    {
        const juce::ScopedWriteLock sl (lock);
        const auto block = findById (blocks, blockId);
        if (block != blocks.end())
        {
            blocks.erase (block);
            removed = true;
        }
    }

    if (removed)
    {
        printTrace ("Found block %d, removing\n", blockId);
        printTrace ("Block %d removed successfully\n", blockId);
    }
    else
    {
        printTrace ("Block %d not found in collection\n", blockId);
    }
}

void BlockManager::clearAllBlocks()
{
    printTrace ("BlockManager::clearAllBlocks - Clearing all blocks\n");
    {
        const juce::ScopedWriteLock sl (lock);
        blocks.clear();
        // Reset inside the same write lock, so the next addBlock returns 1000 again.
        nextBlockId.store (firstBlockId);
    }
    printTrace ("BlockManager::clearAllBlocks - All blocks cleared, nextBlockId reset to 1000\n");
}

bool BlockManager::getBlock (int blockId, GroupedBlock& block) const
{
    const juce::ScopedReadLock sl (lock);
    const auto found = findById (blocks, blockId);
    if (found == blocks.end())
        return false;

    block = *found;
    return true;
}

std::vector<GroupedBlock> BlockManager::getAllBlocks() const
{
    const juce::ScopedReadLock sl (lock);
    return blocks;
}

GroupedBlock* BlockManager::findLocked (int blockId)
{
    const auto found = findById (blocks, blockId);
    return found != blocks.end() ? &*found : nullptr;
}

bool BlockManager::updateBlock (int blockId, int subdivisions, float tension, float rotation)
{
    const juce::ScopedWriteLock sl (lock);
    auto* block = findLocked (blockId);
    if (block == nullptr)
        return false;

    block->subdivisions = subdivisions;
    block->tension = tension;
    block->rotation = rotation;
    return true;
}

bool BlockManager::updateBlock (int blockId, int subdivisions, float tension, float rotation,
                                float gate, float fade, int envelopeType)
{
    const juce::ScopedWriteLock sl (lock);
    auto* block = findLocked (blockId);
    if (block == nullptr)
        return false;

    // The cap applies only when the envelopeType argument is Power. Any other type stores the
    // subdivisions unchanged, even above GroupedBlock::maxSubdivisions.
    block->subdivisions = envelopeType == Power ? std::min (subdivisions, GroupedBlock::maxSubdivisions) : subdivisions;
    block->tension = tension;
    block->rotation = rotation;
    block->gate = gate;
    block->fade = fade;
    block->envelopeType = envelopeType;
    return true;
}

bool BlockManager::setBlockVelocity (int blockId, float velocity)
{
    const juce::ScopedWriteLock sl (lock);
    auto* block = findLocked (blockId);
    if (block == nullptr)
        return false;

    block->velocity = velocity;
    return true;
}

void BlockManager::replaceAllBlocks (const std::vector<GroupedBlock>& restored)
{
    const juce::ScopedWriteLock sl (lock);
    blocks = restored;

    // The counter is only ever raised. With the counter at 1005, restored ids 1000 and 1007 move
    // it to 1008, while restored ids 1000 and 1002 leave it at 1005.
    int next = nextBlockId.load();
    for (const auto& block : blocks)
        next = std::max (next, block.id + 1);
    nextBlockId.store (next);
}
