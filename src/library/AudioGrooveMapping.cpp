#include "library/AudioGrooveMapping.h"

#include "diagnostics/DeferredTrace.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>

namespace
{
    using Onset = TransientDetector::Onset;

    /** Metrical weight of a step by its position within the bar. */
    constexpr float onsetWeight[16] = { 1.0f, 0.3f, 0.5f, 0.3f, 0.8f, 0.25f, 0.4f, 0.25f,
                                        0.9f, 0.3f, 0.5f, 0.3f, 0.85f, 0.25f, 0.4f, 0.35f };

    constexpr float strongConfidence = 0.4f;
    constexpr float strongVelocity = 0.3f;
    constexpr int stepsPerBeat = 4;
    constexpr int stepsPerBar = 16;
    constexpr int beatsPerBar = stepsPerBar / stepsPerBeat;

    // The estimate. Every tempo weighed is searched alike: steps within a
    // few per cent of its own, in small relative increments and then finer
    // around the best, each on lines through one of the first hits.
    constexpr double maxTempoDeviation = 0.03; // either way around a tempo weighed: the few per cent a recording drifts
    constexpr double searchIncrement = 0.001;
    constexpr double searchRefinement = 0.0001;
    constexpr int coarseIncrements = 3;       // of a search's increments that its first pass takes at once
    constexpr size_t phaseCandidates = 8;     // first hits a grid's line is laid through
    constexpr double sameLine = 0.02;         // steps apart within which two lines place the hits alike
    constexpr size_t minOnsetsForAFit = 3;    // fewer fit every tempo alike
    constexpr size_t minStrongForTempo = 8;   // strong onsets needed to follow a tempo of the loop's own: a few fit many tempi
    constexpr double nearlyAsGood = 0.05;     // of strength, or of how beats carry the loud hits: readings closer are alike
    constexpr float repeatLoudness = 1.5f;    // most a repeat's velocity differs by, as a factor
    constexpr int repeatBars = 2;             // bars on (or back) that a loop's hits sound again: a two-bar phrase's repeat
    constexpr double octave = 1.4142135623730951; // either way around the host's tempo: one of every tempo's doublings
    constexpr int maxBarsOfAFile = 16;        // bars a file cut on its bars may hold for its length to count
    constexpr double offbeatWeight = 0.5;     // as an exponent, of the share of a tempo's offbeats that hold a hit beside
                                              // its beats' loud hits: the soft hats a detector loses between a fast loop's
                                              // kicks and snares leave it at its tempo, not at half of it
    constexpr double lengthEvidence = 0.75;   // of the loop's average beat: a file's end, or its start, or the last hit's
                                              // beat on a bar line of a downbeat
    constexpr double laterDownbeat = 0.5;     // of the loop's average beat that a later downbeat must score above an
                                              // earlier: the hits before it are the loop's unless clearly a lead-in
    constexpr double downbeatEvidence = 0.5;  // of the loop's average beat: a strong hit on a downbeat
    constexpr double wholeBarsEvidence = AudioGrooveMapping::clearlyBetter; // of strength: a file that lasts whole bars of a
                                              // tempo counts for it as much as hits it explains clearly better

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

    // The steps around its line within which each pass looks for a hit
    // (the beats a little further, as a pushed or laid-back beat lies), and
    // the confidence a hit needs for it, less from pass to pass.
    constexpr double beatWindow = 0.75, offbeatWindow = 0.7;
    constexpr float downbeatConfidence = 0.2f, backbeatConfidence = 0.15f, andConfidence = 0.1f, ghostConfidence = 0.05f;

    const Pass passes[AudioGrooveMapping::numPasses] = {
        { [] (int s) { return s % 8 == 0; }, beatWindow, downbeatConfidence,
          "\n--- PASS 1: PRIMARY DOWNBEATS (1, 3) ---\n",
          "Pass 1 complete: %d primary downbeats detected\n", true },
        { [] (int s) { return s % 8 == 4; }, beatWindow, backbeatConfidence,
          "\n--- PASS 2: BACKBEATS (2, 4) ---\n",
          "Pass 2 complete: %d backbeats detected\n", true },
        { [] (int s) { return s % 4 == 2; }, offbeatWindow, andConfidence,
          "\n--- PASS 3: OFFBEAT 8TH NOTES (&'s) ---\n",
          "Pass 3 complete: %d offbeat 8th notes detected\n", false },
        { [] (int) { return true; }, offbeatWindow, ghostConfidence,
          "\n--- PASS 4: ACCENT & GHOST NOTES (all remaining positions) ---\n",
          "Pass 4 complete: %d accent/ghost notes detected\n", false },
    };

    /** The widest window, in steps around a step, within which a pass
        looks for its hit. */
    double widestWindow()
    {
        double widest = 0.0;
        for (const auto& pass : passes)
            widest = std::max (widest, pass.window);
        return widest;
    }

    bool isStrong (const Onset& onset)
    {
        return onset.confidence > strongConfidence && onset.velocity > strongVelocity;
    }

    std::vector<Onset> strongOf (const std::vector<Onset>& onsets)
    {
        std::vector<Onset> strong;
        for (const auto& onset : onsets)
            if (isStrong (onset))
                strong.push_back (onset);
        return strong;
    }

    /** How much an onset counts, wherever hits are weighed: as in the
        passes' scores, its confidence times its velocity, so a soft hit
        counts by its strength. */
    double weightOf (const Onset& onset)
    {
        return (double) onset.confidence * (double) onset.velocity;
    }

    /** The onsets in the order they sound. */
    std::vector<Onset> inOrder (std::vector<Onset> onsets)
    {
        std::sort (onsets.begin(), onsets.end(), [] (const Onset& a, const Onset& b) { return a.sample < b.sample; });
        return onsets;
    }

    /** The rule's tolerance at a grid of the step, in samples: a share of
        the step and the scatter of human timing, never more than half a
        step (beyond it a hit lies nearer the next line). */
    double toleranceAt (double step, double sampleRate)
    {
        return std::min (AudioGrooveMapping::toleranceSteps * step + AudioGrooveMapping::humanScatterMs / 1000.0 * sampleRate,
                         0.5 * step);
    }

    double bpmOfStep (double step, double sampleRate)
    {
        return 60.0 * sampleRate / (stepsPerBeat * step);
    }

    /** The nearest grid step to a position, and the distance to it in steps. */
    struct GridPlace
    {
        juce::int64 step;
        double deviation;
    };

    GridPlace placeOnGrid (double sample, double line, double step)
    {
        const double steps = (sample - line) / step;
        const double nearest = std::round (steps);
        return { (juce::int64) nearest, steps - nearest };
    }

    /** Whether a hit at `position` is one stroke with the hit a step holds
        at `held`, the step's line lying at `line`: within the tolerance of
        that hit (the two flam), or both within the tolerance of the line,
        on either side of it (a backbeat pushed ahead of the hat on its beat
        as the hat lies a little behind it). A sixteenth of its own lies
        nearer the line a step away. */
    bool oneStroke (double position, double held, double line, double tolerance)
    {
        return std::abs (position - held) <= tolerance
            || (std::abs (position - line) <= tolerance && std::abs (held - line) <= tolerance);
    }

    /** The position within its beat (0 to 3) of a whole step, for steps
        before the grid's line too. */
    int positionInBeat (juce::int64 step)
    {
        return (int) (((step % stepsPerBeat) + stepsPerBeat) % stepsPerBeat);
    }

