#pragma once

#include "library/TransientDetector.h"

#include <array>
#include <vector>

/** The four-bar sixteenth-note grid that a tempo gives at an audio file's
    sample rate. All sample arithmetic of an audio groove uses the file's own
    rate, never the host's. */
struct AudioGrooveGrid
{
    static constexpr double fallbackBpm = 120.0;

    /** The tempi a grid is laid at; one outside them (a host reporting 1 BPM)
        is taken as no tempo at all. */
    static constexpr double lowestBpm = 30.0;
    static constexpr double highestBpm = 300.0;

    /** How far a loop's own tempo may lie from the tempo, as a fraction of
        it, for the grid to follow it (when its hits are a loop's worth and
        keep to it better). Further off, the loop is at another tempo. */
    static constexpr double followRange = 0.12;

    /** Silence or a pickup before the loop's first downbeat, in seconds, that
        still leaves the four bars from that downbeat within what is read. */
    static constexpr double maxLeadInSeconds = 2.0;

    /** The most seconds of a file ever read: a lead-in and four bars at the
        lowest tempo. */
    static constexpr double maxAnalysedSeconds = maxLeadInSeconds + 16.0 * 60.0 / lowestBpm;

    /** The highest file rate taken: twice the highest rate recorders use. */
    static constexpr double highestSampleRate = 768000.0;

    double sampleRate = 0.0;
    double bpm = fallbackBpm;          ///< the tempo in use
    double secondsPerBeat = 0.0;
    juce::int64 fourBarSamples = 0;    ///< four bars of 4/4, truncated to whole samples
    double defaultStep = 0.0;          ///< samples per sixteenth note: fourBarSamples / 64

    /** True for a tempo from the lowest to the highest. */
    static bool isUsableTempo (double bpm);

    /** True for a positive rate up to the highest taken. */
    static bool isUsableSampleRate (double sampleRate);

    /** The grid of the tempo at a usable rate; an unusable tempo gives the grid
        of the fallback tempo instead. */
    static AudioGrooveGrid forTempo (double bpm, double sampleRate);

    /** The slowest tempo the grid may follow: the tempo less the follow
        range, but never below the lowest tempo. */
    double slowestFollowedBpm() const;

    /** Onsets are detected at a rate from 44.1 up to 88.2 kHz, whatever the
        file's rate, so the detector hears the same stretch of time in a frame
        at every rate: of every this many samples (a power of two) of a file
        at a higher rate, one is analysed, after a low-pass. 1 at rates below
        88.2 kHz. */
    int analysisStride() const;

    /** How many samples from the start of a file are analysed: a lead-in and
        four bars at the slowest tempo the grid may follow, whatever the
        file's length, and a detector's frame more. */
    juce::int64 analysedSamples() const;
};

