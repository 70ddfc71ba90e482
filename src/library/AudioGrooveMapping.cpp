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
    constexpr double nearlyBestBeatFit = 0.95; // of the best beat phase's fit, for the first onset's
    constexpr size_t minStrongForTempo = 8;   // strong onsets needed to believe a tempo the hits keep to
    constexpr size_t minOnsetsForTempo = 16;  // and onsets: a few fit many tempi
    constexpr double tempoSearchIncrement = 0.0005; // relative, between the steps tried for the loop's tempo
    constexpr double tempoSearchRefinement = 0.00002;
    constexpr double ownTempoBetterBy = 0.2;  // of grid fit, over the best grid at the host's tempo
    constexpr double minOwnTempoFit = 0.9;    // of grid fit, for a tempo of the loop's own
    constexpr double minOwnTempoCoherence = 0.3; // and of how closely the hits sit on its lines
    constexpr double nearlyAsGoodFit = 0.05;  // of grid fit, within which the tempo nearest the host's wins
    constexpr double minGridFit = 0.5;        // of the onsets in the four bars on the final grid
    constexpr double nearlyAsClear = 0.2;     // of how closely the louder hits sit on a suggested tempo's lines
    constexpr double minRecurrence = 0.6;     // of the hits, for a tempo the hits suggest
    constexpr double recurrenceTolerance = 0.02; // seconds between a hit and its repeat a bar on
    constexpr float repeatLoudness = 1.5f;       // most a repeat's velocity differs by, as a factor
    constexpr double fitTolerance = 0.25;     // steps off beats 1 and 3 within which an onset is fitted
    constexpr double landingTolerance = 0.1;  // steps between a hit and where its step plays it
    constexpr double feelTolerance = 0.2;     // steps a strong hit's offset may differ from its sixteenth's feel
    constexpr double minLandedShare = 0.9;    // of the strong hits' weight, for a groove that holds them
    constexpr double widestWindow = 0.75;     // steps around a step within which a pass looks for its hit
    constexpr double nearlyHalfway = 0.04;    // steps from halfway between two steps, where either may take a hit
    constexpr float minFeelOffset = 0.15f;    // steps: a sixteenth's feel that makes a swing or triplet reading
    constexpr double repeatTolerance = 0.2;   // steps between a hit after the four bars and its repeat in them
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
        beats fall on, for a loop after a lead-in: the first onset after it
        lies on a beat unless another position fits clearly better, where the
        onsets' weights sit best on the metrical weights of the bar's
        positions. Loudness alone would put the beat on loud off-beats (a kick
        on the "and" after a soft hat on the beat); a pickup before the
        downbeat fits clearly worse than the loop after it. */
    int beatPhase (const std::vector<Onset>& onsets, double start, double step)
    {
        double positionWeight[stepsPerBeat] {};
        for (int position = 0; position < 16; ++position)
            positionWeight[position % stepsPerBeat] += onsetWeight[position];

        double fits[stepsPerBeat] {};
        const Onset* first = nullptr;
        for (const auto& onset : onsets)
        {
            const auto place = placeOnGrid (onset.sample, start, step);
            const double closeness = std::max (0.0, 1.0 - std::abs (place.deviation) / phaseTolerance);
            for (int phase = 0; phase < stepsPerBeat; ++phase)
                fits[phase] += weightOf (onset) * closeness * positionWeight[positionInBeat (place.step - phase)];
            if (first == nullptr || onset.sample < first->sample)
                first = &onset;
        }
        const auto best = (int) (std::max_element (std::begin (fits), std::end (fits)) - std::begin (fits));
        if (first == nullptr)
            return best;

        const auto place = placeOnGrid (first->sample, start, step);
        const int firstPhase = positionInBeat (place.step);
        return std::abs (place.deviation) <= phaseTolerance && fits[firstPhase] >= nearlyBestBeatFit * fits[best]
                   ? firstPhase
                   : best;
    }

    /** Step 0 of the groove, on the grid through the start. A loop whose
        first onset lies within half a step of the file's start starts there:
        step 0 is that onset's grid line, whatever is loudest. Otherwise a
        lead-in comes first: silence, perhaps with a pickup. Step 0 is then
        the first onset after it when that lies on a beat (see beatPhase),
        else the first strong onset on a beat: the hits before it are a
        pickup, however long the silence before them and whatever the tempo.
        (A file cut on a downbeat that is a rest, its first hit after it,
        sounds the same as silence and a pickup; the pickup is the reading
        taken, so its groove starts on the first hit on a beat.) Returns the
        sample of step 0 and traces a move past onsets. */
    double stepZero (const std::vector<Onset>& onsets, double start, double step)
    {
        double earliest = std::numeric_limits<double>::max();
        for (const auto& onset : onsets)
            earliest = std::min (earliest, (double) onset.sample);

        const auto lineNear = [start, step] (double position) {
            return start + std::round ((position - start) / step) * step;
        };
        if (earliest <= maxLeadIn * step)
            return lineNear (earliest);

        const int phase = beatPhase (onsets, start, step);
        const auto first = placeOnGrid ((juce::int64) earliest, start, step);
        double downbeat = std::numeric_limits<double>::max();
        if (std::abs (first.deviation) <= phaseTolerance && positionInBeat (first.step - phase) == 0)
            downbeat = start + (double) first.step * step; // the loop starts with the lead-in's end

        for (const auto& onset : onsets)
        {
            const auto place = placeOnGrid (onset.sample, start, step);
            if (isStrong (onset) && std::abs (place.deviation) <= phaseTolerance
                && positionInBeat (place.step - phase) == 0)
                downbeat = std::min (downbeat, start + (double) place.step * step);
        }

        if (downbeat == std::numeric_limits<double>::max()) // no strong beat: the first beat from the first onset
        {
            const auto offBeat = positionInBeat (first.step - phase);
            downbeat = start + (double) (first.step + (offBeat == 0 ? 0 : stepsPerBeat - offBeat)) * step;
        }

        if (const auto steps = std::llround ((downbeat - lineNear (earliest)) / step); steps > 0)
            printTrace ("Grid start moved %lld steps to the first downbeat\n", (long long) steps);
        return downbeat;
    }

    /** How well the onsets keep to a grid of the step through the start,
        with timing offsets that repeat every beat, as swing and triplet feels
        have them: the onsets are sorted by the sixteenth of the beat they
        belong to, and within each of those four their offsets must agree.
        For each, the mean resultant of its offsets as phases of the step,
        squared and freed of the bias of few onsets (weighted as in the
        passes' scores), so scattered hits give about 0 however few; the four
        are weighted by their onsets. An onset belongs to the sixteenth it
        lies nearest to, or, for hits swung or pushed by about half a step,
        the one a quarter or half a step further on or back: the best of
        those readings counts. 1 when each sixteenth's hits keep one offset;
        1 too when none holds two onsets, since nothing then contradicts the
        grid. A grid off the loop's tempo drifts through the loop, and hits it
        does not divide land at two offsets on one sixteenth: both fit badly. */
    double gridFit (const std::vector<Onset>& onsets, double start, double step)
    {
        double best = 0.0;
        for (double shift : { 0.0, 0.25, 0.5, -0.25 })
        {
            std::complex<double> sums[stepsPerBeat];
            double weights[stepsPerBeat] {}, squares[stepsPerBeat] {};
            for (const auto& onset : onsets)
            {
                const auto place = placeOnGrid (onset.sample, start + shift * step, step);
                const auto position = (size_t) positionInBeat (place.step);
                const double weight = weightOf (onset);
                sums[position] += weight * std::polar (1.0, juce::MathConstants<double>::twoPi * place.deviation);
                weights[position] += weight;
                squares[position] += weight * weight;
            }

            double fit = 0.0, total = 0.0;
            for (size_t position = 0; position < (size_t) stepsPerBeat; ++position)
            {
                const double pairs = weights[position] * weights[position] - squares[position];
                if (pairs <= 1.0e-9 * squares[position])
                    continue; // fewer than two onsets: nothing to compare
                const double agreement = (std::norm (sums[position]) - squares[position]) / pairs;
                fit += weights[position] * juce::jlimit (0.0, 1.0, agreement);
                total += weights[position];
            }
            best = std::max (best, total > 0.0 ? fit / total : 1.0);
        }
        return best;
    }

    /** How closely the onsets sit on the lines of a grid of the step, whatever
        its phase: the length of the mean of their phases on the grid, each
        weighted as in the passes' scores; 1 when every onset lies on a line,
        near 0 when they spread evenly over the step. Hits swung by a third of
        a beat still lean towards the lines; a triplet reading of a straight
        loop spreads them over the step. */
    double gridCoherence (const std::vector<Onset>& onsets, double step)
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
        double fit = -1.0;
    };

    /** The step between the two on which the onsets keep to a grid best,
        searched in small relative increments and then refined around the
        best; the grid passes through the start. */
    StepFit bestStepBetween (const std::vector<Onset>& onsets, double start, double lowest, double highest)
    {
        StepFit best;
        const auto search = [&] (double from, double to, double increment) {
            for (double step = from; step <= to; step *= 1.0 + increment)
                if (const double fit = gridFit (onsets, start, step); fit > best.fit)
                    best = { step, fit };
        };

        search (lowest, highest, tempoSearchIncrement);
        const double around = best.step;
        search (around * (1.0 - tempoSearchIncrement), around * (1.0 + tempoSearchIncrement), tempoSearchRefinement);
        return best;
    }

    /** The step of a grid whose tempo is the host's, within the few per cent
        a recording drifts, on which the onsets keep to a grid best. */
    StepFit bestHostStep (const std::vector<Onset>& onsets, double start, const AudioGrooveGrid& grid)
    {
        return bestStepBetween (onsets, start, grid.defaultStep * (1.0 - maxTempoDeviation),
                                grid.defaultStep * (1.0 + maxTempoDeviation));
    }

    /** Of the candidates that fit about as well as the best of them and pass
        the test, the one whose step is nearest the tempo's. */
    template <typename Test>
    std::optional<StepFit> nearestOfTheBest (const std::vector<StepFit>& candidates, const AudioGrooveGrid& grid,
                                             Test&& passes)
    {
        double bestFit = -1.0;
        for (const auto& candidate : candidates)
            bestFit = std::max (bestFit, candidate.fit);

        const auto distance = [&grid] (const StepFit& c) { return std::abs (std::log (c.step / grid.defaultStep)); };
        std::optional<StepFit> chosen;
        for (const auto& candidate : candidates)
            if (candidate.fit >= bestFit - nearlyAsGoodFit && (! chosen || distance (candidate) < distance (*chosen))
                && passes (candidate))
                chosen = candidate;
        return chosen;
    }

    /** The onsets that weigh at least as much as the median onset. */
    std::vector<Onset> louderHalf (const std::vector<Onset>& onsets)
    {
        std::vector<double> weights;
        for (const auto& onset : onsets)
            weights.push_back (weightOf (onset));
        if (weights.empty())
            return {};
        std::nth_element (weights.begin(), weights.begin() + (long) weights.size() / 2, weights.end());
        const double median = weights[weights.size() / 2];

        std::vector<Onset> louder;
        for (const auto& onset : onsets)
            if (weightOf (onset) >= median)
                louder.push_back (onset);
        return louder;
    }

    /** Whether there are hits enough to find the tempo they keep to: a few
        strong onsets, or a few onsets, fit many tempi. */
    bool tellATempo (const std::vector<Onset>& onsets, size_t numStrong)
    {
        return numStrong >= minStrongForTempo && onsets.size() >= minOnsetsForTempo;
    }

    /** The loop's own step, when the hits cannot be explained by the host's
        tempo. Swing and triplet feels are offsets on the host's grid, which
        fits them as well as any other, so the host's tempo stays unless a
        tempo near it, near its double or near its half (within the follow
        range, and from the lowest to the highest tempo) fits the hits clearly
        better. Of tempi that fit about equally well the one nearest the
        host's wins. A few strong onsets fit many tempi: a tempo of the loop's
        own needs a loop's worth. */
    std::optional<double> ownTempoStep (const std::vector<Onset>& onsets, size_t numStrong, double start,
                                        const AudioGrooveGrid& grid)
    {
        if (! tellATempo (onsets, numStrong))
            return std::nullopt;

        std::vector<StepFit> candidates;
        for (double factor : { 1.0, 2.0, 0.5 })
        {
            const double lowestTempo = std::max (grid.bpm * factor / (1.0 + AudioGrooveGrid::followRange),
                                                 AudioGrooveGrid::lowestBpm);
            const double highestTempo = std::min (grid.bpm * factor * (1.0 + AudioGrooveGrid::followRange),
                                                  AudioGrooveGrid::highestBpm);
            if (lowestTempo < highestTempo)
                candidates.push_back (bestStepBetween (onsets, start, grid.defaultStep * grid.bpm / highestTempo,
                                                       grid.defaultStep * grid.bpm / lowestTempo));
        }

        const auto chosen = nearestOfTheBest (candidates, grid, [] (const StepFit&) { return true; });
        if (! chosen || std::abs (chosen->step / grid.defaultStep - 1.0) <= maxTempoDeviation)
            return std::nullopt;
        const double hostFit = bestHostStep (onsets, start, grid).fit;
        printTrace ("Grid fit at %.1f BPM: %.2f; at the loop's best tempo near it, %.1f BPM: %.2f (%.2f on its lines)\n",
                    grid.bpm, hostFit, grid.bpm * grid.defaultStep / chosen->step, chosen->fit,
                    gridCoherence (onsets, chosen->step));
        if (chosen->fit < std::max (minOwnTempoFit, hostFit + ownTempoBetterBy))
            return std::nullopt;

        // A tempo of the loop's own whose lines the hits do not lean towards
        // explains them only as triplets of another tempo.
        if (gridCoherence (onsets, chosen->step) < minOwnTempoCoherence)
            return std::nullopt;
        return chosen->step;
    }

    /** The onsets in the order they sound. */
    std::vector<Onset> inOrder (std::vector<Onset> onsets)
    {
        std::sort (onsets.begin(), onsets.end(), [] (const Onset& a, const Onset& b) { return a.sample < b.sample; });
        return onsets;
    }

    /** A hit of about the same loudness: a loop's hits repeat alike. */
    bool isRepeatOf (const Onset& repeat, const Onset& onset)
    {
        return repeat.velocity <= repeatLoudness * onset.velocity && onset.velocity <= repeatLoudness * repeat.velocity;
    }

    /** The share of the hits' weight that a hit repeats a bar on or before
        (or up to that many bars): a loop repeats its bar, a grid of another
        tempo's bar does not meet the repeats. */
    double barRecurrence (const std::vector<Onset>& sorted, double bar, double tolerance, int bars = 2)
    {
        double repeated = 0.0, total = 0.0;
        for (const auto& onset : sorted)
        {
            bool found = false;
            for (double distance : { bar, -bar, 2.0 * bar, -2.0 * bar })
            {
                if (std::abs (distance) > bars * bar)
                    continue;
                const double target = (double) onset.sample + distance;
                for (auto it = std::lower_bound (sorted.begin(), sorted.end(), target - tolerance,
                                                 [] (const Onset& o, double v) { return (double) o.sample < v; });
                     it != sorted.end() && (double) it->sample <= target + tolerance; ++it)
                    found = found || isRepeatOf (*it, onset);
            }
            repeated += found ? weightOf (onset) : 0.0;
            total += weightOf (onset);
        }
        return total > 0.0 ? repeated / total : 0.0;
    }

    /** The tempo the hits suggest, in the octave around the host's tempo:
        the one whose bar the hits repeat over most (of about equal ones, the
        nearest the host's whose lines the hits sit on), refined to where they
        keep to its grid best. 0 when the hits repeat over no bar, or over
        the host's own. */
    double suggestedTempo (const std::vector<Onset>& onsets, const AudioGrooveGrid& grid)
    {
        constexpr double octave = 1.4142135623730951; // either way: one of every tempo's doublings and halvings
        const auto sorted = inOrder (onsets);
        const double tolerance = recurrenceTolerance * grid.sampleRate;

        std::vector<StepFit> bars;
        double mostRepeated = 0.0;
        for (double step = grid.defaultStep / octave; step <= grid.defaultStep * octave; step *= 1.0 + tempoSearchIncrement)
        {
            bars.push_back ({ step, barRecurrence (sorted, 16.0 * step, tolerance) });
            mostRepeated = std::max (mostRepeated, bars.back().fit);
        }
        if (mostRepeated < minRecurrence)
            return 0.0;

        // Of the tempi whose bar the hits repeat over about as much as the
        // most, the nearest the host's on whose lines the louder hits sit
        // about as closely as on any (a straight loop repeats over bars of a
        // tempo it is triplets of, too, and a loop of hits alike in loudness
        // over many; a swung loop's quieter off-beats sit off its lines).
        const auto louder = louderHalf (onsets);
        double clearest = 0.0;
        for (const auto& bar : bars)
            if (bar.fit >= mostRepeated - nearlyAsGoodFit)
                clearest = std::max (clearest, gridCoherence (louder, bar.step));
        const auto best = nearestOfTheBest (bars, grid, [&louder, clearest] (const StepFit& bar) {
            return gridCoherence (louder, bar.step) >= std::max (minOwnTempoCoherence, clearest - nearlyAsClear);
        });
        if (! best)
            return 0.0;

        // A suggestion of about the host's tempo says nothing: the hits keep
        // to no steady grid at any tempo near it.
        const auto refined = bestStepBetween (onsets, (double) sorted.front().sample, best->step * 0.98, best->step * 1.02);
        if (std::abs (refined.step / grid.defaultStep - 1.0) <= maxTempoDeviation)
            return 0.0;
        return 60.0 * grid.sampleRate / (stepsPerBeat * refined.step);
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
        const double searchStart = strong.empty() ? start : (double) strong.front().sample;

        if (const auto own = ownTempoStep (onsets, strong.size(), searchStart, grid))
        {
            tempoStep = step = *own;
            printTrace ("Loop tempo %.1f BPM is %.1f%% off %.1f BPM: the grid follows the loop's own tempo\n",
                        60.0 * grid.sampleRate / (stepsPerBeat * step), 100.0 * (grid.defaultStep / step - 1.0), grid.bpm);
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

        // A loop played a little off the tempo keeps to a grid within the few
        // per cent a recording drifts better than to the tempo's own step.
        if (tempoStep == grid.defaultStep && tellATempo (onsets, strong.size()))
        {
            const auto drifting = bestHostStep (onsets, searchStart, grid);
            if (drifting.fit > gridFit (onsets, searchStart, step) + ownTempoBetterBy)
            {
                step = drifting.step;
                printTrace ("  -> The hits keep to a step of %.1f samples\n", step);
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

            start = stepZero (onsets, start, step);

            if (const int fitted = fitToDownbeats (strong, tempoStep, start, step); fitted > 0)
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

    /** The sample after which no onset is within reach of the four bars' steps. */
    double endOfTheFourBars (const AudioGrooveMapping& result)
    {
        return (double) result.gridStart + (AudioGrooveMapping::numSteps - 1 + widestWindow) * result.gridStep;
    }

    /** The onsets within reach of the four bars' steps, in their order:
        a lead-in's, a pickup's and those of later bars are left out. */
    std::vector<Onset> onsetsOfTheFourBars (const std::vector<Onset>& onsets, const AudioGrooveMapping& result)
    {
        const double first = (double) result.gridStart - widestWindow * result.gridStep;
        const double last = endOfTheFourBars (result);

        std::vector<Onset> within;
        for (const auto& onset : onsets)
            if ((double) onset.sample >= first && (double) onset.sample <= last)
                within.push_back (onset);
        return within;
    }

    /** Whether a step may take the onset: one nearer to another step of the
        groove belongs to that step while it is free, so a hit played the
        third triplet of a beat lands on the sixteenth it was played nearest
        to, with the offset it was played at, rather than be pulled half a
        step and more onto a stronger position. A hit whose nearest step holds
        another hit, or lies outside the groove, may go to the next nearest,
        and one about halfway between two steps to either: the stronger
        position takes it first, so a swing played about half a step late
        lands on one step in every beat. */
    bool mayTake (const AudioGrooveMapping& result, int step, const Onset& onset)
    {
        const auto place = placeOnGrid (onset.sample, (double) result.gridStart, result.gridStep);
        return place.step == step || std::abs (place.deviation) >= 0.5 - nearlyHalfway
            || place.step < 0 || place.step >= AudioGrooveMapping::numSteps || result.mapped[(size_t) place.step];
    }

    /** Index of the unused onset that scores best for the step within the
        pass's window, or -1. On equal scores the earlier onset wins. */
    int findBestOnset (const std::vector<Onset>& onsets, const std::vector<bool>& used, const AudioGrooveMapping& result,
                       const Pass& pass, int step, double expected, double window)
    {
        int best = -1;
        float bestScore = 0.0f;

        for (size_t i = 0; i < onsets.size(); ++i)
        {
            const auto& onset = onsets[i];
            const double distance = std::abs ((double) onset.sample - expected);
            if (used[i] || distance > window || onset.confidence < pass.minConfidence || ! mayTake (result, step, onset))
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
            // The last pass goes round twice: a hit whose nearest step a later
            // hit took may then go to the next nearest.
            const int rounds = passIndex == AudioGrooveMapping::numPasses - 1 ? 2 : 1;
            for (int round = 0; round < rounds; ++round)
            {
                for (int step = 0; step < AudioGrooveMapping::numSteps; ++step)
                {
                    if (result.mapped[(size_t) step] || ! pass.claims (step))
                        continue;

                    const double expected = step * result.gridStep + (double) result.gridStart;
                    const int best = findBestOnset (onsets, used, result, pass, step, expected, window);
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

    using Feel = std::array<float, stepsPerBeat>;

    /** The offset each sixteenth of the beat keeps through the loop, as swing
        and triplet feels have them: the median of its mapped steps' timings
        when every bar holds one of them, else 0 (what only some bars play is
        no feel of the loop's). */
    Feel feelOf (const AudioGrooveMapping& result)
    {
        constexpr int bars = AudioGrooveMapping::numSteps / 16;
        Feel feel {};
        for (int position = 0; position < stepsPerBeat; ++position)
        {
            std::vector<float> timings;
            bool inEveryBar = true;
            for (int bar = 0; bar < bars; ++bar)
            {
                bool inBar = false;
                for (int step = 16 * bar + position; step < 16 * (bar + 1); step += stepsPerBeat)
                    if (result.mapped[(size_t) step])
                    {
                        timings.push_back (result.timings[(size_t) step]);
                        inBar = true;
                    }
                inEveryBar = inEveryBar && inBar;
            }
            if (! inEveryBar)
                continue;
            std::nth_element (timings.begin(), timings.begin() + (long) timings.size() / 2, timings.end());
            feel[(size_t) position] = timings[timings.size() / 2];
        }
        return feel;
    }

    /** Pulls a mapped step's timing towards the mean of its neighbours' when
        it lies far from it, each timing counted from the feel of its sixteenth
        of the beat: swung sixteenths keep their swing, however heavy, while a
        hit off the feel the loop keeps is pulled back. Only a step between
        two mapped neighbours is smoothed: a silent step says nothing about
        where the groove's timing lies, and counting it as on the grid would
        pull the late "and" of swung eighths, between two silent sixteenths,
        back towards the grid. Steps are treated in order, each seeing the
        corrections made before it; the first and last steps are left alone. */
    void smoothTimings (AudioGrooveMapping& result)
    {
        printTrace ("\n=== TEMPORAL SMOOTHING ===\n");
        auto& timings = result.timings;
        const auto feel = feelOf (result);
        const auto offFeel = [&] (int step) { return timings[(size_t) step] - feel[(size_t) positionInBeat (step)]; };

        for (int step = 1; step < AudioGrooveMapping::numSteps - 1; ++step)
        {
            if (! (result.mapped[(size_t) step - 1] && result.mapped[(size_t) step] && result.mapped[(size_t) step + 1]))
                continue;

            const float mean = (offFeel (step - 1) + offFeel (step + 1)) / 2.0f;
            const float own = offFeel (step);
            if (std::abs (own - mean) > smoothingThreshold)
            {
                timings[(size_t) step] = neighbourShare * mean + ownShare * own + feel[(size_t) positionInBeat (step)];
                ++result.smoothingCorrections;
            }
        }

        if (result.smoothingCorrections > 0)
            printTrace ("Corrected %d timing outliers through temporal smoothing\n", result.smoothingCorrections);
    }

    /** The share of the strong hits' weight that the groove plays where
        they were played: each on a step whose timing puts it there, within
        a little, and whose offset keeps to its sixteenth's feel. A grid the
        loop drifts across, or one that divides its hits unevenly, gives
        strong hits offsets that no feel of the loop's explains, or leaves
        them out. */
    double landedShare (const std::vector<Onset>& inFourBars, const AudioGrooveMapping& result, const Feel& feel)
    {
        double landed = 0.0, total = 0.0;
        for (const auto& onset : inFourBars)
        {
            if (! isStrong (onset))
                continue;
            total += weightOf (onset);
            const double position = ((double) onset.sample - (double) result.gridStart) / result.gridStep;
            const auto nearest = (int) std::lround (position);
            for (int step = std::max (0, nearest - 1); step <= std::min (AudioGrooveMapping::numSteps - 1, nearest + 1); ++step)
            {
                const auto index = (size_t) step;
                if (result.mapped[index] && std::abs (step + result.timings[index] - position) <= landingTolerance
                    && std::abs (result.timings[index] - feel[(size_t) positionInBeat (step)]) <= feelTolerance)
                {
                    landed += weightOf (onset);
                    break;
                }
            }
        }
        return total > 0.0 ? landed / total : 1.0;
    }

    /** The share of the strong hits after the four bars (in what was read)
        that repeat a hit four bars earlier: a loop longer than the four bars,
        or at a tempo whose bars the four do not hold whole, has hits there
        that the groove would drop. 1 when there are none. */
    double repeatedAfterFourBars (const std::vector<Onset>& onsets, const AudioGrooveMapping& result)
    {
        const double fourBars = AudioGrooveMapping::numSteps * result.gridStep;
        const double end = endOfTheFourBars (result);
        const double tolerance = repeatTolerance * result.gridStep;
        double repeated = 0.0, total = 0.0;
        for (const auto& onset : onsets)
        {
            if (! isStrong (onset) || (double) onset.sample <= end)
                continue;
            total += weightOf (onset);
            const double earlier = (double) onset.sample - fourBars;
            const bool found = std::any_of (onsets.begin(), onsets.end(), [&] (const Onset& other) {
                return std::abs ((double) other.sample - earlier) <= tolerance;
            });
            repeated += found ? weightOf (onset) : 0.0;
        }
        return total > 0.0 ? repeated / total : 1.0;
    }

    /** Whether the groove holds the hits it came from: nearly every strong
        hit where it was played, with the offset its sixteenth keeps through
        the loop, the beats themselves on the grid, and the loop's whole
        length within the four bars. A swing or triplet feel is a reading of
        the grid only when the hits repeat bar to bar over its bars clearly
        more than over the bars of a straight tempo that explains them too: a
        straight loop at 3/4 of the host's tempo also keeps triplet offsets on
        the host's grid, but its bars are not the host's. When the groove
        does not hold them, sets the tempo they suggest. */
    bool holdsItsHits (const std::vector<Onset>& onsets, const std::vector<Onset>& inFourBars,
                       const AudioGrooveGrid& grid, AudioGrooveMapping& result)
    {
        const auto feel = feelOf (result);
        const double landed = landedShare (inFourBars, result, feel);
        const double repeated = repeatedAfterFourBars (onsets, result);
        const bool hasFeel = std::any_of (feel.begin(), feel.end(), [] (float f) { return std::abs (f) >= minFeelOffset; });
        printTrace ("Feel of the sixteenths: %+.2f %+.2f %+.2f %+.2f; strong hits landed: %.0f%%; "
                    "hits after the four bars repeated: %.0f%%\n",
                    (double) feel[0], (double) feel[1], (double) feel[2], (double) feel[3], 100.0 * landed, 100.0 * repeated);

        // A feel offsets what falls between the beats; beats a triplet off
        // the grid's are a grid laid across another tempo's beats.
        const bool onTheBeats = std::abs (feel[0]) < minFeelOffset;
        double otherTempo = 0.0;
        if (landed >= minLandedShare && repeated >= minLandedShare && onTheBeats)
        {
            if (! hasFeel)
                return true;
            // A tempo within the follow range of the grid's is the grid's own,
            // a little off: no other reading.
            otherTempo = suggestedTempo (onsets, grid);
            const double gridBpm = grid.bpm * grid.defaultStep / result.gridStep;
            if (otherTempo <= 0.0 || std::abs (std::log (otherTempo / gridBpm)) <= std::log1p (AudioGrooveGrid::followRange))
                return true;

            // Bar to bar, a feel's loop repeats over the host's bars, and its
            // hits on the beats and off them over no other tempo's as well.
            const auto sorted = inOrder (onsets);
            const double tolerance = recurrenceTolerance * grid.sampleRate;
            const double overHostBars = barRecurrence (sorted, 16.0 * result.gridStep, tolerance, 1);
            const double overOtherBars = barRecurrence (sorted, 16.0 * grid.sampleRate * 60.0 / (stepsPerBeat * otherTempo),
                                                        tolerance, 1);
            printTrace ("The hits repeat bar to bar over %.0f%% of their weight at %.1f BPM, %.0f%% at %.1f BPM\n",
                        100.0 * overHostBars, gridBpm, 100.0 * overOtherBars, otherTempo);
            if (overHostBars > overOtherBars + nearlyAsGoodFit)
                return true;
            printTrace ("WARNING: A straight grid at %.1f BPM explains the hits without the feel\n", otherTempo);
        }
        else
        {
            printTrace ("WARNING: The groove would not hold the hits it came from\n");
            otherTempo = suggestedTempo (onsets, grid);
        }
        result.suggestedBpm = otherTempo;
        return false;
    }
}

bool AudioGrooveGrid::isUsableTempo (double bpm)
{
    return bpm >= lowestBpm && bpm <= highestBpm;
}

bool AudioGrooveGrid::isUsableSampleRate (double sampleRate)
{
    return sampleRate > 0.0 && sampleRate <= highestSampleRate;
}

double AudioGrooveGrid::slowestFollowedBpm() const
{
    return std::max (lowestBpm, bpm / (2.0 * (1.0 + followRange)));
}

int AudioGrooveGrid::analysisStride() const
{
    constexpr double lowestAnalysisRate = 44100.0;
    int stride = 1;
    while (sampleRate / (2 * stride) >= lowestAnalysisRate)
        stride *= 2;
    return stride;
}

juce::int64 AudioGrooveGrid::analysedSamples() const
{
    const double seconds = std::min (maxLeadInSeconds + 16.0 * 60.0 / slowestFollowedBpm(), maxAnalysedSeconds);
    return (juce::int64) std::ceil (seconds * sampleRate) + (juce::int64) TransientDetector::frameSize * analysisStride();
}

AudioGrooveGrid AudioGrooveGrid::forTempo (double requestedBpm, double sampleRate)
{
    jassert (isUsableSampleRate (sampleRate));

    AudioGrooveGrid grid;
    grid.sampleRate = sampleRate;
    grid.bpm = isUsableTempo (requestedBpm) ? requestedBpm : fallbackBpm;
    grid.secondsPerBeat = 60.0 / grid.bpm;
    grid.fourBarSamples = (juce::int64) (grid.secondsPerBeat * 4.0 * 4.0 * sampleRate);
    grid.defaultStep = (double) grid.fourBarSamples / AudioGrooveMapping::numSteps;
    return grid;
}

AudioGrooveMapping AudioGrooveMapping::fromOnsets (const std::vector<TransientDetector::Onset>& onsets,
                                                   const AudioGrooveGrid& grid,
                                                   const std::vector<TransientDetector::Onset>& echoes)
{
    printTrace ("\n=== MULTI-PASS HIERARCHICAL BEAT DETECTION ===\n");
    printTrace ("%s", passes[0].banner);

    AudioGrooveMapping result;
    lockGrid (onsets, grid, result);
    const auto inFourBars = onsetsOfTheFourBars (onsets, result);

    // A grid the hits do not keep to would give a groove they do not land on:
    // such a recording has no steady beat at a tempo the grid may follow.
    result.periodicity = gridFit (inFourBars, (double) result.gridStart, result.gridStep);
    result.fitsGrid = result.periodicity >= minGridFit;
    if (! result.fitsGrid)
    {
        printTrace ("WARNING: The hits keep to no steady grid (%.0f%% on it)\n", 100.0 * result.periodicity);
        result.suggestedBpm = suggestedTempo (onsets, grid);
        if (result.suggestedBpm > 0.0)
            printTrace ("The hits suggest %.1f BPM\n", result.suggestedBpm);
    }
    else if (! echoes.empty())
    {
        // The echoes of hits on a steady grid repeat with them. When, counted
        // with the hits, they scatter the loop off its grid, they rise as
        // sharply as hits do where no hit is: which rises are hits is a guess.
        auto rises = inFourBars;
        const auto echoesInFourBars = onsetsOfTheFourBars (echoes, result);
        rises.insert (rises.end(), echoesInFourBars.begin(), echoesInFourBars.end());
        const double withEchoes = gridFit (rises, (double) result.gridStart, result.gridStep);
        result.echoesFitGrid = withEchoes >= minGridFit;
        if (! result.echoesFitGrid)
            printTrace ("WARNING: With their %zu echoes the hits keep to no steady grid (%.0f%% on it)\n",
                        echoesInFourBars.size(), 100.0 * withEchoes);
    }

    runPasses (inFourBars, grid, result);
    smoothTimings (result);
    if (result.fitsGrid && result.echoesFitGrid && ! holdsItsHits (onsets, inFourBars, grid, result))
    {
        result.fitsGrid = false;
        if (result.suggestedBpm > 0.0)
            printTrace ("The hits suggest %.1f BPM\n", result.suggestedBpm);
    }
    return result;
}