    /** The metrical weight of a sixteenth of the beat (0 to 3): its weight in
        the bar, the same in every beat. */
    double weightInTheBeat (int position)
    {
        double sum = 0.0;
        for (int inBar = position; inBar < stepsPerBar; inBar += stepsPerBeat)
            sum += onsetWeight[inBar];
        return sum / (stepsPerBar / stepsPerBeat);
    }

    /** How loud, against the loop's loud hits, a hit on a sixteenth of the
        beat sounds in a groove: the beat's hits the loudest, the "and" a
        little softer, the sixteenths between the softest. */
    double loudnessInTheBeat (int position)
    {
        return weightInTheBeat (position) / weightInTheBeat (0);
    }

    //==============================================================================
    // The bar repeat: a loop's hits come again a bar on.

    /** A hit of about the same loudness: a loop's hits repeat alike. */
    bool isRepeatOf (const Onset& repeat, const Onset& onset)
    {
        return repeat.velocity <= repeatLoudness * onset.velocity && onset.velocity <= repeatLoudness * repeat.velocity;
    }

    /** Whether a hit of about the onset's loudness sounds at one of the
        distances from it, within the tolerance (in samples). The hits sorted
        by position. */
    template <typename Distances>
    bool recursAt (const std::vector<Onset>& sorted, const Onset& onset, const Distances& distances,
                   double tolerance)
    {
        for (double distance : distances)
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

    /** A bar or two (`repeatBars`) either way: where a loop's hits sound again. */
    std::array<double, 2 * repeatBars> barsAway (double bar)
    {
        std::array<double, 2 * repeatBars> distances {};
        for (int bars = 1; bars <= repeatBars; ++bars)
        {
            distances[(size_t) (2 * bars - 2)] = bars * bar;
            distances[(size_t) (2 * bars - 1)] = -bars * bar;
        }
        return distances;
    }

    /** Whether a hit of about the onset's loudness sounds a bar or two from
        it, either way. */
    bool recursABarOrTwoAway (const std::vector<Onset>& sorted, const Onset& onset, double bar, double tolerance)
    {
        return recursAt (sorted, onset, barsAway (bar), tolerance);
    }

    /** Whether each hit repeats a bar or two of the step away, or cannot
        show it: where it reaches no hit a bar away, in bars of the step or
        of the slower one its reading is weighed against (whose hits cannot
        show more). Hits that span less than two such bars (less a beat,
        which a loop's last may rest) are one bar, perhaps after a pickup:
        they show no repeat, and every one counts as repeating. */
    std::vector<bool> repeatsOf (const std::vector<Onset>& sorted, double step, double tolerance, double judgedStep)
    {
        const double bar = stepsPerBar * step, judged = std::max (step, judgedStep), judgedBar = stepsPerBar * judged;
        const bool twoBars = (double) (sorted.back().sample - sorted.front().sample) >= 2.0 * judgedBar - stepsPerBeat * judged - tolerance;
        std::vector<bool> repeats;
        for (const auto& onset : sorted)
        {
            const auto position = (double) onset.sample;
            const bool reaches = (double) sorted.back().sample - position >= judgedBar - tolerance
                              || position - (double) sorted.front().sample >= judgedBar - tolerance;
            repeats.push_back (! twoBars || ! reaches || recursABarOrTwoAway (sorted, onset, bar, tolerance));
        }
        return repeats;
    }

    //==============================================================================
    // The feel: the offset each sixteenth of the beat keeps through the loop.

    using Feel = std::array<double, stepsPerBeat>;

    /** A hit placed on a grid: the step it lies nearest to, counted from a
        step that starts a beat, and its offset from it in steps. */
    struct Placed
    {
        juce::int64 step;
        double offset;
    };

    /** The offset each sixteenth of the beat keeps through the hits, as a
        swing, a triplet feel or a laid-back beat keeps it bar after bar: the
        median offset of its hits, 0 for a sixteenth of fewer than two (a
        single hit is no feel of the loop's). */
    Feel feelOf (const std::vector<Placed>& placed)
    {
        Feel feel {};
        std::vector<double> offsets;
        for (int position = 0; position < stepsPerBeat; ++position)
        {
            offsets.clear();
            for (const auto& hit : placed)
                if (positionInBeat (hit.step) == position)
                    offsets.push_back (hit.offset);
            if (offsets.size() < 2)
                continue;
            std::nth_element (offsets.begin(), offsets.begin() + (long) offsets.size() / 2, offsets.end());
            feel[(size_t) position] = offsets[offsets.size() / 2];
        }
        return feel;
    }

    //==============================================================================
    // The one grid fit: how well a tempo explains the hits.

    /** How well a grid explains the hits, each counted by its weight (the
        louder, the more): how close each lies to its line, counted from the
        feel of its sixteenth of the beat, within the tolerance; whether it is
        as loud as its place in the beat expects (the beat, its "and", or a
        sixteenth between); and whether it repeats a bar or two of the grid
        away, as a loop's hits do, where the hits reach that far. A wrong
        tempo drifts: its offsets grow through the loop, away from any feel,
        and its beats fall on soft hits while loud ones fall between. */
    struct Fit
    {
        double step = 0.0;
        double line = 0.0;       ///< a sample on a line of the grid
        int beatPhase = 0;       ///< steps from a line to the next beat, taken from 4: a step k from the line is a beat when k + beatPhase is a multiple of 4
        double steadiness = 0.0; ///< 0 to 1: the hits' weight on their lines, each closer than the tolerance counting more, of hits that repeat
        double held = 0.0;       ///< 0 to 1: the same of every hit, whether it repeats or not: how much of the hits the lines hold
        double strength = -1.0;  ///< 0 to 1: the same, each hit weighted by how its loudness fits its place and by its repeat
        bool tells = false;      ///< whether there were hits enough to tell a tempo by

        double bpm (double sampleRate) const { return bpmOfStep (step, sampleRate); }
    };

    /** The hits a grid is laid over, sorted by position, with their repeats
        at the grid's bar. */
    struct Explained
    {
        const std::vector<Onset>& sorted;
        double loud;               ///< the weight of the loop's loud hits
        double tolerance;          ///< samples
        std::vector<bool> repeats;
    };

    /** The fits of the grid through the line in every beat phase. The hits
        fall into four groups by the sixteenth, counted from the line, they lie
        nearest to; a phase only names which group is the beat, so each
        group's feel and each hit's closeness are the same in every phase. */
    std::array<Fit, stepsPerBeat> explainInEveryPhase (const Explained& hits, double step, double line)
    {
        std::array<Fit, stepsPerBeat> fits;
        const bool tells = hits.sorted.size() >= minOnsetsForAFit;
        for (int phase = 0; phase < stepsPerBeat; ++phase)
            fits[(size_t) phase] = { step, line, phase, 1.0, 1.0, 0.0, tells };
        if (! tells)
            return fits; // nothing contradicts any grid

        std::vector<Placed> placed;
        for (const auto& onset : hits.sorted)
        {
            const auto place = placeOnGrid ((double) onset.sample, line, step);
            placed.push_back ({ place.step, place.deviation });
        }
        const auto feel = feelOf (placed);

        // A hit's closeness to its line; a hit that flams with a closer one
        // on its step (within the tolerance of it) is one stroke with it.
        std::vector<double> closeness (placed.size());
        for (size_t i = 0; i < placed.size(); ++i)
        {
            const double off = placed[i].offset - feel[(size_t) positionInBeat (placed[i].step)];
            closeness[i] = std::max (0.0, 1.0 - std::abs (off) * step / hits.tolerance);
        }
        for (size_t i = 0; i < placed.size(); ++i)
            for (size_t j = i + 1; j < placed.size() && placed[j].step == placed[i].step; ++j)
                if ((double) (hits.sorted[j].sample - hits.sorted[i].sample) <= hits.tolerance)
                    closeness[i] = closeness[j] = std::max (closeness[i], closeness[j]);

        double total = 0.0, steadiness = 0.0, held = 0.0;
        std::array<double, stepsPerBeat> strengths {};
        std::array<const Placed*, stepsPerBeat> firstOnItsLine {}; // of each group, the first strong hit
        for (size_t i = 0; i < placed.size(); ++i)
        {
            const auto group = positionInBeat (placed[i].step);
            const double weight = weightOf (hits.sorted[i]);
            if (firstOnItsLine[(size_t) group] == nullptr && isStrong (hits.sorted[i]) && closeness[i] > 0.0)
                firstOnItsLine[(size_t) group] = &placed[i];
            total += weight;
            held += weight * closeness[i];
            if (! hits.repeats[i])
                continue;
            steadiness += weight * closeness[i];
            const double loudness = std::min (1.0, weight / hits.loud);
            for (int phase = 0; phase < stepsPerBeat; ++phase)
                strengths[(size_t) phase] += weight * closeness[i]
                                           * (1.0 - std::abs (loudness - loudnessInTheBeat (positionInBeat (group + phase))));
        }

        for (int phase = 0; phase < stepsPerBeat; ++phase)
        {
            auto& fit = fits[(size_t) phase];
            fit.steadiness = total > 0.0 ? steadiness / total : 1.0;
            fit.held = total > 0.0 ? held / total : 1.0;
            fit.strength = total > 0.0 ? strengths[(size_t) phase] / total : 0.0;
            // The lines pass through the first strong hit on a beat (or where
            // the beats' hits lie), however the line through a hit between
            // them was laid.
            const auto beats = (size_t) positionInBeat (stepsPerBeat - phase);
            fit.line = line + (firstOnItsLine[beats] != nullptr ? firstOnItsLine[beats]->offset : feel[beats]) * step;
        }
        return fits;
    }

    /** The fit of the grid through the line in the beat phase that explains
        the hits best. */
    Fit explainOnLine (const Explained& hits, double step, double line)
    {
        const auto fits = explainInEveryPhase (hits, step, line);
        return *std::max_element (fits.begin(), fits.end(), [] (const Fit& a, const Fit& b) { return a.strength < b.strength; });
    }

    /** The weight of a loop's loud hits: the upper quartile of the hits'. */
    double loudWeightOf (const std::vector<Onset>& onsets)
    {
        std::vector<double> weights;
        for (const auto& onset : onsets)
            weights.push_back (weightOf (onset));
        if (weights.empty())
            return 1.0;
        const auto quartile = weights.begin() + (long) (weights.size() * 3 / 4);
        std::nth_element (weights.begin(), quartile, weights.end());
        return std::max (*quartile, 1.0e-6);
    }

    /** The hits as a grid of the step explains them: repeating at its bar
        or at the judged step's, the slower (see repeatsOf), within its
        tolerance or that of the step within, the finer. */
    Explained explained (const std::vector<Onset>& sorted, double step, double sampleRate, double judgedStep = 0.0,
                         double withinStep = 0.0)
    {
        const double tolerance = toleranceAt (withinStep > 0.0 ? std::min (step, withinStep) : step, sampleRate);
        return { sorted, loudWeightOf (sorted), tolerance, repeatsOf (sorted, step, tolerance, judgedStep) };
    }

    /** Lays grids of the step over the hits, on lines through each of the
        first hits, and keeps the fit that explains them best in `best`
        (a later fit only where it explains them strictly better), the hits
        judged as `explained` judges them. */
    void tryStep (const std::vector<Onset>& sorted, double step, double sampleRate, Fit& best, double judgedStep = 0.0,
                  double withinStep = 0.0)
    {
        const auto hits = explained (sorted, step, sampleRate, judgedStep, withinStep);
        std::vector<double> tried; // where in the step the lines tried lie: lines alike place the hits alike
        for (size_t i = 0; i < std::max<size_t> (1, std::min (sorted.size(), phaseCandidates)); ++i)
        {
            const double line = sorted.empty() ? 0.0 : (double) sorted[i].sample;
            const double phase = std::fmod (line / step, 1.0);
            if (std::any_of (tried.begin(), tried.end(), [phase] (double p) {
                    const double apart = std::abs (p - phase);
                    return std::min (apart, 1.0 - apart) < sameLine;
                }))
                continue;
            tried.push_back (phase);
            if (const auto fit = explainOnLine (hits, step, line); fit.strength > best.strength)
                best = fit;
        }
    }

    /** The best fit at a step from the near one to the far one, tried in
        small relative increments from the near end and then finer around
        the best (within the two); of fits alike the nearest the near end. */
    Fit bestFitBetween (const std::vector<Onset>& sorted, double nearStep, double farStep, double sampleRate)
    {
        Fit best;
        best.step = nearStep;
        const double direction = farStep >= nearStep ? 1.0 : -1.0;
        const double low = std::min (nearStep, farStep), high = std::max (nearStep, farStep);
        const auto refine = [&] (double increment, int reach) {
            const double centre = best.step;
            for (int i = 1; i <= reach; ++i)
                for (double sign : { 1.0, -1.0 })
                    if (const double step = centre * std::pow (1.0 + increment, sign * i); step >= low && step <= high)
                        tryStep (sorted, step, sampleRate, best);
        };

        // Every few increments first: a grid a few increments off the best
        // still lays the hits near its lines, and is refined from there.
        const auto increments = (int) std::floor (std::abs (std::log (farStep / nearStep)) / std::log1p (searchIncrement));
        for (int i = 0; i <= increments; i += coarseIncrements)
            tryStep (sorted, nearStep * std::pow (1.0 + searchIncrement, direction * i), sampleRate, best);
        if (increments > 0)
        {
            refine (searchIncrement, coarseIncrements - 1);
            refine (searchRefinement, (int) std::round (searchIncrement / searchRefinement) - 1);
        }
        return best;
    }

    /** The best fit at a tempo within the share either way of the step's
        (none: the step alone); of fits alike the step nearest the one asked
        for. */
    Fit bestFitNear (const std::vector<Onset>& sorted, double around, double range, double sampleRate)
    {
        auto best = bestFitBetween (sorted, around, around * (1.0 + range), sampleRate);
        if (range > 0.0)
        {
            // The other side, tried afresh: a fit there replaces one only where it explains the hits better.
            auto faster = bestFitBetween (sorted, around / (1.0 + searchIncrement), around / (1.0 + range), sampleRate);
            if (faster.strength > best.strength)
                best = faster;
        }
        return best;
    }

    /** Whether there are hits enough to follow a tempo of the loop's own:
        a few strong onsets fit many tempi. */
    bool tellATempo (const std::vector<Onset>& onsets)
    {
        return strongOf (onsets).size() >= minStrongForTempo;
    }

    //==============================================================================
    // The estimate: one search over every tempo the loop may be at.

    /** What a tempo the loop may be at is to the host's. */
    enum class Reading
    {
        host,  ///< the host's, within the few per cent a recording drifts
        own,   ///< the loop's own, within the range the grid follows
        half,  ///< half the host's tempo: the host's steps hold the loop, two to its sixteenth
        twice, ///< twice it: its beats are the host's eighths, its sixteenths on the host's steps where they hold them
        other  ///< a tempo that shares few of the host's lines: no groove at the host's tempo
    };

    struct Estimate
    {
        Fit host;     ///< at the host's tempo, within the few per cent a recording drifts
        Fit best;     ///< the reading the hits show: the host's, unless another explains them clearly better
        Reading reading = Reading::host;
        Fit steps;    ///< the lines of the groove's steps: the reading's own, or the host's for an octave of its tempo
        Fit other;    ///< the best of the other tempi, when it is no octave of the host's
        double named = 0.0, alsoNamed = 0.0; ///< the tempi named for it: its own, or its double's or half's; both where both are fair
    };

    /** How well a fit's beats carry the loop's loud hits (its kicks and
        snares: the loudest quarter of its hits) and its offbeats the softer
        ones: the share of the loud hits on its beats, times the share of
        its beats that hold one, times the share of its beats whose second
        half (its "and", however swung) holds a hit, weighed less than the
        beats (`offbeatWeight`). At a loop's own tempo its kicks and snares
        fall on the beats, every beat has one and the "and"s hold its hats;
        at half of it every second one falls on an "and"; at twice it every
        second beat holds only a softer hit and its "and"s fall between the
        loop's hits. */
    struct Carried
    {
        double loudOnBeats = 0.0;   ///< the share of the loud hits on the beats
        double beatsLoud = 0.0;     ///< the share of the beats that hold a loud hit
        double beatsSounding = 0.0; ///< the share of the beats that hold any hit
        double ands = 0.0;          ///< the share of the beats whose second half holds a hit
        double onLines = 0.0;       ///< the share of the hits' weight within the tolerance of a line

        /** How well the beats carry the loud hits, as one figure. */
        double figure() const { return loudOnBeats * beatsLoud * std::pow (ands, offbeatWeight); }

        /** How well an octave of a tempo found carries the hits: its beats
            the loud ones and its lines the rest. Half a loop's tempo holds
            the loop's eighths on its lines, its sixteenths between them. */
        double asAnOctave() const { return figure() * onLines; }

        /** Whether every loud hit falls on a beat and every beat and every
            "and" sounds: a groove's own tempo, whichever of its beats the
            kicks and snares fall on (a half-time groove's snare on 3). */
        bool keepsEveryBeat() const { return loudOnBeats * beatsSounding * ands >= 1.0 - nearlyAsGood; }
    };

    /** How the fit's beats carry the hits, each on its line within the
        tolerance (in samples). */
    Carried howBeatsCarry (const std::vector<Onset>& sorted, const Fit& fit, double tolerance)
    {
        const double loud = loudWeightOf (sorted);
        std::set<juce::int64> beatsWithALoudHit, beatsWithAHit, andsWithAHit;
        int loudHits = 0, onBeats = 0;
        double total = 0.0, onLines = 0.0;
        for (const auto& onset : sorted)
        {
            const auto place = placeOnGrid ((double) onset.sample, fit.line, fit.step);
            const auto position = positionInBeat (place.step + fit.beatPhase);
            const bool onItsLine = std::abs (place.deviation) * fit.step <= tolerance;
            total += weightOf (onset);
            onLines += onItsLine ? weightOf (onset) : 0.0;
            // The second half of a beat is its offbeat, however the feel swings it.
            if (const double inBeat = position + place.deviation; inBeat >= stepsPerBeat / 2 - AudioGrooveMapping::toleranceSteps)
                andsWithAHit.insert (place.step - position);
            if (position == 0 && onItsLine)
                beatsWithAHit.insert (place.step);
            if (weightOf (onset) < loud)
                continue;
            ++loudHits;
            if (position == 0 && onItsLine)
            {
                ++onBeats;
                beatsWithALoudHit.insert (place.step);
            }
        }
        const auto first = placeOnGrid ((double) sorted.front().sample, fit.line, fit.step).step;
        const auto last = placeOnGrid ((double) sorted.back().sample, fit.line, fit.step).step;
        int beats = 0, ands = 0;
        for (auto step = first; step <= last; ++step)
        {
            beats += positionInBeat (step + fit.beatPhase) == 0 ? 1 : 0;
            ands += positionInBeat (step + fit.beatPhase) == stepsPerBeat / 2 ? 1 : 0;
        }
        ands = std::max (ands, (int) andsWithAHit.size());
        if (loudHits == 0 || beats == 0 || ands == 0)
            return {};
        return { (double) onBeats / loudHits, (double) beatsWithALoudHit.size() / beats,
                 std::min (1.0, (double) beatsWithAHit.size() / beats), (double) andsWithAHit.size() / ands, onLines / total };
    }

    /** How well a fit's beats carry the loud hits, as one figure, each hit
        on its line within the fit's tolerance. */
    double beatsCarry (const std::vector<Onset>& sorted, const Fit& fit, double sampleRate)
    {
        return howBeatsCarry (sorted, fit, toleranceAt (fit.step, sampleRate)).figure();
    }

    /** The tempo to name for a fit at another tempo, and a second beside it
        or 0: of the fit's grid and the same lines at half and at twice its
        tempo, the one whose beats carry the loop's loud hits best (see
        beatsCarry), and beside it its octave whose beats keep every beat
        too (a half-time groove is as fairly its own tempo and half of it).
        All are weighed within the tolerance of the fit's tempo, the one the
        search found: half of it would hold hits scattered ±20 ms around a
        fast loop's lines within its own wider one, while their sixteenths
        fall between its lines. A few hits tell no octave: they are named at
        the tempo they fit. */
    std::pair<double, double> tempiToName (const std::vector<Onset>& sorted, const Fit& fit, double sampleRate)
    {
        if (! tellATempo (sorted))
            return { fit.bpm (sampleRate), 0.0 };
        struct Reading
        {
            Fit fit;
            Carried carried;
        };
        // The fit's lines at half its tempo put a beat on every second of its
        // beats, the one or the other; at twice it on every one of them.
        const double beat = fit.line + positionInBeat (stepsPerBeat - fit.beatPhase) * fit.step;
        std::vector<Reading> readings;
        for (const auto& [step, line] : { std::pair { fit.step, fit.line }, std::pair { 2.0 * fit.step, beat },
                                          std::pair { 2.0 * fit.step, beat + stepsPerBeat * fit.step },
                                          std::pair { 0.5 * fit.step, beat } })
        {
            Fit octave = fit;
            octave.step = step;
            octave.line = line;
            octave.beatPhase = step == fit.step ? fit.beatPhase : 0;
            if (AudioGrooveGrid::isUsableTempo (octave.bpm (sampleRate)))
                readings.push_back ({ octave, {} });
        }
        for (auto& reading : readings)
            reading.carried = howBeatsCarry (sorted, reading.fit, toleranceAt (fit.step, sampleRate));
        std::stable_sort (readings.begin(), readings.end(),
                          [] (const Reading& a, const Reading& b) { return a.carried.asAnOctave() > b.carried.asAnOctave(); });
        for (const auto& reading : readings)
            printTrace ("The beats carry the loud hits at %.1f BPM, its lines the rest: %.2f\n", reading.fit.bpm (sampleRate),
                        reading.carried.asAnOctave());

        const auto& best = readings.front();
        for (const auto& other : readings)
            if (other.fit.step != best.fit.step && other.carried.keepsEveryBeat())
                return { best.fit.bpm (sampleRate), other.fit.bpm (sampleRate) };
        return { best.fit.bpm (sampleRate), 0.0 };
    }

    /** The whole bars of the step, from one up to a file's most, that a
        length lasts to within the tolerance (in samples); 0 where it lasts
        none. */
    long long wholeBarsIn (double length, double step, double tolerance)
    {
        const double bar = stepsPerBar * step;
        const auto bars = std::llround (length / bar);
        return bars >= 1 && bars <= maxBarsOfAFile && std::abs (length - (double) bars * bar) <= tolerance ? (long long) bars : 0LL;
    }

    /** Every tempo the loop may be at is fitted by one search and one
        measure: the host's (within the few per cent a recording drifts),
        with a loop's worth of hits the loop's own within the follow range,
        every tempo within an octave of the host's, and 1/2, 2/3, 3/2 and 2
        of it. Each is weighed by how well it explains the hits and whether
        the file lasts whole bars of it. Of the tempi other than the host's,
        the best weighs most; of those about as good, the one whose beats
        carry the loud hits best. It is the loop's tempo where it weighs
        clearly more than the host's; else the host's. */
    Estimate estimate (const std::vector<Onset>& sorted, const AudioGrooveGrid& grid, juce::int64 fileSamples)
    {
        const double rate = grid.sampleRate, step = grid.defaultStep;
        // A few hits fit every step near a tempo alike: only a loop's worth
        // is fitted within the few per cent, at every tempo weighed alike,
        // and followed to a tempo of its own near the host's.
        const bool tells = tellATempo (sorted);
        const double drift = tells ? maxTempoDeviation : 0.0;
        const double follow = tells ? AudioGrooveGrid::followRange : maxTempoDeviation;
        Estimate e;
        e.host = bestFitNear (sorted, step, drift, rate);

        struct Candidate
        {
            Fit fit;
            Reading reading;
        };
        std::vector<Candidate> others {
            { bestFitBetween (sorted, step * (1.0 + follow), step * octave, rate), Reading::other },
            { bestFitBetween (sorted, step / (1.0 + follow), step / octave, rate), Reading::other },
            { bestFitNear (sorted, step * 1.5, drift, rate), Reading::other },
            { bestFitNear (sorted, step / 1.5, drift, rate), Reading::other },
            { bestFitNear (sorted, step * 2.0, drift, rate), Reading::half },
            { bestFitNear (sorted, step / 2.0, drift, rate), Reading::twice },
        };
        if (tells)
        {
            // A loop a little off the host's tempo keeps to a grid of its own.
            const double slowest = grid.slowestFollowedBpm();
            const double fastest = std::min (grid.bpm * (1.0 + AudioGrooveGrid::followRange), AudioGrooveGrid::highestBpm);
            others.push_back ({ bestFitBetween (sorted, step * (1.0 + drift), step * grid.bpm / slowest, rate), Reading::own });
            others.push_back ({ bestFitBetween (sorted, step / (1.0 + drift), step * grid.bpm / fastest, rate), Reading::own });
        }

        // Two readings are weighed over the same hits: a repeat counts for
        // either only where the hits reach a bar of the slower, so a reading
        // under which the file is too short to show a repeat gains nothing on
        // one under which it shows which hits do not (the eighths of two bars
        // that end in a fill are triplets at 2/3 of their tempo, whose bar
        // outlasts the file, and the fill does not come again at theirs).
        // Two other tempi are also weighed within the finer one's tolerance
        // where the hits tell a tempo: in its own wider tolerance, half a fast
        // loop's tempo holds the loop's eighths played ±20 ms closer than the
        // loop's own lines do, and would outweigh them though the loop's
        // sixteenths fall between its lines (a few hits fit every tempo alike,
        // and tell no octave). Against the host's each keeps its own: the
        // host's steps hold a loop played loosely at its tempo within theirs,
        // which twice it would not.
        const auto judgedAlike = [&] (const Fit& fit, const Fit& against, bool sameTolerance) {
            if (fit.step == against.step || (fit.step > against.step && ! sameTolerance))
                return fit;
            Fit alike;
            tryStep (sorted, fit.step, rate, alike, against.step, sameTolerance ? against.step : 0.0);
            return alike;
        };

        // A reading's evidence: how well it explains the hits and whether the
        // file lasts whole bars of it, the more exact where a file is cut on
        // its bars (two bars of funk at 225 BPM played loosely fit the host's
        // 150 as a shuffle nearly as well, but are a bar and a third there).
        const auto lastsWholeBars = [&] (const Fit& fit) {
            return fileSamples > 0 && wholeBarsIn ((double) fileSamples, fit.step, toleranceAt (fit.step, rate)) > 0;
        };
        const auto evidence = [&] (const Fit& fit) {
            return fit.strength + (lastsWholeBars (fit) ? wholeBarsEvidence : 0.0);
        };

        const auto lead = [&] (const Fit& fit, const Fit& against, bool sameTolerance) {
            return evidence (judgedAlike (fit, against, sameTolerance)) - evidence (judgedAlike (against, fit, sameTolerance));
        };
        const Candidate* best = &others[0];
        for (const auto& candidate : others)
            best = lead (candidate.fit, best->fit, tells) > 0.0 ? &candidate : best;
        for (const auto& candidate : others)
            if (&candidate != best && lead (candidate.fit, best->fit, tells) >= -nearlyAsGood
                && beatsCarry (sorted, candidate.fit, rate) > beatsCarry (sorted, best->fit, rate))
                best = &candidate;

        // The host's tempo against the best other, each by how well it explains
        // the hits and, as between fits about as good, by how its beats carry
        // the loud hits: a loop at 3/4 of the host's keeps a triplet feel on
        // the host's lines, but its kicks and snares fall between its beats.
        // The two are judged over the same hits.
        const double hostCarried = beatsCarry (sorted, e.host, rate), carried = beatsCarry (sorted, best->fit, rate);
        const auto hostJudged = judgedAlike (e.host, best->fit, false), bestJudged = judgedAlike (best->fit, e.host, false);
        const auto score = [&] (const Fit& fit, double c) { return evidence (fit) + nearlyAsGood * c; };
        printTrace ("Judged over the same hits: %.1f BPM scores %.3f (strength %.3f%s), %.1f BPM %.3f (strength %.3f%s)\n",
                    e.host.bpm (rate), score (hostJudged, hostCarried), hostJudged.strength,
                    lastsWholeBars (e.host) ? ", the file whole bars" : "", best->fit.bpm (rate),
                    score (bestJudged, carried), bestJudged.strength,
                    lastsWholeBars (best->fit) ? ", the file whole bars" : "");
        const bool clearlyBetter = score (bestJudged, carried) >= score (hostJudged, hostCarried) + AudioGrooveMapping::clearlyBetter;
        e.best = clearlyBetter ? best->fit : e.host;
        e.reading = clearlyBetter ? best->reading : Reading::host;
        // The host's steps hold every hit of half its tempo, and of twice it
        // the hits that fall on the host's lines or beside a silent one
        // (swung sixteenths): the groove plays an octave on them. Twice the
        // tempo lays its own steps only where its lines hold clearlyBetter
        // more of the hits' weight, the margin any reading needs over the
        // host's.
        const bool ownSteps = e.reading == Reading::host || e.reading == Reading::own
                           || (e.reading == Reading::twice && e.best.held >= e.host.held + AudioGrooveMapping::clearlyBetter);
        e.steps = ownSteps ? e.best : e.host;
        if (e.reading == Reading::twice)
            printTrace ("The lines at %.1f BPM hold %.2f of the hits, at %.1f BPM %.2f: the groove's steps are at %.1f BPM\n",
                        e.host.bpm (rate), e.host.held, e.best.bpm (rate), e.best.held, e.steps.bpm (rate));
        if (best->reading == Reading::other)
        {
            e.other = best->fit;
            std::tie (e.named, e.alsoNamed) = tempiToName (sorted, e.other, rate);
        }

        printTrace ("Tempi weighed: %.1f BPM: %.2f (steadiness %.2f, beats carry %.2f); within an octave %.1f BPM: %.2f and %.1f BPM: %.2f; "
                    "%.1f BPM: %.2f; %.1f BPM: %.2f; half %.1f BPM: %.2f; twice %.1f BPM: %.2f; best other %.1f BPM: %.2f "
                    "(steadiness %.2f, beats carry %.2f); the loop's %.1f BPM\n",
                    e.host.bpm (rate), e.host.strength, e.host.steadiness, hostCarried, others[0].fit.bpm (rate), others[0].fit.strength,
                    others[1].fit.bpm (rate), others[1].fit.strength, others[2].fit.bpm (rate), others[2].fit.strength,
                    others[3].fit.bpm (rate), others[3].fit.strength, others[4].fit.bpm (rate), others[4].fit.strength,
                    others[5].fit.bpm (rate), others[5].fit.strength, best->fit.bpm (rate), best->fit.strength,
                    best->fit.steadiness, carried, e.best.bpm (rate));
        return e;
    }

    //==============================================================================
    // The grid.

    /** Of the beat phases, the one that explains the hits best at the fit's
        step and line, unless the first onset's, which puts a beat on it,
        explains them about as well (not clearly worse) and the first onset
        comes again a bar on: a loop after a lead-in starts on a beat, and a
        loud kick on the "and" after a soft hat does not move the beat; a
        pickup before the downbeat is not the loop's, and the loop's own
        beats fit better. */
    int beatPhaseFor (const std::vector<Onset>& sorted, const Fit& fit, double sampleRate)
    {
        const auto hits = explained (sorted, fit.step, sampleRate);
        const auto fits = explainInEveryPhase (hits, fit.step, fit.line);
        const auto first = placeOnGrid ((double) sorted.front().sample, fit.line, fit.step);
        const int firstPhase = (stepsPerBeat - positionInBeat (first.step)) % stepsPerBeat;
        const bool firstIsTheLoops = recursAt (sorted, sorted.front(), std::array { stepsPerBar * fit.step }, hits.tolerance);
        return std::abs (first.deviation) * fit.step <= hits.tolerance && firstIsTheLoops
                       && fits[(size_t) firstPhase].strength > fits[(size_t) fit.beatPhase].strength - AudioGrooveMapping::clearlyBetter
                   ? firstPhase
                   : fit.beatPhase;
    }

    /** The share of the hits' weight within [from, to) (the tolerance
        early) that sounds again the distance away, each as loud and as
        placed within the tolerance. Hits whose repeat would lie beyond the
        last hit are not counted. Nothing when none is. */
    std::optional<double> soundAgain (const std::vector<Onset>& sorted, double from, double to, double distance,
                                      double tolerance)
    {
        const auto last = (double) sorted.back().sample + tolerance;
        double repeated = 0.0, counted = 0.0;
        for (const auto& onset : sorted)
        {
            const auto position = (double) onset.sample;
            if (position < from - tolerance || position >= to - tolerance || position + distance > last)
                continue;
            counted += weightOf (onset);
            repeated += recursAt (sorted, onset, std::array { distance }, tolerance) ? weightOf (onset) : 0.0;
        }
        if (counted <= 0.0)
            return std::nullopt;
        return repeated / counted;
    }

    /** Where the loop's first downbeat lies: its sample, and the bars from
        it to the file's end where the file is cut on its bars from its first
        sample (0 where not), which then places the grid exactly. */
    struct Downbeat
    {
        double sample = 0.0;
        long long fileBars = 0;
    };

    /** The loop's first downbeat, on the fit's grid, from the hits: of the
        beats from the one before the first hit's to two bars after it (and
        the file's first sample, where the file's end lies whole bars from
        it), the one whose four bars hold most hits of beats that sound again
        a bar or two on, both ways, and fewest of beats that do not (a
        count-in's sticks or a fill meet the loop's hats and snares by chance,
        but the loop's bars hold far more than they do). Beside the hits weigh
        the file's end lying whole bars on, as exactly as it does, the file's
        start there too, and the last hit's beat ending a bar (`lengthEvidence`
        each: a file cut on its bars, a first beat that rests, a tail that is
        no bar's, a crash whose ring the first bar alone holds), and a strong
        hit on the beat (`downbeatEvidence`: a loop after silence starts with
        one). A later downbeat is taken only where it scores `laterDownbeat`
        more: hits before it are the loop's unless they are clearly a lead-in. */
    Downbeat stepZero (const std::vector<Onset>& sorted, const Fit& fit, juce::int64 fileSamples, double sampleRate)
    {
        const double step = fit.step, line = fit.line, bar = stepsPerBar * step, beat = stepsPerBeat * step;
        const double tolerance = toleranceAt (step, sampleRate);
        const double halfAStep = 0.5 * step; // a hit that near a line lies nearer it than the next
        const auto earliest = (double) sorted.front().sample;
        const auto lineNear = [line, step] (double position) { return line + std::round ((position - line) / step) * step; };
        const int phase = beatPhaseFor (sorted, fit, sampleRate);
        const auto first = placeOnGrid (earliest, line, step);
        const double firstHitsBeat = line + (double) (first.step - positionInBeat (first.step + phase)) * step;

        const auto barsToTheEnd = [&] (double from) {
            return fileSamples > 0 ? wholeBarsIn ((double) fileSamples - from, step, tolerance) : 0LL;
        };
        // How exactly the file's end lies whole bars from a downbeat: 1 on a
        // bar line, falling to 0 at the tolerance.
        const auto cutOnItsBars = [&] (double from) {
            const auto bars = barsToTheEnd (from);
            return bars > 0 ? 1.0 - std::abs ((double) fileSamples - from - (double) bars * bar) / tolerance : 0.0;
        };

        double total = 0.0;
        for (const auto& onset : sorted)
            total += weightOf (onset);
        const double beatsSpanned = std::max (1.0, ((double) sorted.back().sample - earliest) / beat);
        const double averageBeat = total / beatsSpanned;

        // How much each beat of the hits repeats a bar or two on, both ways:
        // a count-in's sticks or a fill sound again by chance where the loop
        // has a hat or a snare, but the loop's next bars hold far more than
        // they do. Nothing where the hits reach no bar from the beat, and
        // nothing anywhere where no beat repeats: the repeats then tell nothing.
        const auto beatOf = [&] (double position) { return (long) std::floor ((position - firstHitsBeat + tolerance) / beat); };
        std::map<long, double> beatRepeats;
        bool anyRepeat = false;
        for (const auto& onset : sorted)
            if (const auto b = beatOf ((double) onset.sample); beatRepeats.count (b) == 0)
            {
                // Of the beat and the one a bar or two before or after it, the
                // share of either's hits the other holds, the smaller; the
                // most of any such pair.
                const double from = firstHitsBeat + (double) b * beat;
                std::optional<double> share;
                for (const double distance : barsAway (bar))
                    if (const auto there = soundAgain (sorted, from, from + beat, distance, tolerance),
                        back = soundAgain (sorted, from + distance, from + distance + beat, -distance, tolerance);
                        there && back)
                        share = std::max (share.value_or (0.0), std::min (*there, *back));
                beatRepeats[b] = share ? 2.0 * *share - 1.0 : 0.0;
                anyRepeat = anyRepeat || share.value_or (0.0) > 0.0;
            }
        if (! anyRepeat)
            for (auto& [b, repeats] : beatRepeats)
                repeats = 0.0;

        // The beats from the one before the first hit's, and the file's first
        // sample where the file's end lies whole bars from it, whatever beat
        // its hits put there (a first hit on the "and") and however late they
        // are played: there the file's bar lines are the loop's.
        std::vector<double> candidates;
        if (barsToTheEnd (0.0) > 0 && earliest <= beat + tolerance)
            candidates.push_back (0.0);
        const double lastCandidate = std::min (firstHitsBeat + repeatBars * bar, (double) sorted.back().sample) + tolerance;
        for (double candidate = firstHitsBeat - beat; candidate <= lastCandidate; candidate += beat)
            if (candidate >= -halfAStep && (candidates.empty() || std::abs (candidate) > tolerance))
                candidates.push_back (candidate);

        Downbeat best { lineNear (earliest), 0 };
        long long bestBars = 0;
        double bestScore = -std::numeric_limits<double>::max();
        for (const double downbeat : candidates)
        {
            const long long bars = barsToTheEnd (downbeat);
            const double end = downbeat + AudioGrooveMapping::numSteps * step;
            double score = 0.0;
            bool sounds = false;
            for (size_t i = 0; i < sorted.size(); ++i)
            {
                const auto position = (double) sorted[i].sample;
                const double weight = weightOf (sorted[i]);
                if (position >= downbeat - tolerance && position < end - tolerance)
                    score += weight * beatRepeats[beatOf (position)];
                sounds = sounds || (std::abs (position - downbeat) <= tolerance && isStrong (sorted[i]));
            }
            // A loop's hits fill its bars: its last hit's beat ends one.
            const auto beatsOfHits = (long long) std::floor (((double) sorted.back().sample - downbeat + tolerance) / beat) + 1;
            const bool hitsFillBars = beatsOfHits >= beatsPerBar && beatsOfHits % beatsPerBar == 0
                                   && beatsOfHits / beatsPerBar <= maxBarsOfAFile;
            const bool fileStartsOnIt = std::abs (downbeat) <= tolerance && bars > 0;
            score += lengthEvidence * (cutOnItsBars (downbeat) + (hitsFillBars ? 1.0 : 0.0) + (fileStartsOnIt ? 1.0 : 0.0)) * averageBeat;
            if (sounds)
                score += downbeatEvidence * averageBeat;
            printTrace ("Downbeat at sample %.0f scores %.3f\n", downbeat, score / averageBeat);
            if (score > bestScore + laterDownbeat * averageBeat)
            {
                bestScore = score;
                best = { downbeat, downbeat == 0.0 ? bars : 0LL };
                bestBars = bars;
            }
        }

        if (bestBars > 0)
            printTrace ("The file is cut on its bars: %lld bars from its %s\n", bestBars,
                        best.fileBars > 0 ? "first sample" : "first downbeat");
        if (const auto steps = std::llround ((best.sample - lineNear (earliest)) / step); steps > 0)
            printTrace ("Grid start moved %lld steps to the first downbeat\n", (long long) steps);
        return best;
    }

    /** Fits the grid by least squares to the strong onsets near beats 1 and
        3, which carry the least swing or push, the one nearest its line on
        each (a flam or a stray hit beside it does not pull the grid); first
        over one bar, then two, then all four, so that a step a little off
        does not lose the later bars. A fit needs three onsets, and is kept
        only while its step stays within a few per cent of the tempo's and
        its start moves less than the tolerance. Returns the number of onsets
        of the last fit kept, 0 when none was. */
    int fitToDownbeats (const std::vector<Onset>& strong, double tempoStep, double tolerance, double& start, double& step)
    {
        int fitted = 0;
        for (int lastStep : { stepsPerBar, 2 * stepsPerBar, AudioGrooveMapping::numSteps - 1 })
        {
            double n = 0.0, sumI = 0.0, sumP = 0.0, sumII = 0.0, sumIP = 0.0;
            juce::int64 firstIndex = -1, lastIndex = -1;

            std::map<juce::int64, GridPlace> nearest; // step, and the place of the onset nearest its line
            std::map<juce::int64, double> samples;
            for (const auto& onset : strong)
            {
                const auto place = placeOnGrid ((double) onset.sample, start, step);
                if (place.step < 0 || place.step > lastStep || place.step % 8 != 0
                    || std::abs (place.deviation) * step > tolerance)
                    continue;
                if (const auto found = nearest.find (place.step);
                    found == nearest.end() || std::abs (place.deviation) < std::abs (found->second.deviation))
                {
                    nearest[place.step] = place;
                    samples[place.step] = (double) onset.sample;
                }
            }

            for (const auto& [index, place] : nearest)
            {
                const auto i = (double) index;
                const auto p = samples[index];
                n += 1.0;
                sumI += i;
                sumP += p;
                sumII += i * i;
                sumIP += i * p;
                firstIndex = firstIndex < 0 ? index : std::min (firstIndex, index);
                lastIndex = std::max (lastIndex, index);
            }

            if (n < (double) minOnsetsForAFit || firstIndex == lastIndex)
                continue;

            const double fittedStep = (n * sumIP - sumI * sumP) / (n * sumII - sumI * sumI);
            const double fittedStart = (sumP - fittedStep * sumI) / n;
            if (std::abs (fittedStep / tempoStep - 1.0) > maxTempoDeviation || std::abs (fittedStart - start) > tolerance)
                continue;

            start = fittedStart;
            step = fittedStep;
            fitted = (int) n;
        }
        return fitted;
    }
}

namespace
{
    /** Sets the result's grid start and step, on the fit's grid when the
        hits fit one (step 0 on the loop's first downbeat, see stepZero, and
        the grid then placed by the file's bars where it is cut on them, else
        fitted to the strong onsets on beats 1 and 3), else the tempo's grid
        from the first strong onset, and prints the grid. */
    void lockGrid (const std::vector<Onset>& onsets, const std::vector<Onset>& sorted, const AudioGrooveGrid& grid,
                   const std::optional<Fit>& fit, juce::int64 fileSamples, AudioGrooveMapping& result)
    {
        double start = 0.0, step = grid.defaultStep;
        if (! fit)
        {
            // No tempo of the loop's to place a downbeat by: the tempo's grid
            // from the first strong onset, or the first onset.
            const auto strong = strongOf (onsets);
            start = strong.empty() ? (sorted.empty() ? 0.0 : (double) sorted.front().sample) : (double) inOrder (strong).front().sample;
            printTrace ("Grid laid from the first %sonset (sample %.0f)\n", strong.empty() ? "" : "strong ", start);
        }
        else
        {
            step = fit->step;
            const auto downbeat = stepZero (sorted, *fit, fileSamples, grid.sampleRate);
            start = downbeat.sample;
            // A file cut on its bars places them exactly: its hits keep
            // whatever offset they were played at from its lines.
            if (const double fileStep = (double) fileSamples / (double) (downbeat.fileBars * stepsPerBar);
                downbeat.fileBars > 0 && std::abs (fileStep / fit->step - 1.0) <= maxTempoDeviation)
                step = fileStep;
            else if (const int fitted = fitToDownbeats (strongOf (onsets), fit->step, toleranceAt (step, grid.sampleRate), start, step);
                     fitted > 0)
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
        const double first = (double) result.gridStart - widestWindow() * result.gridStep;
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
        const auto place = placeOnGrid ((double) onset.sample, (double) result.gridStart, result.gridStep);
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

    /** The mapped step the onset is one stroke with (see oneStroke), or -1:
        the step whose hit the groove plays within the tolerance of it (see
        stepPlaying), or else its nearest step. */
    int strokeOf (const AudioGrooveMapping& result, const Onset& onset, double flam)
    {
        if (const int step = stepPlaying (result, onset, flam); step >= 0)
            return step;
        const auto place = placeOnGrid ((double) onset.sample, (double) result.gridStart, result.gridStep);
        if (place.step < 0 || place.step >= AudioGrooveMapping::numSteps || ! result.mapped[(size_t) place.step])
            return -1;
        const auto nearest = (int) place.step;
        const auto line = (double) result.gridStart + nearest * result.gridStep;
        return oneStroke ((double) onset.sample, playedAt (result, nearest), line, flam) ? nearest : -1;
    }

    /** Whether a step may take the onset: one nearer to another step of the
        groove belongs to that step while it is free, so a hit played the
        third triplet of a beat lands on the sixteenth it was played nearest
        to, with the offset it was played at, rather than be pulled half a
        step and more onto a stronger position. A hit whose nearest step
        lies outside the groove may go to the next nearest, and so may one
        whose nearest step holds another hit, a stroke of its own. A hit
        that is one stroke with a mapped step's hit goes to no step (see
        strokeOf): the two flam, and that step sounds for both. One halfway
        between two steps may go to either: the stronger position takes it
        first. */
    bool mayTake (const AudioGrooveMapping& result, int step, const Onset& onset, double flam)
    {
        if (strokeOf (result, onset, flam) >= 0)
            return false;
        const auto place = placeOnGrid ((double) onset.sample, (double) result.gridStart, result.gridStep);
        if (place.step == step || std::abs (place.deviation) >= 0.5 || place.step < 0
            || place.step >= AudioGrooveMapping::numSteps)
            return true;
        return result.mapped[(size_t) place.step];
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
        const double flam = toleranceAt (result.gridStep, grid.sampleRate);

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
            if (const int step = used[i] ? -1 : strokeOf (result, onsets[i], flam); step >= 0)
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
        std::vector<Placed> placed;
        for (int step = 0; step < AudioGrooveMapping::numSteps; ++step)
            if (result.mapped[(size_t) step])
                placed.push_back ({ step, timings[(size_t) step] });
        const auto feel = feelOf (placed);
        const auto feelAt = [&feel] (int step) { return (float) feel[(size_t) positionInBeat (step)]; };
        const auto offFeel = [&] (int step) { return timings[(size_t) step] - feelAt (step); };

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
                timings[(size_t) step] = neighbourShare * mean + ownShare * own + feelAt (step);
                ++result.smoothingCorrections;
            }
        }

        if (result.smoothingCorrections > 0)
            printTrace ("Corrected %d timing outliers through temporal smoothing\n", result.smoothingCorrections);
    }

