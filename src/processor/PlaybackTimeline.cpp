#include "processor/PlaybackTimeline.h"

#include "model/UsableNumber.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>
#include <utility>

namespace
{
    using Points = std::array<PlaybackTimeline::FitPoint, 2 * PlaybackTimeline::maxFitted>;

    /** Whether a position, in sixteenths, lies on a grid of so many ticks a quarter note. */
    bool onTickGrid (double position, double ticksPerQuarter) noexcept
    {
        const double ticks = position * ticksPerQuarter / 4.0;
        // nearbyint, not round: the same distance from the nearest whole tick
        // (a tie lies half a tick from either), and the C library gives it as
        // one instruction where the processor has one, round as a routine.
        return std::abs (ticks - std::nearbyint (ticks)) <= 1.0e-6 * std::max (1.0, std::abs (ticks));
    }

    /** The coarsest of the hosts' tick grids, no coarser than grid, that a position lies on, or 0. */
    inline double coarsestGrid (double position, double grid) noexcept
    {
        const double finer = grid == PlaybackTimeline::coarseTicks && ! onTickGrid (position, grid) ? PlaybackTimeline::fineTicks : grid;
        return finer == PlaybackTimeline::fineTicks && ! onTickGrid (position, finer) ? 0.0 : finer;
    }

    /** A polynomial of so many terms (2: a line, 3: a parabola, 4: a cubic)
        fitted by least squares through points (x in samples, y in sixteenths)
        as the estimate over a block of numSamples: where it puts x = 0, the
        samples a sixteenth lasts up to x = numSamples, and how far the
        farthest point lies from it. A cubic counts only where it bends as a
        tempo changing evenly per quarter note bends (y''' y' = y''², so
        c3 = 2/3 c2² / c1 for x scaled to -1..1), within maxBendFactor: no
        jitter's. Nothing where the points do not fix it. */
    struct Curve
    {
        // squares: the points' squared distances from it, summed; reach: how
        // much further off its end may lie than its points, (1 + block / span)
        // to the power of its terms beyond the first.
        double position, samplesPerSixteenth, farthest, squares, reach;
    };
    constexpr int maxTerms = 4;
    constexpr int spareReports = 1, spareReportsOfJitter = 2;
    // Under smallestPivot the points do not fix the fit; arithmeticSlack lies
    // far beyond the relative error of a few roundings of a double.
    // explainedOverNoise: how many times the noise of rounded reports (even
    // within ±r: r²/3 a report) a curve's terms beyond the line at the
    // reported tempo must each explain, summed squared, to count (noise alone
    // explains so much of two terms once in 400 blocks).
    constexpr double maxBendFactor = 3.0, smallestPivot = 1.0e-12, arithmeticSlack = 1.0e-12, explainedOverNoise = 6.0;
    template <int terms>
    std::optional<Curve> leastSquaresOf (const Points& points, int count, int numSamples) noexcept
    {
        const double span = std::accumulate (points.begin(), points.begin() + count, 1.0,
                                             [] (double widest, const auto& p) { return std::max (widest, std::abs (p.samples)); });

        double m[maxTerms][maxTerms + 1] {};
        for (int i = 0; i < count; ++i)
        {
            // The positions' sums in the last column, after those of any terms beyond these (0).
            double basis[maxTerms] { 1.0 };
            for (int k = 1; k < terms; ++k)
                basis[k] = basis[k - 1] * points[(size_t) i].samples / span;
            for (int r = 0; r < terms; ++r)
            {
                for (int c = 0; c < terms; ++c)
                    m[r][c] += basis[r] * basis[c];
                m[r][maxTerms] += basis[r] * points[(size_t) i].position;
            }
        }
        for (int k = 0; k < terms; ++k)
        {
            if (! (std::abs (m[k][k]) > smallestPivot))
                return std::nullopt;
            for (int r = k + 1; r < terms; ++r)
            {
                const double f = m[r][k] / m[k][k];
                for (int c = k + 1; c <= maxTerms; ++c)
                    m[r][c] -= f * m[k][c];
            }
        }
        std::array<double, maxTerms> c {};
        for (int k = terms - 1; k >= 0; --k)
            c[(size_t) k] = (m[k][maxTerms] - std::inner_product (&m[k][k + 1], &m[k][terms], &c[(size_t) k + 1], 0.0)) / m[k][k];
        if (terms == maxTerms && ! (c[1] > 0.0 && c[3] >= 0.0 && c[3] <= maxBendFactor * 2.0 / 3.0 * c[2] * c[2] / c[1]))
            return std::nullopt;

        // Horner's rule over these terms.
        const auto at = [&c] (double u) { return std::accumulate (c.rend() - terms, c.rend(), 0.0, [u] (double y, double term) { return y * u + term; }); };
        double farthest = 0.0, squares = 0.0;
        for (int i = 0; i < count; ++i)
        {
            const double off = points[(size_t) i].position - at (points[(size_t) i].samples / span);
            farthest = std::max (farthest, std::abs (off));
            squares += off * off;
        }
        double reach = 1.0;
        for (int k = 1; k < terms; ++k)
            reach *= 1.0 + numSamples / span;
        return Curve { at (0.0), numSamples / (at (numSamples / span) - at (0.0)), farthest, squares, reach };
    }
    /** leastSquaresOf so many terms as the caller tells at run time: each its own loops, of fixed bounds. */
    std::optional<Curve> leastSquares (const Points& points, int count, int terms, int numSamples) noexcept
    {
        return (terms == 2 ? leastSquaresOf<2> : terms == 3 ? leastSquaresOf<3> : leastSquaresOf<maxTerms>) (points, count, numSamples);
    }
}

