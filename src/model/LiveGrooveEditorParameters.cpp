#include "model/LiveGrooveEditor.h"

#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"
#include "diagnostics/TraceWords.h"
#include "model/GrooveCommand.h"

#include <chrono>

namespace
{
    /** Shared by every live editor of the process: the interface polls the
        active step count several times per refresh, so its trace line is
        printed when the value changes and otherwise at most every 101 ms. */
    std::atomic<juce::int64> lastActiveCountTraceNanos { 0 };
    std::atomic<int> lastTracedActiveCount { -1 };
    constexpr juce::int64 activeCountTraceIntervalNanos = 101'000'000;

    bool isActiveCountTraceDue()
    {
        const juce::int64 now = std::chrono::duration_cast<std::chrono::nanoseconds> (
                                    std::chrono::steady_clock::now().time_since_epoch()).count();
        if (now - lastActiveCountTraceNanos.load() < activeCountTraceIntervalNanos)
            return false;

        lastActiveCountTraceNanos.store (now);
        return true;
    }

}

//==============================================================================
void LiveGrooveEditor::setSwingAmount (float swing)
{
    printTrace ("\n=== SET SWING AMOUNT DEBUG START ===\n");
    printTrace ("LiveGrooveEditor::setSwingAmount: %.3f\n", swing);
    swingAmount = juce::jlimit (-1.0f, 1.0f, swing);
    modulateTimingsAndPublish (" Swing applied successfully\n");
    printTrace ("=== SET SWING AMOUNT DEBUG END ===\n\n");
}

void LiveGrooveEditor::setBeatMagnetism (float magnetism)
{
    printTrace ("\n=== SET BEAT MAGNETISM DEBUG START ===\n");
    printTrace ("LiveGrooveEditor::setBeatMagnetism: %.3f\n", magnetism);
    beatMagnetism = juce::jlimit (-1.0f, 1.0f, magnetism);
    modulateTimingsAndPublish (" Beat magnetism applied successfully\n");
    printTrace ("=== SET BEAT MAGNETISM DEBUG END ===\n\n");
}

void LiveGrooveEditor::modulateTimingsAndPublish (const char* appliedLine)
{
    const juce::ScopedLock sl (editorLock);
    if (auto* staging = templateManager->getStagingForWriting())
    {
        printTrace ("Applying timing modulation: swing=%.3f, magnetism=%.3f\n", swingAmount.load(), beatMagnetism.load());
        staging->applyTimingModulation (swingAmount, beatMagnetism);
        templateManager->publish();
        printTrace ("%s", appliedLine);
    }

    if (onGrooveModified)
        onGrooveModified();
}

void LiveGrooveEditor::setVelocityDepth (float depth)
{
    printTrace ("\n=== SET VELOCITY DEPTH DEBUG START ===\n");
    printTrace ("LiveGrooveEditor::setVelocityDepth: %.3f\n", depth);
    velocityDepth = juce::jlimit (0.0f, 2.0f, depth);
    printTrace ("Velocity Depth Analysis:\n");
    printTrace ("  New depth: %.3f\n", velocityDepth.load());
    printTrace ("  Depth value stored successfully\n");

    const juce::ScopedLock sl (editorLock);
    if (templateManager->getStagingForWriting() != nullptr)
    {
        printTrace ("Applying live parameters with new depth (pattern-compatible)...\n");
        applyLiveParameters();
        templateManager->publish();
        printTrace (" Velocity depth applied successfully to current velocities\n");
    }
    else
    {
        printTrace ("ERROR: No groove template available\n");
    }

    if (onGrooveModified)
        onGrooveModified();
    printTrace ("=== SET VELOCITY DEPTH DEBUG END ===\n\n");
}

void LiveGrooveEditor::onSwingChanged (float swing)
{
    printTrace ("Swing knob changed to: %.3f\n", swing);
    swingAmount = swing;

    const juce::ScopedLock sl (editorLock);
    if (auto* staging = templateManager->getStagingForWriting())
    {
        staging->applyTimingModulationFromUnmodulated (swingAmount, beatMagnetism);
        templateManager->publish();
        if (onGrooveModified)
            onGrooveModified();
    }
}

void LiveGrooveEditor::onBeatMagnetismChanged (float magnetism)
{
    printTrace ("\n=== MAGNETISM CHANGE: %.6f ===\n", magnetism);
    beatMagnetism = juce::jlimit (-1.0f, 1.0f, magnetism);
    printTrace ("Stored magnetism: %.6f\n", beatMagnetism.load());
    printTrace ("Applying timing modulation...\n");

    const juce::ScopedLock sl (editorLock);
    if (auto* staging = templateManager->getStagingForWriting())
    {
        printTrace ("  Swing: %.6f, Magnetism: %.6f\n", swingAmount.load(), beatMagnetism.load());
        staging->applyTimingModulationFromUnmodulated (swingAmount, beatMagnetism);
        templateManager->publish();
        printTrace ("  Timing modulation applied and published\n");
        if (onGrooveModified)
        {
            printTrace ("  Notifying UI of groove modification\n");
            onGrooveModified();
        }
    }
    printTrace ("=== MAGNETISM CHANGE COMPLETE ===\n\n");
}

