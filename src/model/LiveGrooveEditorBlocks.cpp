/*
 * Runs the grouped-block operations on the live groove. Create, update, delete and ungroup each
 * open an UndoGesture and then take the editor's lock. Each snapshots the staging template's steps
 * and blocks with a BlockChangeRecorder, then changes the block store and the staging template's
 * block list together. The affected steps are rewritten as values shown through basesToWrite(), so
 * a block's writes are judged like a hand edit; then the live parameters are re-applied, the
 * groove is published, the action is recorded and a notification is posted to the weakly held
 * listener. Subdivision positions come from an editing curve chosen by the block's envelope type
 * and tension, shifted by its rotation. announceBlockChanges() turns two block lists into created,
 * updated and deleted notifications.
 */
#include "model/LiveGrooveEditor.h"

#include "diagnostics/DeferredTrace.h"
#include "model/GrooveCommand.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace
{
    // Below this absolute tension editingCurve returns x unchanged, so a block of tension 0, as a
    // new one is, spaces its subdivisions evenly.
    constexpr double flatTension = 0.001;
    // The floor of a faded subdivision's velocity, one step of MIDI's 0..127 scale: fadedVelocity
    // never returns less, so a fade never silences a subdivision.
    constexpr float minimumBlockVelocity = 1.0f / 127.0f;
    // A new block's velocity when none of its steps sounds, as meanAudibleVelocity returns it.
    constexpr float velocityWithoutAudibleSteps = 0.7f;
    constexpr float deletedStepVelocities[] = { 0.7f, 0.5f }; // on even and odd offsets from the start
    // The velocity, at timing 0, that ungroupBlock gives every step of the block's range.
    constexpr float ungroupedStepVelocity = 0.787f;
    // How many subdivision positions calculateSubdivisionPositions traces per call.
    constexpr int tracedPositions = 3;

    /** Where a subdivision evenly placed at x (0..1) lies on the block's curve.
        These are the curves the block editor shows and writes into the steps;
        playback and export render the blocks with curves of their own, which
        differ for the S-curve, the power curve and unknown types. */
    double editingCurve (double x, double tension, int envelopeType)
    {
        // The tension's magnitude sets how strongly the curve bends and its sign picks which of
        // two forms is used; a magnitude under flatTension counts as no bend.
        const double a = std::abs (tension);
        if (a < flatTension)
            return x;

        const bool positive = tension > 0.0;
        switch (envelopeType)
        {
            case Linear:
            case Exponential:
            case Logarithmic:
            {
                // Linear at tension 0.5 gives p = 1.25, so x = 0.5 maps to 0.5^1.25 ≈ 0.420 with
                // positive tension and 1 − 0.5^1.25 ≈ 0.580 with negative. Exponential reaches p =
                // 5 at full tension; Logarithmic's p falls below 1 (1/3 at full tension), bending
                // the other way.
                const double p = envelopeType == Linear        ? 1.0 + 0.5 * a
                               : envelopeType == Exponential   ? 1.0 + 4.0 * a
                                                               : 1.0 / (1.0 + 2.0 * a);
                return positive ? std::pow (x, p) : 1.0 - std::pow (1.0 - x, p);
            }
            case SCurve:
            {
                // For tension 0.5 and x = 0.25: |−0.5|^3 = 0.125, times −0.25 × 0.5 gives
                // −0.015625, so s ≈ 0.484; negative tension gives 1 − s + x ≈ 0.766, and the clamp
                // keeps that form inside 0..1.
                const double s = std::pow (std::abs (2.0 * (x - 0.5)), 6.0 * a) * (x - 0.5) * 0.5 + 0.5;
                return juce::jlimit (0.0, 1.0, positive ? s : 1.0 - s + x);
            }
            case Power:
            {
                // p grows with the square of the tension, 4 at full tension; with p above 1 both
                // forms lie above x inside 0..1, so x = 0.5 gives 1 − 0.5^4 = 0.9375 for positive
                // tension and 0.5^0.25 ≈ 0.841 for negative.
                const double p = 1.0 + 3.0 * a * a;
                return positive ? 1.0 - std::pow (1.0 - x, p) : std::pow (x, 1.0 / p);
            }
            // Unknown envelope types keep the even spacing.
            default:
                return x;
        }
    }

    /** The velocity of the block's subdivision index: the block's velocity
        ramped by the fade across the subdivisions (a positive fade falls to the
        floor, a negative one rises from it). */
    float fadedVelocity (const GroupedBlock& block, int index)
    {
        // A fade of at most 0.01 either way counts as none and returns the block's velocity
        // untouched.
        if (std::abs (block.fade) <= 0.01f)
            return block.velocity;

        // ramp runs from 0 at the first subdivision to 1 at the last; a single subdivision sits at
        // 0.5. Example: velocity 0.8, fade 50, five subdivisions: index 4 gives excess 0.5 × (0.8
        // − 1/127) ≈ 0.396 and a velocity ≈ 0.404, while index 0 keeps 0.8. A fade of −100 starts
        // at the floor instead and reaches 0.8 at index 4.
        const float ramp = block.subdivisions > 1 ? static_cast<float> (index) / static_cast<float> (block.subdivisions - 1)
                                                  : 0.5f;
        const float excess = block.fade / 100.0f * (block.velocity - minimumBlockVelocity) * ramp;
        const float start = block.fade > 0.0f ? block.velocity : minimumBlockVelocity;
        return juce::jlimit (minimumBlockVelocity, 1.0f, start - excess);
    }

    /** A shape value that is not a finite number (NaN passes every clamp)
        becomes the value of a new block. */
    float finiteOr (float value, float fallback) noexcept
    {
        return std::isfinite (value) ? value : fallback;
    }

    /** The steps of the block's range that the groove holds, as [first, last]. */
    juce::Range<int> stepsOfBlockInGroove (const GroupedBlock& block, const GrooveTemplate& groove)
    {
        // The total is read under the template's lock, released before returning. The range is
        // clamped to steps 0..total − 1, and callers' loops use its end as an inclusive last step.
        int total = 0;
        {
            const juce::ScopedLock sl (groove.getLock());
            total = groove.numSteps * groove.numBars;
        }
        return { std::max (0, block.startStep), std::min (block.endStep, total - 1) };
    }

    bool contains (const std::vector<int>& steps, int step)
    {
        return std::find (steps.begin(), steps.end(), step) != steps.end();
    }

    juce::String listOf (const std::vector<int>& steps)
    {
        juce::String text;
        for (const int step : steps)
            text << step << " ";
        return text;
    }

    /** The mean velocity of the audible steps (a step outside the groove reads 0.8). */
    float meanAudibleVelocity (const GrooveTemplate& groove, const std::vector<int>& steps)
    {
        // Example: steps reading 0.8, 0.6 and a silent one give (0.8 + 0.6) / 2 = 0.7; a list with
        // no audible step gives velocityWithoutAudibleSteps.
        float sum = 0.0f;
        int audible = 0;
        for (const int step : steps)
        {
            const float velocity = groove.getStepVelocity (step);
            if (velocity > GrooveTemplate::silentVelocity)
            {
                sum += velocity;
                ++audible;
            }
        }
        return audible > 0 ? sum / static_cast<float> (audible) : velocityWithoutAudibleSteps;
    }
}

