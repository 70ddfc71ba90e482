// The step grid's structure: construction, layout, the display cache rebuilt
// from the published groove, the step counts, the play position, the
// selection and the lasso's source of items.
#include "widgets/GrooveEditor.h"

#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"
#include "processor/TactwrightAudioProcessor.h"
#include "widgets/DragTooltipComponent.h"
#include "widgets/GroupedBlockControlPanel.h"
#include "widgets/Theme.h"

namespace
{
    // Step count used when no usable groove is published: 16 per bar times 4 bars, which matches
    // the grid's own stepsPerBar and numBars.
    constexpr int fallbackStepCount = 64;
    // A groove with more steps per bar than this is treated as unusable, so the grid falls back to
    // default values instead of drawing it.
    constexpr int maxUsableStepsPerBar = 128;
    constexpr int tracedSteps = 16;
    // A playback trace line is printed on every 30th position update only.
    constexpr int playbackTraceInterval = 30;

    /** A groove's steps per bar and bars, read under its lock. */
    std::pair<int, int> sizeOf (const GrooveTemplate& groove)
    {
        // Both fields are read under one lock, so a publish running at the same time cannot give
        // the steps of one groove and the bars of another.
        const juce::ScopedLock sl (groove.getLock());
        return { groove.numSteps, groove.numBars };
    }
}

//==============================================================================
GrooveEditor::GrooveEditor (TactwrightAudioProcessor* processorToUse)
    : processor (processorToUse)
{
    CrashGuardScope guard;
    printTrace ("=== GROOVEEDITOR CONSTRUCTOR START ===\n");

    // setSize already runs resized(), while the children are still null; the null checks there
    // skip them, and the later explicit resized() places them.
    setSize (800, 400);
    printTrace ("Initial grid area: (%d,%d,%d,%d)\n", layout.gridArea.getX(), layout.gridArea.getY(),
                layout.gridArea.getWidth(), layout.gridArea.getHeight());

    setOpaque (true);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);
    setRepaintsOnMouseActivity (true);
    setInterceptsMouseClicks (true, true);

    dragTooltip = std::make_unique<DragTooltipComponent>();
    addAndMakeVisible (*dragTooltip); // draws nothing until it is first given something to show

    createTimingControls();

    // Never given a size: the panel holds the active block's state for the grid.
    groupedBlockPanel = std::make_unique<GroupedBlockControlPanel>();
    addAndMakeVisible (*groupedBlockPanel);
    // The panel's callbacks capture this; the panel is owned by the grid and reset in its
    // destructor, so it does not outlive the grid.
    groupedBlockPanel->onDivisionsChanged = [this] (int blockId, int divisions) { blockDivisionsChanged (blockId, divisions); };
    groupedBlockPanel->onTensionChanged = [this] (int blockId, float tension) { blockTensionChanged (blockId, tension); };
    groupedBlockPanel->onRotationChanged = [this] (int blockId, float rotation) { blockRotationChanged (blockId, rotation); };
    groupedBlockPanel->onUngroup = [this] (int blockId) { ungroup (blockId); };

    // The lasso source keeps a reference to this grid and reports the grid's lassoSelection as the
    // set the lasso writes into.
    lassoSource = std::make_unique<StepLassoSelector> (*this);
    lassoComponent = std::make_unique<juce::LassoComponent<int>>();
    // The lasso is added hidden; it only shows while a rubber-band drag is running.
    addChildComponent (*lassoComponent);
    lassoComponent->setColour (juce::LassoComponent<int>::lassoFillColourId, ThemeColours::electricCyan.withAlpha (0.2f));
    lassoComponent->setColour (juce::LassoComponent<int>::lassoOutlineColourId, ThemeColours::electricCyan);

    resized(); // the children exist now
    // These flags make the first paint rebuild the display cache from the published groove.
    displayCacheDirty = true;
    displayCacheValid = false;
    printTrace ("GrooveEditor constructor completed\n");
}

