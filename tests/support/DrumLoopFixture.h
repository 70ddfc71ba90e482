#pragma once

#include <JuceHeader.h>

#include <optional>
#include <vector>

namespace swingloom::test
{
    /** One drum hit of a rendered loop. */
    struct DrumHit
    {
        int step = 0;          ///< sixteenth-note step from the start of the loop
        float offset = 0.0f;   ///< distance from the step's grid position, fraction of a step
        float velocity = 1.0f; ///< loudness: five times the RMS of the hit's first 256 samples
    };

    /** A drum loop in sixteenth notes: a short silent lead-in, then the hits.
        Hits on beats 1 and 3 are kick-like, on beats 2 and 4 snare-like, the
        rest hi-hat-like; every hit starts at its loudest sample. */
    struct DrumLoop
    {
        double bpm = 120.0;
        double leadInSeconds = 0.02;
        int bars = 4;
        std::vector<DrumHit> hits;

        /** Accents on the beats, quieter eighth off-beats, quieter still
            sixteenths on the "a" of each beat and nothing on the "e"; the
            sixteenths are delayed by `swing` (a fraction of a step). */
        static DrumLoop groove (float swing, int bars = 4);

        double stepSeconds() const { return 60.0 / bpm / 4.0; }

        /** The hit on the step, if any. */
        std::optional<DrumHit> hitAt (int step) const;

        /** Sample position at which the hit starts. */
        juce::int64 hitPosition (const DrumHit& hit, double sampleRate) const;

        /** The loop at the rate, every channel alike, followed by a short tail.
            Velocities are measured over 256 samples at the loudness rate (the
            sample rate when not given): a file analysed at a lower rate than
            its own is heard over those. */
        juce::AudioBuffer<float> render (double sampleRate, int numChannels = 2, double loudnessRate = 0.0) const;
    };

    /** Writes the buffer as a file of the format its extension names (".wav",
        ".aiff", ".flac"), of 24-bit samples unless told otherwise (a 32-bit
        WAV file holds floats); fails the calling test when it cannot. */
    void writeAudioFile (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::File& file,
                         int bitsPerSample = 24);

    /** Two seconds of stereo silence at 48 kHz: an audio file with no onsets. */
    void writeSilentAudio (const juce::File& file);

    /** A standard MIDI file (480 ticks per quarter note) with one short note 36
        on every quarter note of a bar; fails the calling test when it cannot. */
    void writeMidiLoop (const juce::File& file);
}
