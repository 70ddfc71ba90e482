/*
 * Loads named drum recordings into a kit, with each file folded to one mono channel at its own
 * rate, and renders a loop of those samples into a multichannel buffer. Rendering resamples each
 * distinct sample once to the target rate and finds where its hit starts. It then mixes the sample
 * in so that start point lands on the hit's grid position. hitSteps gives the steps and offsets
 * the same hits should be found at, with each hit folded onto its nearest step. An environment
 * variable decides whether a missing sample folder skips a test or fails it.
 */
#include "support/RecordedDrumLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace swingloom::test
{
    namespace
    {
        // hitStartOf compares each sample's magnitude against this fraction of the peak.
        constexpr float hitStartLevel = 0.05f; // of the recording's peak

        /** The recording at another rate, through JUCE's windowed-sinc
            interpolator; the interpolator's latency is dropped. */
        juce::AudioBuffer<float> resampled (const juce::AudioBuffer<float>& recording, double fromRate, double toRate)
        {
            // Equal rates return a copy of the recording unchanged.
            if (fromRate == toRate)
                return recording;

            juce::WindowedSincInterpolator interpolator;
            // Input samples consumed per output sample: 48000 to 44100 gives about 1.088.
            const double ratio = fromRate / toRate;
            // The interpolator's delay is rounded up to whole input samples.
            const int latency = (int) std::ceil (interpolator.getBaseLatency());

            // Zeros after the recording let the interpolator run out its tail.
            juce::AudioBuffer<float> padded (1, recording.getNumSamples() + 2 * latency + 2);
            // Cleared first, so everything after the copied recording stays zero.
            padded.clear();
            padded.copyFrom (0, 0, recording, 0, 0, recording.getNumSamples());

            // Two padding samples are held back from the read span, so the output stops before the
            // padded input ends.
            const int outputLength = (int) ((padded.getNumSamples() - 2) / ratio);
            juce::AudioBuffer<float> output (1, outputLength);
            interpolator.process (ratio, padded.getReadPointer (0), output.getWritePointer (0), outputLength);

            // The delay in output samples; skipping it makes output sample 0 line up with
            // recording sample 0.
            const int skip = juce::roundToInt (latency / ratio);
            // A 48000-sample recording at 48 kHz becomes 48000 / 1.088 ≈ 44100 samples at 44.1
            // kHz.
            const int length = juce::roundToInt (recording.getNumSamples() / ratio);
            juce::AudioBuffer<float> result (1, length);
            // min keeps the copy inside what the interpolator produced.
            result.copyFrom (0, 0, output, 0, skip, std::min (length, outputLength - skip));
            return result;
        }
    }

    juce::File DrumSampleKit::folder()
    {
        // The path is a macro the build defines.
        return juce::File (SWINGLOOM_DRUM_SAMPLES_DIR);
    }

    std::string DrumSampleKit::missingMessage()
    {
        const auto path = folder().getFullPathName();
        return ("The recorded drum samples are not in " + path + ": run tools/fetch-drum-samples.sh " + path)
            .toStdString();
    }

    bool DrumSampleKit::required()
    {
        // Any non-empty value counts, whatever it says.
        return juce::SystemStats::getEnvironmentVariable ("SWINGLOOM_REQUIRE_DRUM_SAMPLES", {}).isNotEmpty();
    }

    // All or nothing: one unreadable or empty file makes the whole kit empty. Names are both file
    // paths under from and the keys sample() looks up.
    std::optional<DrumSampleKit> DrumSampleKit::load (const juce::StringArray& names, const juce::File& from)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        DrumSampleKit kit;
        for (const auto& name : names)
        {
            const auto file = from.getChildFile (name);
            // createReaderFor gives null when no registered format reads the file; the unique_ptr
            // frees the reader at the end of each pass.
            const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
            if (reader == nullptr || reader->lengthInSamples <= 0)
                return std::nullopt;

            // Every channel's mean, so a stereo recording plays as one voice.
            const int length = (int) reader->lengthInSamples;
            const int channels = (int) reader->numChannels;
            juce::AudioBuffer<float> all (channels, length);
            reader->read (&all, 0, length, 0, true, true);

            // The rate is kept as recorded; resampling waits until render.
            Recording recording { juce::AudioBuffer<float> (1, length), reader->sampleRate };
            recording.audio.clear();
            for (int channel = 0; channel < channels; ++channel)
                recording.audio.addFrom (0, 0, all, channel, 0, length, 1.0f / (float) channels);
            // A repeated name replaces the earlier entry.
            kit.recordings[name] = std::move (recording);
        }
        return kit;
    }

    const juce::AudioBuffer<float>& DrumSampleKit::sample (const juce::String& name) const
    {
        const auto found = recordings.find (name);
        if (found == recordings.end())
        {
            // Records a non-fatal failure and returns a static one-sample buffer, so the caller
            // carries on.
            ADD_FAILURE() << "no sample " << name << " in the kit";
            static const juce::AudioBuffer<float> none (1, 1);
            return none;
        }
        return found->second.audio;
    }

    double DrumSampleKit::sampleRate (const juce::String& name) const
    {
        const auto found = recordings.find (name);
        // An unknown name falls back to 44100 Hz.
        return found == recordings.end() ? 44100.0 : found->second.rate;
    }

    int hitStartOf (const juce::AudioBuffer<float>& recording)
    {
        const float* x = recording.getReadPointer (0);
        const int length = recording.getNumSamples();
        // For a silent buffer the level is 0, so index 0 already matches; the final return covers
        // an empty buffer.
        const float level = hitStartLevel * recording.getMagnitude (0, 0, length);

        for (int i = 0; i < length; ++i)
            if (std::abs (x[i]) >= level)
                return i;
        return 0;
    }

    juce::StringArray RecordedDrumLoop::sampleNames() const
    {
        juce::StringArray names;
        // Order of first use, no duplicates.
        for (const auto& hit : hits)
            names.addIfNotAlreadyThere (hit.sample);
        return names;
    }

    std::map<int, float> RecordedDrumLoop::hitSteps() const
    {
        std::map<int, float> steps;
        for (const auto& hit : hits)
        {
            // A hit played more than half a step off its step is nearer the next.
            const int shift = std::abs (hit.offset) > 0.5f ? (int) std::lround (hit.offset) : 0;
            // Offset 0.7 on step 4 gives shift 1, step 5, offset -0.3. Offset -0.6 on step 4 gives
            // step 3, offset 0.4. Exactly 0.5 stays on its step.
            const int step = hit.step + shift;
            const float offset = hit.offset - (float) shift;
            const auto [entry, added] = steps.emplace (step, offset);
            // Several hits folded onto one step keep the smallest, that is earliest, offset.
            if (! added)
                entry->second = std::min (entry->second, offset);
        }
        return steps;
    }

    juce::int64 RecordedDrumLoop::hitPosition (const SampleHit& hit, double sampleRate) const
    {
        // At 120 bpm a step is 0.125 s, so step 4 with no offset and no lead-in at 48 kHz is 0.5 s
        // × 48000 = 24000.
        return juce::roundToInt ((leadInSeconds + (hit.step + hit.offset) * stepSeconds()) * sampleRate);
    }

    juce::AudioBuffer<float> RecordedDrumLoop::render (const DrumSampleKit& kit, double sampleRate, int numChannels) const
    {
        std::map<juce::String, juce::AudioBuffer<float>> voices;
        int longest = 0;
        for (const auto& name : sampleNames())
        {
            // Each distinct sample is resampled once, here, and shared by all of its hits.
            voices[name] = resampled (kit.sample (name), kit.sampleRate (name), sampleRate);
            longest = std::max (longest, voices[name].getNumSamples());
        }

        // Four bars at 120 bpm are 64 × 0.125 = 8 s, or 384000 samples at 48 kHz, plus the
        // lead-in.
        const auto loopLength = (int) std::ceil ((leadInSeconds + bars * 16 * stepSeconds()) * sampleRate);
        // longest extra samples leave room for the last hit's ring after the bars.
        juce::AudioBuffer<float> buffer (numChannels, loopLength + longest);
        buffer.clear();

        for (const auto& hit : hits)
        {
            // Present for every hit, since sampleNames covered all of them.
            const auto& voice = voices[hit.sample];
            const int start = hitStartOf (voice);
            const auto position = (int) hitPosition (hit, sampleRate);

            // The part of the recording before its hit start sounds before the position.
            const int skipped = std::max (0, start - position);
            // With start 100 and position 40, 60 samples are cut and the rest begins at index 0.
            // With position 500, nothing is cut and the sample is written from index 400.
            const int length = voice.getNumSamples() - skipped;
            for (int channel = 0; channel < numChannels; ++channel)
                buffer.addFrom (channel, position - start + skipped, voice, 0, skipped, length, hit.gain);
        }

        return buffer;
    }
}
