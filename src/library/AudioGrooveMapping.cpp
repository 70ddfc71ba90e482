#include "library/AudioGrooveMapping.h"

#include <cmath>
#include <cstdio>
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

    /** Sets the result's grid start and step from the onsets and prints the grid. */
    void lockGrid (const std::vector<Onset>& onsets, const AudioGrooveGrid& grid, AudioGrooveMapping& result)
    {
        std::vector<juce::int64> strong;
        for (const auto& onset : onsets)
            if (isStrong (onset) && strong.size() < 2)
                strong.push_back (onset.sample);

        result.gridStep = grid.defaultStep;

        if (strong.size() < 2)
        {
            result.gridStart = onsets.empty() ? 0 : onsets.front().sample;
            std::printf ("Using first onset as grid start (sample %lld)\n", (long long) result.gridStart);
        }
        else
        {
            result.gridStart = strong[0];
            const auto distance = strong[1] - strong[0];
            const double interval = (double) distance / grid.sampleRate;
            const double beat = grid.secondsPerBeat;
            std::printf ("First two strong beats: interval = %.3fs\n", interval);
            std::printf ("  Expected beat (quarter): %.3fs\n", beat);
            std::printf ("  Expected half-beat: %.3fs\n", beat / 2.0);
            std::printf ("  Expected sixteenth: %.3fs\n", beat / 4.0);

            // Two strong onsets at one position (refinement can move neighbouring
            // hits together) tell nothing about the step and would make it zero.
            if (distance > 0 && std::abs (interval - beat) < intervalTolerance)
            {
                result.gridStep = (double) distance / 4.0;
                std::printf ("  -> Detected as FULL BEAT interval\n");
            }
            else if (distance > 0 && std::abs (interval - beat / 2.0) < intervalTolerance)
            {
                result.gridStep = (double) distance / 2.0;
                std::printf ("  -> Detected as HALF-BEAT interval (backbeat)\n");
            }
            else
            {
                std::printf ("  -> Using provided BPM (interval unclear)\n");
            }
        }

        std::printf ("Tempo grid locked: start=%lld, step_size=%.1f samples\n",
                     (long long) result.gridStart, result.gridStep);
        std::printf ("\n=== EXPECTED GRID POSITIONS (first 16 steps = 1 bar) ===\n");
        for (int step = 0; step < tracedGridSteps; ++step)
        {
            const double position = step * result.gridStep + (double) result.gridStart;
            std::printf ("  Step %2d: sample=%7.0f, time=%.3fs\n", step, position, position / grid.sampleRate);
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
            std::printf ("  Step %2d (beat %d.1): onset @ %.2fms offset, vel=%.3f\n",
                         step, beat, offsetMs, (double) velocity);
        else
            std::printf ("  Step %2d (beat %d.%d): onset @ %.2fms offset, vel=%.3f\n",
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
                std::printf ("%s", pass.banner);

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

            std::printf (pass.summary, result.passCounts[(size_t) passIndex]);
        }

        for (int count : result.passCounts)
            result.mappedSteps += count;
        result.unusedOnsets = (int) onsets.size() - usedCount;

        std::printf ("\n=== MULTI-PASS MAPPING SUMMARY ===\n");
        std::printf ("  Pass 1 (downbeats):    %d\n", result.passCounts[0]);
        std::printf ("  Pass 2 (backbeats):    %d\n", result.passCounts[1]);
        std::printf ("  Pass 3 (offbeats):     %d\n", result.passCounts[2]);
        std::printf ("  Pass 4 (accents):      %d\n", result.passCounts[3]);
        std::printf ("  Total mapped:          %d / 64 steps\n", result.mappedSteps);
        std::printf ("  Silent steps:          %d\n", AudioGrooveMapping::numSteps - result.mappedSteps);
        std::printf ("  Unused transients:     %d / %zu\n", result.unusedOnsets, onsets.size());
    }

    /** Pulls a mapped step's timing towards the mean of its neighbours when it
        lies far from it; an unmapped neighbour counts as 0. Steps are treated in
        pairs (odd, then the following even), each seeing the corrections made
        before it; the first and last steps are left alone. */
    void smoothTimings (AudioGrooveMapping& result)
    {
        std::printf ("\n=== TEMPORAL SMOOTHING ===\n");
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
            std::printf ("Corrected %d timing outliers through temporal smoothing\n", result.smoothingCorrections);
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
    std::printf ("\n=== MULTI-PASS HIERARCHICAL BEAT DETECTION ===\n");
    std::printf ("%s", passes[0].banner);

    AudioGrooveMapping result;
    lockGrid (onsets, grid, result);
    runPasses (onsets, grid, result);
    smoothTimings (result);
    std::fflush (stdout);
    return result;
}