PlaybackTimeline::Block PlaybackTimeline::advance (const HostPosition& host, int numSamples) noexcept
{
    numSamples = std::max (0, numSamples);
    const auto reported = std::isfinite (host.positionInSixteenths.value_or (0.0)) ? host.positionInSixteenths : std::nullopt;

    // No host plays a sixteenth note shorter than a sample (720000 BPM at
    // 48 kHz); at such a tempo a block could carry the estimate out of range.
    const double samplesPerSixteenth = host.sampleRate * 15.0 / host.bpm;
    if (! (Swingloom::isUsable (samplesPerSixteenth) && samplesPerSixteenth >= 1.0))
    {
        following = false;
        return { PlaybackBlock::whole (numSamples, reported.value_or (0.0)), false, host.bpm };
    }
    return follow (host, reported, samplesPerSixteenth, numSamples);
}

PlaybackTimeline::Block PlaybackTimeline::follow (const HostPosition& host, const std::optional<double>& reported,
                                                  double samplesPerSixteenth, int numSamples) noexcept
{
    const Report now { 0, reported.value_or (0.0), samplesPerSixteenth };
    const auto clock = sampleClock (host.timeInSamples, reported);
    const auto loop = usableLoop (host.loop, samplesPerSixteenth);
    const bool afterStop = std::exchange (stopped, false);
    const auto onCourse = ! following ? std::nullopt
                        : reported.has_value() ? continues (*reported, samplesPerSixteenth, host.sampleRate, clock, loop)
                                               : std::optional<double> (expected);

    const double endedAt = expected, lastSamplesPerSixteenth = lastCourse.samplesPerSixteenth;
    // Built where the call returns it: a block first set up here is cleared whole.
    auto block = onCourse.has_value() ? followOn (now, reported.has_value(), *onCourse, clock, loop, host.sampleRate, numSamples)
                                      : startAfresh (now, reported.has_value(), following && ! afterStop, clock, loop, host.sampleRate, numSamples);
    following = true;

    // Notes still sounding end where they end in the song, as the estimate
    // stands now: they keep their length in steps.
    if (onCourse.has_value() && lastSamplesPerSixteenth > 0.0)
    {
        block.playback.soundingNotesStretch = lastCourse.samplesPerSixteenth / lastSamplesPerSixteenth;
        block.playback.soundingNotesShift = (endedAt - block.playback.spans[0].position) * lastCourse.samplesPerSixteenth;
    }
    block.bpm = host.sampleRate * 15.0 / lastCourse.samplesPerSixteenth;
    played += numSamples;
    previousClock = clock;
    previousNumSamples = numSamples;
    lastReportedSamplesPerSixteenth = samplesPerSixteenth;
    lastReported = reported;
    return block;
}

PlaybackTimeline::Block PlaybackTimeline::startAfresh (const Report& now, bool reported, bool relocated, const std::optional<juce::int64>& clock,
                                                       const std::optional<UsableLoop>& loop, double sampleRate, int numSamples) noexcept
{
    lastAt = clock.value_or (played);
    beginAfresh (clock.has_value(), lastAt + numSamples / 2);
    roundedTo = coarseTicks;
    if (reported)
        keep ({ lastAt, now.position, now.samplesPerSixteenth });
    const auto course = reported ? fit (lastAt, now.position, now.samplesPerSixteenth, sampleRate, numSamples)
                                 : Course { now.position, now.samplesPerSixteenth, roundingOf (now.samplesPerSixteenth, roundedTo) };
    playedUntil = now.position;
    return { wrapAtLoopEnds (course, now.position, false, numSamples, loop, now.samplesPerSixteenth), relocated };
}