GrooveEditor::~GrooveEditor()
{
    // The order is explicit: the lasso component goes before its source, then the tooltip and the
    // panel. This is not the reverse of the declaration order that member destruction would
    // otherwise use.
    lassoComponent.reset();
    lassoSource.reset();
    dragTooltip.reset();
    groupedBlockPanel.reset();
}

//==============================================================================
void GrooveEditor::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // Every child rectangle is recomputed from the new size; children that do not exist yet keep
    // no bounds until the next call.
    layout = getGrooveEditorLayout (w, h);

    if (timingParadigmSelector != nullptr && timingInfoLabel != nullptr)
    {
        timingParadigmSelector->setBounds (layout.timingSelector);
        timingInfoLabel->setBounds (layout.timingInfoLabel);
        timingParadigmSelector->setColour (juce::ComboBox::backgroundColourId,
                                           ThemeColours::controlBackground.withAlpha ((juce::uint8) 242));
        timingInfoLabel->setColour (juce::Label::backgroundColourId,
                                    ThemeColours::controlBackground.withAlpha ((juce::uint8) 230));
        const auto& s = layout.timingSelector;
        const auto& l = layout.timingInfoLabel;
        printTrace ("Timing controls positioned below ruler: selector(%d,%d,%d,%d), label(%d,%d,%d,%d)\n", s.getX(),
                    s.getY(), s.getWidth(), s.getHeight(), l.getX(), l.getY(), l.getWidth(), l.getHeight());
    }

    if (dragTooltip != nullptr)
        dragTooltip->setBounds (layout.dragTooltip);

    if (lassoComponent != nullptr)
    {
        lassoComponent->setBounds (layout.lasso);
        // toBack puts the lasso below its sibling controls, so it does not cover the selector or
        // the tooltip.
        lassoComponent->toBack();
    }

    updateViewParameters();
    // Step geometry comes from gridArea, so after any resize the cache must be rebuilt.
    displayCacheDirty = true;
}

void GrooveEditor::scrollBarMoved (juce::ScrollBar*, double) {}

void GrooveEditor::updateViewParameters()
{
    // The view always starts at step 0 and covers the whole grid; nothing scrolls.
    viewStartStep = 0;
    if (getUsableGroove() != nullptr)
    {
        viewStepCount = getGridStepCount();
        printTrace ("View parameters updated: totalSteps=%d, viewStepCount=%d, viewStartStep=%d (CONSISTENT)\n",
                    viewStepCount, viewStepCount, viewStartStep);
    }
    else
    {
        viewStepCount = fallbackStepCount;
        printTrace ("View parameters: Using fallback values (64 steps)\n");
    }
}

//==============================================================================
GrooveTemplate* GrooveEditor::getUsableGroove() const
{
    if (processor == nullptr)
        return nullptr;
    auto* liveEditor = processor->getLiveGrooveEditor();
    if (liveEditor == nullptr)
        return nullptr;

    auto* groove = liveEditor->getTemplateManager().getActiveForReading();
    if (groove == nullptr)
        return nullptr;

    const auto [perBar, bars] = sizeOf (*groove);
    // Grooves the grid cannot draw give null. For example, 0 or 256 steps per bar, or 0 bars, are
    // rejected, and callers then fall back to 64 steps and default step values.
    return perBar >= 1 && perBar <= maxUsableStepsPerBar && bars >= 1 ? groove : nullptr;
}

int GrooveEditor::readActiveCount() const
{
    if (processor == nullptr)
        return 0;
    // The live editor's count wins; the processor's stored count is used only when there is no
    // live editor.
    if (auto* liveEditor = processor->getLiveGrooveEditor())
        return liveEditor->getActiveStepCount();
    return processor->activeNumSteps;
}

std::vector<GroupedBlock> GrooveEditor::copyGroupedBlocks() const
{
    if (processor == nullptr || processor->getLiveGrooveEditor() == nullptr)
        return {};
    return processor->getLiveGrooveEditor()->getGroupedBlocks();
}