//==============================================================================
class LiveGrooveEditor::BlockChangeRecorder
{
public:
    // Takes the before-snapshot: a copy of the staging template's steps and the blocks of both the
    // template and the store. It must be built under editorLock before anything changes; without a
    // staging template nothing is taken.
    explicit BlockChangeRecorder (LiveGrooveEditor& liveEditor) : editor (liveEditor)
    {
        if (auto* staging = editor.templateManager->getStagingForWriting())
        {
            stepsBefore = std::make_unique<GrooveTemplate>();
            GrooveCommand::copyTemplateSteps (*staging, *stepsBefore);
            blocksBefore = BlockChangeCommand::Blocks::read (*staging, editor.blockManager);
        }
    }

    /** Records the change since construction as one undoable action, unless
        the steps and both lists of blocks are as they were (a panel showing a
        block reports its own values back). */
    void record()
    {
        // Compares with the staging template and store as they are now, so record() must run once
        // the change is in both.
        auto* staging = editor.templateManager->getStagingForWriting();
        if (staging == nullptr || stepsBefore == nullptr
            || (BlockChangeCommand::Blocks::read (*staging, editor.blockManager) == blocksBefore
                && GrooveCommand::haveSameSteps (*staging, *stepsBefore)))
            return;

        // The command takes the snapshots; juce::UndoManager::perform runs the command's perform()
        // and adds it to the transaction the open UndoGesture belongs to.
        editor.undoManager.perform (new BlockChangeCommand (*editor.templateManager, editor.blockManager,
                                                            std::move (stepsBefore), std::move (blocksBefore)));
    }

private:
    LiveGrooveEditor& editor;
    // Null when no staging template existed at construction, which makes record() return without
    // recording.
    std::unique_ptr<GrooveTemplate> stepsBefore;
    BlockChangeCommand::Blocks blocksBefore;
};

