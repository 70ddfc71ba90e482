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

    double sampleRate = 0.0;
    double bpm = fallbackBpm;          ///< the tempo in use
    double secondsPerBeat = 0.0;
    juce::int64 fourBarSamples = 0;    ///< four bars of 4/4, truncated to whole samples
    double defaultStep = 0.0;          ///< samples per sixteenth note: fourBarSamples / 64

    /** True for a positive, finite tempo whose four bars at the rate can be
        counted in 64-bit samples. */
    static bool isUsableTempo (double bpm, double sampleRate);

    /** True for a positive rate at which the fallback tempo is usable. */
    static bool isUsableSampleRate (double sampleRate);

    /** The grid of the tempo at a usable rate; an unusable tempo gives the grid
        of the fallback tempo instead. */
    static AudioGrooveGrid forTempo (double bpm, double sampleRate);
};

/** Where the onsets of a recorded loop land on a groove of 64 sixteenth-note
    steps.

    A grid is locked to the recording: its step at first from the distance
    between the first two strong onsets when that is a beat or half a beat at
    the tempo and agrees with the tempo's step within a few per cent, else the
    tempo's step; its phase from the strong onset that the others fit best;
    its step 0 on the loop's downbeat, at or just before the start of the file
    unless the onsets sit clearly better on the metre later; and finally its
    start and step fitted to the strong onsets on beats 1 and 3. Then onsets
    are assigned to steps in four passes from the strongest metrical positions
    to the weakest, so the clearest hits claim the most important steps first.
    Finally timing outliers are pulled towards their neighbours. */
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

    /** Maps the detector's onsets (in the detector's order) onto the steps,
        printing the trace of every stage. */
    static AudioGrooveMapping fromOnsets (const std::vector<TransientDetector::Onset>& onsets,
                                         const AudioGrooveGrid& grid);
};
