/*
 * Connects grouped blocks between the grid, the processor and the microtiming panel. A grid
 * selection of two or more steps becomes a CreateBlockMessage that is handed to the processor. The
 * panel's parameter callbacks are forwarded to the processor, and each drag is wrapped in a
 * gesture held in microtimingGesture for undo. Posted BlockMessages come back through
 * handleMessage, which dispatches created, updated and deleted notifications. Those handlers keep
 * the grid's control panel and the microtiming panel showing the same block values as the
 * processor, clearing either panel when its block is deleted.
 */
#include "editor/GrooveUI.h"

#include "model/BlockMessage.h"
#include "diagnostics/DeferredTrace.h"
#include "diagnostics/CrashGuardScope.h"
#include "processor/TactwrightAudioProcessor.h"
#include "widgets/GrooveEditor.h"
#include "widgets/GroupedBlockControlPanel.h"
#include "widgets/GroupedBlockMicrotimingPanel.h"

#include <algorithm>

// The grouped-block bridge: the grid's selection becomes a block request to
// the processor, the microtiming panel's changes reach the processor, and the
// live editor's answers come back as posted block notifications.

//==============================================================================
void GrooveUI::createGroupedBlockFromSelection()
{
    if (grooveEditor == nullptr)
        return;

    const auto& selected = grooveEditor->getSelectedSteps(); // ordered, hence ascending
    std::vector<int> steps (selected.begin(), selected.end());
    // With fewer than two steps, no request is sent and the selection stays as it is.
    if (steps.size() < 2)
    {
        printTrace ("GrooveUI: Need at least 2 steps to create a grouped block\n");
        return;
    }

    printTrace ("GrooveUI: Creating grouped block from %zu steps\n", steps.size());
    // The steps are moved into the message, and the selection is cleared only after the request
    // has been handed over.
    sendBlockMessage (std::make_unique<CreateBlockMessage> (std::move (steps)));
    grooveEditor->clearSelection();
}

void GrooveUI::sendBlockMessage (std::unique_ptr<BlockMessage> message)
{
    if (processorRef == nullptr)
    {
        printTrace ("ERROR: No processor reference for sending block message\n");
        return;
    }

    printTrace ("GrooveUI: Sending block message through processor\n");
    // The processor receives the message by reference and handles it during this call; the message
    // is destroyed when this function returns.
    processorRef->handleBlockMessage (*message);
}

void GrooveUI::updateSelectionState (const std::vector<int>& selectedSteps)
{
    // Only traces and repaints; the step list itself is not stored.
    printTrace ("GrooveUI::updateSelectionState: %zu steps selected, hasSelection=%s\n", selectedSteps.size(), "NO");
    repaint();
}

void GrooveUI::showBlockInMicrotimingPanel (const GroupedBlock& block)
{
    if (groupedBlockMicrotimingPanel != nullptr)
        groupedBlockMicrotimingPanel->setBlock (block);
}

void GrooveUI::clearMicrotimingPanel()
{
    if (groupedBlockMicrotimingPanel != nullptr)
        groupedBlockMicrotimingPanel->clearBlock();
}

//==============================================================================
void GrooveUI::microtimingParametersChanged (int blockId, int divisions, float tension, float rotation)
{
    // The four-value form forwards divisions, tension and rotation for the block; the panel is not
    // repainted here, unlike the extended form.
    printTrace ("GroupedBlockMicrotimingPanel::onParametersChanged - blockId=%d, div=%d, tension=%.3f, rot=%.3f\n",
                blockId, divisions, tension, rotation);
    if (processorRef != nullptr)
        processorRef->updateGroupedBlock (blockId, divisions, tension, rotation);
}

void GrooveUI::microtimingAllParametersChanged (int blockId, int divisions, float tension, float rotation, float gate,
                                                float fade, int envelopeType)
{
    printTrace ("GroupedBlockMicrotimingPanel::onAllParametersChanged - blockId=%d, div=%d, tension=%.3f, rot=%.3f, "
                "gate=%.1f%%, fade=%.1f, env=%d\n",
                blockId, divisions, tension, rotation, gate, fade, envelopeType);
    // Gate, fade and envelope type are sent together with the core values, and the panel is then
    // repainted.
    if (processorRef != nullptr)
        processorRef->updateGroupedBlockExtended (blockId, divisions, tension, rotation, gate, fade, envelopeType);
    if (groupedBlockMicrotimingPanel != nullptr)
        groupedBlockMicrotimingPanel->repaint();
}

