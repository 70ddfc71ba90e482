/*
 * Undoable edits of the staging groove template, which each command fetches from its template
 * manager on every perform or undo. A command records its result on the first perform and replays
 * that record on later performs (redo), so the edit itself is carried out only once. Snapshot
 * commands take a "before" copy of the step data from their caller and capture the "after" copy
 * from staging. BlockChangeCommand also captures the template's grouped blocks and the block
 * store, and merges consecutive block changes into one. Each copy locks one template at a time and
 * never holds two locks at once.
 */
#include "model/GrooveCommand.h"

#include "diagnostics/DeferredTrace.h"
#include "model/BlockManager.h"
#include "model/GrooveTemplateManager.h"

#include <tuple>

namespace
{
    // A negative or out-of-range step yields no value instead of an out-of-bounds read.
    template <typename Value>
    std::optional<Value> valueAt (const std::vector<Value>& values, int step)
    {
        if (step >= 0 && static_cast<size_t> (step) < values.size())
            return values[static_cast<size_t> (step)];
        return std::nullopt;
    }

    // Never grows the vector: an empty value, or a step outside the current size, is ignored.
    template <typename Value>
    void storeAt (std::vector<Value>& values, int step, std::optional<Value> value)
    {
        if (value.has_value() && step >= 0 && static_cast<size_t> (step) < values.size())
            values[static_cast<size_t> (step)] = *value;
    }
}

GrooveTemplate* GrooveCommand::getStaging() const
{
    // This can be null, and every perform and undo below checks it before touching a template.
    return templateManager.getStagingForWriting();
}

//==============================================================================
StepChangeCommand::StepState StepChangeCommand::StepState::read (const GrooveTemplate& groove, int step)
{
    const juce::ScopedLock sl (groove.getLock());
    // A step past the end of the vectors reads as the default velocity and zero timing. The two
    // unmodulated values stay optional, so writeTo leaves them alone when they did not exist at
    // read time.
    return { step,
             valueAt (groove.stepVelocities, step).value_or (GrooveTemplate::defaultVelocity),
             valueAt (groove.stepTimings, step).value_or (0.0f),
             valueAt (groove.unmodulatedTimings, step),
             valueAt (groove.unmodulatedVelocities, step) };
}

void StepChangeCommand::StepState::writeTo (GrooveTemplate& groove) const
{
    const juce::ScopedLock sl (groove.getLock());
    storeAt (groove.stepVelocities, step, std::optional<float> (velocity));
    storeAt (groove.stepTimings, step, std::optional<float> (timing));
    storeAt (groove.unmodulatedTimings, step, unmodulatedTiming);
    storeAt (groove.unmodulatedVelocities, step, baselineVelocity);
    // Called while the lock is still held; juce::CriticalSection is re-entrant, so a nested lock
    // on the same template does not block.
    groove.restoreUnmodulatedValues (step);
}

StepChangeCommand::StepChangeCommand (GrooveTemplateManager& manager, std::vector<GrooveTemplate::StepValues> newBases)
    : GrooveCommand (manager), bases (std::move (newBases))
{
}

bool StepChangeCommand::perform()
{
    auto* staging = getStaging();
    if (staging == nullptr)
        return false;

    // Redo writes back the recorded after-states rather than calling setBases again.
    if (recorded)
    {
        for (const auto& state : after)
            state.writeTo (*staging);
        return true;
    }

    // The before-states are read before setBases and the after-states after it, one per base and
    // in base order.
    for (const auto& base : bases)
        before.push_back (StepState::read (*staging, base.step));
    staging->setBases (bases);
    for (const auto& base : bases)
        after.push_back (StepState::read (*staging, base.step));
    recorded = true;
    return true;
}

bool StepChangeCommand::undo()
{
    auto* staging = getStaging();
    if (staging == nullptr || ! recorded)
        return false;

    // Last first, so that a step edited twice comes back as it was before both.
    for (auto state = before.rbegin(); state != before.rend(); ++state)
        state->writeTo (*staging);
    return true;
}

juce::String StepChangeCommand::getDescription() const
{
    // For example, one base at step 5 gives "Change Step 5 Properties", and three bases give
    // "Change 3 Steps".
    if (bases.size() == 1)
        return "Change Step " + juce::String (bases.front().step) + " Properties";
    return "Change " + juce::String ((int) bases.size()) + " Steps";
}

//==============================================================================
VelocityDepthFoldCommand::VelocityDepthFoldCommand (GrooveTemplateManager& manager, std::atomic<float>& depth)
    : GrooveCommand (manager), liveDepth (depth)
{
}

bool VelocityDepthFoldCommand::perform()
{
    auto* staging = getStaging();
    if (staging == nullptr)
        return false;

    if (recorded)
    {
        // Redo puts back the baseline recorded by the first perform.
        showBaseline (baselineAfter);
    }
    else
    {
        // The steps keep what they show; only their bases change.
        {
            // Each copy of the baseline is taken under the template's lock, and the lock is
            // released before saveCurrentVelocitiesAsBaseline runs.
            const juce::ScopedLock sl (staging->getLock());
            baselineBefore = staging->unmodulatedVelocities;
        }
        staging->saveCurrentVelocitiesAsBaseline();
        {
            const juce::ScopedLock sl (staging->getLock());
            baselineAfter = staging->unmodulatedVelocities;
        }
        depthBefore = liveDepth.load();
        recorded = true;
    }

    // Both perform and redo leave the live depth at 1, because the folded baseline already carries
    // the depth's effect.
    liveDepth.store (1.0f);
    return true;
}