//==============================================================================
int LiveGrooveEditor::createGroupedBlock (const std::vector<int>& steps)
{
    // An empty list is refused before the gesture or the lock is taken.
    if (steps.empty())
    {
        printTrace ("LiveGrooveEditor::createGroupedBlock - No steps provided\n");
        return -1;
    }

    printTrace ("LiveGrooveEditor::createGroupedBlock - Creating block from %zu steps\n", steps.size());
    // The gesture is opened before the lock, as in every block operation here; UndoGesture takes
    // no lock itself.
    const UndoGesture gesture (*this);
    const juce::ScopedLock sl (editorLock);

    try
    {
        auto* staging = templateManager->getStagingForWriting();
        if (staging == nullptr)
        {
            printTrace ("LiveGrooveEditor::createGroupedBlock - No groove available\n");
            return -1;
        }
        // Built only once a staging template exists; every refusal below returns before record(),
        // so a refused request records nothing.
        BlockChangeRecorder recorder (*this);

        // A step belongs to one block at most.
        printTrace ("  Requested steps: %s\n", listOf (steps).toRawUTF8());
        // A requested step clashes only when it lies in a store block's range and is one of its
        // members; a step inside another block's range but not a member passes here and is left to
        // the template's overlap test below.
        for (const auto& existing : blockManager.getAllBlocks())
        {
            printTrace ("  Existing block %d: steps %d-%d, %zu members\n", existing.id, existing.startStep,
                        existing.endStep, existing.stepIndices.size());
            for (const int step : steps)
            {
                if (step >= existing.startStep && step <= existing.endStep && contains (existing.stepIndices, step))
                {
                    printTrace ("LiveGrooveEditor::createGroupedBlock - Step %d is already in block %d. Blocks must be exclusive.\n",
                                step, existing.id);
                    printTrace ("  - Block %d stepIndices: %s\n", existing.id, listOf (existing.stepIndices).toRawUTF8());
                    return -1;
                }
            }
        }

        GroupedBlock block;
        // Example: steps {5, 3, 7} make a block over 3..7 whose members are the list as given;
        // with one flat subdivision at position 0, the quantization below leaves step 3 showing
        // the mean velocity and silences steps 4..7.
        block.startStep = *std::min_element (steps.begin(), steps.end());
        block.endStep = *std::max_element (steps.begin(), steps.end());
        block.stepIndices = steps;
        block.subdivisions = 1;
        block.tension = 0.0f;
        block.rotation = 0.0f;
        // The mean is taken before the bounds check, so a step outside the groove reads 0.8 here,
        // but such a list is refused just below.
        block.velocity = meanAudibleVelocity (*staging, steps);

        if (block.startStep < 0 || block.endStep >= totalStepsOf (*staging))
        {
            printTrace ("LiveGrooveEditor::createGroupedBlock - Invalid block bounds\n");
            return -1;
        }

        // A block the groove would not play is not shown either.
        if (staging->overlapsGroupedBlock (block))
        {
            printTrace ("LiveGrooveEditor::createGroupedBlock - Steps %d-%d overlap a block of the groove template\n",
                        block.startStep, block.endStep);
            return -1;
        }

        // The store assigns the id and the template's copy is added with it, so both lists find
        // the block by the same id from here on.
        block.id = blockManager.addBlock (block);
        staging->addGroupedBlock (block);
        printTrace ("LiveGrooveEditor::createGroupedBlock - Added block %d to groove template for MIDI export\n", block.id);

        // The steps take the block's shape at once, so that grouping is one change:
        // the panel that shows the new block reports the same shape back.
        applyBlockQuantizationToGroove (block.id);
        // The live parameters reshape the written bases before the publish, and record() then
        // compares against the steps as published.
        applyLiveParameters();
        templateManager->publish();
        recorder.record();

        // Posted, not delivered: the listener gets it only after this operation has released its
        // lock.
        sendBlockMessage (std::make_unique<BlockCreatedMessage> (block.id, block.subdivisions, block.tension, block.rotation));
        printTrace ("LiveGrooveEditor::createGroupedBlock - Block %d created successfully\n", block.id);
        return block.id;
    }
    catch (const std::exception& e)
    {
        printTrace ("LiveGrooveEditor::createGroupedBlock - ERROR: %s\n", e.what());
        return -1;
    }
}

