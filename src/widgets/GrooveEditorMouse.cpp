// The step grid's mouse: selecting steps and blocks, the lasso, dragging
// velocities and timings (pending until mouse-up), the double-click reset,
// hovering with the drag tooltip, and the lock.
#include "widgets/GrooveEditor.h"

#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"
#include "processor/TactwrightAudioProcessor.h"
#include "widgets/DragTooltipComponent.h"
#include "widgets/GroupedBlockControlPanel.h"

#include <cmath>

namespace
{
    /** Pixels a drag must move from the last event acted on before it counts again. */
    constexpr int dragDeadZone = 2;
    /** Velocity per pixel upwards and timing (in steps) per pixel rightwards, at normal sensitivity. */
    constexpr float velocityPerPixel = 0.002f;
    // For example, 100 pixels to the right at normal sensitivity adds 0.1 step of timing.
    constexpr float timingPerPixel = 0.001f;
    // Pending timings are clamped to half a step either way while dragging.
    constexpr float maxPendingTiming = 0.5f; // the live editor narrows it to ±0.49

    float sensitivityOf (int dragMode)
    {
        // Mode 0 is a plain drag, mode 1 is Alt and mode 2 is Alt+Shift (see armDrag), so the
        // modes scale the motion by 1, 1/10 and 1/100.
        return dragMode == 2 ? 0.01f : dragMode == 1 ? 0.1f : 1.0f;
    }

    std::vector<int> stepRange (int first, int last)
    {
        // The range is inclusive at both ends, so first > last gives an empty vector.
        std::vector<int> steps;
        for (int step = first; step <= last; ++step)
            steps.push_back (step);
        return steps;
    }
}

//==============================================================================
int GrooveEditor::getStepAtPosition (juce::Point<int> position)
{
    if (processor == nullptr || processor->getLiveGrooveEditor() == nullptr)
        return -1;
    if (! layout.gridArea.contains (position))
        return -1;

    // The lock is held for the whole scan, so the cache cannot change partway through.
    const std::lock_guard<std::mutex> lock (displayCacheMutex);
    const auto point = position.toFloat();
    for (size_t i = 0; i < displayCache.size(); ++i)
    {
        const auto& step = displayCache[i];
        // Only active, ungrouped steps with non-empty hit bounds can be hit; steps inside a block
        // are reached through the block's bar instead.
        if (! step.isActive || ! step.isUngrouped || step.hitBounds.getWidth() <= 0.0f || step.hitBounds.getHeight() <= 0.0f)
            continue;

        // The first cache entry whose bounds contain the point wins.
        if (step.hitBounds.contains (point))
        {
            printTrace ("Mouse hit step %d (cache index %zu) using cache bounds\n", step.stepIndex, i);
            return step.stepIndex;
        }
    }

    if (! displayCache.empty())
        printTrace ("Mouse step detection: no step hit, returning -1 for lasso\n");
    return -1;
}

int GrooveEditor::getGroupedBlockIdAtPosition (juce::Point<int> position) const
{
    if (processor == nullptr || processor->getLiveGrooveEditor() == nullptr || ! layout.gridArea.contains (position))
        return -1;

    const auto blocks = copyGroupedBlocks();
    const int total = getGridStepCount();
    if (blocks.empty() || total <= 0)
        return -1;

    for (const auto& block : blocks)
    {
        // Blocks are hit-tested against their bar bounds in the copy's order, so the first bar
        // containing the point wins.
        if (getGroupedBlockBarBounds (block, layout.gridArea, total).contains (position.toFloat()))
        {
            printTrace ("getGroupedBlockIdAtPosition: Hit block %d at position (%d, %d)\n", block.id, position.x,
                        position.y);
            return block.id;
        }
    }
    return -1;
}

