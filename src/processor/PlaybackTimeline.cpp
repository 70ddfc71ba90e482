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
        return { PlaybackBlock::whole (numSamples, reported.value_or (0.0)), false, host.bpm };
    }

    const auto clock = sampleClock (host.timeInSamples);

    // The reports since the host last jumped (its sample position moved by
    // other than a block, or its song position back by more than the
    // tolerance) or reported another tempo: where it went along one stretch
    // of its tempo map. Rounding never moves a report back: a report behind
    // the one before shows a host that jitters its reports.
    {
        const bool clockTells = clock.has_value() && previousClock.has_value();
        // Unsigned, so that a sample position at the edge of the range wraps
        // instead of overflowing.
        const bool clockMovedOn = ! clockTells
                               || static_cast<juce::uint64> (*clock) - static_cast<juce::uint64> (*previousClock)
                                      == static_cast<juce::uint64> (previousNumSamples);
        clockRanOn = clockTells && clockMovedOn;
        const double back = reported.has_value() && lastReported.has_value() ? (*lastReported - *reported) * samplesPerSixteenthNow : 0.0;
        const bool followsLastReport = following && reported.has_value() && lastReported.has_value() && clockMovedOn
                                    && back <= toleranceSeconds * host.sampleRate;
        const bool sameStretch = followsLastReport && samplesPerSixteenthNow == lastReportedSamplesPerSixteenth;
        jitters = jitters || (sameStretch && back > 0.0);
        if (! sameStretch)
            numSightings = 0;
        // Whether the host jitters shows across a tempo that changes a
        // little from block to block (a ramp) too.
        if (! (followsLastReport && std::abs (samplesPerSixteenthNow / lastReportedSamplesPerSixteenth - 1.0) < 0.01))
            numWatched = 0;
        if (reported.has_value())
        {
            watchForJitter (*reported);
            sight (*reported);
        }
    }
    const double previousReportedSamplesPerSixteenth = std::exchange (lastReportedSamplesPerSixteenth, samplesPerSixteenthNow);
    lastReported = reported;

    const auto loop = usableLoop (host.loop, samplesPerSixteenthNow);
    const auto moves = hostsMoves (samplesPerSixteenthNow, numSamples, loop);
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
        // A course that followed the host's moves last block held the tempo
        // as long as the host reports the one it reported then.
        const bool tempoHeld = samplesPerSixteenthNow == samplesPerSixteenth
                            || (courseFollowsMoves && samplesPerSixteenthNow == previousReportedSamplesPerSixteenth);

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
            bool followsMoves = false, hostYetToWrap = false;
            double movesSamplesPerSixteenth = samplesPerSixteenthNow;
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
                hostYetToWrap = loopRestartsAtNextBlock && roundsOnly()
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
                    // A host that reports a tempo it does not play at (a
                    // ramp's start tempo, as Ardour reports it for every
                    // block of the ramp) is followed where its moves show it is.
                    // It shows so once the course lies two rounding bands
                    // from where its moves put it, and is followed from then on.
                    if (moves.has_value()
                        && (courseFollowsMoves || std::abs (moves->position - expected) * samplesPerSixteenthNow > 2.0 * roundingBand (samplesPerSixteenthNow)))
                    {
                        start = moves->position;
                        movesSamplesPerSixteenth = moves->samplesPerSixteenth;
                        followsMoves = true;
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
            if (takesHostsPosition || followsMoves || courseFollowsMoves)
                startAt (start, followsMoves ? movesSamplesPerSixteenth : samplesPerSixteenthNow);
            courseFollowsMoves = followsMoves;
            if (reported.has_value())
            {
                // How the reports lie from the course, and how that changes
                // from one report to the next, since the course took the
                // host's position; and where they lie on a tick grid.
                const double offset = (*onThisPass - start) * samplesPerSixteenthNow;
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
            startAfresh (start, samplesPerSixteenthNow);
            block.relocated = true;
            // A host whose sample position ran on did not jump: it moved at
            // another tempo than the one it reports, and its reports still
            // show how.
            if (! clockRanOn)
            {
                numSightings = 0;
                numWatched = 0;
                if (reported.has_value())
                    sight (*reported);
            }
        }
    }

    block.playback = wrapAtLoopEnds (start, playFrom, numSamples, loop, hostsNextPass, wasFollowing ? courseUncertainty (samplesPerSixteenth) : 1.0);
    previousStart = start;
    samplesSinceAnchor += numSamples;
    sightingClock += numSamples;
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