//==============================================================================
void LiveGrooveEditor::updateGroupedBlock (int blockId, int subdivisions, float tension, float rotation, float velocity)
{
    printTrace ("LiveGrooveEditor::updateGroupedBlock - blockId=%d, div=%d, tension=%.2f, rot=%.2f, vel=%.2f\n",
                blockId, subdivisions, tension, rotation, velocity);
    const UndoGesture gesture (*this);
    const juce::ScopedLock sl (editorLock);
    BlockChangeRecorder recorder (*this);

    // A default-constructed block supplies the fallbacks for a tension or rotation that is not a
    // finite number.
    const GroupedBlock defaults;
    subdivisions = juce::jlimit (1, GroupedBlock::maxSubdivisions, subdivisions);
    tension = juce::jlimit (-1.0f, 1.0f, finiteOr (tension, defaults.tension));
    rotation = juce::jlimit (0.0f, 1.0f, finiteOr (rotation, defaults.rotation));

    // previous is read before updateBlock and before any velocity change, so finishBlockUpdate
    // compares with the block as it was before this call; an unknown id returns here with nothing
    // changed and nothing recorded.
    GroupedBlock previous;
    if (! blockManager.getBlock (blockId, previous) || ! blockManager.updateBlock (blockId, subdivisions, tension, rotation))
    {
        printTrace ("LiveGrooveEditor::updateGroupedBlock - Block %d not found\n", blockId);
        return;
    }

    // A velocity of 0 or more is the block's new level (the step grid's drag of
    // its bar); −1 (or anything else below 0) keeps the block's own.
    if (velocity >= 0.0f)
    {
        // The velocity goes into the store's block and the template's alike, before the shape
        // comparison, so a new velocity alone can count as a change.
        velocity = juce::jlimit (0.0f, 1.0f, velocity);
        blockManager.setBlockVelocity (blockId, velocity);
        if (auto* staging = templateManager->getStagingForWriting())
            staging->setGroupedBlockVelocity (blockId, velocity);
    }

    finishBlockUpdate (blockId, previous, false, recorder);
    printTrace ("LiveGrooveEditor::updateGroupedBlock - Block %d updated successfully\n", blockId);
}

void LiveGrooveEditor::updateGroupedBlock (int blockId, int subdivisions, float tension, float rotation,
                                           float gate, float fade, int envelopeType)
{
    printTrace ("LiveGrooveEditor::updateGroupedBlock (extended) - blockId=%d, div=%d, tension=%.2f, rot=%.2f, gate=%.1f%%, fade=%.1f, env=%d\n",
                blockId, subdivisions, tension, rotation, gate, fade, envelopeType);
    const UndoGesture gesture (*this);
    const juce::ScopedLock sl (editorLock);
    BlockChangeRecorder recorder (*this);

    const GroupedBlock defaults;
    subdivisions = juce::jlimit (1, GroupedBlock::maxSubdivisions, subdivisions);
    tension = juce::jlimit (-1.0f, 1.0f, finiteOr (tension, defaults.tension));
    rotation = juce::jlimit (0.0f, 1.0f, finiteOr (rotation, defaults.rotation));
    gate = juce::jlimit (10.0f, 100.0f, finiteOr (gate, defaults.gate));
    fade = juce::jlimit (-100.0f, 100.0f, finiteOr (fade, defaults.fade));
    // The envelope type is clamped between the values of Linear and Power, so a type out of range
    // becomes the nearer end.
    envelopeType = juce::jlimit (static_cast<int> (Linear), static_cast<int> (Power), envelopeType);

    GroupedBlock previous;
    if (! blockManager.getBlock (blockId, previous)
        || ! blockManager.updateBlock (blockId, subdivisions, tension, rotation, gate, fade, envelopeType))
    {
        printTrace ("LiveGrooveEditor::updateGroupedBlock (extended) - Block %d not found\n", blockId);
        return;
    }

    // Passing true makes finishBlockUpdate copy gate, fade and envelope into the template's block
    // too; this form never touches the block's velocity.
    finishBlockUpdate (blockId, previous, true, recorder);
    printTrace ("LiveGrooveEditor::updateGroupedBlock (extended) - Block %d updated successfully\n", blockId);
}