//==============================================================================
void GrooveEditor::mouseDown (const juce::MouseEvent& e)
{
    CrashGuardScope guard;
    const auto position = e.getPosition();
    printTrace ("mouseDown called at position (%d, %d)\n", position.x, position.y);
    if (processor == nullptr)
        return;

    // The nudge buttons and the lock work whatever the button and the lock.
    if (const int button = findNudgeButtonAt (layout, position); button >= 0)
    {
        nudgeSelectedSteps (getNudgeButtonSpecs()[(size_t) button].samples);
        repaint();
        return;
    }

    // Clicking the lock icon toggles the lock whatever the lock's state, as the comment above
    // says.
    if (layout.lockIcon.contains (e.position))
    {
        locked = ! locked;
        repaint();
        return;
    }

    // The right-click is checked before the lock, so the context menu still opens while the grid
    // is locked.
    if (e.mods.isRightButtonDown())
    {
        showContextMenuAt (e.getScreenPosition());
        return;
    }

    if (locked)
    {
        printTrace ("mouseDown: groove is LOCKED, returning early\n");
        return;
    }
    if (processor->getLiveGrooveEditor() == nullptr)
        return;

    const int activeSteps = getActiveSteps();

    // Blocks are tested before steps, because steps inside a block are not hit-testable on their
    // own.
    if (const int blockId = getGroupedBlockIdAtPosition (position); blockId >= 0)
    {
        mouseDownOnBlock (e, blockId, activeSteps);
        return;
    }

    const int clicked = getStepAtPosition (position);
    const int total = getTotalSteps();
    printTrace ("mouseDown: clickedStep=%d, totalSteps=%d, activeSteps=%d\n", clicked, total, activeSteps);

    // A miss, or a step past the total, starts a lasso rather than a selection.
    if (clicked < 0 || clicked >= total)
    {
        startLasso (e, clicked);
        repaint();
        return;
    }

    // Steps between the active count and the total can be hit but are ignored.
    if (clicked >= activeSteps)
    {
        printTrace ("mouseDown: clicked step %d is outside active range (activeSteps=%d), ignoring\n", clicked,
                    activeSteps);
        return;
    }

    clearBlockPanels();

    if (e.mods.isCommandDown())
    {
        // Cmd toggles a step: erase returns 0 when the step was absent, and the step is then
        // inserted.
        if (selectedSteps.erase (clicked) == 0)
            selectedSteps.insert (clicked);
    }
    else if (e.mods.isShiftDown() && ! selectedSteps.empty())
    {
        // Shift extends from the lowest selected step, not from the last click. For example, with
        // {5, 9} selected, a Shift-click on 2 adds 2 to 5.
        const int first = *selectedSteps.begin();
        for (int step = std::min (first, clicked); step <= std::max (first, clicked); ++step)
            selectedSteps.insert (step);
    }
    else if (selectedSteps.count (clicked) == 0)
    {
        // A click on a step of the selection keeps it, so that all of it can be dragged.
        selectedSteps = { clicked };
    }

    // The drag is armed with the whole selection, so every selected step moves together.
    armDrag (e, { selectedSteps.begin(), selectedSteps.end() }, true);
    showTooltipForStep (clicked);
    displayCacheDirty = true;
    repaint();
}

