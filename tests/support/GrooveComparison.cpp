/*
 * Scores a groove template against the hits of a loop. Hits are sorted by position, merged into
 * flams and grouped by the step nearest each flam's first hit. Each group, taken in step order, is
 * matched greedily to the nearest unmatched sounding groove step within one step of it. Groups
 * left without a match become missed steps, and sounding steps left unmatched become invented
 * ones. Loudness is then checked pairwise over the found steps, all while the groove's lock is
 * held.
 */
#include "support/GrooveComparison.h"

#include "model/GrooveTemplate.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace swingloom::test
{
    namespace
    {
        // Bounds both the grouping and every index into the groove's stepVelocities and
        // stepTimings.
        constexpr int grooveSteps = 64;
        // An amplitude ratio of 2 is about 6.02 dB, since 20 · log10 (2) ≈ 6.02.
        constexpr float clearlyLouder = 2.0f; // 6 dB
    }

    juce::String GrooveFigures::summary (double stepMs) const
    {
        // Timing errors are kept in steps and turned into milliseconds only here; for example,
        // 0.04 steps at 125 ms per step reads "5.0 ms".
        return "found " + juce::String (found) + " of " + juce::String (hitSteps) + ", invented " + juce::String (invented)
             + ", worst timing error " + juce::String (worstTimingError * stepMs, 1) + " ms, loudness inversions "
             + juce::String (loudnessInversions) + " of " + juce::String (loudnessPairs);
    }

    GrooveFigures compareGroove (const GrooveTemplate& groove, const std::vector<PlacedHit>& hits, double flamSteps)
    {
        // Flams are built from the first hit in time, so the hits must be in position order
        // whatever order the caller gave.
        auto sorted = hits;
        std::sort (sorted.begin(), sorted.end(), [] (const PlacedHit& a, const PlacedHit& b) { return a.position < b.position; });
        std::map<int, std::vector<PlacedHit>> bySteps;
        // Far below any position, so the first hit always opens a new flam.
        double flamStart = -1.0e9;
        int flamStep = 0;
        for (const auto& hit : sorted)
        {
            // Reach is measured from the flam's first hit, not the previous one; with flamSteps 0
            // only hits at exactly the same position merge, because the test is strict.
            if (hit.position - flamStart > flamSteps)
            {
                flamStart = hit.position;
                // For example, 2.5 gives ceil (2.0) = 2, 2.51 gives 3, and -0.4 gives 0, while
                // -0.6 gives -1 and is dropped.
                flamStep = (int) std::ceil (hit.position - 0.5); // a hit halfway belongs to the earlier step
            }
            // A flam whose first hit falls outside steps 0 to 63 is dropped whole, its later hits
            // included.
            if (flamStep >= 0 && flamStep < grooveSteps)
                bySteps[flamStep].push_back (hit);
        }

        // Held to the end of the function, so the step arrays cannot change between matching and
        // the invented-step count.
        const juce::ScopedLock sl (groove.getLock());
        GrooveFigures figures;
        std::vector<bool> matched (grooveSteps, false);
        std::vector<std::pair<float, float>> loudness; // expected, played, of every found step
        double errorSum = 0.0;

        for (const auto& [step, onStep] : bySteps)
        {
            ++figures.hitSteps;
            // The group's loudness is that of its loudest hit.
            float expectedLoudness = 0.0f;
            for (const auto& hit : onStep)
                expectedLoudness = std::max (expectedLoudness, hit.loudness);

            int best = -1;
            // A candidate is taken only if it plays within half a step of some hit. Because the
            // test is <=, a later candidate or hit with an equal error wins. For example,
            // candidate 6 with timing -0.3 plays at 5.7, so a hit at 5.3 is 0.4 away.
            double bestError = 0.5;
            for (int candidate = std::max (0, step - 1); candidate <= std::min (grooveSteps - 1, step + 1); ++candidate)
            {
                const auto index = (size_t) candidate;
                // Matching is greedy in step order, so an earlier group may claim a step that a
                // later group fits better.
                if (groove.stepVelocities[index] <= 0.0f || matched[index])
                    continue;
                for (const auto& hit : onStep)
                {
                    const double error = std::abs (candidate + groove.stepTimings[index] - hit.position);
                    if (error <= bestError)
                    {
                        best = candidate;
                        bestError = error;
                    }
                }
            }
            if (best < 0)
            {
                figures.missed << " " << step;
                continue;
            }

            matched[(size_t) best] = true;
            ++figures.found;
            errorSum += bestError;
            // Pairs the measured loudness with the velocity the groove plays, for the inversion
            // check below.
            loudness.emplace_back (expectedLoudness, groove.stepVelocities[(size_t) best]);
            if (bestError > figures.worstTimingError)
            {
                figures.worstTimingError = bestError;
                figures.worstStep = step;
            }
        }

        // Every sounding step that no group claimed counts as invented.
        for (int step = 0; step < grooveSteps; ++step)
        {
            const bool sounds = groove.stepVelocities[(size_t) step] > 0.0f;
            figures.soundingSteps += sounds ? 1 : 0;
            if (sounds && ! matched[(size_t) step])
            {
                ++figures.invented;
                figures.inventedSteps << " " << step;
            }
        }

        // Ordered pairs where one measured loudness is at least twice the other. For example, 0.8
        // against 0.3 counts, and groove velocities of 0.5 against 0.7 make it an inversion.
        for (size_t i = 0; i < loudness.size(); ++i)
            for (size_t j = 0; j < loudness.size(); ++j)
                if (loudness[i].first >= clearlyLouder * loudness[j].first)
                {
                    ++figures.loudnessPairs;
                    if (loudness[i].second < loudness[j].second)
                        ++figures.loudnessInversions;
                }

        // Zero when nothing was found, which avoids a division by zero.
        figures.meanTimingError = figures.found > 0 ? errorSum / figures.found : 0.0;
        return figures;
    }
}
