#pragma once

#include "model/GrooveTemplateManager.h"
#include "model/LiveGrooveEditor.h"

#include <tuple>
#include <vector>

namespace swingloom::test
{
    /** The published groove's steps, read in one go under its lock: everything
        an undo or redo restores, and the sizes and active steps. */
    struct PublishedSteps
    {
        int stepsPerBar, bars, activeSteps;
        std::vector<float> velocities, timings, unmodulatedTimings, baselineVelocities;

        explicit PublishedSteps (const GrooveTemplateManager& manager) : PublishedSteps (*manager.getActiveForReading()) {}
        explicit PublishedSteps (const LiveGrooveEditor& editor) : PublishedSteps (*editor.getActiveGroove()) {}

        explicit PublishedSteps (const GrooveTemplate& groove)
        {
            const juce::ScopedLock sl (groove.getLock());
            stepsPerBar = groove.numSteps;
            bars = groove.numBars;
            activeSteps = groove.activeStepCount;
            velocities = groove.stepVelocities;
            timings = groove.stepTimings;
            unmodulatedTimings = groove.unmodulatedTimings;
            baselineVelocities = groove.unmodulatedVelocities;
        }

        /** The same sizes and steps; the active step count is not compared. */
        bool operator== (const PublishedSteps& other) const
        {
            return std::tie (stepsPerBar, bars, velocities, timings, unmodulatedTimings, baselineVelocities)
                   == std::tie (other.stepsPerBar, other.bars, other.velocities, other.timings,
                                other.unmodulatedTimings, other.baselineVelocities);
        }
    };

    /** The ids of the blocks, in order. */
    inline std::vector<int> idsOf (const std::vector<GroupedBlock>& blocks)
    {
        std::vector<int> ids;
        for (const auto& block : blocks)
            ids.push_back (block.id);
        return ids;
    }
}
