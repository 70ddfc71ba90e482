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
    const double reportedSamplesPerSixteenth = host.sampleRate * 15.0 / host.bpm;
    if (! (Swingloom::isUsable (reportedSamplesPerSixteenth) && reportedSamplesPerSixteenth >= 1.0))
    {
        stop();
        return { PlaybackBlock::whole (numSamples, reported.value_or (0.0)), false, host.bpm };
    }

    // While the host reports the tempo it reported before and moves on, the
    // course keeps the tempo it plays at: the host's, or the one its moves
    // showed along a ramp whose start tempo it reports, up to the next wrap.
    const bool reportHeld = following && reportedSamplesPerSixteenth == lastReportedSamplesPerSixteenth && ! wrapped
                         && reported.has_value() && lastReported.has_value() && *reported > *lastReported;
    const double samplesPerSixteenthNow = reportHeld ? samplesPerSixteenth : reportedSamplesPerSixteenth;
    lastReportedSamplesPerSixteenth = reportedSamplesPerSixteenth;
    lastReported = reported;

    const auto loop = usableLoop (host.loop, samplesPerSixteenthNow);
    const auto clock = sampleClock (host.timeInSamples);
    Block block;
    double start = reported.value_or (0.0);
    double playFrom = start;
    bool beginsPass = false;
    std::optional<double> hostsNextPass; // the host's position in the pass it began before the course

    const bool wasFollowing = following;
    const double heldSamplesPerSixteenth = samplesPerSixteenth;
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
        // Had the tempo changed before the previous block wrapped the course,
        // the host may not have reached the loop's end yet: at the new tempo
        // all through, the block would have ended a loop's length before the
        // pass the course began.
        const double beforeTheWrap = ! tempoHeld && wrapped && loop.has_value()
                                         ? previousStart + previousNumSamples / samplesPerSixteenthNow - loop->length
                                         : atNewTempo;
        double courseLow = std::min ({ expected, atNewTempo, beforeTheWrap }) + keepsOffsetInTime;
        double courseHigh = std::max ({ expected, atNewTempo, beforeTheWrap }) + keepsOffsetInTime;
        // A new tempo after a seam: the host has played since the seam at a
        // tempo no block reported (a tempo map sets its own at the loop's
        // start). It lies anywhere from the loop's start to twice as far on
        // as the course.
        if (! tempoHeld && wrapped && loop.has_value() && courseHigh > loop->start)
        {
            courseLow = std::min (courseLow, loop->start);
            courseHigh = loop->start + 2.0 * (courseHigh - loop->start);
        }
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
        enum class Seam { none, hostWrappedFirst, courseWrappedFirst } seam = Seam::none;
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
            if (withinTolerance (loop->end, onCourse (loop->end)) && withinTolerance (*reported + loop->length, onCourse (*reported + loop->length)))
            {
                onThisPass = *reported + loop->length;
                seam = Seam::hostWrappedFirst;
            }
            else if (withinTolerance (loop->start, onCourse (loop->start))
                     && withinTolerance (*reported - loop->length, onCourse (*reported - loop->length)))
            {
                onThisPass = *reported - loop->length;
                seam = Seam::courseWrappedFirst;
            }
        }

        // The host's sample position moved on by the previous block's length,
        // or by that less a loop's length when the host's loop wrapped, at a
        // sample of its own. Compared as doubles: it may be anything. Where
        // either loop wraps it is not checked: the host jumps back to its loop
        // start's sample, which after a change of tempo within the loop lies
        // elsewhere than a loop's length at the tempo now. A sample position
        // that stood still tells nothing (see sampleClock).
        bool samplesMovedOn = wrapped || seam == Seam::hostWrappedFirst || courseWaitsForTheHostsWrap
                           || ! (clock.has_value() && previousClock.has_value());
        if (! samplesMovedOn)
        {
            const double moved = static_cast<double> (*clock) - static_cast<double> (*previousClock);
            samplesMovedOn = (moved == 0.0 && previousNumSamples > 0)
                          || moved == previousNumSamples
                          || (loop.has_value()
                              && std::abs (moved - previousNumSamples + loop->length * samplesPerSixteenthNow) <= toleranceSamples);
        }

        if (! reported.has_value() || (onThisPass.has_value() && samplesMovedOn))
        {
            bool drifted = false, hostYetToWrap = false;
            if (! reported.has_value())
            {
                start = onCourse (*onThisPass);
            }
            else if (seam == Seam::hostWrappedFirst && ! finishesPass (expected, *loop, tempoHeld))
            {
                onThisPass = start = *reported;
                beginsPass = true;
            }
            else if (seam == Seam::courseWrappedFirst)
            {
                // A pass the course restarted on this block's first sample,
                // where the host still reports the end of the one before (as
                // near as the course knows where it is): the host wraps in
                // this block, no sooner than that end.
                hostYetToWrap = loopRestartsAtNextBlock && roundsOnly (samplesPerSixteenthNow)
                             && (loop->end - *reported) * samplesPerSixteenthNow <= courseUncertainty (samplesPerSixteenthNow);
                start = hostYetToWrap ? loop->end : *onThisPass;
            }
            else if (seam == Seam::none && wrapped)
            {
                // A pass the course restarted on this block's first sample
                // starts where the host is: it may have wrapped a little before.
                start = tempoHeld && ! loopRestartsAtNextBlock
                            ? afterTheWrap (expected, *onThisPass, samplesPerSixteenthNow, toleranceSamples, onCourse (*onThisPass))
                            : *onThisPass;
                // A pass that restarts on this block's first sample starts no
                // earlier: its first notes sound there, where the pass before ends.
                if (loopRestartsAtNextBlock && loop.has_value())
                    start = std::max (start, loop->start);
            }
            else
            {
                start = onCourse (*onThisPass);
                if (seam == Seam::hostWrappedFirst)
                    hostsNextPass = *reported;
                else if (tempoHeld && start == expected)
                {
                    const double offset = (*onThisPass - expected) * samplesPerSixteenthNow;
                    const double drift = (*onThisPass - takenAt) * samplesPerSixteenthNow - static_cast<double> (samplesSinceTaken);
                    drifted = driftsAway (drift, offset - previousOffset, samplesPerSixteenthNow);
                    if (drifted)
                    {
                        start = *onThisPass;
                        lastDrift = std::abs (drift);
                    }
                }
            }

            // A course that was before the loop's end does not pass it unwrapped.
            if (loop.has_value() && expected < loop->end)
                start = std::min (start, loop->end);

            // A pass the course began on this block's first sample has played
            // nothing yet: it plays from playedUntil, a sample before its start.
            playFrom = beginsPass               ? loop->playsFrom
                       : hostYetToWrap           ? start
                       : loopRestartsAtNextBlock ? playedUntil
                                                 : std::max (expected, playedUntil);
            // A new tempo, or the host's tempo map, counts from here. A host
            // that drifted away from the course at the tempo it reports plays
            // at another: the one its moves since the course took its
            // position show.
            const bool takesHostsPosition = start != expected || ! tempoHeld;
            if (takesHostsPosition && ! drifted)
                lastDrift = 0.0; // the course holds the host's tempo again
            if (takesHostsPosition)
                startAt (start, drifted ? measuredSamplesPerSixteenth (start, samplesPerSixteenthNow) : samplesPerSixteenthNow);
            if (reported.has_value())
            {
                // How the reports lie from the course, and how that changes
                // from one report to the next, since the course took the
                // host's position; and where they lie on a tick grid.
                const double offset = (*onThisPass - start) * samplesPerSixteenthNow;
                const double step = offset - previousOffset;
                const bool firstStep = reportsSinceTaken == 1;
                lowestStep = takesHostsPosition || reportsSinceTaken < 1 ? 0.0 : firstStep ? step : std::min (lowestStep, step);
                highestStep = takesHostsPosition || reportsSinceTaken < 1 ? 0.0 : firstStep ? step : std::max (highestStep, step);
                previousOffset = offset;
                jitters = jitters || highestStep - lowestStep > 2.0 * roundingGrid (samplesPerSixteenthNow) + 1.0;
                reportsSinceTaken = takesHostsPosition ? 1 : reportsSinceTaken + 1;
                const double ticks = *onThisPass * 480.0;
                const bool onTheGrid = std::abs (ticks - std::round (ticks)) <= 1.0e-6 * std::max (1.0, std::abs (ticks));
                reportsOnTheGrid = onTheGrid && (takesHostsPosition || reportsOnTheGrid);
                if (takesHostsPosition || wrapped)
                {
                    takenAt = *onThisPass;
                    samplesSinceTaken = 0;
                }
                lowestReportOffset = takesHostsPosition ? offset : std::min (lowestReportOffset, offset);
                highestReportOffset = takesHostsPosition ? offset : std::max (highestReportOffset, offset);
                const bool newPass = takesHostsPosition || wrapped;
                passLowestOffset = newPass ? offset : std::min (passLowestOffset, offset);
                passHighestOffset = newPass ? offset : std::max (passHighestOffset, offset);
                courseWaitsForTheHostsWrap = seam == Seam::courseWrappedFirst
                                          || (courseWaitsForTheHostsWrap && loop.has_value() && start < loop->start);
            }
            if (beginsPass)
            {
                playedUntil = loop->playsFrom;
                loopRestartsAtNextBlock = true; // what sounds of the pass before ends on the first sample
            }
        }
        else
        {
            startAfresh (start, reportedSamplesPerSixteenth);
            block.relocated = true;
        }
    }

    block.playback = wrapAtLoopEnds (start, playFrom, numSamples, loop, hostsNextPass, wasFollowing ? courseUncertainty (samplesPerSixteenth) : 1.0);
    previousStart = start;
    samplesSinceAnchor += numSamples;
    samplesSinceTaken += numSamples;
    previousClock = clock;
    previousNumSamples = numSamples;
    block.bpm = host.sampleRate * 15.0 / samplesPerSixteenth;
    // After the tempo fell, notes still sounding last as long as a step at
    // the tempo the course holds now (a note that began as the tempo fell,
    // in a block that played at the tempo before, would end too soon).
    if (wasFollowing && ! block.relocated && samplesPerSixteenth > heldSamplesPerSixteenth)
        block.playback.soundingNotesStretch = samplesPerSixteenth / heldSamplesPerSixteenth;
    return block;
}

