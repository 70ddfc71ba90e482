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

    /** How far a loop's own tempo may lie from the tempo or from its double,
        as a fraction of that tempo, for the grid to follow it. Further off,
        the hits are explained by no tempo the host plays at. (A loop near
        half the tempo needs no grid of its own: the tempo's lines hold it,
        as it sounds at the tempo.) */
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
    steps.

    A grid is locked to the recording. The tempo (the host's) stays its tempo
    unless the hits cannot be explained by it: swing up to 75 % and triplet
    feels are timing offsets on its grid. A tempo of the loop's own is taken
    only near the tempo or its double (within the follow range),
    only from a loop's worth of hits, and only when the hits keep to that
    tempo's grid clearly better and lean towards its lines; of tempi that fit
    about equally, the nearest the host's. Otherwise the step comes at first
    from the distance between the first two strong onsets when that is a beat
    or half a beat at the tempo and agrees with the tempo's step within a few
    per cent, else from the tempo (the step within those few per cent that the
    hits keep to best, when that is clearly better than the tempo's own). Its
    phase comes from the strong onset that the others fit best. Step 0 is the
    first onset's grid line when that starts the file, whatever is loudest,
    and the file's start when the file is cut on a beat of the loop and at
    most that beat is silent (a rest on beat 1). After a longer silence it is
    the loop's first downbeat: the first onset when that lies on a beat, else
    the first strong onset on a beat, moved on by whole beats (less than a
    bar) to the first beat whose hits the next bar repeats; the hits before
    it are a pickup, whatever the silence's length and the tempo. (A loop of
    one bar repeats nothing, nor one whose second bar differs: a pickup on a
    beat before it is taken as its downbeat.) Finally the start and step are
    fitted to the strong onsets on beats 1 and 3.

    The onsets of the four bars are assigned to steps in four passes from the
    strongest metrical positions to the weakest, so the clearest hits claim
    the most important steps first; a hit goes to the step it was played
    nearest to while that step is free, so every step's timing puts its hit
    where it was played (a triplet a third of a step before the sixteenth
    after it). A hit within the landing tolerance of a step's hit flams with
    it: the step plays both, as loud as the louder. Timing outliers are then
    pulled towards their neighbours, each timing counted from the offset its
    sixteenth of the beat keeps in the bars that sound, so swing and triplet
    feels are kept.

    The rule a groove is taken by, which a user can check by ear: played at
    the host's tempo, the groove plays nearly every strong hit (90 % of
    their weight) within 30 ms of where it was played, each hit judged
    against its own step, and no other tempo explains the hits clearly
    better. The 30 ms allow for human timing and for flams, two hits a
    drummer plays on one step a little apart. A tempo explains the hits by
    how close each lies to its line (counted from the offset its sixteenth
    of the beat keeps through the hits, as a swing or triplet feel does) and
    by how strong its place in the bar is: a loop at 3/4 of the grid's tempo
    puts its beats on the grid's weak sixteenths, and four hits of a loop
    10 % faster land off the beats they were played on. The other tempi
    weighed are 3/4 and 4/3 of the grid's and the one whose bar the hits
    repeat over (`suggestedBpm` names the one that wins). Twice and half the
    grid's tempo share its lines and explain the hits better only where the
    grid's steps cannot hold them: then the grid follows the double tempo,
    or the held share falls short. The loop is judged on the bars the groove
    holds, one, two or four of them (the first four of an eight-bar loop),
    and bars that differ, fills, stops and crashes, are part of it.

    A refusal says which part of the rule failed (`verdict`): another tempo
    explains the hits (named), the hits keep to no steady tempo at the grid's
    (steadiness below a half: most hits further than the tolerance from
    their lines), or the groove's steps cannot hold them (hits closer
    together than its sixteenths). Apart from the rule, the detector's
    echoes must not scatter the hits off their grid when counted with them:
    the echoes then cannot be told from the hits. */
struct AudioGrooveMapping
{
    static constexpr int numSteps = 64;
    static constexpr int numPasses = 4;

    /** The groove's timings lie within this many steps of their lines. */
    static constexpr float maxTiming = 0.49f;

    /** The rule's constants: how far from where a strong hit was played the
        groove may play it, the share of the strong hits' weight it must play
        so, how much better another tempo must explain them, and the
        steadiness of hits that keep to a tempo. */
    static constexpr double landingMs = 30.0;
    static constexpr double minHeldShare = 0.9;
    static constexpr double clearlyBetter = 0.12;
    static constexpr double minSteadiness = 0.5;

    enum class Verdict
    {
        holds,         ///< the groove is taken
        otherTempo,    ///< another tempo explains the hits clearly better (`suggestedBpm`)
        noSteadyTempo, ///< the hits keep to no steady tempo at the grid's (`suggestedBpm` when another is steady)
        hitsNotHeld,   ///< the groove's steps cannot hold the hits where they were played
        tooWet         ///< the hits cannot be told from their echoes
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
    double periodicity = 0.0;                  ///< 0 to 1: the steadiness of the four bars' strong hits on the grid
    Verdict verdict = Verdict::holds;
    double suggestedBpm = 0.0;                 ///< the tempo the hits suggest, 0 for none

    /** The sample after which the groove's four bars take no more hits. */
    double endOfFourBars() const;

    /** Maps the detector's onsets (in the detector's order) onto the steps,
        printing the trace of every stage; the echoes the detector set aside
        only decide whether the loop is too wet. */
    static AudioGrooveMapping fromOnsets (const std::vector<TransientDetector::Onset>& onsets,
                                         const AudioGrooveGrid& grid,
                                         const std::vector<TransientDetector::Onset>& echoes = {});
};
