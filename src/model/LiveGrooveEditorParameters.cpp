#include "model/LiveGrooveEditor.h"

#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"
#include "diagnostics/TraceWords.h"
#include "model/GrooveCommand.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <optional>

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

    /** The range of a knob, in the live editor's units (the depth knob shows percent). */
    struct KnobRange
    {
        float lowest, highest;
    };
    constexpr KnobRange swingRange { -1.0f, 1.0f };
    constexpr KnobRange magnetismRange { -1.0f, 1.0f };
    constexpr KnobRange depthRange { 0.0f, 2.0f };

    /** A knob value as it enters, from a knob, a restore or any caller: one out
        of the knob's range is held at its nearer end, as the knob itself holds
        it; one that is not a finite number (which passes every clamp and would
        reach every step) is refused, as a step edit's is. */
    std::optional<float> enteringKnobValue (const char* knob, float value, KnobRange range)
    {
        if (std::isfinite (value))
            return juce::jlimit (range.lowest, range.highest, value);
        printTrace ("Refused %s of %f: not a finite number\n", knob, (double) value);
        return std::nullopt;
    }
}

//==============================================================================
void LiveGrooveEditor::setSwingAmount (float swing)
{
    printTrace ("\n=== SET SWING AMOUNT DEBUG START ===\n");
    printTrace ("LiveGrooveEditor::setSwingAmount: %.3f\n", swing);
    const auto entered = enteringKnobValue ("swing", swing, swingRange);
    if (! entered)
        return;
    swingAmount = *entered;
    modulateTimingsAndPublish (" Swing applied successfully\n");
    printTrace ("=== SET SWING AMOUNT DEBUG END ===\n\n");
}