void PlaybackTimeline::beginAfresh (bool onClock, juce::int64 middle) noexcept
{
    passBegan = lastPassBegan = lastPassEnds = stretchBegan = relocatedAt = numKept;
    lastCourse.line.reset();
    onClockSince = onClock ? onClockSince : numKept;

    // The pass before: the newest run of kept reports on the host's clock,
    // in clock order, that reaches past the middle on both sides (an earlier
    // pass through the place the host moved to).
    const auto oldest = std::max ({ onClockSince, numKept - maxReports, juce::int64 { 0 } });
    for (auto end = numKept; end > oldest && lastPassEnds == lastPassBegan;)
    {
        const auto k = std::max (report (end - 1).runBegan, oldest);
        if (report (k).at <= middle && report (end - 1).at >= middle)
            std::tie (lastPassBegan, lastPassEnds) = std::pair { k, end };
        end = k;
    }
}

PlaybackTimeline::Block PlaybackTimeline::followOn (const Report& now, bool reported, double onCourse, const std::optional<juce::int64>& clock,
                                                    const std::optional<UsableLoop>& loop, double sampleRate, int numSamples) noexcept
{
    bool beginsPass = std::exchange (passStartsNextBlock, false);
    double playFrom = playedUntil;

    // The host began the next pass before the estimate did: so does the block.
    if (loop.has_value() && reported && onCourse > now.position && onCourse >= loop->end)
    {
        onCourse -= loop->length;
        playFrom = playedUntil = loop->playsFrom;
        beginsPass = true;
    }
    // The estimate began the next pass on this block's first sample, but the
    // host's clock ran on and it reports the end of the pass before: it has
    // yet to wrap, and the block plays on to the loop's end first.
    else if (beginsPass && reported && onCourse < now.position && clock.has_value() && clockJump (clock).value_or (0) >= 0)
    {
        onCourse = now.position;
        playFrom = loop->playsUntil;
        beginsPass = false;
    }

    if (beginsPass)
        beginPass();
    placeOnClock (reported ? std::optional<double> (now.position) : std::nullopt, clock, now.samplesPerSixteenth, sampleRate);
    if (now.samplesPerSixteenth != lastReportedSamplesPerSixteenth)
        beginStretch();

    // Where the reports follow the host's clock, the host's own pass, moved
    // onto the estimate's afterwards; where they follow the samples played,
    // the estimate's (they run on where the host's position jumps back).
    // Unreported, the estimate runs on, unsure by the rounding.
    const double toThisPass = reported && clock.has_value() ? onCourse - now.position : 0.0;
    if (reported)
        keep ({ lastAt, onCourse - toThisPass, now.samplesPerSixteenth });
    auto course = reported ? fit (lastAt, expected - toThisPass, now.samplesPerSixteenth, sampleRate, numSamples)
                           : Course { onCourse, now.samplesPerSixteenth, roundingOf (now.samplesPerSixteenth, roundedTo) };
    if (reported)
        course.position += toThisPass;
    // An estimate that was before the loop's end does not pass it unwrapped.
    if (loop.has_value() && expected < loop->end)
        course.position = std::min (course.position, loop->end);
    return { wrapAtLoopEnds (course, playFrom, beginsPass, numSamples, loop, now.samplesPerSixteenth) };
}

void PlaybackTimeline::placeOnClock (const std::optional<double>& reported, const std::optional<juce::int64>& clock,
                                     double samplesPerSixteenth, double sampleRate) noexcept
{
    // The reports follow the host's clock where it gives one (from where it
    // first does, the ones kept moved onto it), and else the samples played:
    // they run on by the block but where the host's clock jumped together
    // with the report (the host wrapped or located), not where it wobbled,
    // stood still or jumped while the report ran on. A pass's reports relate
    // to the pass before's against the host's clock only.
    const bool jumped = clockJump (clock).value_or (0) != 0 && reported.has_value() && lastReported.has_value()
                     && std::abs (*reported - *lastReported - previousNumSamples / lastReportedSamplesPerSixteenth)
                            > toleranceSeconds * sampleRate / samplesPerSixteenth;
    if (clock.has_value() && ! previousClock.has_value())
    {
        const auto moved = *clock - (lastAt + previousNumSamples);
        for (auto k = std::max<juce::int64> (0, numKept - maxReports); k < numKept; ++k)
            reports[(size_t) (k % maxReports)].at += moved;
        lowestOffset -= static_cast<double> (moved) / lastReportedSamplesPerSixteenth;
        highestOffset -= static_cast<double> (moved) / lastReportedSamplesPerSixteenth;
        lastCourse.line.reset();
        lastAt += moved;
    }
    if (passBegan == numKept && ! clock.has_value())
        lastPassBegan = lastPassEnds = passBegan;
    lastAt = jumped ? *clock : lastAt + previousNumSamples;
}