void GrooveUI::microtimingGestureStarted()
{
    // The changes of one drag of a control are one step of the undo history.
    microtimingGesture.reset();
    // Any earlier gesture has already ended. If the processor has no live editor, the gesture
    // stays empty for this drag.
    if (processorRef != nullptr)
        if (auto* liveEditor = processorRef->getLiveGrooveEditor())
            microtimingGesture.emplace (*liveEditor);
}

void GrooveUI::microtimingGestureEnded()
{
    // Resetting the optional closes the gesture that began with microtimingGestureStarted.
    microtimingGesture.reset();
}

void GrooveUI::microtimingBlockStateChanged (bool hasBlock)
{
    printTrace ("GroupedBlockMicrotimingPanel: Active block state changed - %s\n", hasBlock ? "EXPANDED" : "DEFAULT");
    // The bottom row's split follows whether the panel shows a block.
    resized();
}

//==============================================================================
void GrooveUI::handleMessage (const juce::Message& message)
{
    CrashGuardScope guard;
    // Messages that are not BlockMessages are ignored.
    const auto* blockMessage = dynamic_cast<const BlockMessage*> (&message);
    if (blockMessage == nullptr)
        return;

    switch (blockMessage->type)
    {
        case BlockMessageType::created: handleBlockCreated (*blockMessage); break;
        case BlockMessageType::updated: handleBlockUpdated (*blockMessage); break;
        case BlockMessageType::deleted: handleBlockDeleted (*blockMessage); break;
        // Request types travel toward the processor, so this handler ignores them.
        case BlockMessageType::createRequest:
        case BlockMessageType::updateRequest:
        case BlockMessageType::deleteRequest:
            break;
    }
}

void GrooveUI::handleBlockCreated (const BlockMessage& message)
{
    // If the type tag and the dynamic type of the message disagree, the message is dropped.
    const auto* created = dynamic_cast<const BlockCreatedMessage*> (&message);
    if (created == nullptr)
        return;

    printTrace ("GrooveUI: Block created - ID %d, divisions=%d, tension=%.2f, rotation=%.2f\n", created->blockId,
                created->subdivisions, created->tension, created->rotation);
    printTrace ("GrooveUI: Grouped block created - controls handled by GrooveEditor\n");

    if (grooveEditor != nullptr)
    {
        printTrace ("GrooveUI: Triggering grooveEditor repaint after block creation\n");
        grooveEditor->repaint();
    }
    else
    {
        printTrace ("GrooveUI: WARNING - Cannot repaint, grooveEditor is NULL\n");
    }

    if (processorRef == nullptr)
        return;

    // auto deduces a value type, so blocks is a local copy and the iterator stays valid in the
    // steps that follow.
    const auto blocks = processorRef->getGroupedBlocks();
    const auto found = std::find_if (blocks.begin(), blocks.end(),
                                     [id = created->blockId] (const GroupedBlock& block) { return block.id == id; });
    if (found == blocks.end())
        return; // gone again before the notification arrived

    printTrace ("GrooveUI: Auto-selecting newly created block ID %d\n", found->id);
    printTrace ("GrooveUI: grooveEditor ptr = %p\n", static_cast<void*> (grooveEditor.get()));
    if (grooveEditor != nullptr)
    {
        auto* controlPanel = grooveEditor->getGroupedBlockPanel();
        printTrace ("GrooveUI: groupedBlockPanel ptr = %p\n", static_cast<void*> (controlPanel));
        if (controlPanel != nullptr)
        {
            printTrace ("GrooveUI: Calling setActiveBlock(%d) on control panel\n", found->id);
            // showActiveBlock makes the new block the control panel's active one; the traces that
            // follow read back that panel's active id.
            grooveEditor->showActiveBlock (*found);
            // An id greater than 0 counts as an active block; otherwise -1 is traced.
            const int activeId = controlPanel->getActiveBlockId();
            printTrace ("GrooveUI: Block %d selected in control panel - hasActiveBlock=%s, activeId=%d\n", found->id,
                        activeId > 0 ? "YES" : "NO", activeId > 0 ? activeId : -1);
        }
        else
        {
            printTrace ("GrooveUI: WARNING - groupedBlockPanel is NULL!\n");
        }
    }
    else
    {
        printTrace ("GrooveUI: WARNING - grooveEditor is NULL!\n");
    }

    if (groupedBlockMicrotimingPanel != nullptr)
    {
        // The microtiming panel is given the block even when the grid or its control panel is
        // missing.
        groupedBlockMicrotimingPanel->setBlock (*found);
        printTrace ("GrooveUI: Block selected in microtiming panel\n");
    }
}