float GrooveEditor::currentVelocity (int step) const
{
    if (auto* groove = getUsableGroove())
        return groove->getStepVelocity (step);
    // With no usable groove, a step reads as velocity 0.8 and timing 0.
    return 0.8f;
}

float GrooveEditor::currentTiming (int step) const
{
    if (auto* groove = getUsableGroove())
        return groove->getStepTiming (step);
    return 0.0f;
}

int GrooveEditor::getTotalSteps() const
{
    if (auto* groove = getUsableGroove())
    {
        const auto [perBar, bars] = sizeOf (*groove);
        const int total = perBar * bars;
        printTrace ("getTotalSteps: %d steps per bar x %d bars = %d total\n", perBar, bars, total);
        // This only writes a warning: any size other than 64 is still returned and used.
        if (total != fallbackStepCount)
            printTrace ("WARNING: Expected 64 total steps (16x4), got %d (%dx%d)\n", total, perBar, bars);
        return total;
    }

    printTrace ("getTotalSteps: No valid groove, returning 64 (default)\n");
    return fallbackStepCount;
}

int GrooveEditor::getGridStepCount() const
{
    if (auto* groove = getUsableGroove())
    {
        const auto [perBar, bars] = sizeOf (*groove);
        return perBar * bars;
    }
    return fallbackStepCount;
}

int GrooveEditor::getActiveSteps() const
{
    const int total = getGridStepCount();
    if (processor == nullptr)
        return total;

    const int count = readActiveCount();
    // The count is clamped to 1..total. For example, with total 64, a count of 80 gives 64 and a
    // count of 0 gives 1. Without a processor, the whole grid counts as active.
    return count >= 1 ? std::min (total, count) : 1;
}

