#pragma once

#include <JuceHeader.h>

#include "model/GrooveTemplate.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class BlockManager;
class GrooveTemplateManager;

/** An undoable change of the current groove, recorded in the live editor's
    juce::UndoManager. A command keeps no template of its own: whenever it runs
    it writes into the staging template of that moment, which the publish that
    follows every perform, undo and redo makes the playing groove.

    An undo or redo restores the steps' base values: the unmodulated timings
    and baseline velocities that swing, beat magnetism and velocity depth are
    computed from, and shows them as the steps' values. The live editor then
    applies the live parameters as they are now, so a restored step sits
    exactly where its neighbours' rule puts it. Message thread only, under the
    live editor's lock. */
class GrooveCommand : public juce::UndoableAction
{
public:
    /** The command type codes. */
    enum Type : juce::int32
    {
        stepChange = 0,
        infectify = 4,
        timingDivisionChange = 5,
        blockChange = 6,
        velocityDepthFold = 7,
        velocityPattern = 8
    };

    /** A text naming the action. */
    virtual juce::String getDescription() const = 0;
    virtual juce::int32 getCommandType() const = 0;

    /** Copies the sizes, the timing division, the velocity pattern and every
        step's velocity, timing, unmodulated timing and baseline velocity from
        source to destination.
        Names, durations, blocks and everything else of destination stay, the
        active step count too unless the size changes (a resized template plays
        all its steps). */
    static void copyTemplateSteps (const GrooveTemplate& source, GrooveTemplate& destination);
    /** Whether the two templates hold the same of everything
        copyTemplateSteps() copies: sizes, timing division, velocity pattern,
        and every step's velocity, timing, unmodulated timing and baseline
        velocity. */
    static bool haveSameSteps (const GrooveTemplate& a, const GrooveTemplate& b);

protected:
    explicit GrooveCommand (GrooveTemplateManager& manager) noexcept : templateManager (manager) {}

    /** The template to write into now; null only if the manager has none. */
    GrooveTemplate* getStaging() const;
    GrooveTemplateManager& getTemplateManager() const noexcept { return templateManager; }

private:
    GrooveTemplateManager& templateManager;
};

//==============================================================================
/** Steps edited by hand: the first perform gives the steps the base values
    (unmodulated timing, baseline velocity) that the live parameters turn into
    the values the user chose (LiveGrooveEditor::editStepsWithUndo works them
    out) and shows them; it records the steps before and after, and undo and
    redo put those records back. */
class StepChangeCommand : public GrooveCommand
{
public:
    /** The bases are stored as given (within what a step holds). */
    StepChangeCommand (GrooveTemplateManager& manager, std::vector<GrooveTemplate::StepValues> bases);

    bool perform() override;
    bool undo() override;
    juce::String getDescription() const override;
    juce::int32 getCommandType() const override { return stepChange; }

    /** Everything a step holds that an edit or the live parameters change. */
    struct StepState
    {
        int step = 0;
        float velocity = 0.0f;
        float timing = 0.0f;
        std::optional<float> unmodulatedTiming;  // absent when the template keeps none for the step
        std::optional<float> baselineVelocity;

        static StepState read (const GrooveTemplate& groove, int step);
        /** Writes the parts the template has room for, then shows the base
            values as the step's own; a step it does not hold is left alone. */
        void writeTo (GrooveTemplate& groove) const;
    };

private:
    const std::vector<GrooveTemplate::StepValues> bases;
    std::vector<StepState> before, after; // recorded by the first perform
    bool recorded = false;
};

//==============================================================================
/** The velocity depth folded into the groove, for a step edit that the depth
    cannot show otherwise, or a velocity pattern to be shown as it is: every
    step's baseline velocity becomes the velocity it shows and the live
    editor's depth returns to 1, so the groove sounds and looks as it did, and
    a later depth move shapes it from there. Performed just before that edit
    or pattern, in the same gesture. Undo puts the baseline velocities and the
    depth back; redo folds them again. */
class VelocityDepthFoldCommand : public GrooveCommand
{
public:
    /** depth is the live editor's velocity depth, which the command sets. */
    VelocityDepthFoldCommand (GrooveTemplateManager& manager, std::atomic<float>& depth);

    bool perform() override;
    bool undo() override;
    juce::String getDescription() const override { return "Fold Velocity Depth Into Groove"; }
    juce::int32 getCommandType() const override { return velocityDepthFold; }

private:
    /** Gives the staging template these baseline velocities and shows them as
        its velocities, as an undo or redo does with the steps it restores. */
    void showBaseline (const std::vector<float>& baseline) const;

    std::atomic<float>& liveDepth;
    float depthBefore = 1.0f;
    std::vector<float> baselineBefore, baselineAfter; // recorded by the first perform
    bool recorded = false;
};

