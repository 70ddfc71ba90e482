#pragma once

#include <JuceHeader.h>

#include "model/GrooveTemplate.h"

#include <memory>
#include <optional>

class GrooveTemplateManager;

/** An undoable change of the current groove, recorded in the live editor's
    juce::UndoManager. A command keeps no template of its own: whenever it runs
    it writes into the staging template of that moment, which the publish that
    follows every perform, undo and redo makes the playing groove.

    A command restores a step whole: its velocity and timing as they were shown,
    and the unmodulated timing and baseline velocity that swing, beat magnetism
    and velocity depth are computed from. An undo therefore brings back exactly
    what was there before, and a redo exactly what the change made, whatever the
    live parameters are. Message thread only, under the live editor's lock. */
class GrooveCommand : public juce::UndoableAction
{
public:
    /** The command type codes. */
    enum Type : juce::int32
    {
        stepChange = 0,
        infectify = 4
    };

    /** A text naming the action. */
    virtual juce::String getDescription() const = 0;
    virtual juce::int32 getCommandType() const = 0;

protected:
    explicit GrooveCommand (GrooveTemplateManager& manager) noexcept : templateManager (manager) {}

    /** The template to write into now; null only if the manager has none. */
    GrooveTemplate* getStaging() const;

private:
    GrooveTemplateManager& templateManager;
};

//==============================================================================
/** One step edited by hand: the first perform gives the step its new velocity
    and timing (the timing also becomes its unmodulated timing, so later swing
    and magnetism changes start from it) and records the step before and after;
    undo and redo put those records back. */
class StepChangeCommand : public GrooveCommand
{
public:
    /** The velocity and timing are stored as given: clamp them first. */
    StepChangeCommand (GrooveTemplateManager& manager, int step, float newVelocity, float newTiming);

    bool perform() override;
    bool undo() override;
    juce::String getDescription() const override;
    juce::int32 getCommandType() const override { return stepChange; }

    /** Everything a step holds that an edit or the live parameters change. */
    struct StepState
    {
        float velocity = 0.0f;
        float timing = 0.0f;
        std::optional<float> unmodulatedTiming;  // absent when the template keeps none for the step
        std::optional<float> baselineVelocity;

        static StepState read (const GrooveTemplate& groove, int step);
        /** Writes the parts the template has room for; a step it does not hold is left alone. */
        void writeTo (GrooveTemplate& groove, int step) const;
    };

private:
    const int step;
    const float newVelocity, newTiming;
    std::optional<StepState> before, after; // recorded by the first perform
};

//==============================================================================
/** One humanisation pass over the whole groove. The creator hands over a full
    copy of the staging template taken before the pass (GrooveTemplate::operator=
    keeps the baseline velocities that clone() leaves out). The first perform
    records the staging template as the finished pass left it, so perform the
    command once the staging template holds the final result; undo puts the
    copy from before back, and redo the recorded result. */
class InfectifyCommand : public GrooveCommand
{
public:
    /** minSamples, maxSamples and intensity only describe the action. */
    InfectifyCommand (GrooveTemplateManager& manager, std::unique_ptr<GrooveTemplate> before,
                      int minSamples, int maxSamples, float intensity);

    bool perform() override;
    bool undo() override;
    juce::String getDescription() const override;
    juce::int32 getCommandType() const override { return infectify; }

    /** Copies the sizes and every step's velocity, timing, unmodulated timing and
        baseline velocity from source to destination. Names, durations, blocks,
        the active step count and everything else of destination stay. */
    static void copyTemplateSteps (const GrooveTemplate& source, GrooveTemplate& destination);

private:
    // Destroyed in reverse order: after, then before.
    std::unique_ptr<GrooveTemplate> before;
    std::unique_ptr<GrooveTemplate> after; // null until the first perform records it
    const int minSamples, maxSamples;
    const float intensity;
};
