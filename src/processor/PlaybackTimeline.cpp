#include "processor/PlaybackTimeline.h"

#include "model/UsableNumber.h"

#include <cmath>

PlaybackTimeline::Block PlaybackTimeline::advance (const HostPosition& host, int numSamples) noexcept
{
    auto reported = host.positionInSixteenths;
    if (reported.has_value() && ! std::isfinite (*reported))
        reported.reset();

    const double samplesPerSixteenthNow = host.sampleRate * 15.0 / host.bpm;
    if (! Swingloom::isUsable (samplesPerSixteenthNow))
    {
        following = false;
        return { reported.value_or (0.0), false };
    }

    Block block;
    if (! following)
    {
        startAt (reported.value_or (0.0), samplesPerSixteenthNow);
        block.positionInSixteenths = anchorPosition;
    }
    else
    {
        const double expected = anchorPosition + static_cast<double> (samplesSinceAnchor) / samplesPerSixteenth;
        const double toleranceSamples = toleranceSeconds * host.sampleRate;

        // Compared as doubles: a host's sample position may be anything.
        const bool samplesMovedOn = ! (host.timeInSamples.has_value() && previousTimeInSamples.has_value())
                                 || std::abs (static_cast<double> (*host.timeInSamples)
                                              - static_cast<double> (*previousTimeInSamples)
                                              - previousNumSamples) <= toleranceSamples;
        const bool continues = ! reported.has_value()
                            || (std::abs (*reported - expected) * samplesPerSixteenthNow <= toleranceSamples
                                && samplesMovedOn);

        if (continues)
        {
            block.positionInSixteenths = expected;
            if (samplesPerSixteenthNow != samplesPerSixteenth) // a new tempo or rate counts from here
                startAt (expected, samplesPerSixteenthNow);
        }
        else
        {
            startAt (*reported, samplesPerSixteenthNow);
            block = { anchorPosition, true };
        }
    }

    samplesSinceAnchor += juce::jmax (0, numSamples);
    previousTimeInSamples = host.timeInSamples;
    previousNumSamples = juce::jmax (0, numSamples);
    return block;
}

void PlaybackTimeline::startAt (double position, double samplesPerSixteenthNow) noexcept
{
    following = true;
    anchorPosition = position;
    samplesPerSixteenth = samplesPerSixteenthNow;
    samplesSinceAnchor = 0;
}