void PlaybackTimeline::sight (double position) noexcept
{
    const double ticks = position * 480.0; // a 1920th of a quarter note
    const bool onTheGrid = std::abs (ticks - std::round (ticks)) <= 1.0e-6 * std::max (1.0, std::abs (ticks));
    sightingsOnTheGrid = onTheGrid && (gridUnknown || sightingsOnTheGrid);
    gridUnknown = false;
    newestSighting = (newestSighting + 1) % maxSightings;
    sightings[(size_t) newestSighting] = { sightingClock, position };
    numSightings = std::min (numSightings + 1, maxSightings);
}

void PlaybackTimeline::watchForJitter (double position) noexcept
{
    if (numWatched == 2 && ! jitters)
    {
        // Rounding moves each report by up to half a grid step: one move of
        // the host's, at the pace of the move before, lands within a grid
        // step and as much again for each time the earlier block fits in
        // this one. A report further off shows a host that jitters.
        const auto& [beforeSample, beforePosition] = watched[0];
        const auto& [lastSample, lastPosition] = watched[1];
        const auto earlier = static_cast<double> (lastSample - beforeSample);
        const auto now = static_cast<double> (sightingClock - lastSample);
        if (earlier > 0.0 && now > 0.0)
        {
            const double predicted = lastPosition + (lastPosition - beforePosition) * now / earlier;
            const double grid = 1.0 / 240.0; // a 960th of a quarter note, in sixteenths
            jitters = std::abs (position - predicted) > grid * (1.0 + now / earlier) + 0.01 * (position - lastPosition);
        }
    }
    if (numWatched == 2)
        watched[0] = watched[1];
    watched[(size_t) std::min (numWatched, 1)] = { sightingClock, position };
    numWatched = std::min (numWatched + 1, 2);
}

