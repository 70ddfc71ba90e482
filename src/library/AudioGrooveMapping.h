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

    A grid is locked to the recording (its start on the first strong onset, its
    step from the distance between the first two strong onsets when that is a
    beat or half a beat at the tempo), then onsets are assigned to steps in four
    passes from the strongest metrical positions to the weakest, so the clearest
    hits claim the most important steps first. Finally timing outliers are
    pulled towards their neighbours. */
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
    juce::int64 gridStart = 0;                 ///< sample position of step 0
    double gridStep = 0.0;                     ///< samples per step

    /** Maps the detector's onsets (in the detector's order) onto the steps,
        printing the trace of every stage. */
    static AudioGrooveMapping fromOnsets (const std::vector<TransientDetector::Onset>& onsets,
                                         const AudioGrooveGrid& grid);
};