//==============================================================================
void GrooveEditor::refreshDisplayCache()
{
    CrashGuardScope guard;
    // The mutex is held for the whole rebuild, so the getters below never copy a half-built cache.
    const std::lock_guard<std::mutex> lock (displayCacheMutex);

    // Records the inputs this rebuild is based on, so displayCacheIsStale can tell later whether a
    // paint needs another rebuild. It also marks the kept picture to be redrawn.
    pictureStale = true;
    cachedPublication = readPublicationCount();
    cachedSelection = selectedSteps;
    cachedActiveBlockId = readActiveBlockId();
    cachedPlaying = isPlaying;
    cachedPlayStep = currentPlayStep;

    auto* groove = getUsableGroove();
    if (groove == nullptr)
    {
        // With no groove, everything is emptied, and displayUsable is set to false so that
        // refreshRuler leaves the ruler empty.
        displayCache.clear();
        blockDisplay.clear();
        ruler = {};
        displayUsable = false;
        displayCacheValid = false;
        return;
    }

    // Copied under the groove's lock, which a publish and a host's state
    // restore take too (never the audio thread): nothing is printed meanwhile.
    {
        const juce::ScopedLock sl (groove->getLock());
        // The total comes from the groove's own size fields. Vectors shorter than that are padded
        // with the default velocity and zero timing, so every step has a value.
        const auto total = (size_t) std::max (0, groove->numSteps * groove->numBars);
        publishedVelocities.resize (total);
        publishedTimings.resize (total);
        for (size_t i = 0; i < total; ++i)
        {
            publishedVelocities[i] = i < groove->stepVelocities.size() ? groove->stepVelocities[i] : GrooveTemplate::defaultVelocity;
            publishedTimings[i] = i < groove->stepTimings.size() ? groove->stepTimings[i] : 0.0f;
        }
    }

    const int total = (int) publishedVelocities.size();
    const int activeCount = readActiveCount();
    const auto blocks = copyGroupedBlocks();

    printTrace ("=== refreshDisplayCache: Reading timing from LiveGrooveEditor ===\n");
    for (int i = 0; i < std::min (tracedSteps, total); ++i)
        printTrace ("  Step %2d from LiveEditor: vel=%.3f, tim=%+.6f\n", i, publishedVelocities[(size_t) i],
                    publishedTimings[(size_t) i]);

    // Builds the per-step geometry and hit rectangles from the copied values, the grid area, the
    // active count, the selection and the blocks.
    buildStepDisplayCache (layout.gridArea, activeCount, publishedVelocities, publishedTimings, selectedSteps, blocks,
                           displayCache);

    for (int i = 0; i < std::min (tracedSteps, total); ++i)
    {
        const auto& step = displayCache[(size_t) i];
        // Only steps that are actually shifted are traced.
        if (step.timingOffsetPx != 0.0f)
            printTrace ("  Step %2d DISPLAY: timing=%.6f, offsetPx=%.2f, stepWidth=%.2f\n", i, step.timing,
                        step.timingOffsetPx, (double) layout.gridArea.getWidth() / total);
    }

    // The part of a block past the active steps is drawn dimmed: it does not play.
    const int playableLimit = activeCount < 1 ? 1 : std::min (total, activeCount);
    const int activeBlockId = cachedActiveBlockId;
    blockDisplay.clear();
    for (const auto& block : blocks)
    {
        GroupedBlockDisplayInfo shown;
        shown.blockId = block.id;
        shown.startStep = block.startStep;
        shown.endStep = block.endStep;
        shown.subdivisions = block.subdivisions;
        shown.bar = getGroupedBlockBarBounds (block, layout.gridArea, total);
        // lower_bound finds the first selected step at or after the block's start. The block
        // counts as selected when that step is at or before its end. For example, block 8..11 with
        // selection {3, 10}: lower_bound gives 10, which is at most 11, so the block is selected.
        const auto firstSelected = selectedSteps.lower_bound (block.startStep);
        shown.isSelected = (activeBlockId > 0 && activeBlockId == block.id)
                           || (firstSelected != selectedSteps.end() && *firstSelected <= block.endStep);
        shown.playingBar = getPlayingBlockBarBounds (block, layout.gridArea, total, playableLimit);
        blockDisplay.push_back (shown);
    }

    // The processor is non-null here, because a usable groove implies one. rulerStepCount is kept
    // so that refreshRuler can redraw the ruler alone.
    rulerStepCount = processor->getLiveGrooveEditor() != nullptr ? activeCount : fallbackStepCount;
    ruler = ::getRulerDisplay (layout.gridArea, numBars, isPlaying, currentPlayStep, rulerStepCount);
    displayUsable = true;
    displayCacheValid = true;
    displayCacheDirty = false;
}

bool GrooveEditor::displayCacheIsStale() const
{
    // Any one of these means a rebuild: the dirty flag, a failed last rebuild, a new publication,
    // a changed selection or a changed active block. The play position is checked separately.
    return displayCacheDirty || ! displayCacheValid || readPublicationCount() != cachedPublication
           || selectedSteps != cachedSelection || readActiveBlockId() != cachedActiveBlockId;
}

bool GrooveEditor::rulerIsStale() const noexcept
{
    return isPlaying != cachedPlaying || currentPlayStep != cachedPlayStep;
}

void GrooveEditor::refreshRuler()
{
    const std::lock_guard<std::mutex> lock (displayCacheMutex);
    cachedPlaying = isPlaying;
    cachedPlayStep = currentPlayStep;
    // Only the play marker is rebuilt, reusing the step count from the last full rebuild; if that
    // rebuild found no groove, the ruler stays empty.
    if (displayUsable)
        ruler = ::getRulerDisplay (layout.gridArea, numBars, isPlaying, currentPlayStep, rulerStepCount);
}

juce::uint64 GrooveEditor::readPublicationCount() const
{
    if (processor == nullptr || processor->getLiveGrooveEditor() == nullptr)
        return 0;
    return processor->getLiveGrooveEditor()->getTemplateManager().getPublicationCount();
}

