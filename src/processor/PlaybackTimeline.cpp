#include "processor/PlaybackTimeline.h"

#include "model/UsableNumber.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace
{
    using Points = std::array<PlaybackTimeline::FitPoint, 2 * PlaybackTimeline::maxFitted>;

    /** Whether a position, in sixteenths, lies on a grid of so many ticks a quarter note. */
    bool onTickGrid (double position, double ticksPerQuarter) noexcept
    {
        const double ticks = position * ticksPerQuarter / 4.0;
        return std::abs (ticks - std::round (ticks)) <= 1.0e-6 * std::max (1.0, std::abs (ticks));
    }

    /** Hosts round to 960 or 1920 ticks a quarter note: the coarsest of them,
        no coarser than grid, that a position lies on, or 0. */
    double coarsestGrid (double position, double grid) noexcept
    {
        if (grid == 960.0 && ! onTickGrid (position, 960.0))
            grid = 1920.0;
        return grid == 1920.0 && ! onTickGrid (position, 1920.0) ? 0.0 : grid;
    }

    /** The polynomial of weighted least squares of so many terms (3: a
        parabola, 4: a cubic) through points (u, y), u in -1..1: its
        coefficients, lowest first, or nothing where the points do not fix it. */
    constexpr int maxTerms = 4;
    std::optional<std::array<double, maxTerms>> polynomialThrough (const Points& points, const std::array<double, Points().size()>& weights,
                                                                   int count, int terms) noexcept
    {
        double m[maxTerms][maxTerms + 1] {};
        for (int i = 0; i < count; ++i)
        {
            const auto [u, y] = points[(size_t) i];
            double basis[maxTerms] { 1.0 };
            for (int k = 1; k < terms; ++k)
                basis[k] = basis[k - 1] * u;
            for (int r = 0; r < terms; ++r)
            {
                for (int c = 0; c < terms; ++c)
                    m[r][c] += weights[(size_t) i] * basis[r] * basis[c];
                m[r][terms] += weights[(size_t) i] * basis[r] * y;
            }
        }
        for (int k = 0; k < terms; ++k)
        {
            if (! (std::abs (m[k][k]) > 1.0e-12))
                return std::nullopt;
            for (int r = k + 1; r < terms; ++r)
            {
                const double f = m[r][k] / m[k][k];
                for (int c = k; c <= terms; ++c)
                    m[r][c] -= f * m[k][c];
            }
        }
        std::array<double, maxTerms> coefficient {};
        for (int k = terms - 1; k >= 0; --k)
        {
            double sum = m[k][terms];
            for (int c = k + 1; c < terms; ++c)
                sum -= m[k][c] * coefficient[(size_t) c];
            coefficient[(size_t) k] = sum / m[k][k];
        }
        return coefficient;
    }

    /** The polynomial of so many terms through points (x in samples, y in
        sixteenths) that lies within rounding of every one of them, where one
        does: by Lawson's reweighting of least squares (a point lying far off
        weighs more next time), which approaches the polynomial nearest the
        farthest point. It needs twice as many points as its terms, so that a
        few jittered points cannot pass for one. Where it puts x = 0, and the
        samples a sixteenth lasts up to x = numSamples. */
    std::optional<std::pair<double, double>> curveWithin (Points points, int count, int terms, double rounding, int numSamples) noexcept
    {
        constexpr int rounds = 16;
        if (count < 2 * terms)
            return std::nullopt;
        double span = 1.0;
        for (int i = 0; i < count; ++i)
            span = std::max (span, std::abs (points[(size_t) i].samples));
        for (int i = 0; i < count; ++i)
            points[(size_t) i].samples /= span;

        std::array<double, Points().size()> weights;
        std::fill (weights.begin(), weights.begin() + count, 1.0 / count);
        for (int round = 0; round < rounds; ++round)
        {
            const auto c = polynomialThrough (points, weights, count, terms);
            if (! c.has_value())
                return std::nullopt;
            const auto at = [&c, terms] (double u)
            {
                double y = 0.0;
                for (int k = terms - 1; k >= 0; --k)
                    y = y * u + (*c)[(size_t) k];
                return y;
            };
            double farthest = 0.0, total = 0.0;
            for (int i = 0; i < count; ++i)
            {
                const double off = std::abs (points[(size_t) i].position - at (points[(size_t) i].samples));
                farthest = std::max (farthest, off);
                weights[(size_t) i] *= off;
                total += weights[(size_t) i];
            }
            // A cubic is a ramp's where its third derivative is what a tempo
            // changing evenly per quarter note gives (y3 = y2 * y2 / y1, so
            // c3 = 2/3 c2 c2 / c1) within a factor of three: no jitter's.
            const bool ramps = terms < 4 || ((*c)[1] > 0.0 && (*c)[3] >= 0.0 && (*c)[3] <= 2.0 * (*c)[2] * (*c)[2] / (*c)[1]);
            if (farthest <= rounding)
                return ramps ? std::optional (std::pair { at (0.0), numSamples / (at (numSamples / span) - at (0.0)) }) : std::nullopt;
            if (! (total > 0.0))
                return std::nullopt;
            for (int i = 0; i < count; ++i)
                weights[(size_t) i] /= total;
        }
        return std::nullopt;
    }
}