void LiveGrooveEditor::finishBlockUpdate (int blockId, const GroupedBlock& previous, bool extended,
                                          BlockChangeRecorder& recorder)
{
    // A block given its own shape again (a panel showing it reports its values
    // back) keeps the steps it wrote: under other knobs, writing them again
    // would change the groove where nobody asked for it.
    GroupedBlock block;
    // The store's block after the update; the result of getBlock is not checked because both
    // callers have just found the id.
    blockManager.getBlock (blockId, block);
    if (block == previous)
    {
        printTrace ("  Block %d keeps its shape - nothing changes\n", blockId);
        return;
    }

    printTrace ("  Updated block %d parameters atomically\n", blockId);
    printTrace ("  Calling applyBlockQuantizationToGroove for block %d\n", blockId);
    // The steps are rewritten from the store's block before the template's copy is reshaped:
    // applyBlockQuantizationToGroove reads only the store's shape and needs only that the
    // template's copy exists.
    applyBlockQuantizationToGroove (blockId);

    if (auto* staging = templateManager->getStagingForWriting())
    {
        // The basic form passes only subdivisions, tension and rotation, so the template's gate,
        // fade and envelope stay as they were.
        if (extended)
        {
            staging->updateGroupedBlock (blockId, block.subdivisions, block.tension, block.rotation, block.gate,
                                         block.fade, block.envelopeType);
            printTrace ("  Updated block %d in groove template (with gate=%.1f%%, fade=%.1f, envelope=%d)\n", blockId,
                        block.gate, block.fade, block.envelopeType);
        }
        else
        {
            staging->updateGroupedBlock (blockId, block.subdivisions, block.tension, block.rotation);
            printTrace ("  Updated block %d in groove template for MIDI export\n", blockId);
        }
    }

    applyLiveParameters();
    templateManager->publish();
    recorder.record();

    std::vector<float> positions;
    calculateSubdivisionPositions (block, positions);
    // Reads 0 past the end, so the trace works for blocks of fewer than three subdivisions.
    const auto positionAt = [&positions] (size_t i) { return i < positions.size() ? positions[i] : 0.0f; };
    printTrace ("  Sending BlockUpdatedMessage%s with %zu subdivision positions\n", extended ? " (extended)" : "",
                positions.size());
    printTrace ("    First 3 positions: %.3f, %.3f, %.3f\n", positionAt (0), positionAt (1), positionAt (2));
    sendBlockMessage (std::make_unique<BlockUpdatedMessage> (blockId, block.subdivisions, block.tension, block.rotation,
                                                             std::move (positions)));
}

//==============================================================================
void LiveGrooveEditor::calculateSubdivisionPositions (const GroupedBlock& block, std::vector<float>& positions)
{
    positions.clear();
    // A count below 1 leaves positions empty; both update forms clamp a block's subdivisions to at
    // least 1.
    const int count = block.subdivisions;
    if (count < 1)
        return;

    printTrace ("calculateSubdivisionPositions: %d subdivisions, tension=%.3f, rotation=%.3f, envelope=%d\n", count,
                block.tension, block.rotation, block.envelopeType);

    positions.reserve (static_cast<size_t> (count));
    for (int i = 0; i < count; ++i)
    {
        // i / count spaces the subdivisions evenly over 0..1 without reaching 1: four subdivisions
        // start at 0, 0.25, 0.5 and 0.75.
        const double curved = editingCurve (static_cast<double> (i) / count, block.tension, block.envelopeType);

        // The rotation shifts every position along the block, wrapping at its end.
        double rotated = std::fmod (curved + block.rotation, 1.0);
        // std::fmod keeps the sign of its first argument, so a negative sum is brought back into
        // 0..1 here, and the min guards the top end. Example: four flat subdivisions at rotation
        // 0.3 become 0.3, 0.55, 0.8 and 0.05, the last wrapping to the front.
        if (rotated < 0.0)
            rotated = std::max (0.0, rotated + 1.0);
        rotated = std::min (rotated, 1.0);

        positions.push_back (static_cast<float> (rotated));
        if (i < tracedPositions)
            printTrace ("  Subdiv %d: before=%.3f, after=%.3f\n", i, curved, rotated);
    }
}

