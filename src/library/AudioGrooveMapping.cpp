#include "library/AudioGrooveMapping.h"

#include "diagnostics/DeferredTrace.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <optional>

namespace
{
    using Onset = TransientDetector::Onset;

    /** Metrical weight of a step by its position within the bar. */
    constexpr float onsetWeight[16] = { 1.0f, 0.3f, 0.5f, 0.3f, 0.8f, 0.25f, 0.4f, 0.25f,
                                        0.9f, 0.3f, 0.5f, 0.3f, 0.85f, 0.25f, 0.4f, 0.35f };

    constexpr float strongConfidence = 0.4f;
    constexpr float strongVelocity = 0.3f;
    constexpr double intervalTolerance = 0.1; // seconds
    constexpr double maxTempoDeviation = 0.03; // of the tempo's step, for a grid measured from the onsets
    constexpr size_t phaseCandidates = 8;     // first strong onsets tried as the grid's phase
    constexpr double phaseTolerance = 0.25;   // steps off the grid within which an onset counts as on it
    constexpr double maxLeadIn = 0.5;         // steps before the file's start that step 0 may lie
    constexpr int stepsPerBeat = 4;
    constexpr double nearlyBestBeatFit = 0.9; // of the best beat phase's fit, for the first strong onset's
    constexpr size_t minStrongForOwnTempo = 8; // strong onsets needed to believe a tempo of the loop's own
    constexpr double tempoSearchIncrement = 0.0005; // relative, between the steps tried for the loop's tempo
    constexpr double tempoSearchRefinement = 0.00002;
    constexpr double ownTempoBetterBy = 0.15; // of periodicity, over the best grid near the host's tempo
    constexpr double minPeriodicity = 0.3;    // of the onsets in the four bars on the final grid
    constexpr double fitTolerance = 0.25;     // steps off beats 1 and 3 within which an onset is fitted
    constexpr int tracedGridSteps = 16;
    constexpr float smoothingThreshold = 0.3f;
    constexpr float neighbourShare = 0.7f;
    constexpr float ownShare = 0.3f;

    struct Pass
    {
        bool (*claims) (int step);
        double window;       ///< fraction of a step on each side of the grid position
        float minConfidence;
        const char* banner;  ///< printed before the pass (the first pass's comes before the grid lock)
        const char* summary;
        bool tracesSteps;
    };

    const Pass passes[AudioGrooveMapping::numPasses] = {
        { [] (int s) { return s % 8 == 0; }, 0.75, 0.2f,
          "\n--- PASS 1: PRIMARY DOWNBEATS (1, 3) ---\n",
          "Pass 1 complete: %d primary downbeats detected\n", true },
        { [] (int s) { return s % 8 == 4; }, 0.75, 0.15f,
          "\n--- PASS 2: BACKBEATS (2, 4) ---\n",
          "Pass 2 complete: %d backbeats detected\n", true },
        { [] (int s) { return s % 4 == 2; }, 0.7, 0.1f,
          "\n--- PASS 3: OFFBEAT 8TH NOTES (&'s) ---\n",
          "Pass 3 complete: %d offbeat 8th notes detected\n", false },
        { [] (int) { return true; }, 0.7, 0.05f,
          "\n--- PASS 4: ACCENT & GHOST NOTES (all remaining positions) ---\n",
          "Pass 4 complete: %d accent/ghost notes detected\n", false },
    };

    bool isStrong (const Onset& onset)
    {
        return onset.confidence > strongConfidence && onset.velocity > strongVelocity;
    }

    /** How much an onset counts when the grid is placed: as in the passes'
        scores, its confidence times its velocity. */
    double weightOf (const Onset& onset)
    {
        return (double) onset.confidence * (double) onset.velocity;
    }

    /** The nearest grid step to a position, and the distance to it in steps. */
    struct GridPlace
    {
        juce::int64 step;
        double deviation;
    };

    GridPlace placeOnGrid (juce::int64 sample, double start, double step)
    {
        const double steps = ((double) sample - start) / step;
        const double nearest = std::round (steps);
        return { (juce::int64) nearest, steps - nearest };
    }

