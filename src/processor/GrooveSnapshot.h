#pragma once

#include "model/GrooveTemplate.h"

#include <array>

/** A template's name, size and first steps, read in one go under its lock, so
    that what is traced about a groove is one consistent picture and nothing is
    printed while the lock is held. Steps past the template's arrays read as the
    getters answer them (velocity 0.8, timing 0); a missing template reads as
    sizes of 0 and such steps. */
struct GrooveSnapshot
{
    static constexpr int numInspectedSteps = 16;

    juce::String name;
    int stepsPerBar = 0, bars = 0, activeSteps = 0;
    Swingloom::TimingDivision division = Swingloom::Sixteenths;
    /** The first entry of the velocity array (0.8 when it is empty). */
    float firstVelocity = GrooveTemplate::defaultVelocity;
    std::array<float, numInspectedSteps> velocities {}, timings {};

    explicit GrooveSnapshot (const GrooveTemplate* groove)
    {
        velocities.fill (GrooveTemplate::defaultVelocity);
        if (groove == nullptr)
            return;

        const juce::ScopedLock sl (groove->getLock());
        name = groove->name;
        stepsPerBar = groove->numSteps;
        bars = groove->numBars;
        activeSteps = groove->activeStepCount;
        division = groove->timingDivision;
        if (! groove->stepVelocities.empty())
            firstVelocity = groove->stepVelocities.front();
        for (int step = 0; step < numInspectedSteps; ++step)
        {
            velocities[(size_t) step] = groove->getStepVelocity (step);
            timings[(size_t) step] = groove->getStepTiming (step);
        }
    }
};