std::optional<double> PlaybackTimeline::continues (double reported, double samplesPerSixteenth, double sampleRate,
                                                   const std::optional<juce::int64>& clock,
                                                   const std::optional<UsableLoop>& loop) const noexcept
{
    // Where the previous block would have ended at a tempo over it (at the
    // reported one, the estimate's end), less the passes it began.
    const double passesLength = loop.has_value() ? passesBegun * loop->length : 0.0;
    const auto endedAt = [&] (double tempoSamplesPerSixteenth)
    { return lastCourse.position + previousNumSamples / tempoSamplesPerSixteenth - passesLength; };

    // Where the host can be: where the previous block ended or, when it
    // reports another tempo now (the tempo changed somewhere in that block),
    // anywhere from there to where the block would have ended at that tempo.
    // A host whose clock ran on by exactly the block played on anywhere a
    // tempo the previous block's reports allowed took it: no further.
    const auto jump = clockJump (clock);
    const double atNewTempo = samplesPerSixteenth == lastReportedSamplesPerSixteenth ? expected : endedAt (samplesPerSixteenth);
    const double tolerance = toleranceSeconds * sampleRate / samplesPerSixteenth;
    const double low = std::min ({ expected, atNewTempo, jump == 0 ? endedAt (lastCourse.slowest) : expected }) - tolerance;
    const double high = std::max ({ expected, atNewTempo, jump == 0 ? endedAt (lastCourse.fastest) : expected }) + tolerance;

    // Near the loop's end, the host or the estimate may have wrapped first:
    // the host reports a place in its loop a loop's length from the estimate.
    std::optional<double> position;
    const bool inLoop = loop.has_value() && reported >= loop->start - tolerance && reported <= loop->end + tolerance;
    for (const double candidate : { reported, reported + (inLoop ? loop->length : 0.0), reported - (inLoop ? loop->length : 0.0) })
        if (candidate >= low && candidate <= high && ! (position.has_value() && std::abs (*position - expected) <= std::abs (candidate - expected)))
            position = candidate;

    // A clock that jumped further than the two reports' rounding is a
    // relocation where the report moved with it: where the host's move from
    // its previous report (on the estimate's pass, at the tempo the previous
    // block played at), less the block, is the jump within that rounding. A
    // sample position of 0 tells of no jump: JUCE's VST3 wrapper reports it
    // for every position before the song's start too.
    if (position == reported && jump.value_or (0) != 0 && lastReported.has_value() && clock != 0 && previousClock != 0)
    {
        const double lastOnThisPass = *lastReported - passesLength;
        const double moved = (reported - lastOnThisPass) * lastCourse.samplesPerSixteenth - previousNumSamples;
        const double rounding = apartWithinRounding * roundingOf (samplesPerSixteenth, coarsestGrid (reported, roundedTo)) * samplesPerSixteenth;
        if (std::abs (moved - static_cast<double> (*jump)) <= rounding && std::abs (static_cast<double> (*jump)) > rounding)
            return std::nullopt;
    }
    return position;
}

PlaybackTimeline::Nearby PlaybackTimeline::reportsNear (juce::int64 at, double samplesPerSixteenth, double window, int numSamples,
                                                        bool withStretch) const noexcept
{
    // This pass's reports within the window of the block (before it, but
    // where the host wrapped after the estimate did and its clock ran back),
    // and the pass before's about it (its clock ran on the same way), at
    // this tempo.
    const double middle = static_cast<double> (at) + 0.5 * numSamples;
    Nearby nearby;
    int leftOut = 0; // counted towards how many are taken, and not gathered
    const auto add = [&] (const Report& r)
    {
        if (r.samplesPerSixteenth == samplesPerSixteenth)
            nearby.points[(size_t) nearby.count++] = { static_cast<double> (r.at - at), r.position };
    };
    const auto firstKept = std::max<juce::int64> (0, numKept - maxReports);
    const auto oldest = std::max (passBegan, firstKept);
    auto k = numKept - 1;
    if (! withStretch)
    {
        // This stretch's reports, all at this tempo and in clock order, are
        // counted but left out: the stretch's offsets hold them already.
        const auto stretchStart = std::max (oldest, stretchBegan);
        auto from = std::max (stretchStart, numKept - maxFitted);
        while (from < numKept && std::abs (middle - report (from).at) > window)
            ++from;
        leftOut = static_cast<int> (numKept - from);
        k = from > stretchStart ? oldest - 1 : stretchStart - 1;
    }
    for (; k >= oldest && leftOut + nearby.count < maxFitted && std::abs (middle - report (k).at) <= window; --k)
        add (report (k));
    nearby.thisPass = nearby.count;

    // The pass before's reports lie in clock order: from the first at or after the block's middle, outwards.
    auto after = std::max (lastPassBegan, firstKept), last = lastPassEnds;
    while (after < last)
    {
        const auto half = after + (last - after) / 2;
        (report (half).at < middle ? after : last) = report (half).at < middle ? half + 1 : half;
    }
    for (auto before = after - 1; leftOut + nearby.count < 2 * maxFitted - 1;)
    {
        const bool later = after < lastPassEnds && report (after).at - middle <= window;
        const bool sooner = before >= std::max (lastPassBegan, firstKept) && middle - report (before).at <= window;
        if (! later && ! sooner)
            break;
        if (later)
            add (report (after++));
        if (sooner)
            add (report (before--));
    }
    return nearby;
}

