#pragma once

#include "library/AudioGrooveMapping.h"

#include <optional>

/** The reading and onset detection half of turning a recorded drum loop into a
    groove: opens the audio file, reads a lead-in and four bars at the slowest
    tempo the grid may follow (or the whole file when it is shorter) and finds
    their onsets. The result feeds `AudioGrooveMapping::fromOnsets`.

    What is read stays bounded whatever the file's header claims: at most 64
    channels, a rate up to `AudioGrooveGrid::highestSampleRate`, at most
    `AudioGrooveGrid::maxAnalysedSeconds` of it and at most `maxSamplesRead`
    samples over all channels, so an import keeps the message thread for
    well under a second. */
struct AudioGrooveAnalysis
{
    static constexpr float detectorSensitivity = 0.85f;
    static constexpr float detectorMinGapMs = 10.0f;
    static constexpr size_t tracedOnsets = 20;

    /** More channels than a multi-miked kit has; JUCE's readers cannot even
        read frames of a few thousand. */
    static constexpr int maxChannels = 64;

    /** Samples read over all channels: about a quarter of a second of reading
        and mixing, 43 seconds of a 64-channel file at 48 kHz. */
    static constexpr juce::int64 maxSamplesRead = (juce::int64) 1 << 27;

    AudioGrooveGrid grid;                          ///< at the file's own sample rate
    std::vector<TransientDetector::Onset> onsets;  ///< never empty; positions in samples of the file
    std::vector<TransientDetector::Onset> echoes;  ///< rises within their bands' ripple that are no onset, alike

    /** Opens the file with the first of the basic formats (WAV, AIFF, FLAC,
        Ogg Vorbis) that claims its extension and gives a reader, then analyses
        it. Returns nothing, after printing why and setting `whyNot` (when
        given) to words the user can read, when no reader can be made or the
        analysis fails. */
    static std::optional<AudioGrooveAnalysis> analyseFile (const juce::File& file, double bpm,
                                                           juce::String* whyNot = nullptr);

    /** Analyses what the reader gives. Refuses a source without channels, with
        more than `maxChannels` or with an unusable sample rate; an unusable
        tempo falls back to 120 BPM. Only the analysed samples are read. Fails
        when no onset is found. */
    static std::optional<AudioGrooveAnalysis> analyseReader (juce::AudioFormatReader& reader, double bpm,
                                                             juce::String* whyNot = nullptr);
};
