#include "model/LiveGrooveEditor.h"

#include "diagnostics/DeferredTrace.h"
#include "model/GrooveCommand.h"

namespace
{
    constexpr float tripletOffset = 0.02f;
    constexpr float tupletOffset = 0.01f;

    /** The small offset that gives a rebuilt tuplet grid its feel: triplets push
        the middle note of each group of three, quintuplets, septuplets and
        nonuplets every second note. */
    float rebuiltTiming (Swingloom::TimingDivision division, int positionInBar) noexcept
    {
        if (division >= Swingloom::QuarterTriplets && division <= Swingloom::ThirtySecondTriplets)
            return positionInBar % 3 == 1 ? tripletOffset : 0.0f;
        if (division >= Swingloom::QuarterQuintuplets && division <= Swingloom::SixteenthNonuplets)
            return positionInBar % 2 == 1 ? tupletOffset : 0.0f;
        return 0.0f;
    }
}

void LiveGrooveEditor::setTimingParadigm (Swingloom::TimingDivision division)
{
    const char* const divisionName = Swingloom::getTimingDivisionName (division);
    printTrace ("=== LiveGrooveEditor: Setting timing paradigm to %s ===\n", divisionName);
    const UndoGesture gesture (*this);
    const juce::ScopedLock sl (editorLock);
    timingParadigm.store (division);
    currentDivision = division;

    auto* staging = templateManager->getStagingForWriting();
    if (staging == nullptr)
    {
        printTrace ("ERROR: Failed to get inactive buffer for timing paradigm change\n");
        return;
    }

    // The blocks name steps of the old grid, which the new one lays out afresh or
    // no longer has: they go first, so that an undo puts the old grid back before them.
    removeAllBlocks();

    // The groove as it is, for the undo: the switch lays every step out afresh.
    auto before = std::make_unique<GrooveTemplate>();
    *before = *staging;

    int oldActive = 0, oldTotal = 0, bars = 0;
    {
        const juce::ScopedLock templateLock (staging->getLock());
        oldActive = staging->activeStepCount;
        oldTotal = staging->numSteps * staging->numBars;
        bars = staging->numBars;
    }

    // Every bar of the groove is rebuilt; the active steps keep their share of it,
    // counted in whole steps (so that a grid of the same length keeps their count).
    const int stepsPerBar = Swingloom::getStepsPerBar (division);
    const int total = stepsPerBar * bars;
    printTrace ("New timing paradigm: %d steps per bar, %d total steps\n", stepsPerBar, total);

    const auto keptShare = oldTotal > 0 ? static_cast<juce::int64> (oldActive) * total / oldTotal : total;
    const int newActive = static_cast<int> (juce::jlimit<juce::int64> (1, total, keptShare));
    printTrace ("Adjusting active steps: %d/%d (%.1f%%) -> %d/%d\n", oldActive, oldTotal,
                oldTotal > 0 ? 100.0 * oldActive / oldTotal : 100.0, newActive, total);

    staging->setTimingDivision (division);
    staging->expandStepArrays (stepsPerBar);

    printTrace ("Initializing pattern for %s (%d steps per bar)\n", divisionName, stepsPerBar);
    for (int step = 0; step < total; ++step)
    {
        staging->setStepVelocity (step, GrooveTemplate::defaultVelocity);
        staging->setStepTiming (step, rebuiltTiming (division, step % stepsPerBar));
    }
    printTrace ("Pattern initialized for division: %s with %d total steps\n", divisionName, total);
    staging->setActiveStepCount (newActive);

    // The new grid is the groove's base from now on, shaped by the knobs as they
    // stand, as every other change is.
    staging->saveUnmodulatedTimings();
    applyLiveParameters();

    if (staging->hasValidPattern())
    {
        printTrace ("Pattern validated successfully for %s\n", divisionName);
        // A switch that lays out the grid the groove already has changes nothing to undo.
        if (! GrooveCommand::haveSameSteps (*staging, *before)
            || staging->getActiveStepCount() != before->getActiveStepCount())
            undoManager.perform (new TimingDivisionCommand (*templateManager, std::move (before), division));
        templateManager->publish();
        if (onGrooveModified)
            onGrooveModified();
    }
    else
    {
        printTrace ("ERROR: Pattern validation failed after paradigm change\n");
    }

    printTrace ("=== Timing paradigm change complete ===\n");
}