double PlaybackTimeline::afterTheWrap (double expected, double reported, double samplesPerSixteenthNow,
                                      double toleranceSamples, double onCourse) const noexcept
{
    // Where the last pass's reports lay within a sample of each other (the
    // host reports exactly), or this one lies further from their middle than
    // they spread (by more than their rounding or jitter explains), the
    // report tells where the host is after the wrap. It may lie off the
    // course by the fractions of a sample past the loop's end at which each
    // restarts, by the fraction a loop kept in whole samples moves its end,
    // or by a tempo the tempo map sets at the loop's start and no block
    // reported.
    const double offset = (reported - expected) * samplesPerSixteenthNow;
    const double lastSpread = passHighestOffset - passLowestOffset;
    if (lastSpread <= 1.0 || std::abs (offset - 0.5 * (passLowestOffset + passHighestOffset)) > lastSpread)
        return reported;

    // Otherwise the middle of the spread of the last pass's reports around
    // the course, this one's included, is where the host lies from it;
    // rounding spreads around it. A course off it by half a sample, and by
    // more than a quarter of the spread (which a few reports may not fill
    // evenly), moves there, so that the passes of a host that last a
    // fraction of a sample more or less than the course's never add up.
    // Reports spread as far as jitter spreads them tell the middle too
    // poorly to follow.
    const double lowest = std::min (passLowestOffset, offset), highest = std::max (passHighestOffset, offset);
    const double middle = 0.5 * (lowest + highest);
    const bool fewSamplesApart = highest - lowest <= 0.25 * toleranceSamples; // rounding, not jitter
    return fewSamplesApart && std::abs (middle) >= std::max (0.5, 0.25 * (highest - lowest))
               ? expected + middle / samplesPerSixteenthNow
               : onCourse;
}