PlaybackTimeline::Block PlaybackTimeline::advance (const HostPosition& host, int numSamples) noexcept
{
    numSamples = std::max (0, numSamples);
    auto reported = host.positionInSixteenths;
    if (reported.has_value() && ! std::isfinite (*reported))
        reported.reset();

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
    const Report now { 0, reported.value_or (0.0), samplesPerSixteenth, std::nullopt };
    const auto clock = sampleClock (host.timeInSamples, reported);
    const auto loop = usableLoop (host.loop, samplesPerSixteenth);
    const bool afterStop = std::exchange (stopped, false);
    const auto onCourse = ! following ? std::nullopt
                        : reported.has_value() ? continues (*reported, samplesPerSixteenth, host.sampleRate, clock, loop)
                                               : std::optional<double> (expected);

    const double endedAt = expected;
    Block block { onCourse.has_value() ? followOn (now, reported.has_value(), *onCourse, clock, loop, host.sampleRate, numSamples)
                                       : startAfresh (now, reported.has_value(), clock, loop, numSamples),
                  following && ! onCourse.has_value() && ! afterStop };
    following = true;

    // Notes still sounding end where they end in the song, as the estimate
    // stands now: they keep their length in steps.
    const double samplesPerSixteenthNow = blockSamplesPerSixteenth;
    if (onCourse.has_value() && lastSamplesPerSixteenth > 0.0)
    {
        block.playback.soundingNotesStretch = samplesPerSixteenthNow / lastSamplesPerSixteenth;
        block.playback.soundingNotesShift = (endedAt - block.playback.spans[0].position) * samplesPerSixteenthNow;
    }
    block.bpm = host.sampleRate * 15.0 / samplesPerSixteenthNow;
    played += numSamples;
    previousClock = clock;
    previousNumSamples = numSamples;
    lastReportedSamplesPerSixteenth = samplesPerSixteenth;
    lastReported = reported;
    lastSamplesPerSixteenth = samplesPerSixteenthNow;
    return block;
}

PlaybackBlock PlaybackTimeline::startAfresh (const Report& now, bool reported, const std::optional<juce::int64>& clock,
                                             const std::optional<UsableLoop>& loop, int numSamples) noexcept
{
    forgetReports();
    onHostClock = clock.has_value();
    lastAt = clock.value_or (played);
    roundedTo = 960.0;
    reportsSinceRelocation = 0;
    if (reported)
        keep ({ lastAt, now.position, now.samplesPerSixteenth, std::nullopt });
    playedUntil = now.position;
    return wrapAtLoopEnds ({ now.position, now.samplesPerSixteenth }, now.position, false, numSamples, loop, now.samplesPerSixteenth);
}

PlaybackBlock PlaybackTimeline::followOn (const Report& now, bool reported, double onCourse, const std::optional<juce::int64>& clock,
                                          const std::optional<UsableLoop>& loop, double sampleRate, int numSamples) noexcept
{
    const double samplesPerSixteenth = now.samplesPerSixteenth;
    bool beginsPass = std::exchange (passStartsNextBlock, false);
    double playFrom = playedUntil;
    const bool clockJumpedBack = clockJump (clock).value_or (0) < 0;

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
    else if (beginsPass && reported && onCourse < now.position && clock.has_value() && ! clockJumpedBack)
    {
        onCourse = now.position;
        playFrom = loop->playsUntil;
        beginsPass = false;
    }

    if (beginsPass)
    {
        // A host that begins its pass on this block's first sample, its clock
        // jumped back, was at its loop's end where the block before ended.
        if (reported && now.position == loop->start && clockJumpedBack && stretchBegan < numKept)
            keep ({ *previousClock + previousNumSamples, loop->end, lastReportedSamplesPerSixteenth, report (stretchBegan).at });
        beginPass();
    }

    placeOnClock (reported ? std::optional<double> (now.position) : std::nullopt, clock, samplesPerSixteenth, sampleRate);
    if (samplesPerSixteenth != lastReportedSamplesPerSixteenth)
        beginStretch();

    Course course { onCourse, samplesPerSixteenth };
    if (reported)
    {
        // Against the host's clock, the host's own pass, moved onto the
        // estimate's afterwards; against the samples played, the estimate's
        // (they run on where the host's position jumps back).
        const double toThisPass = onHostClock ? onCourse - now.position : 0.0;
        keep ({ lastAt, onCourse - toThisPass, samplesPerSixteenth, std::nullopt });
        course = fit (lastAt, expected - toThisPass, samplesPerSixteenth, sampleRate, numSamples);
        lastLine = course.line;
        course.position += toThisPass;
    }
    // An estimate that was before the loop's end does not pass it unwrapped.
    if (loop.has_value() && expected < loop->end)
        course.position = std::min (course.position, loop->end);
    return wrapAtLoopEnds (course, playFrom, beginsPass, numSamples, loop, samplesPerSixteenth);
}

