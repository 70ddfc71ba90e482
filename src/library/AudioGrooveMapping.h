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

    /** A loop's own tempo is looked for this far either way of the tempo, as
        a factor: half an octave, so every tempo has a doubling or halving in
        reach, and the tempo decides which of them counts as sixteenths. */
    static constexpr double tempoSearchRange = 1.4142135623730951;

    /** Silence or a pickup before the loop's first downbeat, in seconds, that
        still leaves the four bars from that downbeat within what is read. */
    static constexpr double maxLeadInSeconds = 2.0;

    /** The most samples ever analysed, which keeps an import well within a
        second of work: 44 seconds at 48 kHz, 11 at 192 kHz. */
    static constexpr juce::int64 maxAnalysedSamples = (juce::int64) 1 << 21;

    double sampleRate = 0.0;
    double bpm = fallbackBpm;          ///< the tempo in use
    double secondsPerBeat = 0.0;
    juce::int64 fourBarSamples = 0;    ///< four bars of 4/4, truncated to whole samples
    double defaultStep = 0.0;          ///< samples per sixteenth note: fourBarSamples / 64

    /** True for a tempo from the lowest to the highest. */
    static bool isUsableTempo (double bpm, double sampleRate);

    /** True for a positive rate at which the fallback tempo is usable. */
    static bool isUsableSampleRate (double sampleRate);

    /** The grid of the tempo at a usable rate; an unusable tempo gives the grid
        of the fallback tempo instead. */
    static AudioGrooveGrid forTempo (double bpm, double sampleRate);

    /** How many samples from the start of a file are analysed: a lead-in and
        four bars at the slowest tempo the grid may follow, never more than
        the most ever analysed, whatever the file's length. */
    juce::int64 analysedSamples() const;
};

/** Where the onsets of a recorded loop land on a groove of 64 sixteenth-note
    steps.

    A grid is locked to the recording: its step from the loop's own tempo when
    its onsets sit clearly better on a grid of another tempo than on one near
    the given tempo; else at first from the distance between the first two
    strong onsets when that is a beat or half a beat at the tempo and agrees
    with the tempo's step within a few per cent, else the tempo's step. Its
    phase comes from the strong onset that the others fit best; its step 0 is
    the loop's first downbeat, whatever silence or pickup comes before it (or
    the start of the file, when the file was cut on a downbeat that is a rest);
    finally its start and step are fitted to the strong onsets on beats 1 and
    3. Then the onsets of the four bars are assigned to steps in four passes
    from the strongest metrical positions to the weakest, so the clearest hits
    claim the most important steps first. Finally timing outliers are pulled
    towards their neighbours. */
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
    double bpm = 0.0;                          ///< the tempo of the grid: the given one or the loop's own
    double periodicity = 0.0;                  ///< 0 to 1: how well the four bars' onsets keep to the grid
    bool fitsGrid = true;                      ///< false when the hits keep to no steady grid

    /** Maps the detector's onsets (in the detector's order) onto the steps,
        printing the trace of every stage. */
    static AudioGrooveMapping fromOnsets (const std::vector<TransientDetector::Onset>& onsets,
                                         const AudioGrooveGrid& grid);
};