PlaybackTimeline::Course PlaybackTimeline::fit (juce::int64 at, double prior, double samplesPerSixteenth, double sampleRate,
                                                int numSamples) noexcept
{
    // Where the line at the reported tempo may lie (its position at the
    // clock's 0): within the rounding of this stretch's reports and of those
    // near the block, the pass before's among them; where the host does not
    // round them, or has shown that it puts them further off, it jitters
    // them about the tempo it reports: through the middle of this pass's
    // reports near the block, which holds them all.
    const double rounding = roundingOf (samplesPerSixteenth, roundedTo), toOffset = static_cast<double> (at) / samplesPerSixteenth;
    const double window = fitWindowSeconds * sampleRate, fastest = samplesPerSixteenth / maxTempoRatio, slowest = samplesPerSixteenth * maxTempoRatio;
    const auto jitters = [&] { return roundedTo == 0.0 || shownOff.value_or (0.0) > acceptedRounding * rounding; };
    Course course { prior, samplesPerSixteenth, rounding }; // set by line, and returned as it stands: no copy to wait for
    const auto line = [&] (bool jitter)
    {
        // The reports near the block only widen the stretch's own spread.
        if (! jitter && highestOffset - lowestOffset > apartWithinRounding * rounding)
            return false;
        // Where the maxFitted newest reports are all the stretch's and the
        // line lies within the rounding of the stretch's offsets by more than
        // arithmetic moves them, no report near the block moves it: none is
        // gathered (an exact host's steady line).
        const double was = lastCourse.line.value_or (prior - toOffset);
        const double slack = arithmeticSlack * (std::abs (lowestOffset) + std::abs (highestOffset) + 2.0 * std::abs (toOffset) + window / samplesPerSixteenth);
        const bool unmoved = jitter && numKept - maxFitted >= stretchBegan && std::max (highestOffset - was, was - lowestOffset) + slack <= rounding;
        const auto near = unmoved ? Nearby {} : reportsNear (at, samplesPerSixteenth, window, numSamples, jitter);
        const auto [lowest, highest] = spreadOf (near, 0, jitter ? near.thisPass : near.count, samplesPerSixteenth);
        const double top = jitter ? highest - toOffset : std::max (highestOffset, highest - toOffset);
        const double bottom = jitter ? lowest - toOffset : std::min (lowestOffset, lowest - toOffset);
        const double off = std::max (rounding, jitter ? 0.5 * (top - bottom) : 0.0);
        if (top - bottom > apartWithinRounding * off)
            return false;

        // A stretch starts where its first report allows; from then on the
        // estimate stays where it was while the reports allow it there, so
        // that rounding never shows, and else moves as little as they ask.
        // Where the host rounds them, they narrow where it lies; an exact
        // host's clock may run a fraction of a sample apart from its
        // positions from pass to pass. One report shows no tempo.
        const bool narrows = jitter || roundsReports(), shown = numKept - stretchBegan > 1 || near.count > 0;
        const double low = (narrows ? top : highestOffset) - off, high = (narrows ? bottom : lowestOffset) + off;
        // (Halves summed: the sum of two positions near the largest double overflows.)
        const double offset = numKept - stretchBegan > 1 ? std::clamp (was, low, high) : 0.5 * low + 0.5 * high;
        course = { offset + toOffset, samplesPerSixteenth, rounding, offset, shown ? samplesPerSixteenth : fastest,
                   shown ? samplesPerSixteenth : slowest };
        return true;
    };
    if (line (jitters()))
        return course;

    // Else: how far the host puts its reports off is as far as the
    // reportsToTell nearest the block's own on the clock (this pass's and the
    // pass before's, from at least as many blocks around it) have lain from
    // the parabola through them, where the line did not hold, since playback
    // began.
    auto nearby = reportsNear (at, samplesPerSixteenth, std::max (window, static_cast<double> (reportsToTell) * numSamples), numSamples, true);
    auto& points = nearby.points;
    const double latest = points[0].position; // the block's own report
    std::for_each (points.begin(), points.begin() + nearby.count, [latest] (auto& p) { p.position -= latest; });
    if (Points telling; nearby.count >= reportsToTell)
    {
        std::partial_sort_copy (points.begin(), points.begin() + nearby.count, telling.begin(), telling.begin() + reportsToTell,
                                [] (const auto& a, const auto& b) { return std::abs (a.samples) < std::abs (b.samples); });
        if (const auto parabola = leastSquares (telling, reportsToTell, maxTerms - 1, numSamples))
            shownOff = std::max (shownOff.value_or (0.0), parabola->farthest);
    }
    if (jitters() && line (true)) // which it always holds
        return course;

    // The curve the reports within the window show, the maxFitted nearest the
    // block's middle and the stretch's report a block before (a ramp reported
    // at its start tempo, as Ardour's), where its terms beyond the line at
    // the reported tempo explain more of them than their noise: the
    // parabola, or where a steep ramp in long blocks bends further from it,
    // the cubic, that lies within acceptedRounding of their rounding, through
    // spareReports more than its terms (spareReportsOfJitter where they have
    // shown they lie further off than their rounding: least squares bends
    // along jitter as closely as along a ramp), or through just its terms
    // where they have shown they lie within their rounding and one term fewer
    // does not; unsure by that much at its points, and as much more at the
    // block's end as it reaches past them (an error in a term grows with
    // its power). Else their secant from that report a block before, moved
    // towards the reported tempo no further than acceptedRounding of how far
    // off they lie (their rounding, as far as they have shown, or as far as
    // they lie from one line).
    const double half = 0.5 * numSamples;
    const auto end = std::remove_if (points.begin(), points.begin() + nearby.count, [&] (const auto& p) { return std::abs (p.samples - half) > window; });
    int count = std::min (static_cast<int> (end - points.begin()), maxFitted);
    std::nth_element (points.begin(), points.begin() + count, end,
                      [half] (const auto& a, const auto& b) { return std::abs (a.samples - half) < std::abs (b.samples - half); });
    auto from = std::max (stretchBegan, numKept - 2);
    while (from > std::max (stretchBegan, numKept - maxReports) && at - report (from).at < numSamples)
        --from;
    const double samples = static_cast<double> (at - report (from).at), moved = latest - report (from).position;
    if (numKept - stretchBegan > 1 && samples + half > window)
        points[(size_t) count++] = { -samples, -moved };
    const bool withinRounding = shownOff.has_value() && *shownOff <= rounding, jittered = shownOff.value_or (0.0) > rounding;
    // How far the fit of so many terms lies from the reports (0 where they fix none).
    const auto offFit = [&] (int terms) { return leastSquares (points, count, terms, numSamples).value_or (Curve {}).farthest; };
    // How far the line at the reported tempo lies from the reports, summed
    // squared: a curve counts where its further terms explain
    // explainedOverNoise times more of it each than the reports' noise (their
    // rounding's, or where the curve leaves them further off, that).
    double sum = 0.0, squares = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double offset = points[(size_t) i].position - points[(size_t) i].samples / samplesPerSixteenth;
        sum += offset;
        squares += offset * offset;
    }
    for (const int terms : { maxTerms - 1, maxTerms })
        if (count >= terms + (jittered ? spareReportsOfJitter : spareReports) || (count == terms && withinRounding && offFit (terms - 1) > acceptedRounding * rounding))
            if (const auto curve = leastSquares (points, count, terms, numSamples);
                curve.has_value() && curve->farthest <= acceptedRounding * rounding
                && curve->samplesPerSixteenth >= fastest && curve->samplesPerSixteenth <= slowest
                && squares - sum * sum / count - curve->squares
                       > explainedOverNoise * (terms - 1) * std::max (rounding * rounding / 3.0, curve->squares / std::max (count - terms, 1)))
                return { latest + curve->position, curve->samplesPerSixteenth, acceptedRounding * rounding * curve->reach };

    // From where the estimate was, within the rounding of the block's own
    // report, and unsure by that rounding and how far from the report it
    // stands (the host lies within the rounding of its report, not of the
    // estimate), and by how far over the block the secant's range reaches
    // beyond the tempo taken from it; where the stretch has no report before
    // it, at the reported tempo, which it shows nothing of.
    const double within = std::clamp (prior, latest - rounding, latest + rounding), unsure = rounding + std::abs (within - latest);
    if (numKept - stretchBegan <= 1)
        return { within, samplesPerSixteenth, unsure, std::nullopt, fastest, slowest };
    const double bound = acceptedRounding * std::max ({ rounding, shownOff.value_or (0.0), offFit (2) });
    const auto plausible = [&] (double perSample) { return perSample > 0.0 ? std::clamp (1.0 / perSample, fastest, slowest) : slowest; };
    const double chosen = std::clamp (1.0 / samplesPerSixteenth, (moved - bound) / samples, (moved + bound) / samples);
    return { within, plausible (chosen), unsure + (bound + std::abs (chosen * samples - moved)) * numSamples / samples, std::nullopt,
             plausible ((moved + bound) / samples), plausible ((moved - bound) / samples) };
}