void LiveGrooveEditor::onVelocityDepthChanged (float depth)
{
    printTrace ("\n=== VELOCITY DEPTH CHANGE START ===\n");
    printTrace ("LiveGrooveEditor::onVelocityDepthChanged: %.3f\n", depth);
    velocityDepth = depth;

    const juce::ScopedLock sl (editorLock);
    auto* staging = templateManager->getStagingForWriting();
    if (staging == nullptr)
    {
        printTrace ("ERROR: No groove template available\n");
        return;
    }

    // The same rule as every other re-shaping: from the baseline, never from the
    // shown velocities, and a velocity pattern's own velocities left as they are.
    staging->applyDepthScaling (depth);

    templateManager->publish();
    printTrace ("Velocity depth applied and published\n");
    if (onGrooveModified)
    {
        printTrace ("Notifying groove modified listeners\n");
        onGrooveModified();
    }
    printTrace ("=== VELOCITY DEPTH CHANGE END ===\n\n");
}

void LiveGrooveEditor::applyVelocityPattern (const juce::String& patternID, const std::vector<float>& velocities)
{
    CrashGuardScope guard;
    const UndoGesture gesture (*this);
    const juce::ScopedLock sl (editorLock);

    auto* staging = templateManager->getStagingForWriting();
    if (staging == nullptr)
    {
        printTrace ("ERROR: No groove template available\n");
        return;
    }

    // The pattern is shown as it is: a depth that scales is folded away first.
    const bool folds = scalesVelocities();
    if (folds)
        undoManager.perform (new VelocityDepthFoldCommand (*templateManager, velocityDepth));

    auto before = std::make_unique<GrooveTemplate>();
    GrooveCommand::copyTemplateSteps (*staging, *before);

    const int count = std::min (totalStepsOf (*staging), static_cast<int> (velocities.size()));
    for (int step = 0; step < count; ++step)
        staging->setStepVelocity (step, velocities[static_cast<size_t> (step)]);
    // The pattern's velocities become the baseline that depth scales from now on.
    staging->setVelocityPatternID (patternID);
    staging->saveCurrentVelocitiesAsBaseline();

    // The same pattern again (the browser's Return after its arrow keys) records nothing.
    bool unchanged = false;
    {
        const juce::ScopedLock templateLock (staging->getLock()); // before is this call's own
        unchanged = staging->stepVelocities == before->stepVelocities
                    && staging->unmodulatedVelocities == before->unmodulatedVelocities
                    && staging->velocityPatternID == before->velocityPatternID;
    }
    if (folds || ! unchanged)
        undoManager.perform (new VelocityPatternCommand (*templateManager, std::move (before), patternID));

    applyLiveParameters();
    templateManager->publish();
    printTrace ("Velocity pattern '%s' applied as one step of the undo history\n", patternID.toRawUTF8());

    if (onGrooveModified)
        onGrooveModified();
    if (onUndoStateChanged)
        onUndoStateChanged();
}

//==============================================================================
void LiveGrooveEditor::setActiveStepCount (int count)
{
    CrashGuardScope guard;
    printTrace ("=== LiveGrooveEditor::setActiveStepCount: %d ===\n", count);
    const juce::ScopedLock sl (editorLock);

    auto* staging = templateManager->getStagingForWriting();
    if (staging == nullptr)
    {
        printTrace ("ERROR: Failed to get inactive buffer for active step count update\n");
        return;
    }

    const int total = totalStepsOf (*staging);
    const int clamped = count < 1 ? 1 : std::min (count, total);
    printTrace ("Setting active steps: %d (total: %d, clamped: %d)\n", count, total, clamped);
    staging->setActiveStepCount (clamped);

    templateManager->publish();
    printTrace ("Active step count updated and buffers swapped: %d\n", clamped);
    if (onGrooveModified)
        onGrooveModified();
}

int LiveGrooveEditor::getActiveStepCount() const
{
    const bool due = isActiveCountTraceDue();

    const auto* active = templateManager->getActiveForReading();
    if (active == nullptr)
    {
        if (due)
            printTrace ("LiveGrooveEditor::getActiveStepCount: No current groove - returning total steps\n");
        return 16 * 4;
    }

    int count = 0, total = 0;
    {
        const juce::ScopedLock sl (active->getLock());
        count = active->activeStepCount;
        total = active->numSteps * active->numBars;
    }

    if (due || count != lastTracedActiveCount.load())
    {
        printTrace ("LiveGrooveEditor::getActiveStepCount: returning %d\n", count);
        lastTracedActiveCount.store (count);
    }

    if (count > 0)
        return count;

    if (due)
        printTrace ("  Invalid active count, using total: %d\n", total);
    return total;
}

//==============================================================================
LiveGrooveEditor::VelocityEdit LiveGrooveEditor::velocityEditOf (const GrooveTemplate& staging, int step,
                                                                 float velocity) const
{
    const float depth = currentShaping().depth;
    if (staging.showsVelocityAtDepth (step, velocity, depth))
        return VelocityEdit::byBase;
    return staging.foldsDepthWithoutSilencing (depth) ? VelocityEdit::byFold : VelocityEdit::refused;
}