    /** The share of the hits' weight (soft hits by their strength) that the
        groove plays where they were played: within the tolerance of a
        sounding step's time, each hit judged against its own step. A hit
        that is one stroke with a step's hit (see strokeOf) is played with
        it; hits closer together than the groove's steps can hold, left off
        them or moved by the smoothing beyond the tolerance are not. */
    double heldShare (const std::vector<Onset>& hits, const AudioGrooveMapping& result, double tolerance)
    {
        double held = 0.0, total = 0.0;
        for (const auto& onset : hits)
        {
            total += weightOf (onset);
            held += strokeOf (result, onset, tolerance) >= 0 ? weightOf (onset) : 0.0;
        }
        return total > 0.0 ? held / total : 1.0;
    }

    /** The groove on a grid: the grid locked, the four bars' onsets mapped
        onto its steps and smoothed, and the share of them it plays where
        they were played. */
    struct Mapped
    {
        AudioGrooveMapping result;
        std::vector<Onset> inFourBars;
        double held = 0.0;
    };

    Mapped mapOnto (const std::vector<Onset>& onsets, const std::vector<Onset>& sorted, const AudioGrooveGrid& grid,
                    const std::optional<Fit>& fit, juce::int64 fileSamples)
    {
        Mapped mapped;
        lockGrid (onsets, sorted, grid, fit, fileSamples, mapped.result);
        mapped.inFourBars = onsetsOfTheFourBars (onsets, mapped.result);
        runPasses (mapped.inFourBars, grid, mapped.result);
        smoothTimings (mapped.result);
        mapped.held = heldShare (mapped.inFourBars, mapped.result, toleranceAt (mapped.result.gridStep, grid.sampleRate));
        return mapped;
    }