    /** Of the first strong onsets, the one whose grid (at the step) the strong
        onsets fit best: a stray onset before the first hit, or a first hit
        found a little late, does not set the grid's phase. On equal fits the
        earlier onset wins. */
    juce::int64 bestPhase (const std::vector<Onset>& strong, double step)
    {
        juce::int64 best = strong.front().sample;
        double bestFit = -1.0;

        for (size_t i = 0; i < std::min (strong.size(), phaseCandidates); ++i)
        {
            double fit = 0.0;
            for (const auto& onset : strong)
            {
                const auto place = placeOnGrid (onset.sample, (double) strong[i].sample, step);
                fit += weightOf (onset) * std::max (0.0, 1.0 - std::abs (place.deviation) / phaseTolerance);
            }

            if (fit > bestFit)
            {
                bestFit = fit;
                best = strong[i].sample;
            }
        }

        return best;
    }

    /** The position within its beat (0 to 3) of a whole step counted from
        the grid's start, for steps before the start too. */
    int positionInBeat (juce::int64 step)
    {
        return (int) (((step % stepsPerBeat) + stepsPerBeat) % stepsPerBeat);
    }

    /** Which of the four sixteenths of a beat, counted from the start, the
        beats fall on: where the onsets' weights sit best on the metrical
        weights of the bar's positions. With fewer strong onsets than a loop
        has, the fit says little and the first strong one is taken to lie on
        a beat unless another position fits clearly better. */
    int beatPhase (const std::vector<Onset>& onsets, double start, double step)
    {
        int firstStrong = -1;
        size_t numStrong = 0;
        for (const auto& onset : onsets)
        {
            if (! isStrong (onset))
                continue;
            ++numStrong;
            if (firstStrong < 0 || onset.sample < onsets[(size_t) firstStrong].sample)
                firstStrong = (int) (&onset - onsets.data());
        }

        double positionWeight[stepsPerBeat] {};
        for (int position = 0; position < 16; ++position)
            positionWeight[position % stepsPerBeat] += onsetWeight[position];

        double fits[stepsPerBeat] {};
        for (const auto& onset : onsets)
        {
            const auto place = placeOnGrid (onset.sample, start, step);
            const double closeness = std::max (0.0, 1.0 - std::abs (place.deviation) / phaseTolerance);
            for (int phase = 0; phase < stepsPerBeat; ++phase)
                fits[phase] += weightOf (onset) * closeness * positionWeight[positionInBeat (place.step - phase)];
        }
        const auto best = (int) (std::max_element (std::begin (fits), std::end (fits)) - std::begin (fits));
        if (firstStrong < 0 || numStrong >= minStrongForOwnTempo)
            return best;

        const auto first = placeOnGrid (onsets[(size_t) firstStrong].sample, start, step);
        const int firstPhase = positionInBeat (first.step);
        return std::abs (first.deviation) <= phaseTolerance && fits[firstPhase] >= nearlyBestBeatFit * fits[best]
                   ? firstPhase
                   : best;
    }

    /** Step 0 of a loop is its first downbeat: the first strong onset on a
        beat. Silence before it, or a pickup of hits off the beat or too quiet
        to be strong, does not move it. Only when the onsets begin within a beat
        of the file's start, with some before that first strong beat, was the
        file cut on the loop's downbeat, which is a rest or too quiet to be
        strong: step 0 then goes back by whole beats to the file's start.
        Returns the sample of step 0 on a grid through the start. */
    double firstDownbeat (const std::vector<Onset>& onsets, double start, double step, juce::int64& beatsBack)
    {
        beatsBack = 0;
        const int phase = beatPhase (onsets, start, step);

        double downbeat = std::numeric_limits<double>::max();
        double earliest = std::numeric_limits<double>::max();
        for (const auto& onset : onsets)
        {
            earliest = std::min (earliest, (double) onset.sample);
            const auto place = placeOnGrid (onset.sample, start, step);
            if (isStrong (onset) && std::abs (place.deviation) <= phaseTolerance
                && positionInBeat (place.step - phase) == 0)
                downbeat = std::min (downbeat, start + (double) place.step * step);
        }

        if (downbeat == std::numeric_limits<double>::max()) // no strong beat: the first beat from the first onset
        {
            const auto first = placeOnGrid ((juce::int64) earliest, start, step).step;
            const auto offBeat = positionInBeat (first - phase);
            downbeat = start + (double) (first + (offBeat == 0 ? 0 : stepsPerBeat - offBeat)) * step;
        }

        const double beat = stepsPerBeat * step;
        if (earliest < downbeat - phaseTolerance * step && earliest < beat)
        {
            beatsBack = (juce::int64) std::floor ((downbeat + maxLeadIn * step) / beat);
            downbeat -= (double) beatsBack * beat;
        }
        return downbeat;
    }