void GrooveEditor::mouseDownOnBlock (const juce::MouseEvent& e, int blockId, int activeSteps)
{
    printTrace ("mouseDown: Hit grouped block %d via getGroupedBlockIdAtPosition()\n", blockId);

    // found is a copy, so it stays valid after the temporary vector is gone; if several blocks
    // share the id, the last one wins.
    std::optional<GroupedBlock> found;
    for (const auto& block : copyGroupedBlocks())
        if (block.id == blockId)
            found = block;
    if (! found.has_value())
    {
        printTrace ("mouseDown: ERROR - Could not find block with id %d\n", blockId);
        return;
    }

    const auto& block = *found;
    // A block that starts beyond the active steps is ignored, just as inactive steps are.
    if (block.startStep >= activeSteps)
    {
        printTrace ("mouseDown: grouped block %d starts at step %d, outside active range (activeSteps=%d), ignoring\n",
                    blockId, block.startStep, activeSteps);
        return;
    }

    const auto steps = stepRange (block.startStep, block.endStep);
    if (e.mods.isCommandDown())
    {
        // Cmd toggles the whole block: if any of its steps is selected, all of them are removed,
        // and otherwise all are added. For example, for a block spanning 4–7 with {6} selected,
        // steps 4–7 are removed.
        const auto firstSelected = selectedSteps.lower_bound (block.startStep);
        const bool anySelected = firstSelected != selectedSteps.end() && *firstSelected <= block.endStep;
        for (const int step : steps)
        {
            if (anySelected)
                selectedSteps.erase (step);
            else
                selectedSteps.insert (step);
        }
    }
    else
    {
        selectedSteps = { steps.begin(), steps.end() };
    }

    if (groupedBlockPanel != nullptr)
    {
        printTrace ("mouseDown: Activating block %d in groupedBlockPanel\n", blockId);
        // The panel is given the active block first, then the length and tempo, then the block's
        // values, the same context blockDivisionsChanged sets.
        groupedBlockPanel->setActiveBlock (blockId);
        groupedBlockPanel->setTimingContext (block.endStep - block.startStep + 1, processor->getCurrentBPM());
        groupedBlockPanel->updateFromBlock (block);
    }
    if (host != nullptr)
        host->showBlockInMicrotimingPanel (block);

    // The block's steps are armed even when Cmd has just removed them; mouseDrag moves a block
    // only while one of its steps is selected.
    armDrag (e, steps, false);
    printTrace ("mouseDown: Initialized velocity drag for grouped block %d (%d steps)\n", blockId,
                block.endStep - block.startStep + 1);

    showTooltipForStep (block.startStep);
    displayCacheDirty = true;
    repaint();
}

void GrooveEditor::armDrag (const juce::MouseEvent& e, const std::vector<int>& steps, bool logSteps)
{
    // The trace gathers the lines and writes them once, when it goes out of scope.
    DeferredTrace trace; // written once, after the last line

    isDragging = true;
    dragStartPosition = lastDragPosition = e.getPosition();
    const bool alt = e.mods.isAltDown();
    // With Alt+Shift the mode is 2, with Alt alone it is 1, and otherwise 0.
    dragMode = alt && e.mods.isShiftDown() ? 2 : alt ? 1 : 0;

    // Start values are snapshotted once, so each drag event offsets from them instead of adding
    // onto the previous event.
    dragStartVelocities.clear();
    dragStartTimings.clear();
    for (const int step : steps)
    {
        dragStartVelocities[step] = currentVelocity (step);
        dragStartTimings[step] = currentTiming (step);
        if (logSteps)
            trace.print ("MouseDown - Step %d: velocity=%.3f, timing=%.3f\n", step, dragStartVelocities[step],
                         dragStartTimings[step]);
    }

    // A block plays its subdivisions, not its steps: a drag over its steps moves the block's own velocity.
    draggedBlocks.clear();
    // draggedBlocks is keyed by id and emplace keeps the first entry, so each touched block is
    // stored once, whatever the number of its steps.
    for (const auto& block : copyGroupedBlocks())
        for (const int step : steps)
            if (step >= block.startStep && step <= block.endStep)
                draggedBlocks.emplace (block.id, block);
}

const GroupedBlock* GrooveEditor::findDraggedBlock (int step) const
{
    // This returns the first block, in id order, that spans the step, or null if none does.
    for (const auto& [id, block] : draggedBlocks)
        if (step >= block.startStep && step <= block.endStep)
            return &block;
    return nullptr;
}