std::pair<double, double> PlaybackTimeline::spreadOf (const Nearby& nearby, int from, int to, double samplesPerSixteenth) noexcept
{
    // Where each report puts the line at the reported tempo at the block's start: the lowest and the highest.
    auto spread = std::pair { std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest() };
    for (int i = from; i < to; ++i)
    {
        const double position = nearby.points[(size_t) i].position - nearby.points[(size_t) i].samples / samplesPerSixteenth;
        spread = { std::min (spread.first, position), std::max (spread.second, position) };
    }
    return spread;
}

double PlaybackTimeline::roundingOf (double samplesPerSixteenth, double grid) noexcept
{
    return (grid > 0.0 ? 2.0 / grid : 0.0) + 1.0 / samplesPerSixteenth;
}

void PlaybackTimeline::keep (Report kept) noexcept
{
    // A stretch's reports run in clock order: where the clock ran back (the
    // host wrapped after the estimate did), a stretch begins.
    kept.runBegan = numKept > 0 && report (numKept - 1).at < kept.at ? report (numKept - 1).runBegan : numKept;
    stretchBegan = std::max (stretchBegan, kept.runBegan);
    reports[(size_t) numKept++ % maxReports] = kept;
    roundedTo = coarsestGrid (kept.position, roundedTo);

    const auto offsetOf = [&kept] (const Report& r) { return r.position - static_cast<double> (r.at) / kept.samplesPerSixteenth; };
    const double offset = offsetOf (kept);
    const bool first = stretchBegan == numKept - 1;
    lowestOffset = first ? offset : std::min (lowestOffset, offset);
    highestOffset = first ? offset : std::max (highestOffset, offset);

    // A ramp reported at its start tempo moves a stretch's reports one way
    // from the line at that tempo: where they turn back by more than twice
    // their rounding, the host puts them at least half the turn off (the
    // stretch's first report, where still kept, tells where they began; no
    // turn lies further than the offsets' spread).
    const double rounding = roundingOf (kept.samplesPerSixteenth, roundedTo);
    if (numKept - stretchBegan > maxReports || highestOffset - lowestOffset <= apartWithinRounding * rounding)
        return;
    const double opening = offsetOf (report (stretchBegan));
    const double halfTurn = 0.5 * std::max (highestOffset - std::max (opening, offset), std::min (opening, offset) - lowestOffset);
    if (halfTurn > rounding)
        shownOff = std::max (shownOff.value_or (0.0), halfTurn);
}