    /** How well the onsets sit on a grid of the step, whatever its phase:
        the length of the mean of their phases on the grid, each weighted as
        in the passes' scores; 1 when every onset lies on a grid line, near 0
        when they are scattered. */
    double gridPeriodicity (const std::vector<Onset>& onsets, double step)
    {
        std::complex<double> sum;
        double total = 0.0;
        for (const auto& onset : onsets)
        {
            const double angle = juce::MathConstants<double>::twoPi * std::fmod ((double) onset.sample, step) / step;
            sum += weightOf (onset) * std::polar (1.0, angle);
            total += weightOf (onset);
        }
        return total > 0.0 ? std::abs (sum) / total : 0.0;
    }

    struct StepFit
    {
        double step = 0.0;
        double periodicity = 0.0;
    };

    /** The step between the two on which the onsets sit best, searched in
        small relative increments and then refined around the best. */
    StepFit bestStepBetween (const std::vector<Onset>& onsets, double lowest, double highest)
    {
        StepFit best;
        const auto search = [&] (double from, double to, double increment) {
            for (double step = from; step <= to; step *= 1.0 + increment)
                if (const double fit = gridPeriodicity (onsets, step); fit > best.periodicity)
                    best = { step, fit };
        };

        search (lowest, highest, tempoSearchIncrement);
        const double around = best.step;
        search (around * (1.0 - tempoSearchIncrement), around * (1.0 + tempoSearchIncrement), tempoSearchRefinement);
        return best;
    }

    /** The loop's own step when its onsets do not fit the tempo's: of the
        steps within half an octave either way of the tempo's (one of every
        tempo's doublings and halvings lies there, and the tempo chooses which
        is a sixteenth), the one on which the onsets sit best, when they sit
        clearly better there than on any step near the tempo's. A few strong
        onsets fit many steps; a tempo of the loop's own needs a loop's worth. */
    std::optional<double> ownTempoStep (const std::vector<Onset>& onsets, size_t numStrong, const AudioGrooveGrid& grid)
    {
        if (numStrong < minStrongForOwnTempo)
            return std::nullopt;

        const double tempoStep = grid.defaultStep;
        const auto own = bestStepBetween (onsets, tempoStep / AudioGrooveGrid::tempoSearchRange,
                                          tempoStep * AudioGrooveGrid::tempoSearchRange);
        if (std::abs (own.step / tempoStep - 1.0) <= maxTempoDeviation)
            return std::nullopt;

        const auto nearTempo = bestStepBetween (onsets, tempoStep * (1.0 - maxTempoDeviation),
                                                tempoStep * (1.0 + maxTempoDeviation));
        if (own.periodicity < nearTempo.periodicity + ownTempoBetterBy)
            return std::nullopt;
        return own.step;
    }

    /** Fits the grid by least squares to the strong onsets near beats 1 and
        3, which carry the least swing or push; first over one bar, then two,
        then all four, so that a step a little off does not lose the later
        bars. A fit is kept only while its step stays within the tempo's
        tolerance and its start moves less than a quarter step. Returns the
        number of onsets of the last fit kept, 0 when none was. */
    int fitToDownbeats (const std::vector<Onset>& strong, double tempoStep, double& start, double& step)
    {
        int fitted = 0;
        for (int lastStep : { 16, 32, AudioGrooveMapping::numSteps - 1 })
        {
            double n = 0.0, sumI = 0.0, sumP = 0.0, sumII = 0.0, sumIP = 0.0;
            juce::int64 firstIndex = -1, lastIndex = -1;

            for (const auto& onset : strong)
            {
                const auto place = placeOnGrid (onset.sample, start, step);
                if (place.step < 0 || place.step > lastStep || place.step % 8 != 0
                    || std::abs (place.deviation) > fitTolerance)
                    continue;

                const auto i = (double) place.step;
                const auto p = (double) onset.sample;
                n += 1.0;
                sumI += i;
                sumP += p;
                sumII += i * i;
                sumIP += i * p;
                firstIndex = firstIndex < 0 ? place.step : std::min (firstIndex, place.step);
                lastIndex = std::max (lastIndex, place.step);
            }

            if (firstIndex == lastIndex) // fewer than two beats: no slope
                continue;

            const double fittedStep = (n * sumIP - sumI * sumP) / (n * sumII - sumI * sumI);
            const double fittedStart = (sumP - fittedStep * sumI) / n;
            if (std::abs (fittedStep / tempoStep - 1.0) > maxTempoDeviation
                || std::abs (fittedStart - start) > fitTolerance * step)
                continue;

            start = fittedStart;
            step = fittedStep;
            fitted = (int) n;
        }
        return fitted;
    }