void GrooveEditor::startLasso (const juce::MouseEvent& e, int clickedStep)
{
    printTrace ("mouseDown: clicked in empty area (clickedStep=%d), starting lasso selection\n", clickedStep);

    // Without Cmd the lasso starts a new selection; with Cmd it adds to the existing one.
    if (! e.mods.isCommandDown())
    {
        selectedSteps.clear();
        lassoSelection.deselectAll();
    }
    clearBlockPanels();

    // If the lasso parts are missing, nothing is drawn and lassoActive stays false.
    if (lassoComponent != nullptr && lassoSource != nullptr)
    {
        if (lassoActive)
            lassoComponent->endLasso(); // a release that never arrived

        lassoComponent->setVisible (true);
        lassoComponent->beginLasso (e.getEventRelativeTo (this), lassoSource.get());
        lassoActive = true;
        printTrace ("mouseDown: lasso selection started\n");
    }
}

//==============================================================================
void GrooveEditor::mouseDrag (const juce::MouseEvent& e)
{
    CrashGuardScope guard;
    if (locked)
        return;

    // During a lasso, drags only resize the lasso.
    if (lassoActive && lassoComponent != nullptr)
    {
        lassoComponent->dragLasso (e.getEventRelativeTo (this));
        return;
    }

    if (! isDragging || processor == nullptr)
        return;

    const auto position = e.getPosition();
    // A move under 2 pixels on both axes from the last handled event is ignored; for example, a
    // move of (1, 1) is dropped.
    if (std::abs (position.x - lastDragPosition.x) < dragDeadZone
        && std::abs (position.y - lastDragPosition.y) < dragDeadZone)
        return;

    // Offsets are measured from the drag's start, not from the last event. For example, 50 pixels
    // up raises a velocity by 0.1 at normal sensitivity and by 0.01 with Alt.
    const auto dx = (float) (position.x - dragStartPosition.x);
    const auto dy = (float) (position.y - dragStartPosition.y);
    const float sensitivity = sensitivityOf (dragMode);
    // Up raises a velocity, right delays a step.
    const auto draggedVelocity = [&] (float start)
    {
        // Velocities are clamped to the range 0–1.
        return juce::jlimit (0.0f, 1.0f, start - dy * velocityPerPixel * sensitivity);
    };

    // A block moves while any of its steps is selected (Ctrl may have taken it out).
    pendingBlockVelocities.clear();
    for (const auto& [id, block] : draggedBlocks)
        if (const auto selected = selectedSteps.lower_bound (block.startStep);
            selected != selectedSteps.end() && *selected <= block.endStep)
            pendingBlockVelocities[id] = draggedVelocity (block.velocity);

    // The steps are shown with what the live editor will make of them: judged as
    // one edit, a velocity it would not take (at depth 0, say) where the step stays.
    std::vector<LiveGrooveEditor::StepEdit> edits;
    // Steps belonging to a dragged block are skipped; the block's velocity moves instead.
    for (const int step : selectedSteps)
    {
        const auto velocity = dragStartVelocities.find (step);
        const auto timing = dragStartTimings.find (step);
        if (velocity == dragStartVelocities.end() || timing == dragStartTimings.end()
            || findDraggedBlock (step) != nullptr)
            continue;

        // For example, a start timing of 0.1 plus 500 pixels right gives 0.6, which is clamped to
        // 0.5.
        edits.push_back ({ step, draggedVelocity (velocity->second),
                           juce::jlimit (-maxPendingTiming, maxPendingTiming,
                                         timing->second + dx * timingPerPixel * sensitivity) });
    }
    if (const auto* liveEditor = processor->getLiveGrooveEditor())
        edits = liveEditor->getValuesEditsKeep (edits);

    // pendingEdits is rebuilt from scratch each event, so it holds only the latest drag state;
    // nothing reaches the live editor before mouseUp.
    pendingEdits.clear();
    for (const auto& edit : edits)
        pendingEdits[edit.step] = { edit.velocity, edit.timing };

    // The tooltip follows the lowest selected step, showing its block's pending velocity when that
    // step is in a dragged block.
    if (dragTooltip != nullptr && ! selectedSteps.empty())
    {
        const int first = *selectedSteps.begin();
        const auto* block = findDraggedBlock (first);
        const auto blockVelocity = block != nullptr ? pendingBlockVelocities.find (block->id)
                                                    : pendingBlockVelocities.end();
        if (blockVelocity != pendingBlockVelocities.end())
            dragTooltip->showForGroupedBlock (block->startStep, block->endStep, block->endStep - block->startStep + 1,
                                              block->subdivisions, blockVelocity->second);
        else if (const auto pending = pendingEdits.find (first); pending != pendingEdits.end())
            dragTooltip->showForStep (first, pending->second.first, pending->second.second,
                                      processor->getCurrentSampleRate(), processor->getCurrentBPM());
    }

    // The position is updated only after an event that was acted on, so the dead zone is measured
    // from the last change.
    lastDragPosition = position;
}