bool VelocityDepthFoldCommand::undo()
{
    if (getStaging() == nullptr || ! recorded)
        return false;

    showBaseline (baselineBefore);
    // Undo restores both the old baseline and the depth that was live before the first perform.
    liveDepth.store (depthBefore);
    return true;
}

void VelocityDepthFoldCommand::showBaseline (const std::vector<float>& baseline) const
{
    // Fetches staging without a null check, so it relies on perform or undo having just found a
    // staging template.
    auto* staging = getStaging();
    {
        const juce::ScopedLock sl (staging->getLock());
        staging->unmodulatedVelocities = baseline;
    }
    staging->restoreUnmodulatedValues();
}

//==============================================================================
GrooveSnapshotCommand::GrooveSnapshotCommand (GrooveTemplateManager& manager, std::unique_ptr<GrooveTemplate> beforeSnapshot,
                                              bool restoresActiveStepCount)
    : GrooveCommand (manager), before (std::move (beforeSnapshot)), restoresActiveSteps (restoresActiveStepCount)
{
}

bool GrooveSnapshotCommand::perform()
{
    auto* staging = getStaging();
    if (staging == nullptr || before == nullptr)
        return false;

    // The first perform copies staging as it already stands and changes nothing, so the edit must
    // be in staging before the command is performed. The active step count is always recorded, but
    // restore applies it only when the flag is set.
    if (after == nullptr)
    {
        after = std::make_unique<GrooveTemplate>();
        copyTemplateSteps (*staging, *after);
        after->setActiveStepCount (staging->getActiveStepCount());
    }
    else
    {
        restore (*after, *staging);
    }
    return true;
}

bool GrooveSnapshotCommand::undo()
{
    auto* staging = getStaging();
    if (staging == nullptr || before == nullptr)
        return false;

    restore (*before, *staging);
    return true;
}

void GrooveSnapshotCommand::restore (const GrooveTemplate& snapshot, GrooveTemplate& staging) const
{
    copyTemplateSteps (snapshot, staging);
    // Only TimingDivisionCommand passes true; the infectify, velocity-pattern and block commands
    // keep staging's active step count.
    if (restoresActiveSteps)
        staging.setActiveStepCount (snapshot.getActiveStepCount());
    staging.restoreUnmodulatedValues();
}

//==============================================================================
InfectifyCommand::InfectifyCommand (GrooveTemplateManager& manager, std::unique_ptr<GrooveTemplate> beforeSnapshot,
                                    int minimumSamples, int maximumSamples, float intensityAmount)
    : GrooveSnapshotCommand (manager, std::move (beforeSnapshot), false),
      minSamples (minimumSamples),
      maxSamples (maximumSamples),
      intensity (intensityAmount)
{
}

bool InfectifyCommand::perform()
{
    if (! GrooveSnapshotCommand::perform())
        return false;

    printTrace ("InfectifyCommand: Execute completed\n");
    return true;
}

bool InfectifyCommand::undo()
{
    // Staging is checked here, before the trace, and the base undo checks it again along with the
    // snapshot.
    if (getStaging() == nullptr)
        return false;

    printTrace ("InfectifyCommand: Undoing Infectify transformation\n");
    return GrooveSnapshotCommand::undo();
}

juce::String InfectifyCommand::getDescription() const
{
    // For example, min 10, max 50 and intensity 0.25 give "Infectify Groove (10-50 samples, 25.0%
    // intensity)".
    return "Infectify Groove (" + juce::String (minSamples) + "-" + juce::String (maxSamples) + " samples, "
           + juce::String::formatted ("%.1f", static_cast<double> (intensity) * 100.0) + "% intensity)";
}

//==============================================================================
TimingDivisionCommand::TimingDivisionCommand (GrooveTemplateManager& manager, std::unique_ptr<GrooveTemplate> beforeSnapshot,
                                              Swingloom::TimingDivision newDivision)
    : GrooveSnapshotCommand (manager, std::move (beforeSnapshot), true), division (newDivision)
{
}

juce::String TimingDivisionCommand::getDescription() const
{
    return "Change Timing Division to " + juce::String (Swingloom::getTimingDivisionName (division));
}

//==============================================================================
VelocityPatternCommand::VelocityPatternCommand (GrooveTemplateManager& manager,
                                                std::unique_ptr<GrooveTemplate> beforeSnapshot,
                                                const juce::String& patternID)
    : GrooveSnapshotCommand (manager, std::move (beforeSnapshot), false), pattern (patternID)
{
}