void PlaybackTimeline::placeOnClock (const std::optional<double>& reported, const std::optional<juce::int64>& clock,
                                     double samplesPerSixteenth, double sampleRate) noexcept
{
    // The reports are against the host's clock where it jumped together with
    // the report (the host wrapped or located), and against the samples
    // played since where it ran on, or stood still, wobbled or jumped while
    // the report ran on.
    const bool clockJumped = std::abs (clockJump (clock).value_or (0)) > 1;
    const bool reportJumped = reported.has_value() && lastReported.has_value()
                           && std::abs (*reported - *lastReported - previousNumSamples / lastReportedSamplesPerSixteenth)
                                  > toleranceSeconds * sampleRate / samplesPerSixteenth;
    if (clockJumped && reportJumped && ! onHostClock)
    {
        onHostClock = true;
        forgetReports();
    }
    lastAt = clockJumped && reportJumped ? *clock : lastAt + previousNumSamples;
}

std::optional<double> PlaybackTimeline::continues (double reported, double samplesPerSixteenth, double sampleRate,
                                                   const std::optional<juce::int64>& clock,
                                                   const std::optional<UsableLoop>& loop) const noexcept
{
    // Where the previous block would have ended at a tempo over it: at the
    // reported one, the estimate's end.
    const auto endedAt = [&] (double tempoSamplesPerSixteenth)
    {
        return previousStart + previousNumSamples / tempoSamplesPerSixteenth - (loop.has_value() ? passesBegun * loop->length : 0.0);
    };

    // Where the host can be: where the previous block ended or, when it
    // reports another tempo now (the tempo changed somewhere in that block),
    // anywhere from there to where the block would have ended at that tempo.
    // A host whose clock ran on by exactly the block played on: anywhere a
    // plausible tempo took it.
    const auto jump = clockJump (clock);
    const double atNewTempo = samplesPerSixteenth == lastReportedSamplesPerSixteenth ? expected : endedAt (samplesPerSixteenth);
    const double tolerance = toleranceSeconds * sampleRate / samplesPerSixteenth;
    double low = std::min (expected, atNewTempo), high = std::max (expected, atNewTempo);
    if (jump == 0)
    {
        low = std::min (low, endedAt (samplesPerSixteenth * maxTempoRatio));
        high = std::max (high, endedAt (samplesPerSixteenth / maxTempoRatio));
    }
    low -= tolerance;
    high += tolerance;

    // Near the loop's end, the host or the estimate may have wrapped first:
    // the host reports a place in its loop a loop's length from the estimate.
    std::optional<double> position;
    const bool inLoop = loop.has_value() && reported >= loop->start - tolerance && reported <= loop->end + tolerance;
    for (const double candidate : { reported, reported + (inLoop ? loop->length : 0.0), reported - (inLoop ? loop->length : 0.0) })
        if (candidate >= low && candidate <= high && ! (position.has_value() && std::abs (*position - expected) <= std::abs (candidate - expected)))
            position = candidate;

    // A clock that jumped is a relocation where the report moved with it,
    // however little: where the host's move from its previous report (on
    // the estimate's pass, at the tempo the previous block played at), less
    // the block, is the jump within the two reports' rounding and is no
    // move within it. A sample position of 0 tells of no jump: JUCE's VST3
    // wrapper reports it for every position before the song's start too.
    if (position == reported && jump.value_or (0) != 0 && lastReported.has_value() && clock != 0 && previousClock != 0)
    {
        const double lastOnThisPass = *lastReported - (loop.has_value() ? passesBegun * loop->length : 0.0);
        const double moved = (reported - lastOnThisPass) * lastSamplesPerSixteenth - previousNumSamples;
        const double rounding = 2.0 * roundingOf (samplesPerSixteenth, coarsestGrid (reported, roundedTo)) * samplesPerSixteenth;
        if (std::abs (moved - static_cast<double> (*jump)) <= rounding && std::abs (moved) > rounding)
            return std::nullopt;
    }
    return position;
}