bool PlaybackTimeline::driftsAway (double offset, double step, double samplesPerSixteenthNow) const noexcept
{
    // Rounding moves two reports apart by up to a grid step, and their
    // changes from one report to the next spread as far as rounding (and
    // any jitter) moves them: a host further off than that plays at another
    // tempo than it reports (a ramp reported at its start tempo). Its moves
    // show that tempo once they span 200 times that noise, to half a percent.
    const double steps = std::max (highestStep, step) - std::min (lowestStep, step);
    const double noise = std::max (roundingGrid (samplesPerSixteenthNow), steps);
    return reportsSinceTaken >= 5 && roundsOnly (samplesPerSixteenthNow) && steps <= 2.0 * roundingGrid (samplesPerSixteenthNow) + 1.0
        && static_cast<double> (samplesSinceTaken) >= 200.0 * noise && std::abs (offset) > noise + 1.0;
}

double PlaybackTimeline::measuredSamplesPerSixteenth (double position, double samplesPerSixteenthNow) const noexcept
{
    // How far the host moved since the course took its position, over the
    // samples played since, is its tempo halfway through them; along a ramp
    // it has gone on changing since as much again as from the tempo the
    // course held. While that lies within half and twice the tempo held.
    const double moved = position - takenAt;
    if (! (moved > 0.0))
        return samplesPerSixteenthNow;
    const double sixteenthsPerSample = 2.0 * moved / static_cast<double> (samplesSinceTaken) - 1.0 / samplesPerSixteenthNow;
    const double measured = sixteenthsPerSample > 0.0 ? 1.0 / sixteenthsPerSample : 0.0;
    return measured >= 0.5 * samplesPerSixteenthNow && measured <= 2.0 * samplesPerSixteenthNow ? measured : samplesPerSixteenthNow;
}