void LiveGrooveEditor::applyBlockQuantizationToGroove (int blockId)
{
    GroupedBlock block;
    // Returns quietly unless the staging template exists, the store knows the block and the
    // template holds a block with that id.
    auto* staging = templateManager->getStagingForWriting();
    if (staging == nullptr || ! blockManager.getBlock (blockId, block) || ! staging->hasGroupedBlock (blockId))
        return;

    printTrace ("LiveGrooveEditor::applyBlockQuantizationToGroove - Processing block %d\n", blockId);
    // The block's steps counted inclusively: a block over 8..11 has length 4.
    const int length = block.endStep - block.startStep + 1;
    if (length <= 0)
        return;

    try
    {
        std::vector<float> positions;
        calculateSubdivisionPositions (block, positions);

        // Steps that no subdivision reaches stay silent. The block's steps show
        // what it made of them, as any edit does under the live parameters.
        std::map<int, StepEdit> written;
        const auto steps = stepsOfBlockInGroove (block, *staging);
        for (int step = steps.getStart(); step <= steps.getEnd(); ++step)
            written[step] = { step, 0.0f, 0.0f };

        // Each subdivision lands on its nearest step of the block, keeping the rest as
        // the step's timing; where several land on one step, the last one wins.
        const int count = std::min (block.subdivisions, static_cast<int> (positions.size()));
        for (int i = 0; i < count; ++i)
        {
            // Example: a block over 8..11 with three flat subdivisions has positions 0, 0.333 and
            // 0.667, so scaled is 0, 1.333 and 2.667. Rounding gives steps 8, 9 and 11 with
            // timings 0, +0.333 and −0.333, and step 10 stays silent.
            const float scaled = static_cast<float> (length) * positions[static_cast<size_t> (i)];
            const float exact = static_cast<float> (block.startStep) + scaled;
            // The clamp catches a position near 1 that rounds past the block's end: position 0.95
            // of a four-step block lands on the last step with a timing of 0.8.
            const int target = juce::jlimit (block.startStep, block.endStep,
                                             block.startStep + static_cast<int> (std::round (scaled)));
            const float velocity = fadedVelocity (block, i);
            const float offset = exact - static_cast<float> (target);

            written[target] = { target, velocity, offset };
            printTrace ("  Subdivision %d: normPos=%.3f, exact=%.3f -> step=%d, offset=%.3f, vel=%.3f\n", i,
                        positions[static_cast<size_t> (i)], exact, target, offset, velocity);
        }

        // The map hands the values over in ascending step order, one per step, however many
        // subdivisions landed on a step.
        std::vector<StepEdit> values;
        for (const auto& [step, value] : written)
            values.push_back (value);
        // basesToWrite judges the shown values as a hand edit, folding the depth into the groove
        // first where needed; when nothing would change it returns none and the bases stay.
        if (const auto bases = basesToWrite (*staging, values))
            staging->setBases (*bases);

        printTrace ("LiveGrooveEditor::applyBlockQuantizationToGroove - Applied %d subdivisions\n", block.subdivisions);
    }
    catch (const std::exception&)
    {
        printTrace ("LiveGrooveEditor::applyBlockQuantizationToGroove - ERROR processing block %d\n", blockId);
    }
}

//==============================================================================
void LiveGrooveEditor::deleteGroupedBlock (int blockId)
{
    printTrace ("LiveGrooveEditor::deleteGroupedBlock - blockId=%d\n", blockId);
    const UndoGesture gesture (*this);
    const juce::ScopedLock sl (editorLock);
    BlockChangeRecorder recorder (*this);

    GroupedBlock block;
    if (! blockManager.getBlock (blockId, block))
    {
        printTrace ("LiveGrooveEditor::deleteGroupedBlock - Block %d not found\n", blockId);
        return;
    }

    auto* staging = templateManager->getStagingForWriting();

    // As many steps as the block had members, counted from its start, alternate between two velocities.
    if (staging != nullptr)
    {
        std::vector<StepEdit> values;
        // Example: a block over 4..9 with members 4, 6 and 9 gives steps 4, 5 and 6 the velocities
        // 0.7, 0.5 and 0.7, and steps 7..9 are not written here. The loop stops at the block's end
        // should the member list be longer than the range.
        for (size_t i = 0; i < block.stepIndices.size(); ++i)
        {
            const int step = block.startStep + static_cast<int> (i);
            if (step > block.endStep)
                break;
            values.push_back ({ step, deletedStepVelocities[i % 2], 0.0f });
        }
        // The bases are taken while the block still exists in both the store and the template.
        if (const auto bases = basesToWrite (*staging, values))
            staging->setBases (*bases);
    }

    // Without a staging template the block still leaves the store, and the publish below still
    // runs.
    blockManager.removeBlock (blockId);
    if (staging != nullptr)
    {
        staging->removeGroupedBlock (blockId);
        printTrace ("  Removed block %d from groove template\n", blockId);
        applyLiveParameters();
    }

    templateManager->publish();
    recorder.record();

    sendBlockMessage (std::make_unique<BlockDeletedMessage> (blockId));
    printTrace ("LiveGrooveEditor::deleteGroupedBlock - Block %d deleted successfully\n", blockId);
}