    /** Sets the result's grid start and step from the onsets and prints the grid. */
    void lockGrid (const std::vector<Onset>& onsets, const AudioGrooveGrid& grid, AudioGrooveMapping& result)
    {
        std::vector<Onset> strong;
        for (const auto& onset : onsets)
            if (isStrong (onset))
                strong.push_back (onset);

        double tempoStep = grid.defaultStep;
        double step = grid.defaultStep;
        double start = onsets.empty() ? 0.0 : (double) onsets.front().sample;

        if (const auto own = ownTempoStep (onsets, strong.size(), grid))
        {
            tempoStep = step = *own;
            result.bpm = 60.0 * grid.sampleRate / (stepsPerBeat * step);
            printTrace ("Loop tempo %.1f BPM is %.1f%% off %.1f BPM: the grid follows the loop's own tempo\n",
                        result.bpm, 100.0 * (grid.defaultStep / step - 1.0), grid.bpm);
        }
        else if (strong.size() < 2)
        {
            printTrace ("Using first onset as grid start (sample %lld)\n", (long long) start);
        }
        else
        {
            const auto distance = strong[1].sample - strong[0].sample;
            const double interval = (double) distance / grid.sampleRate;
            const double beat = grid.secondsPerBeat;
            printTrace ("First two strong beats: interval = %.3fs\n", interval);
            printTrace ("  Expected beat (quarter): %.3fs\n", beat);
            printTrace ("  Expected half-beat: %.3fs\n", beat / 2.0);
            printTrace ("  Expected sixteenth: %.3fs\n", beat / 4.0);

            // Two strong onsets at one position (refinement can move neighbouring
            // hits together) tell nothing about the step and would make it zero.
            if (distance > 0 && std::abs (interval - beat) < intervalTolerance)
            {
                step = (double) distance / 4.0;
                printTrace ("  -> Detected as FULL BEAT interval\n");
            }
            else if (distance > 0 && std::abs (interval - beat / 2.0) < intervalTolerance)
            {
                step = (double) distance / 2.0;
                printTrace ("  -> Detected as HALF-BEAT interval (backbeat)\n");
            }
            else
            {
                printTrace ("  -> Using provided BPM (interval unclear)\n");
            }

            // Two onsets measure a step only roughly (a pushed snare, a hit found
            // late): one that disagrees with the tempo is not believed.
            if (std::abs (step / grid.defaultStep - 1.0) > maxTempoDeviation)
            {
                printTrace ("  -> %.1f%% off the tempo's step, using the tempo's step\n",
                            100.0 * std::abs (step / grid.defaultStep - 1.0));
                step = grid.defaultStep;
            }
        }

        if (step > 0.0 && ! onsets.empty())
        {
            if (strong.size() >= 2)
            {
                start = (double) bestPhase (strong, step);
                if (start != (double) strong.front().sample)
                    printTrace ("Grid phase taken from the strong onset at sample %lld\n", (long long) start);
            }

            const double phaseStart = start;
            juce::int64 beatsBack = 0;
            start = firstDownbeat (onsets, phaseStart, step, beatsBack);
            if (beatsBack > 0)
                printTrace ("Grid start moved back %lld steps to the start of the file\n",
                            (long long) (beatsBack * stepsPerBeat));
            else if (const auto steps = std::llround ((start - phaseStart) / step); steps != 0)
                printTrace ("Grid start moved %lld steps to the first downbeat\n", (long long) steps);

            if (const int fitted = fitToDownbeats (strong, tempoStep, start, step); fitted > 0)
                printTrace ("Grid fitted to %d strong onsets on beats 1 and 3\n", fitted);
        }

        result.gridStart = (juce::int64) std::llround (start);
        result.gridStep = step;
        if (result.bpm == 0.0)
            result.bpm = grid.bpm;
        printTrace ("Tempo grid locked: start=%lld, step_size=%.1f samples\n",
                    (long long) result.gridStart, result.gridStep);
        printTrace ("\n=== EXPECTED GRID POSITIONS (first 16 steps = 1 bar) ===\n");
        for (int gridStep = 0; gridStep < tracedGridSteps; ++gridStep)
        {
            const double position = gridStep * result.gridStep + (double) result.gridStart;
            printTrace ("  Step %2d: sample=%7.0f, time=%.3fs\n", gridStep, position, position / grid.sampleRate);
        }
    }