std::optional<PlaybackTimeline::HostsMoves> PlaybackTimeline::hostsMoves (double reportedSamplesPerSixteenth, int numSamples,
                                                                          const std::optional<UsableLoop>& loop) noexcept
{
    // Only a host whose reports are rounded, and no more than that, shows
    // by its moves that it plays at another tempo: rounding moves a report
    // up to half a grid step (and a sample) from where the host is.
    constexpr int fewestSightings = 6;
    if (! sightingsOnTheGrid || jitters || numSightings == 0)
        return std::nullopt;
    const double band = roundingBand (reportedSamplesPerSixteenth) / reportedSamplesPerSixteenth;

    // Times in samples and positions in sixteenths from the newest report.
    const auto& newest = sighting (0);

    if (numSightings < fewestSightings)
        return rampOfThePassBefore (reportedSamplesPerSixteenth, numSamples, loop, band);
    const double span = static_cast<double> (newest.sample - sighting (numSightings - 1).sample);
    if (! (span > 0.0))
        return std::nullopt;

    // The reports lie within their rounding of one course at the reported
    // tempo: the host plays at it.
    double lowest = 0.0, highest = 0.0;
    for (int back = 1; back < numSightings; ++back)
    {
        const auto& s = sighting (back);
        const double off = (s.position - newest.position) - static_cast<double> (s.sample - newest.sample) / reportedSamplesPerSixteenth;
        lowest = std::min (lowest, off);
        highest = std::max (highest, off);
    }
    const bool onOneCourse = highest - lowest <= 2.0 * band;

    // Otherwise where the host is and how fast it moves: the curve of
    // least squares through its reports, of a tempo that changes evenly in
    // time (a ramp), at the newest report and halfway through this block.
    double m[3][4] {};
    for (int back = 0; back < numSightings; ++back)
    {
        const auto& s = sighting (back);
        const double t = static_cast<double> (s.sample - newest.sample) / span; // -1 to 0
        const double basis[3] { 1.0, t, t * t };
        for (int r = 0; r < 3; ++r)
        {
            for (int c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
            m[r][3] += basis[r] * (s.position - newest.position);
        }
    }
    // Gaussian elimination: the matrix is symmetric and positive definite
    // for four distinct times or more.
    for (int k = 0; k < 3; ++k)
    {
        if (! (std::abs (m[k][k]) > 1.0e-12))
            return std::nullopt;
        for (int r = k + 1; r < 3; ++r)
        {
            const double f = m[r][k] / m[k][k];
            for (int c = k; c < 4; ++c)
                m[r][c] -= f * m[k][c];
        }
    }
    double coefficient[3] {};
    for (int k = 2; k >= 0; --k)
    {
        double sum = m[k][3];
        for (int c = k + 1; c < 3; ++c)
            sum -= m[k][c] * coefficient[c];
        coefficient[k] = sum / m[k][k];
    }

    // The reports lie within their rounding of that curve: they do not
    // stray more than rounding explains (a host that jitters them is held
    // to the tempo it reports).
    for (int back = 0; back < numSightings; ++back)
    {
        const auto& s = sighting (back);
        const double t = static_cast<double> (s.sample - newest.sample) / span;
        const double curve = coefficient[0] + coefficient[1] * t + coefficient[2] * t * t;
        const double off = std::abs (s.position - newest.position - curve);
        if (off > band)
        {
            // Rounding alone leaves no report two bands off the curve.
            jitters = jitters || (! onOneCourse && off > 2.0 * band);
            return std::nullopt;
        }
    }
    if (onOneCourse)
    {
        rampAcceleration = 0.0;
        return std::nullopt;
    }

    // The ramp restarts with each pass: the next one follows it from its start.
    rampAcceleration = 2.0 * coefficient[2] / (span * span);
    rampReportedSamplesPerSixteenth = reportedSamplesPerSixteenth;

    const double halfway = 0.5 * numSamples / span;
    const double sixteenthsPerSample = (coefficient[1] + 2.0 * coefficient[2] * halfway) / span;
    if (! (sixteenthsPerSample > 0.0))
        return std::nullopt;
    const double measured = 1.0 / sixteenthsPerSample;
    if (! (measured >= 0.25 * reportedSamplesPerSixteenth && measured <= 4.0 * reportedSamplesPerSixteenth))
        return std::nullopt;
    return HostsMoves { newest.position + coefficient[0], measured };
}

std::optional<PlaybackTimeline::HostsMoves> PlaybackTimeline::rampOfThePassBefore (double reportedSamplesPerSixteenth,
                                                                                   int numSamples,
                                                                                   const std::optional<UsableLoop>& loop,
                                                                                   double band) noexcept
{
    // A pass whose first reports are too few to show how the host moves
    // follows the ramp the pass before showed, from the loop's start at the
    // tempo the host reports (the ramp's start), as long as they lie within
    // their rounding of it.
    const auto& first = sighting (numSightings - 1);
    if (rampAcceleration == 0.0 || rampReportedSamplesPerSixteenth != reportedSamplesPerSixteenth || ! loop.has_value()
        || std::abs (first.position - loop->start) > band)
        return std::nullopt;
    const auto along = [&] (double samples) { return samples / reportedSamplesPerSixteenth + 0.5 * rampAcceleration * samples * samples; };
    for (int back = 0; back < numSightings; ++back)
    {
        const auto& s = sighting (back);
        if (std::abs (s.position - first.position - along (static_cast<double> (s.sample - first.sample))) > band)
        {
            rampAcceleration = 0.0;
            return std::nullopt;
        }
    }
    const double since = static_cast<double> (sighting (0).sample - first.sample);
    const double sixteenthsPerSample = 1.0 / reportedSamplesPerSixteenth + rampAcceleration * (since + 0.5 * numSamples);
    if (! (sixteenthsPerSample > 0.0))
        return std::nullopt;
    return HostsMoves { first.position + along (since), 1.0 / sixteenthsPerSample };
}

bool PlaybackTimeline::finishesPass (double expected, const UsableLoop& loop, bool tempoHeld) const noexcept
{
    // The course lags the host by no more than the host's reports have
    // lain ahead of it (its jitter or rounding): it plays the rest of its
    // pass, a sample or more, before it begins the next one.
    // A host whose reports are rounded reports the loop's start, on the
    // grid, where it wrapped: its next pass begins here.
    const double rest = (loop.end - expected) * samplesPerSixteenth;
    return tempoHeld && ! roundsOnly() && rest >= 1.0 - PlaybackSpan::sampleTolerance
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
    courseFollowsMoves = false;
    playedUntil = position;
    lowestReportOffset = highestReportOffset = passLowestOffset = passHighestOffset = 0.0;
    courseWaitsForTheHostsWrap = false;
}