void PlaybackTimeline::beginPass() noexcept
{
    lastPassBegan = passBegan;
    lastPassEnds = passBegan = numKept;
    beginStretch();
}

void PlaybackTimeline::beginStretch() noexcept
{
    stretchBegan = numKept;
    lastCourse.line.reset();
}

PlaybackBlock PlaybackTimeline::wrapAtLoopEnds (const Course& course, double playFrom, bool endsSoundingNotes, int numSamples,
                                                const std::optional<UsableLoop>& loop,
                                                double reportedSamplesPerSixteenth) noexcept
{
    constexpr double tolerance = PlaybackSpan::sampleTolerance;
    PlaybackBlock spans;
    PlaybackSpan span { 0, numSamples, course.position, playFrom, std::numeric_limits<double>::infinity(), endsSoundingNotes };
    lastCourse = course;
    passesBegun = 0;
    passStartsNextBlock = false;
    // Every wrap but a deferred one adds a span, and the spans are bounded, so this ends.
    for (int wraps = 0; loop.has_value() && wraps <= PlaybackBlock::maxSpans; ++wraps)
    {
        const double toEnd = (loop->end - span.position) * course.samplesPerSixteenth;
        if (toEnd < -tolerance)
            break; // past the loop's end the host plays on
        span.playUntil = loop->playsUntil;

        // The loop wraps on the first sample at or after its end, or on the
        // next block's first sample where the estimate's uncertainty reaches
        // the block's end (the host may split its cycle there): nothing of
        // the next pass sounds before the host wraps.
        double wrapAt = std::max (0.0, std::ceil (toEnd - tolerance));
        if (wraps == 0 && toEnd - tolerance > numSamples - course.uncertainty * course.samplesPerSixteenth)
            wrapAt = std::max (wrapAt, static_cast<double> (numSamples));
        passStartsNextBlock = wrapAt == span.numSamples;
        if (wrapAt >= span.numSamples)
            break;

        const int before = static_cast<int> (wrapAt);
        if (before > 0)
            spans.add ({ span.firstSample, before, span.position, span.playFrom, loop->playsUntil, span.endsSoundingNotes });
        span = { span.firstSample + before, span.numSamples - before, loop->start, loop->playsFrom, loop->playsUntil, true };
        ++passesBegun;

        if (spans.numSpans == PlaybackBlock::maxSpans - 1)
            passesBegun += skipPasses (spans, span, *loop, course.samplesPerSixteenth);
    }
    spans.add (span);
    runOnAfter (span, loop, course.samplesPerSixteenth, reportedSamplesPerSixteenth);
    return spans;
}