int GrooveEditor::readActiveBlockId() const
{
    // Returns -1 when there is no panel, which matches the initial value of cachedActiveBlockId,
    // so that case does not count as a change.
    return groupedBlockPanel != nullptr ? groupedBlockPanel->getActiveBlockId() : -1;
}

void GrooveEditor::refreshFromLiveEditor()
{
    CrashGuardScope guard;
    printTrace ("=== GROOVEEDITOR REFRESH FROM LIVE EDITOR START ===\n");

    if (processor == nullptr)
    {
        printTrace ("ERROR: No processor available\n");
        return;
    }
    auto* liveEditor = processor->getLiveGrooveEditor();
    if (liveEditor == nullptr)
    {
        printTrace ("ERROR: LiveGrooveEditor is null\n");
        return;
    }
    auto* groove = liveEditor->getTemplateManager().getActiveForReading();
    if (groove == nullptr)
    {
        printTrace ("ERROR: No current groove in LiveGrooveEditor\n");
        return;
    }

    const auto [perBar, bars] = sizeOf (*groove);
    const int total = perBar * bars;
    printTrace ("Refreshing display with %d steps from template '%s'\n", total, groove->getName().toRawUTF8());
    printTrace ("First 16 steps timing data:\n");
    for (int i = 0; i < std::min (tracedSteps, total); ++i)
        printTrace ("  Step %2d: vel=%.3f, tim=%+.4f\n", i, groove->getStepVelocity (i), groove->getStepTiming (i));

    // The flag is set first, so that if the rebuild finds no usable groove and returns early, the
    // next paint still tries again.
    displayCacheDirty = true;
    refreshDisplayCache();
    printTrace ("Display cache refreshed with full visual calculation\n");
    printTrace ("Active steps from processor: %d\n", readActiveCount());
    printTrace ("=== GROOVEEDITOR REFRESH FROM LIVE EDITOR END ===\n\n");
    repaint();
}

void GrooveEditor::onActiveStepsChanged()
{
    printTrace ("GrooveEditor: Active steps changed - refreshing cache\n");
    // This only marks the cache; the rebuild happens during the next paint.
    displayCacheDirty = true;
    repaint();
}

std::vector<StepDisplayInfo> GrooveEditor::getDisplayCache() const
{
    const std::lock_guard<std::mutex> lock (displayCacheMutex);
    // Returns a copy taken under the mutex, so the caller never holds a reference while a rebuild
    // is running.
    return displayCache;
}

std::vector<GroupedBlockDisplayInfo> GrooveEditor::getBlockDisplay() const
{
    const std::lock_guard<std::mutex> lock (displayCacheMutex);
    return blockDisplay;
}

RulerDisplay GrooveEditor::getRulerDisplay() const
{
    const std::lock_guard<std::mutex> lock (displayCacheMutex);
    return ruler;
}

//==============================================================================
void GrooveEditor::setPlaybackPosition (double positionInSixteenths, bool playing)
{
    const bool wasPlaying = isPlaying;
    isPlaying = playing;

    if (! playing)
    {
        if (wasPlaying)
            printTrace ("GrooveEditor: Playback stopped\n");
        // While stopped, -1 means no step is marked as playing.
        currentPlayStep = -1;
        // Checked on every tick, so that whatever changed is shown within one;
        // an untouched window asks for no repaint at all.
        if (pictureIsOutOfDate())
            repaint();
        return;
    }

    const int activeSteps = getActiveSteps();
    // Skips the update when there is nothing to step through.
    if (activeSteps <= 0)
        return;

    // The published groove's division decides how long a step lasts, as in playback.
    const int grooveStepsPerBar = processor != nullptr && processor->getLiveGrooveEditor() != nullptr
                                      ? processor->getLiveGrooveEditor()->getStepsPerBar()
                                      : stepsPerBar;
    const int step = getPlayStep (positionInSixteenths, activeSteps, grooveStepsPerBar);

    static int playbackUpdates = 0; // process-wide, message thread only
    if (++playbackUpdates % playbackTraceInterval == 0)
        printTrace ("GrooveEditor: ppq=%.2f, activeSteps=%d, currentStep=%d, isPlaying=%d\n", positionInSixteenths,
                    activeSteps, step, 1);

    // A repaint is requested only when the step under the play position changes, not on every
    // position update.
    if (step != currentPlayStep)
    {
        currentPlayStep = step;
        printTrace ("GrooveEditor: Step changed to %d\n", step);
        repaint();
    }
}