void LiveGrooveEditor::ungroupBlock (int blockId)
{
    printTrace ("LiveGrooveEditor::ungroupBlock - Ungrouping block %d\n", blockId);
    const UndoGesture gesture (*this);
    const juce::ScopedLock sl (editorLock);

    try
    {
        // Created inside the try; the early returns below leave nothing recorded when the block or
        // the staging template is missing.
        BlockChangeRecorder recorder (*this);
        GroupedBlock block;
        if (! blockManager.getBlock (blockId, block))
        {
            printTrace ("Block %d not found for ungrouping\n", blockId);
            return;
        }

        auto* staging = templateManager->getStagingForWriting();
        if (staging == nullptr)
        {
            printTrace ("No groove available for ungrouping\n");
            return;
        }

        printTrace ("LiveGrooveEditor::ungroupBlock - Restoring block %d (steps %d-%d) to grid\n", blockId,
                    block.startStep, block.endStep);
        // The steps show these values as any edit does, under the live parameters.
        const auto steps = stepsOfBlockInGroove (block, *staging);
        // Every step of the block's range that the groove holds gets these values, member or not;
        // the trace shows MIDI 99, as 0.787 × 127 = 99.949 truncated.
        std::vector<StepEdit> values;
        for (int step = steps.getStart(); step <= steps.getEnd(); ++step)
        {
            values.push_back ({ step, ungroupedStepVelocity, 0.0f });
            printTrace ("  Step %d: velocity=%.3f (MIDI %d), timing=%.3f\n", step, ungroupedStepVelocity,
                        static_cast<int> (ungroupedStepVelocity * 127.0f), 0.0);
        }
        if (const auto bases = basesToWrite (*staging, values))
            staging->setBases (*bases);
        printTrace ("LiveGrooveEditor::ungroupBlock - Restored %d steps to grid positions\n", (int) values.size());

        printTrace ("LiveGrooveEditor::ungroupBlock - Calling blockManager.removeBlock(%d)\n", blockId);
        // The block leaves the store and the template only after the bases are taken, the same
        // order deleteGroupedBlock uses.
        blockManager.removeBlock (blockId);
        staging->removeGroupedBlock (blockId);
        printTrace ("LiveGrooveEditor::ungroupBlock - Removed block %d from GrooveTemplate\n", blockId);
        printTrace ("LiveGrooveEditor::ungroupBlock - Remaining blocks after removal: %zu\n",
                    blockManager.getAllBlocks().size());

        applyLiveParameters();
        templateManager->publish();
        recorder.record();
        // Fires with editorLock still held, before the deletion is posted.
        if (onGrooveModified)
            onGrooveModified();

        printTrace ("LiveGrooveEditor::ungroupBlock - Sending BlockDeletedMessage for block %d\n", blockId);
        sendBlockMessage (std::make_unique<BlockDeletedMessage> (blockId));
        printTrace ("LiveGrooveEditor::ungroupBlock - Block %d ungrouped successfully\n", blockId);
    }
    catch (const std::exception& e)
    {
        printTrace ("ERROR ungrouping block %d: %s\n", blockId, e.what());
    }
    catch (...)
    {
        printTrace ("UNKNOWN ERROR ungrouping block %d\n", blockId);
    }
}

void LiveGrooveEditor::clearAllBlocks()
{
    printTrace ("LiveGrooveEditor::clearAllBlocks - Clearing all grouped blocks\n");
    const UndoGesture gesture (*this);
    const juce::ScopedLock sl (editorLock);

    // removeAllBlocks records the action and posts a deletion for each block. The publish follows
    // only when a staging template exists, but onGrooveModified fires either way, even when there
    // were no blocks.
    removeAllBlocks();
    if (templateManager->getStagingForWriting() != nullptr)
        templateManager->publish();

    if (onGrooveModified)
        onGrooveModified();
    printTrace ("LiveGrooveEditor::clearAllBlocks - Complete\n");
}