PlaybackTimeline::Nearby PlaybackTimeline::reportsNear (juce::int64 at, double samplesPerSixteenth, double sampleRate,
                                                        int numSamples, bool withStretch) const noexcept
{
    // This pass's reports before the block, and the pass before's about it
    // (its clock ran on the same way), at this tempo and within the window.
    const double window = fitWindowSeconds * sampleRate, middle = static_cast<double> (at) + 0.5 * numSamples;
    Nearby nearby;
    int considered = 0;
    const auto add = [&] (const Report& r)
    {
        if (r.samplesPerSixteenth != samplesPerSixteenth)
            return;
        ++considered;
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
        while (from < numKept && middle - report (from).at > window)
            ++from;
        considered = static_cast<int> (numKept - from);
        k = from > stretchStart ? oldest - 1 : stretchStart - 1;
    }
    for (; k >= oldest && considered < maxFitted && middle - report (k).at <= window; --k)
        add (report (k));
    nearby.thisPass = nearby.count;

    // The pass before's reports lie in clock order: from the first at or after the block's middle, outwards.
    auto after = std::max (lastPassBegan, firstKept), last = passBegan;
    while (after < last)
    {
        const auto half = after + (last - after) / 2;
        (report (half).at < middle ? after : last) = report (half).at < middle ? half + 1 : half;
    }
    for (auto before = after - 1; considered < 2 * maxFitted - 1;)
    {
        const bool later = after < passBegan && report (after).at - middle <= window;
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

std::optional<std::pair<double, double>> PlaybackTimeline::lineAllowed (const Nearby& nearby, juce::int64 at, double samplesPerSixteenth,
                                                                        double rounding, int numSamples) const noexcept
{
    // Where this stretch's reports allow the line at the reported tempo, and
    // where its loop's end in the pass before does: the stretch that reached
    // it began in the same block of that pass, at this tempo.
    double low = highestOffset - rounding, high = lowestOffset + rounding;
    const auto* end = lastPassBegan < passBegan && passBegan > numKept - maxReports ? &report (passBegan - 1) : nullptr;
    if (end != nullptr && end->endOfStretchFrom.has_value() && end->samplesPerSixteenth == samplesPerSixteenth
        && stretchBegan < numKept && std::abs (*end->endOfStretchFrom - report (stretchBegan).at) < numSamples && roundsReports())
    {
        const double offset = end->position - static_cast<double> (end->at) / samplesPerSixteenth;
        low = std::max (low, offset - 1.0 / samplesPerSixteenth);
        high = std::min (high, offset + 1.0 / samplesPerSixteenth);
    }

    // It holds where the reports near the block, the pass before's among
    // them, lie within their rounding of it too. Where the host rounds them,
    // they narrow where it lies; an exact host's clock may run a fraction of
    // a sample apart from its positions from pass to pass.
    const auto [lowest, highest] = spreadOf (nearby, 0, nearby.count, samplesPerSixteenth);
    const double toOffset = static_cast<double> (at) / samplesPerSixteenth;
    const double nearLow = std::max (low, highest - toOffset - rounding), nearHigh = std::min (high, lowest - toOffset + rounding);
    if (nearLow > nearHigh)
        return std::nullopt;
    return roundsReports() ? std::pair { nearLow, nearHigh } : std::pair { low, high };
}

PlaybackTimeline::Course PlaybackTimeline::fit (juce::int64 at, double prior, double samplesPerSixteenth, double sampleRate,
                                                int numSamples) const noexcept
{
    const double rounding = roundingOf (samplesPerSixteenth);
    if (const auto line = lineAllowed (reportsNear (at, samplesPerSixteenth, sampleRate, numSamples, false), at,
                                       samplesPerSixteenth, rounding, numSamples))
    {
        // A stretch starts where its first report allows; from then on the
        // estimate stays where it was while the reports allow it there, so
        // that rounding never shows, and else moves as little as they ask.
        const double was = lastLine.value_or (prior - static_cast<double> (at) / samplesPerSixteenth);
        const double offset = numKept - stretchBegan > 1 ? std::clamp (was, line->first, line->second) : 0.5 * (line->first + line->second);
        return { offset + static_cast<double> (at) / samplesPerSixteenth, samplesPerSixteenth, offset };
    }

    // Else, where the host rounds its reports and the nearest to the block lie
    // further apart than their rounding, the parabola that lies within it.
    auto nearby = reportsNear (at, samplesPerSixteenth, sampleRate, numSamples, true);
    const auto thisPass = spreadOf (nearby, 0, nearby.thisPass, samplesPerSixteenth);
    const double latest = nearby.points[0].position; // the block's own report
    auto& points = nearby.points;
    const int count = std::min (nearby.count, maxFitted);
    if (count < nearby.count)
        std::nth_element (points.begin(), points.begin() + count, points.begin() + nearby.count,
                          [half = 0.5 * numSamples] (const auto& a, const auto& b) { return std::abs (a.samples - half) < std::abs (b.samples - half); });
    if (const auto [nearest, farthest] = spreadOf (nearby, 0, count, samplesPerSixteenth); roundsReports() && farthest - nearest > 2.0 * rounding)
    {
        const double origin = points[0].position;
        for (int i = 0; i < count; ++i)
            points[(size_t) i].position -= origin;
        // A steep ramp in long blocks bends further from any parabola over
        // the nearest reports than they are rounded: then the cubic.
        for (const int terms : { 3, 4 })
            if (const auto curve = curveWithin (points, count, terms, rounding, numSamples);
                curve.has_value() && curve->second >= 0.25 * samplesPerSixteenth && curve->second <= 4.0 * samplesPerSixteenth)
                return { origin + curve->first, curve->second };
    }
    // Else the line at the reported tempo through the middle of the spread of
    // this pass's (a host that jitters its reports, or one whose tempo turns
    // from steady to a ramp); where the host rounds, within that rounding of
    // the block's own report.
    const double middle = 0.5 * (thisPass.first + thisPass.second);
    return { roundsReports() ? std::clamp (middle, latest - rounding, latest + rounding) : middle, samplesPerSixteenth };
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

void PlaybackTimeline::keep (const Report& kept) noexcept
{
    reports[(size_t) (numKept++ % maxReports)] = kept;
    if (kept.endOfStretchFrom.has_value())
        return;

    roundedTo = coarsestGrid (kept.position, roundedTo);
    ++reportsSinceRelocation;

    const double offset = kept.position - static_cast<double> (kept.at) / kept.samplesPerSixteenth;
    const bool first = stretchBegan == numKept - 1;
    lowestOffset = first ? offset : std::min (lowestOffset, offset);
    highestOffset = first ? offset : std::max (highestOffset, offset);
}

void PlaybackTimeline::forgetReports() noexcept
{
    passBegan = lastPassBegan = stretchBegan = numKept;
    lastLine.reset();
}

void PlaybackTimeline::beginPass() noexcept
{
    lastPassBegan = onHostClock ? passBegan : numKept;
    passBegan = numKept;
    beginStretch();
}

void PlaybackTimeline::beginStretch() noexcept
{
    stretchBegan = numKept;
    lastLine.reset();
}

PlaybackBlock PlaybackTimeline::wrapAtLoopEnds (Course course, double playFrom, bool endsSoundingNotes, int numSamples,
                                                const std::optional<UsableLoop>& loop,
                                                double reportedSamplesPerSixteenth) noexcept
{
    constexpr double tolerance = PlaybackSpan::sampleTolerance;
    PlaybackBlock spans;
    PlaybackSpan span { 0, numSamples, course.position, playFrom, std::numeric_limits<double>::infinity(), endsSoundingNotes };
    blockSamplesPerSixteenth = course.samplesPerSixteenth;
    previousStart = course.position;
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
        // next block's first sample where the end lies within the rounding of
        // the block's end (the host may split its cycle there): nothing of
        // the next pass sounds before the host wraps.
        double wrapAt = std::max (0.0, std::ceil (toEnd - tolerance));
        if (wraps == 0 && toEnd - tolerance > numSamples - roundingOf (reportedSamplesPerSixteenth) * course.samplesPerSixteenth)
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
    if (timeInSamples.has_value() && *timeInSamples == 0 && ! (reported.has_value() && *reported >= 0.0))
        return std::nullopt;
    if (timeInSamples.has_value() && (*timeInSamples < -maxClock || *timeInSamples > maxClock))
        return std::nullopt;
    return timeInSamples;
}

std::optional<juce::int64> PlaybackTimeline::clockJump (const std::optional<juce::int64>& clock) const noexcept
{
    if (! clock.has_value() || ! previousClock.has_value())
        return std::nullopt;
    return *clock - (*previousClock + previousNumSamples);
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
