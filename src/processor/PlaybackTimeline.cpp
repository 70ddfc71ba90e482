#include "processor/PlaybackTimeline.h"

#include "model/UsableNumber.h"

#include <algorithm>
#include <cmath>
#include <limits>

PlaybackTimeline::Block PlaybackTimeline::advance (const HostPosition& host, int numSamples) noexcept
{
    numSamples = std::max (0, numSamples);

    auto reported = host.positionInSixteenths;
    if (reported.has_value() && ! std::isfinite (*reported))
        reported.reset();

    // No host plays a sixteenth note shorter than a sample (720000 BPM at
    // 48 kHz); at such a tempo a block could carry the course out of range.
    const double samplesPerSixteenthNow = host.sampleRate * 15.0 / host.bpm;
    if (! (Swingloom::isUsable (samplesPerSixteenthNow) && samplesPerSixteenthNow >= 1.0))
    {
        following = false;
        return { PlaybackBlock::whole (numSamples, reported.value_or (0.0)), false };
    }

    Block block;
    double start = reported.value_or (0.0);
    double playFrom = start;

    if (! following)
    {
        startAt (start, samplesPerSixteenthNow);
    }
    else
    {
        const double expected = anchorPosition + static_cast<double> (samplesSinceAnchor) / samplesPerSixteenth;
        const bool tempoHeld = samplesPerSixteenthNow == samplesPerSixteenth;

        // The course: from expected to where the last stretch of the previous
        // block would have ended at the new tempo.
        const double atNewTempo = tempoHeld ? expected
                                            : expected + static_cast<double> (samplesSinceWrap)
                                                           * (1.0 / samplesPerSixteenthNow - 1.0 / samplesPerSixteenth);
        const double courseLow = std::min (expected, atNewTempo);
        const double courseHigh = std::max (expected, atNewTempo);
        const double toleranceSamples = toleranceSeconds * host.sampleRate;

        // Compared as doubles: a host's sample position may be anything.
        const bool samplesMovedOn = wrapped
                                 || ! (host.timeInSamples.has_value() && previousTimeInSamples.has_value())
                                 || std::abs (static_cast<double> (*host.timeInSamples)
                                              - static_cast<double> (*previousTimeInSamples)
                                              - previousNumSamples) <= toleranceSamples;
        const double onCourse = juce::jlimit (courseLow, courseHigh, reported.value_or (expected));
        const bool continues = ! reported.has_value()
                            || (samplesMovedOn
                                && std::abs (*reported - onCourse) * samplesPerSixteenthNow <= toleranceSamples);

        if (continues)
        {
            start = onCourse;
            playFrom = expected;
            if (start != expected || ! tempoHeld) // a new tempo, or the host's tempo map, counts from here
                startAt (start, samplesPerSixteenthNow);
        }
        else
        {
            startAt (start, samplesPerSixteenthNow);
            block.relocated = true;
        }
    }

    block.playback = wrapAtLoopEnds (start, playFrom, numSamples, usableLoop (host.loop, samplesPerSixteenthNow));
    samplesSinceAnchor += numSamples;
    previousTimeInSamples = host.timeInSamples;
    previousNumSamples = numSamples;
    return block;
}

std::optional<PlaybackTimeline::Loop> PlaybackTimeline::usableLoop (const std::optional<Loop>& loop,
                                                                   double samplesPerSixteenthNow) noexcept
{
    const auto inRange = [] (double position) { return std::abs (position) <= maxLoopPosition; }; // false for NaN
    if (loop.has_value() && inRange (loop->start) && inRange (loop->end)
        && (loop->end - loop->start) * samplesPerSixteenthNow >= 1.0)
        return loop;
    return std::nullopt;
}

PlaybackBlock PlaybackTimeline::wrapAtLoopEnds (double start, double playFrom, int numSamples,
                                                const std::optional<Loop>& loop) noexcept
{
    PlaybackBlock spans;
    PlaybackSpan span { 0, numSamples, start, playFrom };
    wrapped = false;

    // Each wrap leaves room for the span that follows it. A usable loop lasts
    // a sample at least, so every wrap but a first one on the block's first
    // sample adds a span, and the spans are bounded.
    while (loop.has_value() && span.position < loop->end && spans.numSpans < PlaybackBlock::maxSpans - 1)
    {
        // Compared as a double: the end may lie any distance away.
        const double toEnd = (loop->end - span.position) * samplesPerSixteenth;
        const double wrapAt = std::max (0.0, std::ceil (toEnd - PlaybackSpan::sampleTolerance));
        if (wrapAt >= span.numSamples)
            break;

        const int before = static_cast<int> (wrapAt);
        if (before > 0)
            spans.add ({ span.firstSample, before, span.position, span.playFrom, loop->end, span.endsSoundingNotes });

        span = { span.firstSample + before, span.numSamples - before, loop->start, loop->start,
                 std::numeric_limits<double>::infinity(), true };

        // The course runs on from the loop's start, counted from the wrap.
        anchorPosition = loop->start;
        samplesSinceAnchor = -static_cast<juce::int64> (span.firstSample);
        wrapped = true;
    }

    spans.add (span);
    samplesSinceWrap = span.numSamples;
    return spans;
}

void PlaybackTimeline::startAt (double position, double samplesPerSixteenthNow) noexcept
{
    following = true;
    anchorPosition = position;
    samplesPerSixteenth = samplesPerSixteenthNow;
    samplesSinceAnchor = 0;
}
