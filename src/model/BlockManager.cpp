#include "model/BlockManager.h"

#include "model/DeferredTrace.h"

int BlockManager::addBlock (const GroupedBlock& block)
{
    const juce::ScopedWriteLock sl (lock);
    blocks.push_back (block);
    blocks.back().id = nextBlockId.fetch_add (1);
    return blocks.back().id;
}

void BlockManager::clearAllBlocks()
{
    printTrace ("BlockManager::clearAllBlocks - Clearing all blocks\n");
    {
        const juce::ScopedWriteLock sl (lock);
        blocks.clear();
        nextBlockId.store (firstBlockId);
    }
    printTrace ("BlockManager::clearAllBlocks - All blocks cleared, nextBlockId reset to 1000\n");
}

std::vector<GroupedBlock> BlockManager::getAllBlocks() const
{
    const juce::ScopedReadLock sl (lock);
    return blocks;
}
