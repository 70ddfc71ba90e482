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

    /** How far a loop's own tempo may lie from the tempo, from its double or
        from its half, as a fraction of that tempo, for the grid to follow it.
        Further off, the hits are explained by no tempo the host plays at. */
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

    /** The slowest tempo the grid may follow: half the tempo, less the
        follow range, but never below the lowest tempo. */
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
    steps.

    A grid is locked to the recording. The tempo (the host's) stays its tempo
    unless the hits cannot be explained by it: swing up to 75 % and triplet
    feels are timing offsets on its grid. A tempo of the loop's own is taken
    only near the tempo, its double or its half (within the follow range),
    only from a loop's worth of hits, and only when the hits keep to that
    tempo's grid clearly better and lean towards its lines; of tempi that fit
    about equally, the nearest the host's. Otherwise the step comes at first
    from the distance between the first two strong onsets when that is a beat
    or half a beat at the tempo and agrees with the tempo's step within a few
    per cent, else from the tempo (the step within those few per cent that the
    hits keep to best, when that is clearly better than the tempo's own). Its
    phase comes from the strong onset that the others fit best. Step 0 is the
    first onset's grid line when that starts the file, whatever is loudest;
    after silence it is the loop's first downbeat, and any hits between the
    silence and that downbeat are a pickup, whatever the silence's length and
    the tempo. Finally the start and step are fitted to the strong onsets on
    beats 1 and 3.

    The onsets of the four bars are assigned to steps in four passes from the
    strongest metrical positions to the weakest, so the clearest hits claim
    the most important steps first; a hit goes to the step it was played
    nearest to while that step is free, so every step's timing puts its hit
    where it was played (a triplet a third of a step before the sixteenth
    after it). Timing outliers are then pulled towards their neighbours,
    each timing counted from the offset its sixteenth of the beat keeps in
    every bar, so swing and triplet feels are kept.

    A groove should not be taken from the hits (`fitsGrid` is false, with
    the tempo they suggest) when the four bars' hits keep to no steady
    offsets on the grid, or when the groove would not hold them: nearly every
    strong hit where it was played with its sixteenth's feel, the beats on
    the grid, the hits after the four bars repeating them, and a swing or
    triplet reading only when the hits repeat over the host's bars clearly
    more than over the bars of a straight tempo that explains them. Nor
    should it when the hits keep to the grid but the detector's echoes,
    counted with them, scatter them off it (`echoesFitGrid`): the echoes then
    cannot be told from the hits. */
struct AudioGrooveMapping
{
    static constexpr int numSteps = 64;
    static constexpr int numPasses = 4;

    std::array<float, numSteps> timings {};    ///< offset from the grid, fraction of a step within ±0.5
    std::array<float, numSteps> velocities {}; ///< the onset's velocity; 0 on unmapped steps
    std::array<bool, numSteps> mapped {};
    std::array<int, numPasses> passCounts {};  ///< steps mapped by each pass
    int mappedSteps = 0;
    int unusedOnsets = 0;
    int smoothingCorrections = 0;
    juce::int64 gridStart = 0;                 ///< sample position of step 0; up to half a step before the file
    double gridStep = 0.0;                     ///< samples per step
    double periodicity = 0.0;                  ///< 0 to 1: how well the four bars' onsets keep to the grid
    bool fitsGrid = true;                      ///< false when the hits keep to no steady grid, or the groove would not hold them
    bool echoesFitGrid = true;                 ///< false when the hits and echoes together keep to none
    double suggestedBpm = 0.0;                 ///< when fitsGrid is false: the tempo the hits suggest, 0 for none

    /** Maps the detector's onsets (in the detector's order) onto the steps,
        printing the trace of every stage; the echoes the detector set aside
        only decide `echoesFitGrid`. */
    static AudioGrooveMapping fromOnsets (const std::vector<TransientDetector::Onset>& onsets,
                                         const AudioGrooveGrid& grid,
                                         const std::vector<TransientDetector::Onset>& echoes = {});
};
