#include "library/AudioGrooveMapping.h"

#include "diagnostics/DeferredTrace.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <map>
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
    constexpr double minGridFit = 0.5;        // of grid fit, for hits (and their echoes) that keep to the grid
    constexpr double nearlyAsClear = 0.2;     // of how closely the louder hits sit on a suggested tempo's lines
    constexpr double minRecurrence = 0.6;     // of the hits, for a tempo the hits suggest
    constexpr double recurrenceTolerance = 0.02; // seconds between a hit and its repeat a bar on
    constexpr float repeatLoudness = 1.5f;       // most a repeat's velocity differs by, as a factor
    constexpr double fitTolerance = 0.25;     // steps off beats 1 and 3 within which an onset is fitted
    constexpr double widestWindow = 0.75;     // steps around a step within which a pass looks for its hit
    constexpr double nearlyHalfway = 0.04;    // steps from halfway between two steps, where either may take a hit
    constexpr double barCutMs = 10.0;         // how near its bar line a file cut on the bar starts
    constexpr double octave = 1.4142135623730951; // either way around the host's tempo: one of every tempo's doublings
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

    /** The landing tolerance in samples of the file. */
    double landingSamples (const AudioGrooveGrid& grid)
    {
        return AudioGrooveMapping::landingMs / 1000.0 * grid.sampleRate;
    }

    /** A hit of about the same loudness: a loop's hits repeat alike. */
    bool isRepeatOf (const Onset& repeat, const Onset& onset)
    {
        return repeat.velocity <= repeatLoudness * onset.velocity && onset.velocity <= repeatLoudness * repeat.velocity;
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

    /** Of the first strong onsets, the earliest whose grid (at the step) the
        strong onsets fit about as well as the best: a stray onset before the
        first hit, or a first hit found a little late, does not set the grid's
        phase, and of two phases that fit alike (swung "and"s as loud as the
        beats) the earlier hit's wins. */
    juce::int64 bestPhase (const std::vector<Onset>& strong, double step)
    {
        std::vector<double> fits;
        for (size_t i = 0; i < std::min (strong.size(), phaseCandidates); ++i)
        {
            double fit = 0.0;
            for (const auto& onset : strong)
            {
                const auto place = placeOnGrid (onset.sample, (double) strong[i].sample, step);
                fit += weightOf (onset) * std::max (0.0, 1.0 - std::abs (place.deviation) / phaseTolerance);
            }
            fits.push_back (fit);
        }

        const double bestFit = *std::max_element (fits.begin(), fits.end());
        size_t chosen = 0;
        while (fits[chosen] < nearlyBestBeatFit * bestFit)
            ++chosen;
        return strong[chosen].sample;
    }

    /** The position within its beat (0 to 3) of a whole step counted from
        the grid's start, for steps before the start too. */
    int positionInBeat (juce::int64 step)
    {
        return (int) (((step % stepsPerBeat) + stepsPerBeat) % stepsPerBeat);
    }

    /** The metrical weight of a sixteenth of the beat (0 to 3): its weight in
        the bar, the same in every beat. */
    double weightInTheBeat (int position)
    {
        double sum = 0.0;
        for (int inBar = position; inBar < 16; inBar += stepsPerBeat)
            sum += onsetWeight[inBar];
        return sum / (16 / stepsPerBeat);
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
        double fits[stepsPerBeat] {};
        const Onset* first = nullptr;
        for (const auto& onset : onsets)
        {
            const auto place = placeOnGrid (onset.sample, start, step);
            const double closeness = std::max (0.0, 1.0 - std::abs (place.deviation) / phaseTolerance);
            for (int phase = 0; phase < stepsPerBeat; ++phase)
                fits[phase] += weightOf (onset) * closeness * weightInTheBeat (positionInBeat (place.step - phase));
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

    /** Whether the beat from the sample and the beat a bar later hold the
        same hits, each as loud and as placed within the tolerance (in
        samples), nearly all of them: a loop's bars repeat, a pickup or a
        count-in is not its last beats again. */
    bool beatRepeatsABarOn (const std::vector<Onset>& onsets, double from, double step, double tolerance)
    {
        const double beat = stepsPerBeat * step, bar = 16.0 * step;
        double repeated = 0.0, total = 0.0;
        for (const auto& onset : onsets)
        {
            const auto position = (double) onset.sample;
            const auto inBeat = [&] (double start) { return position >= start - tolerance && position < start + beat - tolerance; };
            const double distance = inBeat (from) ? bar : inBeat (from + bar) ? -bar : 0.0;
            if (distance == 0.0)
                continue;
            total += weightOf (onset);
            const bool found = std::any_of (onsets.begin(), onsets.end(), [&] (const Onset& other) {
                return std::abs ((double) other.sample - position - distance) <= tolerance && isRepeatOf (other, onset);
            });
            repeated += found ? weightOf (onset) : 0.0;
        }
        return total > 0.0 && repeated >= AudioGrooveMapping::minHeldShare * total;
    }

    /** Step 0 of the groove, on the grid through the start. A loop whose
        first onset lies within half a step of the file's start starts there:
        step 0 is that onset's grid line, whatever is loudest. So does a file
        cut on the bar: its start lies on a beat of the loop (within the cut
        tolerance, in samples: a loop is cut on the sample, and the grid
        through hits played by hand lies within a few milliseconds of its
        lines) and no more than that beat is silent, as when the loop rests on
        beat 1. Otherwise a lead-in comes first: silence,
        perhaps with a pickup. Step 0 is then the first onset after it when
        that lies on a beat (see beatPhase), else the first strong onset on a
        beat, moved on by whole beats to the first beat that the next bar
        repeats (a pickup or count-in that starts on a beat is no beat of the
        loop); when none of the bar's beats is repeated (a loop of one bar),
        it stays. The hits before it are a pickup, however long the silence
        before them and whatever the tempo. (A count-in after no more than a
        beat of silence reads as the first bar of a file cut on the bar.)
        Returns the sample of step 0 and traces a move past onsets. */
    double stepZero (const std::vector<Onset>& onsets, double start, double step, double tolerance, double cutTolerance)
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
        const auto fileStart = placeOnGrid (0, start, step);
        double downbeat = std::numeric_limits<double>::max();
        const bool cutOnTheBar = std::abs (fileStart.deviation) * step <= std::min (cutTolerance, phaseTolerance * step)
                              && positionInBeat (fileStart.step - phase) == 0 && first.step - fileStart.step <= stepsPerBeat;
        if (cutOnTheBar)
        {
            printTrace ("The file is cut on the bar\n");
            downbeat = lineNear (0.0);
        }
        else if (std::abs (first.deviation) <= phaseTolerance && positionInBeat (first.step - phase) == 0)
        {
            downbeat = start + (double) first.step * step; // the loop starts with the lead-in's end
        }

        for (const auto& onset : onsets)
        {
            const auto place = placeOnGrid (onset.sample, start, step);
            if (! cutOnTheBar && isStrong (onset) && std::abs (place.deviation) <= phaseTolerance
                && positionInBeat (place.step - phase) == 0)
                downbeat = std::min (downbeat, start + (double) place.step * step);
        }

        if (downbeat == std::numeric_limits<double>::max()) // no strong beat: the first beat from the first onset
        {
            const auto offBeat = positionInBeat (first.step - phase);
            downbeat = start + (double) (first.step + (offBeat == 0 ? 0 : stepsPerBeat - offBeat)) * step;
        }

        for (int beat = 0; beat < 16 / stepsPerBeat && ! cutOnTheBar; ++beat)
            if (beatRepeatsABarOn (onsets, downbeat + beat * stepsPerBeat * step, step, tolerance))
            {
                downbeat += beat * stepsPerBeat * step;
                break;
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

    /** The share of the onsets' weight that a grid of the step through the
        start can hold, the louder placed first: each on the step nearest to
        it, or, when a hit that it does not flam with (within the tolerance,
        in samples) holds that step, on the next nearest while that is free
        and within a pass's widest window. */
    double holdableShare (std::vector<Onset> onsets, double start, double step, double flam)
    {
        std::sort (onsets.begin(), onsets.end(), [] (const Onset& a, const Onset& b) { return weightOf (a) > weightOf (b); });
        std::map<juce::int64, double> taken; // step, and the sample of the hit it holds
        double held = 0.0, total = 0.0;
        for (const auto& onset : onsets)
        {
            total += weightOf (onset);
            const auto place = placeOnGrid (onset.sample, start, step);
            const auto nearest = taken.find (place.step);
            const auto next = place.step + (place.deviation >= 0.0 ? 1 : -1);
            if (nearest == taken.end())
                taken[place.step] = (double) onset.sample;
            else if (std::abs (nearest->second - (double) onset.sample) > flam)
            {
                if (taken.count (next) > 0 || 1.0 - std::abs (place.deviation) > widestWindow)
                    continue;
                taken[next] = (double) onset.sample;
            }
            held += weightOf (onset);
        }
        return total > 0.0 ? held / total : 1.0;
    }

    /** The loop's own step, when the hits cannot be explained by the host's
        tempo. Swing and triplet feels are offsets on the host's grid, which
        fits them as well as any other, so the host's tempo stays unless a
        tempo near it or near its double (within the follow range, and from
        the lowest to the highest tempo) fits the hits clearly
        better. Of tempi that fit about equally well the one nearest the
        host's wins. A few strong onsets fit many tempi: a tempo of the loop's
        own needs a loop's worth. */
    std::optional<double> ownTempoStep (const std::vector<Onset>& onsets, size_t numStrong, double start,
                                        const AudioGrooveGrid& grid)
    {
        if (! tellATempo (onsets, numStrong))
            return std::nullopt;

        // Twice the tempo has the tempo's lines and more: it is followed only
        // where the tempo's steps cannot hold the hits.
        const bool tempoHoldsThem = holdableShare (onsets, start, grid.defaultStep, landingSamples (grid))
                                    >= AudioGrooveMapping::minHeldShare;
        std::vector<StepFit> candidates;
        for (double factor : { 1.0, 2.0 })
        {
            if (factor > 1.0 && tempoHoldsThem)
                continue;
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

    /** Whether a hit of about the onset's loudness sounds a bar from it,
        either way (or up to that many bars), within the tolerance: a loop
        repeats its bar. The hits sorted by position. */
    bool recursABarAway (const std::vector<Onset>& sorted, const Onset& onset, double bar, double tolerance, int bars)
    {
        for (int count = 1; count <= bars; ++count)
            for (double distance : { count * bar, -count * bar })
            {
                const double target = (double) onset.sample + distance;
                for (auto it = std::lower_bound (sorted.begin(), sorted.end(), target - tolerance,
                                                 [] (const Onset& o, double v) { return (double) o.sample < v; });
                     it != sorted.end() && (double) it->sample <= target + tolerance; ++it)
                    if (isRepeatOf (*it, onset))
                        return true;
            }
        return false;
    }

    /** The share of the hits' weight that a hit repeats up to two bars on
        or before: a loop repeats its bar, a grid of another tempo's bar does
        not meet the repeats. */
    double barRecurrence (const std::vector<Onset>& sorted, double bar, double tolerance)
    {
        double repeated = 0.0, total = 0.0;
        for (const auto& onset : sorted)
        {
            repeated += recursABarAway (sorted, onset, bar, tolerance, 2) ? weightOf (onset) : 0.0;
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

            start = stepZero (onsets, start, step, landingSamples (grid), barCutMs / 1000.0 * grid.sampleRate);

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


    /** The onsets within reach of the four bars' steps, in their order:
        a lead-in's, a pickup's and those of later bars are left out. */
    std::vector<Onset> onsetsOfTheFourBars (const std::vector<Onset>& onsets, const AudioGrooveMapping& result)
    {
        const double first = (double) result.gridStart - widestWindow * result.gridStep;
        const double last = result.endOfFourBars();

        std::vector<Onset> within;
        for (const auto& onset : onsets)
            if ((double) onset.sample >= first && (double) onset.sample <= last)
                within.push_back (onset);
        return within;
    }

    /** Where the groove plays a mapped step, in samples of the file. */
    double playedAt (const AudioGrooveMapping& result, int step)
    {
        const auto timing = juce::jlimit (-AudioGrooveMapping::maxTiming, AudioGrooveMapping::maxTiming,
                                          result.timings[(size_t) step]);
        return (double) result.gridStart + (step + (double) timing) * result.gridStep;
    }

    /** The step whose hit the groove plays within the tolerance of the
        onset, the nearest of them, or -1. */
    int stepPlaying (const AudioGrooveMapping& result, const Onset& onset, double tolerance)
    {
        const auto place = placeOnGrid (onset.sample, (double) result.gridStart, result.gridStep);
        int found = -1;
        double nearest = tolerance;
        for (auto step = std::max<juce::int64> (0, place.step - 1);
             step <= std::min<juce::int64> (AudioGrooveMapping::numSteps - 1, place.step + 1); ++step)
        {
            const auto distance = std::abs (playedAt (result, (int) step) - (double) onset.sample);
            if (result.mapped[(size_t) step] && distance <= nearest)
            {
                found = (int) step;
                nearest = distance;
            }
        }
        return found;
    }

    /** Whether a step may take the onset: one nearer to another step of the
        groove belongs to that step while it is free, so a hit played the
        third triplet of a beat lands on the sixteenth it was played nearest
        to, with the offset it was played at, rather than be pulled half a
        step and more onto a stronger position. A hit whose nearest step
        lies outside the groove may go to the next nearest, and so may one
        whose nearest step holds another hit. A hit that the groove already
        plays another within the landing tolerance of goes to no step: the
        two flam, and that step sounds for both. One about halfway between two steps may go to
        either: the stronger position takes it first, so a swing played about
        half a step late lands on one step in every beat. */
    bool mayTake (const AudioGrooveMapping& result, int step, const Onset& onset, double flam)
    {
        if (stepPlaying (result, onset, flam) >= 0)
            return false;
        const auto place = placeOnGrid (onset.sample, (double) result.gridStart, result.gridStep);
        if (place.step == step || std::abs (place.deviation) >= 0.5 - nearlyHalfway || place.step < 0
            || place.step >= AudioGrooveMapping::numSteps)
            return true;
        const auto nearest = (int) place.step;
        return result.mapped[(size_t) nearest] && std::abs (playedAt (result, nearest) - (double) onset.sample) > flam;
    }

    /** Index of the unused onset that scores best for the step within the
        pass's window, or -1. On equal scores the earlier onset wins. */
    int findBestOnset (const std::vector<Onset>& onsets, const std::vector<bool>& used, const AudioGrooveMapping& result,
                       const Pass& pass, int step, double expected, double window, double flam)
    {
        int best = -1;
        float bestScore = 0.0f;

        for (size_t i = 0; i < onsets.size(); ++i)
        {
            const auto& onset = onsets[i];
            const double distance = std::abs ((double) onset.sample - expected);
            if (used[i] || distance > window || onset.confidence < pass.minConfidence
                || ! mayTake (result, step, onset, flam))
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
        const double flam = landingSamples (grid);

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
                    const int best = findBestOnset (onsets, used, result, pass, step, expected, window, flam);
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

        // A hit that flams with a mapped step's is part of that step's sound:
        // the step is as loud as the louder of them (a kick found a little
        // after the hat on its beat keeps the beat's accent).
        for (size_t i = 0; i < onsets.size(); ++i)
            if (const int step = used[i] ? -1 : stepPlaying (result, onsets[i], flam); step >= 0)
                result.velocities[(size_t) step] = std::max (result.velocities[(size_t) step], onsets[i].velocity);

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
        when every bar that holds a hit holds one of them, and more than one
        beat does, else 0 (what only some bars play, or a single hit, is no
        feel of the loop's; a loop of one or two bars has its feel in the bars
        it has). */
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
                bool inBar = false, barSounds = false;
                for (int step = 16 * bar; step < 16 * (bar + 1); ++step)
                    barSounds = barSounds || result.mapped[(size_t) step];
                for (int step = 16 * bar + position; step < 16 * (bar + 1); step += stepsPerBeat)
                    if (result.mapped[(size_t) step])
                    {
                        timings.push_back (result.timings[(size_t) step]);
                        inBar = true;
                    }
                inEveryBar = inEveryBar && (inBar || ! barSounds);
            }
            if (! inEveryBar || timings.size() < 2)
                continue;
            std::nth_element (timings.begin(), timings.begin() + (long) timings.size() / 2, timings.end());
            feel[(size_t) position] = timings[timings.size() / 2];
        }
        return feel;
    }

    /** Pulls a mapped step's timing towards the mean of its neighbours' when
        it lies far from it, both as played and counted from the feel of its
        sixteenth of the beat: swung sixteenths keep their swing, however
        heavy, and so do the straight sixteenths of a fill among swung bars,
        while a hit off both is pulled back. Only a step between two mapped
        neighbours is smoothed: a silent step says nothing about where the
        groove's timing lies, and counting it as on the grid would pull the
        late "and" of swung eighths, between two silent sixteenths, back
        towards the grid. Steps are treated in order, each seeing the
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
            const float playedMean = (timings[(size_t) step - 1] + timings[(size_t) step + 1]) / 2.0f;
            if (std::abs (own - mean) > smoothingThreshold
                && std::abs (timings[(size_t) step] - playedMean) > smoothingThreshold)
            {
                timings[(size_t) step] = neighbourShare * mean + ownShare * own + feel[(size_t) positionInBeat (step)];
                ++result.smoothingCorrections;
            }
        }

        if (result.smoothingCorrections > 0)
            printTrace ("Corrected %d timing outliers through temporal smoothing\n", result.smoothingCorrections);
    }

    /** The share of the strong hits' weight that the groove plays where
        they were played: within the landing tolerance of a sounding step's
        time, each hit judged against its own step. A hit that flams with
        another on one step is played with it; hits closer together than the
        groove's steps can hold, or left off them, are not. */
    double heldShare (const std::vector<Onset>& strong, const AudioGrooveMapping& result, const AudioGrooveGrid& grid)
    {
        double held = 0.0, total = 0.0;
        for (const auto& onset : strong)
        {
            total += weightOf (onset);
            held += stepPlaying (result, onset, landingSamples (grid)) >= 0 ? weightOf (onset) : 0.0;
        }
        return total > 0.0 ? held / total : 1.0;
    }

    /** How well a tempo explains the hits, each counted by its weight (the
        louder, the more): on a grid of its step, each hit's distance in time
        from its line, counted from the offset its sixteenth of the beat keeps
        through the hits (a swing or a triplet feel, measured in the beats the
        loop has); the metrical weight of its place in the beat (the beat, its
        "and", or a sixteenth between); and whether it repeats a bar or two
        of the tempo away, as a loop's hits do, where the hits reach that far
        (a loop of one bar tells no bar). A bar of 6/8 in sixteenths is a bar
        of 4/4 at 4/3 of its tempo: the place in the beat, not in the bar,
        tells which tempo the hits keep. */
    struct Explanation
    {
        double step = 0.0;
        double steadiness = 0.0; ///< 0 to 1: the hits' weight on their lines, each closer than the tolerance counting more
        double strength = 0.0;   ///< 0 to 1: the same, each hit weighted by its place in the beat and its repeat
    };

    /** Whether each hit repeats a bar or two of the step away, or reaches
        no hit that far: a loop that short tells no bar. */
    std::vector<bool> repeatsOf (const std::vector<Onset>& hits, double step, double tolerance)
    {
        std::vector<bool> repeats;
        const double bar = 16.0 * step;
        for (const auto& onset : hits)
        {
            const auto position = (double) onset.sample;
            const bool reaches = (double) hits.back().sample - position >= bar - tolerance
                              || position - (double) hits.front().sample >= bar - tolerance;
            repeats.push_back (! reaches || recursABarAway (hits, onset, bar, tolerance, 2));
        }
        return repeats;
    }

    /** The explanation by a grid of the step through the line (a sample on a
        line of it), in the phase of the beat that explains the hits best; the
        hits sorted by position, the tolerance in samples, which hits repeat
        at the step's bar given. No hit contradicts any grid. */
    Explanation explainOnLine (const std::vector<Onset>& hits, double step, double line, double tolerance,
                               const std::vector<bool>& repeats)
    {
        Explanation best { step, 1.0, hits.empty() ? 1.0 : -1.0 };
        double total = 0.0;
        std::vector<GridPlace> places;
        for (const auto& onset : hits)
        {
            places.push_back (placeOnGrid (onset.sample, line, step));
            total += weightOf (onset);
        }
        if (total <= 0.0)
            return best;

        for (int beatPhase = 0; beatPhase < stepsPerBeat; ++beatPhase)
        {
            Feel feel {};
            for (int position = 0; position < stepsPerBeat; ++position)
            {
                std::vector<double> offsets;
                for (const auto& place : places)
                    if (positionInBeat (place.step + beatPhase) == position)
                        offsets.push_back (place.deviation);
                if (offsets.empty())
                    continue;
                std::nth_element (offsets.begin(), offsets.begin() + (long) offsets.size() / 2, offsets.end());
                feel[(size_t) position] = (float) offsets[offsets.size() / 2];
            }

            double steadiness = 0.0, strength = 0.0;
            for (size_t i = 0; i < places.size(); ++i)
            {
                const auto position = positionInBeat (places[i].step + beatPhase);
                const auto off = places[i].deviation - feel[(size_t) position];
                const double closeness = std::max (0.0, 1.0 - std::abs (off) * step / tolerance);
                steadiness += weightOf (hits[i]) * closeness;
                strength += repeats[i] ? weightOf (hits[i]) * closeness * weightInTheBeat (position) : 0.0;
            }
            if (strength / total > best.strength)
                best = { step, steadiness / total, strength / total };
        }
        return best;
    }

    /** The best explanation by a tempo within a few per cent either way of
        the step, on a line through one of the first hits: a loop at
        3/4 of the grid's tempo is seldom played at exactly that. */
    Explanation explainNear (const std::vector<Onset>& hits, double around, double tolerance)
    {
        if (hits.empty())
            return explainOnLine (hits, around, 0.0, tolerance, {});

        Explanation best;
        best.strength = -1.0;
        const auto search = [&] (double from, double to, double increment) {
            for (double step = from; step <= to; step *= 1.0 + increment)
            {
                const auto repeats = repeatsOf (hits, step, tolerance);
                for (size_t i = 0; i < std::min (hits.size(), phaseCandidates); ++i)
                    if (const auto reading = explainOnLine (hits, step, (double) hits[i].sample, tolerance, repeats);
                        reading.strength > best.strength)
                        best = reading;
            }
        };
        search (around * (1.0 - maxTempoDeviation), around * (1.0 + maxTempoDeviation), 2.0 * tempoSearchIncrement);
        const double found = best.step;
        search (found * (1.0 - 2.0 * tempoSearchIncrement), found * (1.0 + 2.0 * tempoSearchIncrement),
                tempoSearchIncrement / 5.0);
        return best;
    }

    /** The tempo in the octave around the host's that shares the tempo's
        beats: a tempo explains hits as well as its half does, so of a loop
        at 4/3 of the host's tempo the grid of twice that explains the hits
        too; the host is set to the one nearest its own. */
    double inTheHostsOctave (double bpm, const AudioGrooveGrid& grid)
    {
        while (bpm > grid.bpm * octave)
            bpm /= 2.0;
        while (bpm < grid.bpm / octave)
            bpm *= 2.0;
        return bpm;
    }

    double bpmOfStep (double step, const AudioGrooveGrid& grid)
    {
        return 60.0 * grid.sampleRate / (stepsPerBeat * step);
    }

    /** Whether the groove is taken (see AudioGrooveMapping's comment). Sets
        the verdict, the steadiness of the hits on the grid and, when another
        tempo explains them, that tempo. */
    void judge (const std::vector<Onset>& onsets, const std::vector<Onset>& inFourBars, const AudioGrooveGrid& grid,
                AudioGrooveMapping& result)
    {
        std::vector<Onset> strong;
        for (const auto& onset : inFourBars)
            if (isStrong (onset))
                strong.push_back (onset);

        const double tolerance = landingSamples (grid);
        const auto hits = inOrder (inFourBars);
        const auto here = explainOnLine (hits, result.gridStep, (double) result.gridStart, tolerance,
                                         repeatsOf (hits, result.gridStep, tolerance));
        const double held = heldShare (strong, result, grid);
        result.periodicity = here.steadiness;

        // The other tempi that may explain the hits: 3/4 and 4/3 of the
        // grid's, and the one whose bar they repeat over. (The grid's double
        // and half share its lines: they explain the hits better only where
        // the grid's steps cannot hold them, which the grid's own tempo
        // search and the held share already weigh.)
        std::vector<double> others { result.gridStep / 0.75, result.gridStep * 0.75 };
        if (const double suggested = suggestedTempo (onsets, grid); suggested > 0.0)
        {
            const double step = 60.0 * grid.sampleRate / (stepsPerBeat * suggested);
            if (std::abs (std::log (step / result.gridStep)) > std::log1p (maxTempoDeviation))
                others.push_back (step);
        }
        Explanation other;
        other.strength = -1.0;
        for (double step : others)
            if (const auto reading = explainNear (hits, step, tolerance); reading.strength > other.strength)
                other = reading;

        printTrace ("Strong hits the groove plays within %.0f ms: %.0f%%; explained at %.1f BPM: %.2f (steadiness %.2f); "
                    "at %.1f BPM: %.2f (steadiness %.2f)\n",
                    AudioGrooveMapping::landingMs, 100.0 * held, bpmOfStep (result.gridStep, grid), here.strength,
                    here.steadiness, bpmOfStep (other.step, grid), other.strength, other.steadiness);

        const bool otherIsSteady = other.steadiness >= AudioGrooveMapping::minSteadiness;
        if (otherIsSteady && other.strength >= here.strength + AudioGrooveMapping::clearlyBetter)
        {
            result.verdict = AudioGrooveMapping::Verdict::otherTempo;
            result.suggestedBpm = inTheHostsOctave (bpmOfStep (other.step, grid), grid);
            printTrace ("WARNING: %.1f BPM explains the hits clearly better than the grid's tempo\n", result.suggestedBpm);
        }
        else if (here.steadiness < AudioGrooveMapping::minSteadiness)
        {
            result.verdict = AudioGrooveMapping::Verdict::noSteadyTempo;
            result.suggestedBpm = otherIsSteady ? inTheHostsOctave (bpmOfStep (other.step, grid), grid) : 0.0;
            printTrace ("WARNING: The hits keep to no steady grid (%.0f%% on it)\n", 100.0 * here.steadiness);
        }
        else if (held < AudioGrooveMapping::minHeldShare)
        {
            result.verdict = AudioGrooveMapping::Verdict::hitsNotHeld;
            printTrace ("WARNING: The groove's steps cannot hold the hits where they were played\n");
        }
    }
}

double AudioGrooveMapping::endOfFourBars() const
{
    return (double) gridStart + (numSteps - 1 + widestWindow) * gridStep;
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
    return std::max (lowestBpm, bpm / (1.0 + followRange));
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

    runPasses (inFourBars, grid, result);
    smoothTimings (result);
    judge (onsets, inFourBars, grid, result);
    if (result.suggestedBpm > 0.0)
        printTrace ("The hits suggest %.1f BPM\n", result.suggestedBpm);

    if (result.verdict == Verdict::holds && ! echoes.empty())
    {
        // The echoes of hits on a steady grid repeat with them. When, counted
        // with the hits, they scatter the loop off its grid, they rise as
        // sharply as hits do where no hit is: which rises are hits is a guess.
        auto rises = inFourBars;
        const auto echoesInFourBars = onsetsOfTheFourBars (echoes, result);
        rises.insert (rises.end(), echoesInFourBars.begin(), echoesInFourBars.end());
        const double withEchoes = gridFit (rises, (double) result.gridStart, result.gridStep);
        const double dry = gridFit (inFourBars, (double) result.gridStart, result.gridStep);
        printTrace ("Grid fit of the hits: %.2f; with their %zu echoes: %.2f\n", dry, echoesInFourBars.size(), withEchoes);
        if (withEchoes < minGridFit && dry >= minGridFit)
        {
            result.verdict = Verdict::tooWet;
            printTrace ("WARNING: With their %zu echoes the hits keep to no steady grid (%.0f%% on it)\n",
                        echoesInFourBars.size(), 100.0 * withEchoes);
        }
    }
    return result;
}