void LiveGrooveEditor::removeAllBlocks()
{
    BlockChangeRecorder recorder (*this);
    // The store's list before clearing, so that announceBlockChanges can post a
    // BlockDeletedMessage for each block in it.
    const auto removed = blockManager.getAllBlocks();

    // The templates lose their blocks too: a block the store no longer lists would keep
    // playing, could be neither seen nor removed, and would share its id with the next
    // block created once the ids start again at 1000.
    blockManager.clearAllBlocks();
    if (auto* staging = templateManager->getStagingForWriting())
    {
        staging->clearGroupedBlocks();
        // record() runs before the caller publishes, which the recorder allows; without a staging
        // template nothing is recorded.
        recorder.record();
    }
    announceBlockChanges (removed, {});
}

//==============================================================================
void LiveGrooveEditor::handleBlockMessage (const BlockMessage& message)
{
    // The type picks the branch and dynamic_cast checks the class; a mismatch skips the call and
    // does nothing.
    switch (message.type)
    {
        case BlockMessageType::createRequest:
            if (const auto* create = dynamic_cast<const CreateBlockMessage*> (&message))
                createGroupedBlock (create->stepIndices);
            break;

        case BlockMessageType::updateRequest:
            // Requests carry no velocity, so −1 keeps the block's own, and the basic form leaves
            // gate, fade and envelope untouched.
            if (const auto* update = dynamic_cast<const UpdateBlockMessage*> (&message))
                updateGroupedBlock (update->blockId, update->subdivisions, update->tension, update->rotation, -1.0f);
            break;

        case BlockMessageType::deleteRequest:
            if (const auto* remove = dynamic_cast<const DeleteBlockMessage*> (&message))
                deleteGroupedBlock (remove->blockId);
            break;

        // These are the kinds sendBlockMessage posts; ignoring them means one routed back here
        // changes nothing.
        case BlockMessageType::created:
        case BlockMessageType::updated:
        case BlockMessageType::deleted:
            break;
    }
}

//==============================================================================
void LiveGrooveEditor::announceBlockChanges (const std::vector<GroupedBlock>& before,
                                             const std::vector<GroupedBlock>& after)
{
    // Linear search by id in either list.
    const auto findIn = [] (const std::vector<GroupedBlock>& blocks, int id)
    {
        return std::find_if (blocks.begin(), blocks.end(), [id] (const GroupedBlock& b) { return b.id == id; });
    };

    // Deletions are posted first, then creations and updates in the order of after. Example:
    // before {1000, 1001} and after {1001 reshaped, 1002} post deleted 1000, updated 1001 with its
    // positions, then created 1002.
    for (const auto& old : before)
        if (findIn (after, old.id) == after.end())
            sendBlockMessage (std::make_unique<BlockDeletedMessage> (old.id));

    for (const auto& block : after)
    {
        const auto old = findIn (before, block.id);
        if (old == before.end())
        {
            sendBlockMessage (std::make_unique<BlockCreatedMessage> (block.id, block.subdivisions, block.tension,
                                                                     block.rotation));
        }
        else if (*old != block)
        {
            // Only a block that differs from its earlier self gets an update; an identical one
            // posts nothing.
            std::vector<float> positions;
            calculateSubdivisionPositions (block, positions);
            sendBlockMessage (std::make_unique<BlockUpdatedMessage> (block.id, block.subdivisions, block.tension,
                                                                     block.rotation, std::move (positions)));
        }
    }
}

//==============================================================================
void LiveGrooveEditor::setBlockMessageListener (juce::MessageListener* listener)
{
    // A juce::WeakReference: the listener's own destruction clears it, so sendBlockMessage finds
    // null rather than a dangling pointer.
    blockMessageListener = listener;
}

void LiveGrooveEditor::removeBlockMessageListener (juce::MessageListener* listener)
{
    // Only the listener that is registered can unregister; any other pointer changes nothing.
    if (blockMessageListener.get() == listener)
        blockMessageListener = nullptr;
}

void LiveGrooveEditor::sendBlockMessage (std::unique_ptr<BlockMessage> message)
{
    // message must not be null: its type is read for the trace before the listener is checked.
    auto* listener = blockMessageListener.get();
    printTrace ("LiveGrooveEditor::sendBlockMessage - listener=%p, messageType=%d\n", static_cast<void*> (listener),
                static_cast<int> (message->type));

    if (listener == nullptr)
    {
        // Without a listener the unique_ptr frees the message on return.
        printTrace ("  WARNING: No block message listener registered!\n");
        return;
    }

    printTrace ("  Posting message to listener...\n");
    listener->postMessage (message.release()); // JUCE owns it from here and delivers it on the message thread
    printTrace ("  Message posted successfully\n");
}
