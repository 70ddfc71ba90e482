#pragma once

#include "library/AudioGrooveMapping.h"

#include <optional>

/** The reading and onset detection half of turning a recorded drum loop into a
    groove: opens the audio file, reads a lead-in and four bars at the slowest
    tempo the grid may follow (or the whole file when it is shorter) and finds
    their onsets. The result feeds `AudioGrooveMapping::fromOnsets`; whoever
    takes a groove from it checks that the groove's four bars lie within what
    was read, or that the file ends before them: a file of many channels at a
    high rate may be read less far than its four bars reach.

    What is read stays bounded whatever the file's header claims: samples of
    a size its reader reads, at most 64 channels (8 of a compressed file), a
    rate up to `AudioGrooveGrid::highestSampleRate`, at most
    `AudioGrooveGrid::maxAnalysedSeconds` of it and at most `maxSamplesRead`
    samples over all channels (`maxSamplesDecoded` of a compressed file), so
    an import keeps the message thread for well under a second. */
struct AudioGrooveAnalysis
{
    static constexpr float detectorSensitivity = 0.85f;
    static constexpr float detectorMinGapMs = 10.0f;
    static constexpr size_t tracedOnsets = 20;

    /** More channels than a multi-miked kit has; JUCE's readers cannot even
        read frames of a few thousand. */
    static constexpr int maxChannels = 64;

    /** Channels of a compressed file (FLAC, Ogg Vorbis). Its decoder decodes
        every channel, whichever the analysis mixes, at many times the cost of
        copying samples: a 64-channel Ogg Vorbis file would keep the message
        thread for about a second. FLAC holds no more, and Vorbis lays out no
        more than 8 channels of its own. */
    static constexpr int maxCompressedChannels = 8;

    /** Samples read over all channels: about a quarter of a second of reading
        and mixing, 43 seconds of a 64-channel file at 48 kHz. */
    static constexpr juce::int64 maxSamplesRead = (juce::int64) 1 << 27;

    /** Samples decoded over all channels of a compressed file: about a
        quarter of a second of decoding and mixing, 43 seconds of an
        8-channel file at 48 kHz. */
    static constexpr juce::int64 maxSamplesDecoded = (juce::int64) 1 << 24;

    AudioGrooveGrid grid;                          ///< at the file's own sample rate
    juce::int64 fileSamples = 0;                   ///< the file's length, as its reader gives it
    juce::int64 samplesRead = 0;                   ///< how far from the file's start it was read
    unsigned int channels = 0;
    std::vector<TransientDetector::Onset> onsets;  ///< never empty; positions in samples of the file

    /** Opens the file with the first of the basic formats (WAV, AIFF, FLAC,
        Ogg Vorbis) that claims its extension and gives a reader, then analyses
        it. A FLAC file whose header gives no length is measured only as far
        as the most that is ever analysed reaches. Returns nothing, after printing why and setting `whyNot` (when
        given) to words the user can read, when no reader can be made, when
        the reader cannot read samples of the size the header gives, or when
        the analysis fails. */
    static std::optional<AudioGrooveAnalysis> analyseFile (const juce::File& file, double bpm,
                                                           juce::String* whyNot = nullptr);

    /** Analyses what the reader gives. Refuses a source without channels, with
        more than `maxChannels` (`maxCompressedChannels` where the reader
        decodes a compressed format) or with an unusable sample rate; an
        unusable tempo falls back to 120 BPM. Only the analysed samples are
        read. Fails when the file is too short for a hit to be found, and when
        no onset is found. */
    static std::optional<AudioGrooveAnalysis> analyseReader (juce::AudioFormatReader& reader, double bpm,
                                                             juce::String* whyNot = nullptr);
};