//==============================================================================
BlockChangeCommand::Blocks BlockChangeCommand::Blocks::read (const GrooveTemplate& groove, const BlockManager& store)
{
    Blocks blocks;
    {
        // The template's blocks are copied under its lock, and that lock is released before
        // getAllBlocks takes the store's lock.
        const juce::ScopedLock sl (groove.getLock());
        blocks.groove = groove.groupedBlocks;
    }
    blocks.store = store.getAllBlocks();
    return blocks;
}

void BlockChangeCommand::Blocks::writeTo (GrooveTemplate& groove, BlockManager& blockStore) const
{
    {
        const juce::ScopedLock sl (groove.getLock());
        groove.groupedBlocks = this->groove;
    }
    blockStore.replaceAllBlocks (store);
}

BlockChangeCommand::BlockChangeCommand (GrooveTemplateManager& manager, BlockManager& blockStore,
                                        std::unique_ptr<GrooveTemplate> beforeSteps, Blocks blocksBefore)
    : GrooveSnapshotCommand (manager, std::move (beforeSteps), false),
      store (blockStore),
      before (std::move (blocksBefore))
{
}

bool BlockChangeCommand::perform()
{
    // The step snapshot is handled first. The blocks are then recorded on the first perform, or
    // written back on redo.
    if (! GrooveSnapshotCommand::perform())
        return false;

    auto* staging = getStaging();
    if (after.has_value())
        after->writeTo (*staging, store);
    else
        after = Blocks::read (*staging, store);
    return true;
}

bool BlockChangeCommand::undo()
{
    if (! GrooveSnapshotCommand::undo())
        return false;

    // Undo restores the steps first and then both block lists from the state recorded at
    // construction.
    before.writeTo (*getStaging(), store);
    return true;
}

juce::UndoableAction* BlockChangeCommand::createCoalescedAction (juce::UndoableAction* next)
{
    auto* following = dynamic_cast<BlockChangeCommand*> (next);
    // Merging happens only when the following action is a block change on the same store and both
    // have recorded results and blocks. Returning null tells JUCE's undo manager to keep the two
    // actions separate.
    if (following == nullptr || &following->store != &store || ! hasRecordedResult() || ! after.has_value()
        || ! following->hasRecordedResult() || ! following->after.has_value())
        return nullptr;

    // From this one's before to the following one's after. JUCE discards both afterwards.
    auto merged = std::make_unique<BlockChangeCommand> (getTemplateManager(), store, releaseBefore(),
                                                        std::move (before));
    merged->setRecordedResult (following->releaseResult());
    merged->after = std::move (following->after);
    return merged.release();
}

//==============================================================================
void GrooveCommand::copyTemplateSteps (const GrooveTemplate& source, GrooveTemplate& destination)
{
    // Copying a template onto itself does nothing.
    if (&source == &destination)
        return;

    // Read under the source's lock, written under the destination's: never both at once.
    GrooveTemplateData steps;
    {
        const juce::ScopedLock sl (source.getLock());
        steps.numSteps = source.numSteps;
        steps.numBars = source.numBars;
        steps.timingDivision = source.timingDivision;
        steps.velocityPatternID = source.velocityPatternID;
        steps.stepVelocities = source.stepVelocities;
        steps.stepTimings = source.stepTimings;
        steps.unmodulatedTimings = source.unmodulatedTimings;
        steps.unmodulatedVelocities = source.unmodulatedVelocities;
    }

    // The sizing setters also bring the durations to the new size.
    destination.setStepsPerBar (steps.numSteps);
    destination.setNumBars (steps.numBars);

    const juce::ScopedLock sl (destination.getLock());
    // The steps play on the grid they were made on.
    destination.timingDivision = steps.timingDivision;
    // The pattern the velocities came from travels with them: the selector names it after an undo.
    destination.velocityPatternID = steps.velocityPatternID;
    // The size comes from the destination after the setters ran. For example, 16 steps by 2 bars
    // is 32, and a shorter source list is padded with the default velocity and zero timing. The
    // unmodulated lists are moved in at their source length.
    const auto total = static_cast<size_t> (destination.numSteps * destination.numBars);
    steps.stepVelocities.resize (total, GrooveTemplate::defaultVelocity);
    steps.stepTimings.resize (total, 0.0f);
    // Swapping moves the copied data in; the local then holds the destination's old contents,
    // which are freed when the function returns.
    destination.stepVelocities.swap (steps.stepVelocities);
    destination.stepTimings.swap (steps.stepTimings);
    destination.unmodulatedTimings.swap (steps.unmodulatedTimings);
    destination.unmodulatedVelocities.swap (steps.unmodulatedVelocities);
}

bool GrooveCommand::haveSameSteps (const GrooveTemplate& a, const GrooveTemplate& b)
{
    // Read one template at a time: never both locks at once.
    const auto stepsOf = [] (const GrooveTemplate& groove)
    {
        const juce::ScopedLock sl (groove.getLock());
        // The comparison includes the pattern id and uses exact float equality. The active step
        // count is not compared.
        return std::make_tuple (groove.numSteps, groove.numBars, groove.timingDivision, groove.velocityPatternID,
                                groove.stepVelocities, groove.stepTimings, groove.unmodulatedTimings,
                                groove.unmodulatedVelocities);
    };
    return stepsOf (a) == stepsOf (b);
}