void GrooveEditor::mouseUp (const juce::MouseEvent&)
{
    CrashGuardScope guard;

    // Releasing a lasso ends it and hides it; no drag is armed on a lasso.
    if (lassoActive && lassoComponent != nullptr)
    {
        lassoComponent->endLasso();
        lassoComponent->setVisible (false);
        lassoActive = false;

        // The lasso adds to the selection; it never takes a step out of it.
        for (const int step : lassoSelection)
            selectedSteps.insert (step);
        printTrace ("mouseUp: lasso selection ended, selected %d steps\n", lassoSelection.getNumSelected());
        displayCacheDirty = true;
        repaint();
        return;
    }

    if (! isDragging)
        return;

    // A click with no movement leaves nothing pending, so nothing is applied, but endDrag still
    // clears the drag.
    if (processor != nullptr && processor->getLiveGrooveEditor() != nullptr
        && (! pendingEdits.empty() || ! pendingBlockVelocities.empty()))
        applyPendingEdits();
    endDrag();
}

void GrooveEditor::applyPendingEdits()
{
    printTrace ("MouseUp - Applying %zu pending edits\n", pendingEdits.size() + pendingBlockVelocities.size());

    // This relies on processor and its live editor being non-null; mouseUp checks both.
    auto* liveEditor = processor->getLiveGrooveEditor();
    {
        // The whole drag is one step of the undo history.
        const LiveGrooveEditor::UndoGesture gesture (*liveEditor);

        // While isDragging is still set, editSteps leaves the window's refresh to
        // the announcement below; the change broadcasts sent meanwhile reach the
        // window with it as one. The steps are one edit, as the drag showed them.
        std::vector<LiveGrooveEditor::StepEdit> edits;
        for (const auto& [step, values] : pendingEdits)
            edits.push_back ({ step, values.first, values.second });
        // Edits go through processor->editSteps as one call, matching the single judgement used
        // while dragging.
        if (! edits.empty())
            processor->editSteps (edits);

        // A dragged block keeps its shape and takes its new velocity; its steps follow from its subdivisions.
        for (const auto& block : liveEditor->getGroupedBlocks())
            if (const auto velocity = pendingBlockVelocities.find (block.id); velocity != pendingBlockVelocities.end())
                liveEditor->updateGroupedBlock (block.id, block.subdivisions, block.tension, block.rotation,
                                                velocity->second);
    }

    // The commit comes after the gesture's scope has closed; the flag and the PatternModified
    // message are the announcement that follows.
    liveEditor->commitEdit();
    processor->grooveModified = true;
    processor->sendGrooveChangeMessage (PatternModified);
}

void GrooveEditor::endDrag()
{
    // Every piece of drag state is reset and the tooltip hidden, whether or not anything was
    // applied.
    isDragging = false;
    pendingEdits.clear();
    pendingBlockVelocities.clear();
    draggedBlocks.clear();
    dragStartVelocities.clear();
    dragStartTimings.clear();
    dragStartPosition = lastDragPosition = {};
    hideDragTooltip();
}

void GrooveEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    CrashGuardScope guard;
    if (locked || processor == nullptr || processor->getLiveGrooveEditor() == nullptr)
        return;

    // Only hit-testable steps can be reset, so steps inside blocks cannot be reset this way.
    const int step = getStepAtPosition (e.getPosition());
    if (step < 0 || step >= getTotalSteps())
        return;

    auto* liveEditor = processor->getLiveGrooveEditor();
    // The step is reset to velocity 0.8 and timing 0, as its own undo entry.
    liveEditor->editStepWithUndo (step, 0.8f, 0.0f);
    liveEditor->commitEdit();

    DeferredTrace trace;
    trace.log ("GrooveEditor: Reset step " + juce::String (step) + " to default");
}

//==============================================================================
void GrooveEditor::mouseMove (const juce::MouseEvent& e)
{
    CrashGuardScope guard;
    const auto position = e.getPosition();

    // The lock's and the nudge buttons' hover highlights follow the pointer.
    const bool wasOverLock = lastMousePosition.has_value() && layout.lockIcon.contains (lastMousePosition->toFloat());
    const int previousButton = lastMousePosition.has_value() ? findNudgeButtonAt (layout, *lastMousePosition) : -1;
    lastMousePosition = position;
    const bool overLock = layout.lockIcon.contains (e.position);
    setMouseCursor (overLock ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    if (overLock != wasOverLock || findNudgeButtonAt (layout, position) != previousButton)
        repaint();

    const int step = getStepAtPosition (position);
    // Work is done only when the hovered step changes; a move off every step (-1) hides the
    // tooltip.
    if (step != hoveredStep)
    {
        hoveredStep = step;
        displayCacheDirty = true;
        if (step >= 0)
            showTooltipForStep (step);
        else
            hideDragTooltip();
        repaint();
    }
}

void GrooveEditor::mouseExit (const juce::MouseEvent&)
{
    CrashGuardScope guard;
    // Forgetting the position turns off the lock's and the buttons' hover highlights on the next
    // paint.
    if (lastMousePosition.has_value())
    {
        lastMousePosition.reset();
        repaint();
    }

    if (hoveredStep >= 0)
    {
        hoveredStep = -1;
        displayCacheDirty = true;
        hideDragTooltip();
        repaint();
    }
}

//==============================================================================
void GrooveEditor::showTooltipForStep (int step)
{
    CrashGuardScope guard;
    if (dragTooltip == nullptr || processor == nullptr || processor->getLiveGrooveEditor() == nullptr)
        return;

    // The first block spanning the step decides that the tooltip shows the block's values rather
    // than the step's.
    std::optional<GroupedBlock> container;
    for (const auto& block : copyGroupedBlocks())
    {
        if (step >= block.startStep && step <= block.endStep)
        {
            container = block;
            break;
        }
    }

    // The tooltip is added as a child the first time it is needed.
    if (dragTooltip->getParentComponent() == nullptr)
        addAndMakeVisible (*dragTooltip);

    if (container.has_value())
        dragTooltip->showForGroupedBlock (container->startStep, container->endStep,
                                          container->endStep - container->startStep + 1, container->subdivisions,
                                          container->velocity);
    else
        dragTooltip->showForStep (step, currentVelocity (step), currentTiming (step),
                                  processor->getCurrentSampleRate(), processor->getCurrentBPM());

    dragTooltip->setVisible (true);
    // toFront(false) raises the tooltip without taking keyboard focus.
    dragTooltip->toFront (false);
}

void GrooveEditor::hideDragTooltip()
{
    // Any exception from hiding is swallowed, so callers such as endDrag and mouseExit always run
    // to their end.
    try
    {
        if (dragTooltip != nullptr)
            dragTooltip->setVisible (false);
    }
    catch (...)
    {
    }
}