//==============================================================================
/** A change of the whole groove, recorded as the groove before and after. The
    creator hands over a full copy of the staging template taken before the
    change (GrooveTemplate::operator= keeps the baseline velocities that clone()
    leaves out). The first perform records the staging template as the change
    left it, so perform the command once the staging template holds the final
    result; undo puts the copy from before back, and redo the recorded result,
    each with its sizes and timing division (and, where the change moved it,
    its active step count). */
class GrooveSnapshotCommand : public GrooveCommand
{
public:
    bool perform() override;
    bool undo() override;

protected:
    GrooveSnapshotCommand (GrooveTemplateManager& manager, std::unique_ptr<GrooveTemplate> before,
                           bool restoresActiveSteps);

    /** Whether the first perform has recorded the result. */
    bool hasRecordedResult() const noexcept { return after != nullptr; }
    /** Hand the snapshots over, for merging two commands into one. */
    std::unique_ptr<GrooveTemplate> releaseBefore() noexcept { return std::move (before); }
    std::unique_ptr<GrooveTemplate> releaseResult() noexcept { return std::move (after); }
    void setRecordedResult (std::unique_ptr<GrooveTemplate> result) noexcept { after = std::move (result); }

private:
    void restore (const GrooveTemplate& snapshot, GrooveTemplate& staging) const;

    // Destroyed in reverse order: after, then before.
    std::unique_ptr<GrooveTemplate> before;
    std::unique_ptr<GrooveTemplate> after; // null until the first perform records it
    const bool restoresActiveSteps;
};

//==============================================================================
/** One humanisation pass over the whole groove. */
class InfectifyCommand : public GrooveSnapshotCommand
{
public:
    /** minSamples, maxSamples and intensity only describe the action. */
    InfectifyCommand (GrooveTemplateManager& manager, std::unique_ptr<GrooveTemplate> before,
                      int minSamples, int maxSamples, float intensity);

    bool perform() override;
    bool undo() override;
    juce::String getDescription() const override;
    juce::int32 getCommandType() const override { return infectify; }

private:
    const int minSamples, maxSamples;
    const float intensity;
};

//==============================================================================
/** The groove laid out afresh on a new timing division. An undo brings back the
    groove of the old division whole, with its active step count. */
class TimingDivisionCommand : public GrooveSnapshotCommand
{
public:
    TimingDivisionCommand (GrooveTemplateManager& manager, std::unique_ptr<GrooveTemplate> before,
                           Swingloom::TimingDivision newDivision);

    juce::String getDescription() const override;
    juce::int32 getCommandType() const override { return timingDivisionChange; }

private:
    const Swingloom::TimingDivision division;
};

//==============================================================================
/** A velocity pattern (or the flat "None") applied to the whole groove. */
class VelocityPatternCommand : public GrooveSnapshotCommand
{
public:
    VelocityPatternCommand (GrooveTemplateManager& manager, std::unique_ptr<GrooveTemplate> before,
                            const juce::String& patternID);

    juce::String getDescription() const override { return "Apply Velocity Pattern " + pattern; }
    juce::int32 getCommandType() const override { return velocityPattern; }

private:
    const juce::String pattern;
};

//==============================================================================
/** A change of the grouped blocks (grouping, reshaping, a block's velocity,
    ungrouping, deleting, clearing): the groove's steps as a snapshot command
    keeps them, with the blocks of the staging template and of the live
    editor's block store before and after. Undo and redo put the blocks back
    whole, ids and all. Block changes made one after another within one
    gesture (a control being dragged) merge into one action. */
class BlockChangeCommand : public GrooveSnapshotCommand
{
public:
    /** Both lists of blocks as they stand at one moment. */
    struct Blocks
    {
        std::vector<GroupedBlock> groove; // the staging template's
        std::vector<GroupedBlock> store;  // the block store's

        static Blocks read (const GrooveTemplate& groove, const BlockManager& store);
        void writeTo (GrooveTemplate& groove, BlockManager& store) const;
        bool operator== (const Blocks& other) const { return groove == other.groove && store == other.store; }
    };

    /** before holds the staging template's steps before the change
        (copyTemplateSteps); blocksBefore the blocks. */
    BlockChangeCommand (GrooveTemplateManager& manager, BlockManager& store, std::unique_ptr<GrooveTemplate> before,
                        Blocks blocksBefore);

    bool perform() override;
    bool undo() override;
    /** Merges a block change that follows this one in the same gesture. */
    juce::UndoableAction* createCoalescedAction (juce::UndoableAction* next) override;
    juce::String getDescription() const override { return "Change Grouped Blocks"; }
    juce::int32 getCommandType() const override { return blockChange; }

private:
    BlockManager& store;
    Blocks before;
    std::optional<Blocks> after; // recorded by the first perform
};