    /** The onsets within reach of the four bars' steps, in their order:
        a lead-in's, a pickup's and those of later bars are left out. */
    std::vector<Onset> onsetsOfTheFourBars (const std::vector<Onset>& onsets, const AudioGrooveMapping& result)
    {
        const double widestWindow = 0.75;
        const double first = (double) result.gridStart - widestWindow * result.gridStep;
        const double last = (double) result.gridStart + (AudioGrooveMapping::numSteps - 1 + widestWindow) * result.gridStep;

        std::vector<Onset> within;
        for (const auto& onset : onsets)
            if ((double) onset.sample >= first && (double) onset.sample <= last)
                within.push_back (onset);
        return within;
    }

    /** Index of the unused onset that scores best for the step within the
        pass's window, or -1. On equal scores the earlier onset wins. */
    int findBestOnset (const std::vector<Onset>& onsets, const std::vector<bool>& used,
                       const Pass& pass, int step, double expected, double window)
    {
        int best = -1;
        float bestScore = 0.0f;

        for (size_t i = 0; i < onsets.size(); ++i)
        {
            const auto& onset = onsets[i];
            const double distance = std::abs ((double) onset.sample - expected);
            if (used[i] || distance > window || onset.confidence < pass.minConfidence)
                continue;

            const auto closeness = (float) (1.0 - distance / window);
            const float score = closeness * (onset.confidence * onset.velocity) * onsetWeight[step % 16];
            if (best < 0 || score > bestScore)
            {
                best = (int) i;
                bestScore = score;
            }
        }

        return best;
    }

    void traceMappedStep (int passIndex, int step, double offsetMs, float velocity)
    {
        const int beat = (step % 16) / 4 + 1;
        if (passIndex == 0)
            printTrace ("  Step %2d (beat %d.1): onset @ %.2fms offset, vel=%.3f\n",
                         step, beat, offsetMs, (double) velocity);
        else
            printTrace ("  Step %2d (beat %d.%d): onset @ %.2fms offset, vel=%.3f\n",
                         step, beat, step % 4 + 1, offsetMs, (double) velocity);
    }

    void runPasses (const std::vector<Onset>& onsets, const AudioGrooveGrid& grid, AudioGrooveMapping& result)
    {
        std::vector<bool> used (onsets.size(), false);
        int usedCount = 0;

        for (int passIndex = 0; passIndex < AudioGrooveMapping::numPasses; ++passIndex)
        {
            const auto& pass = passes[passIndex];
            if (passIndex > 0)
                printTrace ("%s", pass.banner);

            const double window = pass.window * result.gridStep;
            for (int step = 0; step < AudioGrooveMapping::numSteps; ++step)
            {
                if (result.mapped[(size_t) step] || ! pass.claims (step))
                    continue;

                const double expected = step * result.gridStep + (double) result.gridStart;
                const int best = findBestOnset (onsets, used, pass, step, expected, window);
                if (best < 0)
                    continue;

                const auto& onset = onsets[(size_t) best];
                const double offset = (double) onset.sample - expected;
                result.timings[(size_t) step] = (float) juce::jlimit (-0.5, 0.5, offset / result.gridStep);
                result.velocities[(size_t) step] = onset.velocity;
                result.mapped[(size_t) step] = true;
                used[(size_t) best] = true;
                ++usedCount;
                ++result.passCounts[(size_t) passIndex];

                if (pass.tracesSteps)
                    traceMappedStep (passIndex, step, offset / grid.sampleRate * 1000.0, onset.velocity);
            }

            printTrace (pass.summary, result.passCounts[(size_t) passIndex]);
        }

        for (int count : result.passCounts)
            result.mappedSteps += count;
        result.unusedOnsets = (int) onsets.size() - usedCount;

        printTrace ("\n=== MULTI-PASS MAPPING SUMMARY ===\n");
        printTrace ("  Pass 1 (downbeats):    %d\n", result.passCounts[0]);
        printTrace ("  Pass 2 (backbeats):    %d\n", result.passCounts[1]);
        printTrace ("  Pass 3 (offbeats):     %d\n", result.passCounts[2]);
        printTrace ("  Pass 4 (accents):      %d\n", result.passCounts[3]);
        printTrace ("  Total mapped:          %d / 64 steps\n", result.mappedSteps);
        printTrace ("  Silent steps:          %d\n", AudioGrooveMapping::numSteps - result.mappedSteps);
        printTrace ("  Unused transients:     %d / %zu\n", result.unusedOnsets, onsets.size());
    }