float LiveGrooveEditor::getVelocityAnEditKeeps (int step, float velocity) const
{
    velocity = juce::jlimit (0.0f, 1.0f, velocity);
    const juce::ScopedLock sl (editorLock);
    const auto* staging = templateManager->getStagingForWriting();
    if (staging == nullptr || velocityEditOf (*staging, step, velocity) != VelocityEdit::refused)
        return velocity;
    return staging->getStepVelocity (step);
}

void LiveGrooveEditor::editStepWithUndo (int step, float velocity, float timing)
{
    CrashGuardScope guard;
    printTrace ("\n=== EDITSTEP WITH UNDO: step=%d, vel=%.3f, tim=%.3f ===\n", step, velocity, timing);
    const UndoGesture gesture (*this);
    const juce::ScopedLock sl (editorLock);

    auto* staging = templateManager->getStagingForWriting();
    if (staging == nullptr || step < 0 || step >= totalStepsOf (*staging))
        return;

    velocity = juce::jlimit (0.0f, 1.0f, velocity);
    timing = juce::jlimit (-0.49f, 0.49f, timing);
    const auto velocityEdit = velocityEditOf (*staging, step, velocity);
    if (velocityEdit == VelocityEdit::refused)
    {
        // A fold would flatten the groove (depth 0) or silence steps that the
        // depth only hides (above 1): the step keeps the velocity it shows.
        printTrace ("Velocity %.3f cannot be shown at depth %.3f without losing steps - the step keeps its own\n",
                    velocity, velocityDepth.load());
        velocity = staging->getStepVelocity (step);
    }

    if (velocity == staging->getStepVelocity (step) && timing == staging->getStepTiming (step))
    {
        printTrace ("Step %d keeps its values - nothing recorded\n", step);
        return;
    }

    if (velocityEdit == VelocityEdit::byFold)
    {
        // No base of the step's own gives the velocity at this depth: every step
        // takes the velocity it shows as its base and the depth returns to 1, so
        // the groove stays as the user hears it, edit included.
        printTrace ("Velocity %.3f cannot be shown at depth %.3f - folding the depth into the groove\n",
                    velocity, velocityDepth.load());
        undoManager.perform (new VelocityDepthFoldCommand (*templateManager, velocityDepth));
    }
    undoManager.perform (new StepChangeCommand (*templateManager, step, velocity, timing, currentShaping()));

    if (onStepChanged)
        onStepChanged (step);
    if (onUndoStateChanged)
        onUndoStateChanged();
    printTrace ("Step edited with undo support - can undo: %s\n", yesNo (canUndo()));
}

float LiveGrooveEditor::getStepVelocity (int step) const
{
    const auto* active = templateManager->getActiveForReading();
    return active != nullptr ? active->getStepVelocity (step) : GrooveTemplate::defaultVelocity;
}

float LiveGrooveEditor::getStepTiming (int step) const
{
    const auto* active = templateManager->getActiveForReading();
    return active != nullptr ? active->getStepTiming (step) : 0.0f;
}

//==============================================================================
// The commands restore their steps' base values; the live parameters as they are
// now then apply on top, so a restored step follows the same swing, magnetism and
// depth as its neighbours. A command may also bring back another timing
// division: the editor then plays on that of the restored steps.

void LiveGrooveEditor::clearUndoHistory()
{
    const juce::ScopedLock sl (editorLock);
    if (! canUndo() && ! canRedo())
        return;

    undoManager.clearUndoHistory();
    printTrace ("Undo history cleared\n");
    if (onUndoStateChanged)
        onUndoStateChanged();
}

void LiveGrooveEditor::undo()
{
    stepThroughHistory (true);
}

void LiveGrooveEditor::redo()
{
    stepThroughHistory (false);
}

void LiveGrooveEditor::stepThroughHistory (bool backwards)
{
    CrashGuardScope guard;
    const juce::ScopedLock sl (editorLock);
    const char* const action = backwards ? "Undo" : "Redo";
    const char* const banner = backwards ? "UNDO" : "REDO";

    if (backwards ? ! canUndo() : ! canRedo())
    {
        printTrace ("%s: No operations to %s\n", action, backwards ? "undo" : "redo");
        return;
    }

    printTrace ("=== %s OPERATION START ===\n", banner);
    const auto blocksBefore = blockManager.getAllBlocks();
    if (backwards)
        undoManager.undo();
    else
        undoManager.redo();

    if (auto* staging = templateManager->getStagingForWriting())
    {
        const auto division = staging->getTimingDivision();
        timingParadigm.store (division);
        currentDivision = division;
    }
    applyLiveParameters();
    templateManager->publish();
    announceBlockChanges (blocksBefore, blockManager.getAllBlocks());

    if (onGrooveModified)
        onGrooveModified();
    if (onUndoStateChanged)
        onUndoStateChanged();
    printTrace ("%s completed successfully\n", action);
    printTrace ("=== %s OPERATION END ===\n", banner);
}
