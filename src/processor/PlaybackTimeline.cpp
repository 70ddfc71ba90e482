#include "processor/PlaybackTimeline.h"

#include "model/UsableNumber.h"

#include <algorithm>
#include <cmath>
#include <utility>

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
        stop();
        return { PlaybackBlock::whole (numSamples, reported.value_or (0.0)), false };
    }

    const auto loop = usableLoop (host.loop, samplesPerSixteenthNow);
    Block block;
    double start = reported.value_or (0.0);
    double playFrom = start;

    if (! following)
    {
        startAfresh (start, samplesPerSixteenthNow);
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
        // The host's reports stray from the course by their rounding and
        // jitter, which are a matter of time: a course that took a jittered
        // report's offset keeps it as so many samples at a new tempo, not as
        // so many sixteenths (which at a slower tempo would span more samples
        // than the tolerance). The reports' offset is the middle of their
        // spread around the course since it last took the host's position.
        const double keepsOffsetInTime = tempoHeld ? 0.0
                                                   : 0.5 * (lowestReportOffset + highestReportOffset)
                                                         * (1.0 / samplesPerSixteenth - 1.0 / samplesPerSixteenthNow);
        const double courseLow = std::min (expected, atNewTempo) + keepsOffsetInTime;
        const double courseHigh = std::max (expected, atNewTempo) + keepsOffsetInTime;
        const double toleranceSamples = toleranceSeconds * host.sampleRate;
        const auto onCourse = [&] (double position) { return juce::jlimit (courseLow, courseHigh, position); };
        const auto withinTolerance = [&] (double from, double to)
        {
            return std::abs (to - from) * samplesPerSixteenthNow <= toleranceSamples;
        };

        // Where the host's position lies on the course: as reported or, at the
        // loop's seam, a loop's length on when the host wrapped first, or back
        // when the course did.
        std::optional<double> onThisPass;
        bool hostWrappedFirst = false, courseWrappedFirst = false;
        if (! reported.has_value())
        {
            onThisPass = expected;
        }
        else if (withinTolerance (*reported, onCourse (*reported)))
        {
            onThisPass = *reported;
        }
        else if (loop.has_value())
        {
            const double length = loop->end - loop->start;
            if (withinTolerance (expected, loop->end) && withinTolerance (*reported + length, onCourse (*reported + length)))
            {
                onThisPass = *reported + length;
                hostWrappedFirst = true;
            }
            else if (expected >= loop->start && withinTolerance (loop->start, expected)
                     && withinTolerance (*reported - length, onCourse (*reported - length)))
            {
                onThisPass = *reported - length;
                courseWrappedFirst = true;
            }
        }

        // The host's sample position moved on by the previous block's length,
        // or by that less a loop's length when the host's loop wrapped, at a
        // sample of its own. Compared as doubles: it may be anything. Where
        // either loop wraps it is not checked: the host jumps back to its loop
        // start's sample, which after a change of tempo within the loop lies
        // elsewhere than a loop's length at the tempo now, and may do so
        // blocks after the course wrapped (its previous report lay before the
        // seam).
        bool samplesMovedOn = wrapped || hostWrappedFirst || hostWasBeforeTheSeam
                           || ! (host.timeInSamples.has_value() && previousTimeInSamples.has_value());
        if (! samplesMovedOn)
        {
            const double moved = static_cast<double> (*host.timeInSamples) - static_cast<double> (*previousTimeInSamples);
            samplesMovedOn = std::abs (moved - previousNumSamples) <= toleranceSamples
                          || (loop.has_value()
                              && std::abs (moved - previousNumSamples + (loop->end - loop->start) * samplesPerSixteenthNow)
                                     <= toleranceSamples);
        }

        if (! reported.has_value() || (onThisPass.has_value() && samplesMovedOn))
        {
            start = onCourse (*onThisPass);
            playFrom = std::max (expected, playedUntil);
            const bool takesHostsPosition = start != expected || ! tempoHeld;
            if (takesHostsPosition) // a new tempo, or the host's tempo map, counts from here
                startAt (start, samplesPerSixteenthNow);
            if (reported.has_value())
            {
                const double offset = (*onThisPass - start) * samplesPerSixteenthNow;
                lowestReportOffset = takesHostsPosition ? offset : std::min (lowestReportOffset, offset);
                highestReportOffset = takesHostsPosition ? offset : std::max (highestReportOffset, offset);
                hostWasBeforeTheSeam = courseWrappedFirst;
            }
        }
        else
        {
            startAfresh (start, samplesPerSixteenthNow);
            block.relocated = true;
        }
    }

    block.playback = wrapAtLoopEnds (start, playFrom, numSamples, loop);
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
    constexpr double tolerance = PlaybackSpan::sampleTolerance;
    PlaybackBlock spans;
    PlaybackSpan span { 0, numSamples, start, playFrom };
    span.endsSoundingNotes = std::exchange (loopRestartsAtNextBlock, false);
    wrapped = false;

    // A span on the loop's end or before it plays nothing from the end on;
    // beyond it the host plays on. Every wrap but a first one on the block's
    // first sample adds a span, and the spans are bounded, so this ends.
    for (int wraps = 0; loop.has_value() && wraps <= PlaybackBlock::maxSpans; ++wraps)
    {
        const double toEnd = (loop->end - span.position) * samplesPerSixteenth;
        if (toEnd < -tolerance)
            break;

        span.playUntil = loop->end;

        // The host restarts the loop on the first sample at or after its end:
        // on the next block's first one when the end lies in this block's last.
        const double wrapAt = std::max (0.0, std::ceil (toEnd - tolerance));
        loopRestartsAtNextBlock = wrapAt == span.numSamples;
        if (wrapAt >= span.numSamples)
            break;

        const int before = static_cast<int> (wrapAt);
        if (before > 0)
            spans.add ({ span.firstSample, before, span.position, span.playFrom, loop->end, span.endsSoundingNotes });
        span = { span.firstSample + before, span.numSamples - before, loop->start, loop->start, loop->end, true };
        wrapped = true;

        // Each pass from the loop's start lasts the same whole number of
        // samples (at least one: a usable loop lasts a sample). When the
        // passes outnumber the spans left, the last span so far stretches
        // over the passes in between, which play nothing past its loop's end.
        if (spans.numSpans == PlaybackBlock::maxSpans - 1)
        {
            const double pass = std::ceil ((loop->end - loop->start) * samplesPerSixteenth - tolerance);
            if (pass < span.numSamples)
            {
                const int skipped = static_cast<int> (std::floor ((span.numSamples - 1) / pass) * pass);
                spans.spans[static_cast<size_t> (spans.numSpans - 1)].numSamples += skipped;
                span.firstSample += skipped;
                span.numSamples -= skipped;
            }
        }
    }

    spans.add (span);
    samplesSinceWrap = span.numSamples;

    const double spanEnd = span.position + static_cast<double> (span.numSamples) / samplesPerSixteenth;
    if (loopRestartsAtNextBlock)
    {
        // The course runs on from the loop's start at the next block, which
        // ends what sounds on its first sample.
        anchorPosition = loop->start;
        samplesSinceAnchor = -static_cast<juce::int64> (numSamples);
        samplesSinceWrap = 0;
        playedUntil = loop->start;
        wrapped = true;
    }
    else if (wrapped)
    {
        // The course runs on from the loop's start, counted from the last wrap.
        anchorPosition = loop->start;
        samplesSinceAnchor = -static_cast<juce::int64> (span.firstSample);
        playedUntil = spanEnd;
    }
    else
    {
        playedUntil = std::max (playedUntil, spanEnd);
    }
    return spans;
}

void PlaybackTimeline::startAt (double position, double samplesPerSixteenthNow) noexcept
{
    following = true;
    anchorPosition = position;
    samplesPerSixteenth = samplesPerSixteenthNow;
    samplesSinceAnchor = 0;
}

void PlaybackTimeline::startAfresh (double position, double samplesPerSixteenthNow) noexcept
{
    startAt (position, samplesPerSixteenthNow);
    playedUntil = position;
    lowestReportOffset = highestReportOffset = 0.0;
    hostWasBeforeTheSeam = false;
}
