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

    The rule: one search tries every tempo the loop may take (the host's
    within 3 %, with eight strong hits its own within 12 %, all within an
    octave, 1/2, 2/3, 3/2 and 2), scoring each by the hits' weight on its
    lines within a fifth of a step and 20 ms (`toleranceSteps`,
    `humanScatterMs`; two other tempi within the finer's), as loud as
    their place expects, repeating a bar or two on; a file ending on bar
    lines adds `clearlyBetter`. The host's tempo stands unless another
    scores `clearlyBetter` more; twice it plays its own steps holding
    `clearlyBetter` more. Another tempo is refused, named first at the
    octave whose beats carry the loud hits and lines the rest, the octave
    beside where that keeps every beat (half-time). Step 0 is the beat
    whose four bars hold most hits of repeating beats, fewest of others
    (a count-in), a later one only by `laterDownbeat`; the file's ends
    and the last hit's beat on bar lines weigh `lengthEvidence` each, a
    strong hit on it `downbeatEvidence`. A file cut on bars places the
    grid. Under half the hits' weight on its lines no tempo is steady
    (`minExplained`); under 90 % held the steps fail (`minHeldShare`).

    The onsets of the four bars are assigned to steps in four passes from
    the strongest metrical positions to the weakest (a hit within the
    tolerance of a step's hit flams with it), and timing outliers are pulled
    towards their neighbours, counted from the feel of their sixteenth of the
    beat. A refusal says which part of the rule failed (`verdict`, with the
    tempi named in `suggestedBpm` and `alsoSuggestedBpm`). */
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