/** Where the onsets of a recorded loop land on a groove of 64 sixteenth-note
    steps, and whether a groove is taken from them.

    The rule, which a user can check by ear: one search lays a grid of
    sixteenths at every tempo the loop may be at (the host's, within the 3 % a
    recording drifts; with eight strong hits, the loop's own within 12 % of
    it; every tempo within an octave of it; and 1/2, 2/3, 3/2 and 2 of it) and
    scores it by the weight of the hits it explains: a hit counts where it
    lies on its line once the offset its sixteenth of the beat keeps bar after
    bar is taken away, within a fifth of a step and 20 ms of human timing
    (`toleranceSteps`, `humanScatterMs`: a backbeat 30 ms behind the hats
    flams with them), where it is as loud as its place in the beat expects,
    and where it comes again, as loud, a bar or two on; of scores within
    `nearlyAsGood` of the best, the tempo whose beats carry the loud hits
    (kicks and snares on the beats, and, weighed less, `offbeatWeight`,
    something on their "and"s). The host's tempo stands unless another scores
    `clearlyBetter` more (a laid-back loop stays at the host's; one at 3/2 or
    3/4 of it does not). Two tempi weighed against each other are judged over
    the same hits: a repeat counts for either only where the hits reach a bar
    of the slower. Half or twice the host's tempo is the loop played on the
    host's steps, on a grid of twice the tempo where the host's steps cannot
    hold the hits; any other tempo is refused and named: of it and its double
    and half that the hits keep to, the one whose beats carry the loud hits,
    with a second beside it where its beats carry them as well (a half-time
    groove). Step 0 is the loop's first downbeat: where the file's end lies
    whole bars (`maxBarsOfAFile`, 16 at most) from its start or from the beat
    of its first hit, that beat, unless its bar repeats in the next bars less
    than `barRepeatShare` of what the next bar does and no more than half
    (`sameDownbeat`: a count-in; the loop starts a bar on); else the first hit
    on a beat whose hits a bar or two on repeat. The hits keep to no steady
    tempo when the loop's tempo puts less than half their weight on its lines
    (`minExplained`), and the groove's steps cannot hold them when they play
    less than 90 % of that weight where it was played (`minHeldShare`).

    The onsets of the four bars are then assigned to steps in four passes
    from the strongest metrical positions to the weakest, each hit to the
    step it was played nearest to while that step is free (a hit within the
    tolerance of a step's hit flams with it, as do two on either side of the
    step's line each within the tolerance of it: the step plays both, as
    loud as the louder), and timing outliers are pulled towards their
    neighbours, counted from the feel of their sixteenth of the beat. A
    refusal says which part of the rule failed (`verdict`, with the tempi
    named in `suggestedBpm` and `alsoSuggestedBpm`). */
struct AudioGrooveMapping
{
    static constexpr int numSteps = 64;
    static constexpr int numPasses = 4;

    /** The groove's timings lie within this many steps of their lines. */
    static constexpr float maxTiming = 0.49f;

    /** The rule's constants (see above). The tolerance within which a hit
        lies on its line, flams with another and repeats a bar on: a share of
        a step and the scatter of human timing (never more than half a step);
        the share of the hits' weight the groove must play where they were
        played; how much better another tempo must explain the hits; and how
        much of them a tempo must explain for the hits to keep to it. */
    static constexpr double toleranceSteps = 0.2;
    static constexpr double humanScatterMs = 20.0;
    static constexpr double minHeldShare = 0.9;
    static constexpr double clearlyBetter = 0.12;
    static constexpr double minExplained = 0.5;

    enum class Verdict
    {
        holds,         ///< the groove is taken
        otherTempo,    ///< another tempo explains the hits clearly better (`suggestedBpm`)
        noSteadyTempo, ///< the hits keep to no steady tempo at the grid's (`suggestedBpm` when another is steady)
        hitsNotHeld    ///< the groove's steps cannot hold the hits where they were played
    };

    std::array<float, numSteps> timings {};    ///< offset from the grid, fraction of a step within ±0.5
    std::array<float, numSteps> velocities {}; ///< the onset's velocity, or the louder of a flam's; 0 on unmapped steps
    std::array<bool, numSteps> mapped {};
    std::array<int, numPasses> passCounts {};  ///< steps mapped by each pass
    int mappedSteps = 0;
    int unusedOnsets = 0;
    int smoothingCorrections = 0;
    juce::int64 gridStart = 0;                 ///< sample position of step 0; up to half a step before the file
    double gridStep = 0.0;                     ///< samples per step
    double periodicity = 0.0;                  ///< 0 to 1: the share of the hits' weight that repeats on the lines of the loop's tempo
    Verdict verdict = Verdict::holds;
    double suggestedBpm = 0.0;                 ///< the tempo the hits suggest, 0 for none
    double alsoSuggestedBpm = 0.0;             ///< its double or half, where the hits fit that as fairly; 0 for none

    /** The sample after which the groove's four bars take no more hits. */
    double endOfFourBars() const;

    /** Maps the detector's onsets (in the detector's order) onto the steps,
        printing the trace of every stage. The file's length in samples,
        when known (0 when not), tells a loop cut on its bars. */
    static AudioGrooveMapping fromOnsets (const std::vector<TransientDetector::Onset>& onsets,
                                         const AudioGrooveGrid& grid,
                                         juce::int64 fileSamples = 0);
};