void LiveGrooveEditor::setBeatMagnetism (float magnetism)
{
    printTrace ("\n=== SET BEAT MAGNETISM DEBUG START ===\n");
    printTrace ("LiveGrooveEditor::setBeatMagnetism: %.3f\n", magnetism);
    const auto entered = enteringKnobValue ("beat magnetism", magnetism, magnetismRange);
    if (! entered)
        return;
    beatMagnetism = *entered;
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
    const auto entered = enteringKnobValue ("velocity depth", depth, depthRange);
    if (! entered)
        return;
    velocityDepth = *entered;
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
    const auto entered = enteringKnobValue ("swing", swing, swingRange);
    if (! entered)
        return;
    swingAmount = *entered;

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
    const auto entered = enteringKnobValue ("beat magnetism", magnetism, magnetismRange);
    if (! entered)
        return;
    beatMagnetism = *entered;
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
    const auto entered = enteringKnobValue ("velocity depth", depth, depthRange);
    if (! entered)
        return;
    velocityDepth = *entered;

    const juce::ScopedLock sl (editorLock);
    auto* staging = templateManager->getStagingForWriting();
    if (staging == nullptr)
    {
        printTrace ("ERROR: No groove template available\n");
        return;
    }

    // The same rule as every other re-shaping: from the baseline, never from the
    // shown velocities, a velocity pattern's included. A step the depth silences
    // (or lets sound again) is pulled by magnetism no more (or again).
    staging->applyDepthScaling (velocityDepth);
    if (modulatesTimings())
        staging->applyTimingModulationFromUnmodulated (swingAmount, beatMagnetism);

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
LiveGrooveEditor::EditPlan LiveGrooveEditor::planEdits (const GrooveTemplate& staging, std::vector<StepEdit> edits) const
{
    // A value that is not a finite number passes every clamp: its step's edit is refused.
    const auto notFinite = [] (const StepEdit& edit) { return ! std::isfinite (edit.velocity) || ! std::isfinite (edit.timing); };
    const auto refused = std::remove_if (edits.begin(), edits.end(), notFinite);
    if (refused != edits.end())
    {
        printTrace ("Refused %d step edits whose values are not finite numbers\n", (int) std::distance (refused, edits.end()));
        edits.erase (refused, edits.end());
    }

    for (auto& edit : edits)
    {
        edit.velocity = juce::jlimit (0.0f, 1.0f, edit.velocity);
        edit.timing = juce::jlimit (-0.49f, 0.49f, edit.timing);
    }

    const auto shaping = currentShaping();
    if (auto bases = staging.basesShowing (edits, shaping))
        return { false, std::move (*bases) };

    if (staging.foldsDepthWithoutLosing (shaping.depth))
    {
        // Folded, every step's base is the velocity it shows, the edits' included.
        // The bases come in the edits' order, less the steps outside the groove.
        auto bases = staging.timingBasesShowing (edits, shaping);
        auto edit = edits.begin();
        for (auto& base : bases)
        {
            while (edit->step != base.step)
                ++edit;
            base.velocity = (edit++)->velocity;
        }
        return { true, std::move (bases) };
    }

    // A fold would flatten the groove (depth 0) or lose levels the depth only
    // hides (above 1): the steps keep the velocities they show.
    printTrace ("The depth of %.3f cannot show these velocities without losing steps - the steps keep their own\n",
                shaping.depth);
    for (auto& edit : edits)
        edit.velocity = staging.getStepVelocity (edit.step);
    return { false, staging.timingBasesShowing (edits, shaping) };
}

bool LiveGrooveEditor::EditPlan::changesNothing (const GrooveTemplate& staging) const
{
    if (folds)
        return false;

    const juce::ScopedLock sl (staging.getLock());
    const auto baseOf = [] (const std::vector<float>& bases, const std::vector<float>& shown, size_t i)
    {
        return bases.size() == shown.size() ? bases[i] : shown[i];
    };
    return std::all_of (bases.begin(), bases.end(), [&] (const GrooveTemplate::StepValues& base)
    {
        const auto i = static_cast<size_t> (base.step);
        return base.velocity == baseOf (staging.unmodulatedVelocities, staging.stepVelocities, i)
            && base.timing == baseOf (staging.unmodulatedTimings, staging.stepTimings, i);
    });
}

std::optional<std::vector<GrooveTemplate::StepValues>> LiveGrooveEditor::basesToWrite (GrooveTemplate& staging,
                                                                                   const std::vector<StepEdit>& values)
{
    auto plan = planEdits (staging, values);
    if (plan.changesNothing (staging))
        return std::nullopt;

    if (plan.folds)
    {
        // The change would alter how the depth scales the rest: every step takes
        // the velocity it shows as its base and the depth returns to 1, so the
        // groove stays as the user hears it, change included.
        printTrace ("The depth of %.3f cannot show these velocities - folding the depth into the groove\n",
                    velocityDepth.load());
        undoManager.perform (new VelocityDepthFoldCommand (*templateManager, velocityDepth));
    }
    return std::move (plan.bases);
}

std::vector<LiveGrooveEditor::StepEdit> LiveGrooveEditor::getValuesEditsKeep (const std::vector<StepEdit>& edits) const
{
    const juce::ScopedLock sl (editorLock);
    const auto* staging = templateManager->getStagingForWriting();
    if (staging == nullptr)
        return edits;

    const auto plan = planEdits (*staging, edits);
    auto shaping = currentShaping();
    if (plan.folds)
        shaping.depth = 1.0f;
    return staging->shownFor (plan.bases, shaping);
}

void LiveGrooveEditor::editStepsWithUndo (const std::vector<StepEdit>& edits)
{
    CrashGuardScope guard;
    for (const auto& edit : edits)
        printTrace ("\n=== EDITSTEP WITH UNDO: step=%d, vel=%.3f, tim=%.3f ===\n", edit.step, edit.velocity, edit.timing);
    const UndoGesture gesture (*this);
    const juce::ScopedLock sl (editorLock);

    auto* staging = templateManager->getStagingForWriting();
    if (staging == nullptr)
        return;

    const auto bases = basesToWrite (*staging, edits);
    if (! bases.has_value())
    {
        printTrace ("The steps keep their values - nothing recorded\n");
        return;
    }
    undoManager.perform (new StepChangeCommand (*templateManager, *bases));
    applyLiveParameters();

    if (onStepChanged)
        for (const auto& base : *bases)
            onStepChanged (base.step);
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
