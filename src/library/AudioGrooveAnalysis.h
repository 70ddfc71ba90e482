#pragma once

#include "library/AudioGrooveMapping.h"

#include <optional>

/** The reading and onset detection half of turning a recorded drum loop into a
    groove: opens the audio file, reads a lead-in and four bars at the slowest
    tempo the grid may follow (or the whole file when it is shorter) and finds
    their onsets. The result feeds `AudioGrooveMapping::fromOnsets`. */
struct AudioGrooveAnalysis
{
    static constexpr float detectorSensitivity = 0.85f;
    static constexpr float detectorMinGapMs = 10.0f;
    static constexpr size_t tracedOnsets = 20;

    AudioGrooveGrid grid;                          ///< at the file's own sample rate
    std::vector<TransientDetector::Onset> onsets;  ///< never empty

    /** Opens the file with the first of the basic formats (WAV, AIFF, FLAC,
        Ogg Vorbis) that claims its extension and gives a reader, then analyses
        it. Returns nothing, after printing why, when no reader can be made or
        the analysis fails. */
    static std::optional<AudioGrooveAnalysis> analyseFile (const juce::File& file, double bpm);

    /** Analyses what the reader gives. Refuses a source without channels or
        with an unusable sample rate; an unusable tempo falls back to 120 BPM.
        Only the analysed samples are read. Fails when no onset is found. */
    static std::optional<AudioGrooveAnalysis> analyseReader (juce::AudioFormatReader& reader, double bpm);
};
