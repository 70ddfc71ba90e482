#include "library/AudioGrooveMapping.h"

#include "diagnostics/DeferredTrace.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
    constexpr double nearlyBestFit = 0.9;     // of the best metrical fit, for a start nearer the file's start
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

    /** How well the onsets' weights sit on the metrical positions of the
        four bars from the start. */
    double metricalFit (const std::vector<Onset>& onsets, double start, double step)
    {
        double fit = 0.0;
        for (const auto& onset : onsets)
        {
            const auto place = placeOnGrid (onset.sample, start, step);
            if (place.step >= 0 && place.step < AudioGrooveMapping::numSteps)
                fit += weightOf (onset) * onsetWeight[place.step % 16];
        }
        return fit;
    }

    /** Step 0 of a loop is its downbeat, and a loop begins on its downbeat.
        When the first onset found lies some steps into the file (its first hit
        was too quiet to find, or is a rest), the grid is moved back by whole
        steps towards the start of the file, as far as its onsets then still sit
        on metrical positions nearly as well as at their best. Returns the
        number of steps. */
    int stepsBackToDownbeat (const std::vector<Onset>& onsets, double start, double step)
    {
        const int available = std::min ((int) std::floor ((start + maxLeadIn * step) / step),
                                        AudioGrooveMapping::numSteps - 1);
        std::vector<double> fits;
        for (int back = 0; back <= std::max (0, available); ++back)
            fits.push_back (metricalFit (onsets, start - back * step, step));

        const double best = *std::max_element (fits.begin(), fits.end());
        int back = (int) fits.size() - 1;
        while (back > 0 && fits[(size_t) back] < nearlyBestFit * best)
            --back;
        return back;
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

        double step = grid.defaultStep;
        double start = onsets.empty() ? 0.0 : (double) onsets.front().sample;

        if (strong.size() < 2)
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

            if (const int back = stepsBackToDownbeat (onsets, start, step); back > 0)
            {
                start -= back * step;
                printTrace ("Grid start moved back %d steps towards the start of the file\n", back);
            }

            if (const int fitted = fitToDownbeats (strong, grid.defaultStep, start, step); fitted > 0)
                printTrace ("Grid fitted to %d strong onsets on beats 1 and 3\n", fitted);
        }

        result.gridStart = (juce::int64) std::llround (start);
        result.gridStep = step;
        printTrace ("Tempo grid locked: start=%lld, step_size=%.1f samples\n",
                    (long long) result.gridStart, result.gridStep);
        printTrace ("\n=== EXPECTED GRID POSITIONS (first 16 steps = 1 bar) ===\n");
        for (int gridStep = 0; gridStep < tracedGridSteps; ++gridStep)
        {
            const double position = gridStep * result.gridStep + (double) result.gridStart;
            printTrace ("  Step %2d: sample=%7.0f, time=%.3fs\n", gridStep, position, position / grid.sampleRate);
        }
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

bool AudioGrooveGrid::isUsableTempo (double bpm, double sampleRate)
{
    if (! (bpm > 0.0) || ! std::isfinite (bpm))
        return false;

    const double fourBars = 60.0 / bpm * 4.0 * 4.0 * sampleRate;
    return fourBars < (double) std::numeric_limits<juce::int64>::max();
}

bool AudioGrooveGrid::isUsableSampleRate (double sampleRate)
{
    return sampleRate > 0.0 && isUsableTempo (fallbackBpm, sampleRate);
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
    runPasses (onsets, grid, result);
    smoothTimings (result);
    return result;
}