    /** Pulls a mapped step's timing towards the mean of its neighbours when it
        lies far from it; an unmapped neighbour counts as 0. Steps are treated in
        pairs (odd, then the following even), each seeing the corrections made
        before it; the first and last steps are left alone. */
    void smoothTimings (AudioGrooveMapping& result)
    {
        printTrace ("\n=== TEMPORAL SMOOTHING ===\n");
        auto& timings = result.timings;
        const auto neighbourTiming = [&result] (int step) {
            return result.mapped[(size_t) step] ? result.timings[(size_t) step] : 0.0f;
        };

        for (int step = 1; step < AudioGrooveMapping::numSteps - 1; ++step)
        {
            if (! result.mapped[(size_t) step])
                continue;

            const float mean = (neighbourTiming (step - 1) + neighbourTiming (step + 1)) / 2.0f;
            auto& timing = timings[(size_t) step];
            if (std::abs (timing - mean) > smoothingThreshold)
            {
                timing = neighbourShare * mean + ownShare * timing;
                ++result.smoothingCorrections;
            }
        }

        if (result.smoothingCorrections > 0)
            printTrace ("Corrected %d timing outliers through temporal smoothing\n", result.smoothingCorrections);
    }
}

bool AudioGrooveGrid::isUsableTempo (double bpm, double /* sampleRate */)
{
    return bpm >= lowestBpm && bpm <= highestBpm;
}

bool AudioGrooveGrid::isUsableSampleRate (double sampleRate)
{
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return false;

    // What is analysed at the slowest tempo must be countable in samples.
    const double slowest = (maxLeadInSeconds + 60.0 / lowestBpm * 16.0 * tempoSearchRange) * sampleRate;
    return slowest < (double) std::numeric_limits<int>::max();
}

juce::int64 AudioGrooveGrid::analysedSamples() const
{
    const double seconds = maxLeadInSeconds + secondsPerBeat * 16.0 * tempoSearchRange;
    return std::min ((juce::int64) std::ceil (seconds * sampleRate) + TransientDetector::frameSize,
                     maxAnalysedSamples);
}

AudioGrooveGrid AudioGrooveGrid::forTempo (double requestedBpm, double sampleRate)
{
    jassert (isUsableSampleRate (sampleRate));

    AudioGrooveGrid grid;
    grid.sampleRate = sampleRate;
    grid.bpm = isUsableTempo (requestedBpm, sampleRate) ? requestedBpm : fallbackBpm;
    grid.secondsPerBeat = 60.0 / grid.bpm;
    grid.fourBarSamples = (juce::int64) (grid.secondsPerBeat * 4.0 * 4.0 * sampleRate);
    grid.defaultStep = (double) grid.fourBarSamples / AudioGrooveMapping::numSteps;
    return grid;
}

AudioGrooveMapping AudioGrooveMapping::fromOnsets (const std::vector<TransientDetector::Onset>& onsets,
                                                   const AudioGrooveGrid& grid)
{
    printTrace ("\n=== MULTI-PASS HIERARCHICAL BEAT DETECTION ===\n");
    printTrace ("%s", passes[0].banner);

    AudioGrooveMapping result;
    lockGrid (onsets, grid, result);
    const auto inFourBars = onsetsOfTheFourBars (onsets, result);

    // A grid the strong hits do not keep to would give a groove they do not
    // land on: such a recording has no steady beat to take a groove from.
    size_t numStrong = 0;
    for (const auto& onset : inFourBars)
        numStrong += isStrong (onset) ? 1 : 0;
    result.periodicity = gridPeriodicity (inFourBars, result.gridStep);
    result.fitsGrid = numStrong < minStrongForOwnTempo || result.periodicity >= minPeriodicity;
    if (! result.fitsGrid)
        printTrace ("WARNING: The hits keep to no steady grid (%.0f%% on it)\n", 100.0 * result.periodicity);

    runPasses (inFourBars, grid, result);
    smoothTimings (result);
    return result;
}