void GrooveEditor::followHostTransport()
{
    // Does nothing without a processor.
    if (processor != nullptr)
        setPlaybackPosition (processor->hostPositionSixteenths(), processor->hostIsPlaying());
}

//==============================================================================
void GrooveEditor::clearSelection()
{
    printTrace ("GrooveEditor::clearSelection\n");
    try
    {
        // This is recorded before clearing, so the repaint below happens only when something was
        // actually deselected.
        const bool hadSelection = ! selectedSteps.empty() || lassoSelection.getNumSelected() > 0;
        selectedSteps.clear();
        lassoSelection.deselectAll();

        // The host is told on every call, even when nothing was selected.
        if (host != nullptr)
            host->updateSelectionState ({});

        if (hadSelection)
        {
            displayCacheDirty = true;
            repaint();
        }
        printTrace ("Selection cleared successfully\n");
    }
    catch (...)
    {
        printTrace ("ERROR clearing selection\n");
    }
}

juce::Rectangle<float> GrooveEditor::getStepBounds (int step) const
{
    const int total = getGridStepCount();
    if (step < 0 || step >= total)
        return {};

    // Neutral values used when there is no live editor. Here values come from the live editor, not
    // from the display cache's published copy.
    float velocity = 0.5f;
    float timing = 0.0f;
    if (processor != nullptr)
    {
        if (auto* liveEditor = processor->getLiveGrooveEditor())
        {
            velocity = liveEditor->getStepVelocity (step);
            timing = liveEditor->getStepTiming (step);
        }
    }
    return getLassoStepBounds (layout.gridArea, total, step, velocity, timing);
}

void GrooveEditor::StepLassoSelector::findLassoItemsInArea (juce::Array<int>& itemsFound,
                                                            const juce::Rectangle<int>& area)
{
    itemsFound.clearQuick();
    // An empty rubber band selects nothing.
    if (area.getWidth() <= 0 || area.getHeight() <= 0)
        return;

    const int total = owner.getGridStepCount();
    const int active = owner.getActiveSteps();
    const auto lassoArea = area.toFloat();
    // Only active steps are tested; for example, with 64 total and 48 active, steps 0..47 are
    // tested.
    for (int step = 0; step < std::min (total, active); ++step)
    {
        const auto bounds = owner.getStepBounds (step);
        // A step with empty bounds is never selected, even when it lies inside the band.
        if (bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f && bounds.intersects (lassoArea))
            itemsFound.add (step);
    }
}

juce::SelectedItemSet<int>& GrooveEditor::StepLassoSelector::getLassoSelection()
{
    // The lasso writes into this set, which is separate from selectedSteps.
    return owner.lassoSelection;
}

//==============================================================================
void GrooveEditor::showActiveBlock (const GroupedBlock& block)
{
    if (groupedBlockPanel != nullptr)
    {
        groupedBlockPanel->setActiveBlock (block.id);
        groupedBlockPanel->updateFromBlock (block);
    }
    // The highlight of a block depends on the active block id, so the cache is marked for a
    // rebuild.
    displayCacheDirty = true;
    repaint();
}

void GrooveEditor::clearActiveBlock()
{
    clearBlockPanels();
    displayCacheDirty = true;
    repaint();
}

void GrooveEditor::clearBlockPanels()
{
    if (groupedBlockPanel != nullptr)
        groupedBlockPanel->clearActiveBlock();
    // The microtiming panel belongs to the host, so it is cleared only when a host is set.
    if (host != nullptr)
        host->clearMicrotimingPanel();
}