bool PlaybackTimeline::finishesPass (double expected, const UsableLoop& loop, bool tempoHeld) const noexcept
{
    // The course lags the host by no more than the host's reports have
    // lain ahead of it (its jitter or rounding): it plays the rest of its
    // pass, a sample or more, before it begins the next one.
    // A host whose reports are rounded reports the loop's start, on the
    // grid, where it wrapped: its next pass begins here.
    const double rest = (loop.end - expected) * samplesPerSixteenth;
    return tempoHeld && ! roundsOnly (samplesPerSixteenth) && rest >= 1.0 - PlaybackSpan::sampleTolerance
        && rest <= highestReportOffset + 1.0;
}

std::optional<juce::int64> PlaybackTimeline::sampleClock (const std::optional<juce::int64>& timeInSamples) noexcept
{
    // JUCE's VST3 wrapper reports no sample position below 0: in pre-roll
    // every block says 0, up to the block that reaches the song's start.
    if (timeInSamples.has_value() && *timeInSamples == 0)
        return std::nullopt;
    return timeInSamples;
}

std::optional<PlaybackTimeline::UsableLoop> PlaybackTimeline::usableLoop (const std::optional<Loop>& loop,
                                                                         double samplesPerSixteenthNow) noexcept
{
    const auto inRange = [] (double position) { return std::abs (position) <= maxLoopPosition; }; // false for NaN
    if (loop.has_value() && inRange (loop->start) && inRange (loop->end)
        && (loop->end - loop->start) * samplesPerSixteenthNow >= 1.0)
    {
        // Hosts that keep their loop in whole samples report points a
        // fraction of a sample off the beat they were set on.
        const double lastSample = (1.0 - PlaybackSpan::sampleTolerance) / samplesPerSixteenthNow;
        return UsableLoop { loop->start, loop->end, loop->end - loop->start, loop->start - lastSample, loop->end - lastSample };
    }
    return std::nullopt;
}

PlaybackBlock PlaybackTimeline::wrapAtLoopEnds (double start, double playFrom, int numSamples,
                                                const std::optional<UsableLoop>& loop,
                                                std::optional<double> hostsNextPass, double uncertainty) noexcept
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

        span.playUntil = loop->playsUntil;

        // The host restarts the loop on the first sample at or after its end.
        // Where the course puts the end closer to the block's end than it
        // knows where the host is, the host may end its block on the loop's
        // end (a host that splits its cycle there): the loop restarts on the
        // next block's first sample, so that nothing of the next pass sounds
        // before the host wraps.
        double wrapAt = std::max (0.0, std::ceil (toEnd - tolerance));
        if (wraps == 0 && toEnd - tolerance > span.numSamples - uncertainty)
            wrapAt = std::max (wrapAt, (double) span.numSamples);
        loopRestartsAtNextBlock = wrapAt == span.numSamples;
        if (wrapAt >= span.numSamples)
            break;

        const int before = static_cast<int> (wrapAt);
        if (before > 0)
            spans.add ({ span.firstSample, before, span.position, span.playFrom, loop->playsUntil, span.endsSoundingNotes });
        // The next pass runs from the loop's start or, when the host began it
        // first, from where the host is by then.
        const double passStart = hostsNextPass.has_value()
                                     ? std::max (loop->start, *hostsNextPass + static_cast<double> (span.firstSample + before) / samplesPerSixteenth)
                                     : loop->start;
        // A pass begun where the host is lies on the host's report: the
        // reports' offsets from the course count afresh from it.
        if (std::exchange (hostsNextPass, std::nullopt).has_value())
        {
            lowestReportOffset = highestReportOffset = passLowestOffset = passHighestOffset = 0.0;
            reportsSinceTaken = 1;
        }
        span = { span.firstSample + before, span.numSamples - before, passStart, loop->playsFrom, loop->playsUntil, true };
        wrapped = true;

        // Each pass from the loop's start lasts the same whole number of
        // samples (at least one: a usable loop lasts a sample). When the
        // passes outnumber the spans left, the last span so far stretches
        // over the passes in between, which play nothing past its loop's end.
        if (spans.numSpans == PlaybackBlock::maxSpans - 1)
        {
            const double pass = std::ceil (loop->length * samplesPerSixteenth - tolerance);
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
        playedUntil = loop->playsFrom;
        wrapped = true;
    }
    else if (wrapped)
    {
        // The course runs on from the last wrap.
        anchorPosition = span.position;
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
    lowestReportOffset = highestReportOffset = passLowestOffset = passHighestOffset = 0.0;
    previousOffset = lowestStep = highestStep = 0.0;
    reportsSinceTaken = 0;
    reportsOnTheGrid = true; // until a report shows otherwise
    lastDrift = 0.0;
    takenAt = position;
    samplesSinceTaken = 0;
    courseWaitsForTheHostsWrap = false;
}