    /** Whether the groove is taken (see AudioGrooveMapping's comment). Sets
        the verdict, how well the loop's tempo explains the hits and, when
        another tempo explains them, that tempo. */
    void judge (const Estimate& e, const Mapped& mapped, const AudioGrooveGrid& grid, AudioGrooveMapping& result)
    {
        const double rate = grid.sampleRate;
        // The steadiness of the lines the groove's steps lie on: the host's
        // for a loop at an octave of its tempo played on them.
        const double explained = e.steps.steadiness;
        result.periodicity = explained;
        const bool otherIsSteady = e.named > 0.0 && e.other.tells && e.other.steadiness >= AudioGrooveMapping::minExplained;

        printTrace ("Hits the groove plays where they were played: %.0f%%; explained at %.1f BPM: %.2f; "
                    "at %.1f BPM: %.2f\n",
                    100.0 * mapped.held, bpmOfStep (result.gridStep, rate), explained, e.best.bpm (rate),
                    e.reading == Reading::other ? e.other.steadiness : e.best.steadiness);

        if (e.reading == Reading::other)
        {
            result.verdict = AudioGrooveMapping::Verdict::otherTempo;
            result.suggestedBpm = e.named;
            result.alsoSuggestedBpm = e.alsoNamed;
            printTrace ("WARNING: %.1f BPM explains the hits clearly better than the grid's tempo\n", e.other.bpm (rate));
        }
        else if (explained < AudioGrooveMapping::minExplained)
        {
            result.verdict = AudioGrooveMapping::Verdict::noSteadyTempo;
            result.suggestedBpm = otherIsSteady ? e.named : 0.0;
            result.alsoSuggestedBpm = otherIsSteady ? e.alsoNamed : 0.0;
            printTrace ("WARNING: The hits keep to no steady grid (%.0f%% explained by it)\n", 100.0 * explained);
        }
        else if (mapped.held < AudioGrooveMapping::minHeldShare)
        {
            result.verdict = AudioGrooveMapping::Verdict::hitsNotHeld;
            printTrace ("WARNING: The groove's steps cannot hold the hits where they were played\n");
        }
    }
}

double AudioGrooveMapping::endOfFourBars() const
{
    return (double) gridStart + (numSteps - 1 + widestWindow()) * gridStep;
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
                                                   juce::int64 fileSamples)
{
    printTrace ("\n=== MULTI-PASS HIERARCHICAL BEAT DETECTION ===\n");
    printTrace ("%s", passes[0].banner);

    const auto sorted = inOrder (onsets);
    std::optional<Estimate> e;
    std::optional<Fit> gridFit;
    if (sorted.size() >= minOnsetsForAFit)
    {
        e = estimate (sorted, grid, fileSamples);
        // The groove's grid: the loop's tempo where it is the host's or near
        // it; the host's for a loop at an octave of it, unless twice it holds
        // the hits on its own steps. A loop at another tempo has no groove
        // and no downbeat on the host's grid.
        if (e->reading != Reading::other)
            gridFit = e->steps;
    }

    auto mapped = mapOnto (onsets, sorted, grid, gridFit, fileSamples);
    auto& result = mapped.result;
    if (gridFit && gridFit->step != e->host.step)
        printTrace ("Loop tempo %.1f BPM is %.1f%% off %.1f BPM: the grid follows the loop's own tempo\n",
                    gridFit->bpm (grid.sampleRate), 100.0 * (grid.defaultStep / gridFit->step - 1.0), grid.bpm);
    if (e)
        judge (*e, mapped, grid, result);
    if (result.suggestedBpm > 0.0)
        printTrace ("The hits suggest %.1f BPM\n", result.suggestedBpm);
    return std::move (mapped.result);
}