void GrooveUI::handleBlockUpdated (const BlockMessage& message)
{
    printTrace ("GrooveUI: Received BlockUpdated message\n");
    const auto* updated = dynamic_cast<const BlockUpdatedMessage*> (&message);
    if (updated == nullptr)
    {
        printTrace ("GrooveUI: WARNING - Failed to cast to BlockUpdatedMessage!\n");
        return;
    }

    printTrace ("GrooveUI: Block updated - ID %d, divisions=%d, tension=%.3f\n", updated->blockId,
                updated->subdivisions, updated->tension);
    printTrace ("  Message contains %zu subdivision positions\n", updated->positions.size());

    if (groupedBlockMicrotimingPanel == nullptr)
    {
        printTrace ("  WARNING: groupedBlockMicrotimingPanel is nullptr!\n");
        return;
    }
    printTrace ("  GroupedBlockMicrotimingPanel exists\n");
    // With no positions, neither the panel data nor the restored values are updated.
    if (updated->positions.empty())
    {
        printTrace ("  WARNING: Positions vector is empty!\n");
        return;
    }

    printTrace ("  Calling updateMicrotimingData with %zu positions\n", updated->positions.size());
    groupedBlockMicrotimingPanel->updateMicrotimingData (updated->positions);
    printTrace ("  updateMicrotimingData completed\n");

    // Runs after the positions are applied, so the panel receives its timing data before any
    // parameter values.
    showRestoredBlockValues (updated->blockId);
}

void GrooveUI::showRestoredBlockValues (int blockId)
{
    // An undo or redo can give the block values the panels have never seen.
    if (processorRef == nullptr)
        return;

    // This is a copy, as in handleBlockCreated; a block that no longer exists is skipped.
    const auto blocks = processorRef->getGroupedBlocks();
    const auto block = std::find_if (blocks.begin(), blocks.end(),
                                     [blockId] (const GroupedBlock& b) { return b.id == blockId; });
    if (block == blocks.end())
        return;

    auto* controlPanel = grooveEditor != nullptr ? grooveEditor->getGroupedBlockPanel() : nullptr;
    // The grid's control panel is refreshed only when it already shows this block.
    if (controlPanel != nullptr && controlPanel->getActiveBlockId() == blockId)
        grooveEditor->showActiveBlock (*block);

    // Loading a block reports its values back; the panel's own changes are already the block's, so this ends.
    auto* panel = groupedBlockMicrotimingPanel.get();
    // The comparisons are exact float equality. Tension 0.5 on both sides, with all other values
    // equal, skips setBlock. After an undo sets the block's tension to 0.3 while the panel still
    // shows 0.5, setBlock runs once. Its report-back then carries the block's own values, so
    // nothing changes further.
    if (panel != nullptr && panel->getActiveBlockId() == blockId
        && (panel->getSubdivisions() != block->subdivisions || panel->getTension() != block->tension
            || panel->getRotation() != block->rotation || panel->getGate() != block->gate
            || panel->getFade() != block->fade || panel->getEnvelopeType() != block->envelopeType))
        panel->setBlock (*block);
}

void GrooveUI::handleBlockDeleted (const BlockMessage& message)
{
    const auto* deleted = dynamic_cast<const BlockDeletedMessage*> (&message);
    if (deleted == nullptr)
        return;

    printTrace ("GrooveUI: Block deleted - ID %d\n", deleted->blockId);

    // Neither panel may keep showing a block that is gone (an undone grouping, say).
    const bool shownByGrid = grooveEditor != nullptr && grooveEditor->getGroupedBlockPanel() != nullptr
                             && grooveEditor->getGroupedBlockPanel()->getActiveBlockId() == deleted->blockId;
    const bool shownByPanel = groupedBlockMicrotimingPanel != nullptr
                              && groupedBlockMicrotimingPanel->getActiveBlockId() == deleted->blockId;
    // When the grid shows the block, clearActiveBlock is used; the microtiming panel is cleared
    // directly only when the grid does not show it.
    if (shownByGrid)
        grooveEditor->clearActiveBlock();
    else if (shownByPanel)
        clearMicrotimingPanel();

    if (grooveEditor != nullptr)
    {
        printTrace ("GrooveUI: Notifying GrooveEditor that block %d was deleted\n", deleted->blockId);
        // The display cache is refreshed before the repaint, so the repaint works from the cache
        // without the deleted block.
        grooveEditor->refreshDisplayCache();
        grooveEditor->repaint();
    }
    repaint();
}