int PlaybackTimeline::skipPasses (PlaybackBlock& spans, PlaybackSpan& span, const UsableLoop& loop, double samplesPerSixteenth) noexcept
{
    // Each pass lasts the same whole number of samples (at least one): when
    // the passes outnumber the spans left, the last span so far stretches
    // over the passes in between, which play nothing past its loop's end.
    const double pass = std::ceil (loop.length * samplesPerSixteenth - PlaybackSpan::sampleTolerance);
    if (pass >= span.numSamples)
        return 0;
    const int skipped = static_cast<int> (std::floor ((span.numSamples - 1) / pass) * pass);
    spans.spans[(size_t) (spans.numSpans - 1)].numSamples += skipped;
    span.firstSample += skipped;
    span.numSamples -= skipped;
    return static_cast<int> (std::round (skipped / pass));
}

void PlaybackTimeline::runOnAfter (const PlaybackSpan& span, const std::optional<UsableLoop>& loop, double samplesPerSixteenth,
                                   double reportedSamplesPerSixteenth) noexcept
{
    const double spanEnd = span.position + span.numSamples / samplesPerSixteenth;
    if (passStartsNextBlock)
    {
        // The estimate runs on from the loop's start at the next block.
        expected = loop->start;
        playedUntil = loop->playsFrom;
        ++passesBegun;
    }
    else if (passesBegun > 0)
    {
        // A pass starts at the tempo the host reports.
        beginPass();
        expected = loop->start + span.numSamples / reportedSamplesPerSixteenth;
        playedUntil = spanEnd;
    }
    else
    {
        expected = spanEnd;
        playedUntil = std::max (playedUntil, spanEnd);
    }
}

std::optional<juce::int64> PlaybackTimeline::sampleClock (const std::optional<juce::int64>& timeInSamples,
                                                          const std::optional<double>& reported) noexcept
{
    // JUCE's VST3 wrapper reports no sample position below 0: in pre-roll,
    // before the song's start, every block says 0.
    const bool clamped = timeInSamples == juce::int64 { 0 } && ! (reported.has_value() && *reported >= 0.0);
    const bool outOfRange = timeInSamples.has_value() && (*timeInSamples < -maxClock || *timeInSamples > maxClock);
    return clamped || outOfRange ? std::nullopt : timeInSamples;
}

std::optional<juce::int64> PlaybackTimeline::clockJump (const std::optional<juce::int64>& clock) const noexcept
{
    return clock.has_value() && previousClock.has_value() ? std::optional (*clock - (*previousClock + previousNumSamples)) : std::nullopt;
}

std::optional<PlaybackTimeline::UsableLoop> PlaybackTimeline::usableLoop (const std::optional<Loop>& loop,
                                                                         double samplesPerSixteenth) noexcept
{
    const auto inRange = [] (double position) { return std::abs (position) <= maxLoopPosition; }; // false for NaN
    if (loop.has_value() && inRange (loop->start) && inRange (loop->end)
        && (loop->end - loop->start) * samplesPerSixteenth >= 1.0)
    {
        // Hosts that keep their loop in whole samples report points a
        // fraction of a sample off the beat they were set on.
        const double lastSample = (1.0 - PlaybackSpan::sampleTolerance) / samplesPerSixteenth;
        return UsableLoop { loop->start, loop->end, loop->end - loop->start, loop->start - lastSample, loop->end - lastSample };
    }
    return std::nullopt;
}
