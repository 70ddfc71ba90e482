#include "model/LiveGrooveEditor.h"

#include "diagnostics/DeferredTrace.h"

#include <cmath>

namespace
{
    constexpr int tracedSteps = 8;

    /** What a load takes from its source, read in one go under the source's lock,
        so that nothing is read from a template while it is being overwritten
        (the source may be the staging template itself). */
    struct SourceGroove
    {
        juce::String name;
        int stepsPerBar = 0;
        int bars = 0;
        int activeSteps = 0;
        Swingloom::TimingDivision division = Swingloom::Sixteenths;
        std::vector<float> velocities;
        std::vector<float> timings;
        std::vector<GroupedBlock> blocks;
        juce::String patternID;

        explicit SourceGroove (const GrooveTemplate& source)
        {
            const juce::ScopedLock sl (source.getLock());
            name = source.name;
            stepsPerBar = source.numSteps;
            bars = source.numBars;
            activeSteps = source.activeStepCount;
            division = Swingloom::divisionForStepsPerBar (source.timingDivision, source.numSteps);
            velocities = source.stepVelocities;
            timings = source.stepTimings;
            blocks = source.groupedBlocks;
            patternID = source.velocityPatternID;
        }

        int totalSteps() const noexcept { return std::max (0, stepsPerBar) * std::max (0, bars); }

        float velocity (int step) const noexcept
        {
            const auto index = static_cast<size_t> (step);
            return index < velocities.size() ? velocities[index] : GrooveTemplate::defaultVelocity;
        }

        float timing (int step) const noexcept
        {
            return static_cast<size_t> (step) < timings.size() ? timings[static_cast<size_t> (step)] : 0.0f;
        }
    };
}

void LiveGrooveEditor::loadTemplate (const GrooveTemplate& source, const SourceSteps& steps)
{
    const juce::ScopedLock sl (editorLock);
    const SourceGroove groove (source);

    printTrace ("\n=== LIVE GROOVE EDITOR LOAD DEBUG START ===\n");
    printTrace ("Loading template: %s\n", groove.name.toRawUTF8());
    printTrace ("Source template info:\n");
    printTrace ("  Steps: %d\n", groove.stepsPerBar);
    printTrace ("  Active: %d\n", groove.activeSteps);

    auto* staging = templateManager->getStagingForWriting();
    if (staging == nullptr)
    {
        printTrace ("ERROR: Cannot get staging buffer!\n");
        return;
    }

    printTrace ("\nPerforming deep copy of template data...\n");

    // The store numbers the blocks from 1000; the template's copies carry the same ids, so
    // that a block is found in both by one id. A block whose range overlaps one already
    // taken would not play, so it is left out of both.
    const auto replaced = blockManager.getAllBlocks();
    staging->clearGroupedBlocks();
    blockManager.clearAllBlocks();
    for (auto block : groove.blocks)
    {
        if (staging->overlapsGroupedBlock (block))
        {
            printTrace ("Left out grouped block over steps %d-%d: it overlaps an earlier block\n", block.startStep,
                        block.endStep);
            continue;
        }
        block.id = blockManager.addBlock (block);
        staging->addGroupedBlock (block);
    }
    printTrace ("Copied %zu grouped blocks from source template\n", groove.blocks.size());

    staging->setName (groove.name);
    staging->setStepsPerBar (groove.stepsPerBar);
    staging->setNumBars (groove.bars);
    staging->setActiveStepCount (groove.activeSteps); // 1 when below 1, at most every step

    // The groove plays on the grid its steps were made on, whatever the editor played before.
    {
        const juce::ScopedLock templateLock (staging->getLock());
        staging->timingDivision = groove.division; // set directly: the sizes are the source's
    }
    timingParadigm.store (groove.division);
    currentDivision = groove.division;
    printTrace ("  Timing division: %s\n", Swingloom::getTimingDivisionName (groove.division));

    const int total = groove.totalSteps();
    printTrace ("Copying %d steps of data...\n", total);
    int stepsWithTiming = 0, stepsWithVelocityVariation = 0;
    for (int step = 0; step < total; ++step)
    {
        const float velocity = groove.velocity (step);
        const float timing = groove.timing (step);
        staging->assignStepVelocity (step, velocity);
        if (steps.areSavedBases())
            staging->setStepTiming (step, timing); // as far as an edit may take it
        else
            staging->assignStepTiming (step, timing);

        if (step < tracedSteps)
            printTrace ("  Step %d: vel=%.3f, tim=%+.6f -> copied\n", step, velocity, timing);
        if (std::abs (velocity - GrooveTemplate::defaultVelocity) > 0.01f)
            ++stepsWithVelocityVariation;
        if (std::abs (timing) > 0.001f)
            ++stepsWithTiming;
    }

    printTrace ("\nCopy complete:\n");
    printTrace ("  Steps with timing: %d/%d\n", stepsWithTiming, total);
    printTrace ("  Steps with velocity variation: %d/%d\n", stepsWithVelocityVariation, total);

    staging->saveUnmodulatedTimings();
    printTrace ("Unmodulated timings saved as baseline\n");

    // No undo or redo may write the previous groove's steps into this one.
    clearUndoHistory();

    if (steps.areSavedBases())
    {
        const juce::ScopedLock templateLock (staging->getLock());
        staging->velocityPatternID = groove.patternID;
    }

    const auto& knobs = steps.getKnobs();
    swingAmount = knobs.swing;
    velocityDepth = knobs.depth;
    beatMagnetism = knobs.magnetism;
    if (modulatesTimings() || scalesVelocities())
    {
        applyLiveParameters();
        printTrace ("Parameters applied: swing %.3f, depth %.3f, magnetism %.3f\n", knobs.swing, knobs.depth,
                    knobs.magnetism);
    }
    else
    {
        printTrace ("Parameters reset to neutral\n");
    }

    printTrace ("Publishing to active buffer...\n");
    templateManager->publish();
    // Every block shown until now is gone, whatever the new ones are numbered:
    // no panel may keep one and send its values to a block that reuses its id.
    announceBlockChanges (replaced, {});

    if (const auto* active = templateManager->getActiveForReading())
    {
        printTrace ("\nVerifying active buffer after publish:\n");
        for (int step = 0; step < tracedSteps; ++step)
            printTrace ("  Step %d: vel=%.3f, tim=%+.6f\n", step, active->getStepVelocity (step),
                        active->getStepTiming (step));
    }

    if (onGrooveModified)
    {
        printTrace ("Notifying groove modified listeners\n");
        onGrooveModified();
    }
    printTrace ("=== LIVE GROOVE EDITOR LOAD COMPLETE ===\n\n");
}
