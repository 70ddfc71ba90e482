/*
 * Synthesises idealised drum loops for tests and writes audio and MIDI fixture files. groove lays
 * out a bar pattern of hits with swing on the odd steps, and hitPosition turns a hit's step and
 * offset into a sample. render sums a decaying voice for each hit into every channel, scaled from
 * its velocity. The file writers fail the current gtest test when a format, stream or writer
 * cannot be had.
 */
#include "support/DrumLoopFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace swingloom::test
{
    namespace
    {
        constexpr int loudnessWindow = 256;
        constexpr double tailSeconds = 0.3;

        /** A decaying sum of cosines. Every partial starts at its peak, so the
            first sample is the loudest. */
        struct Voice
        {
            std::vector<double> frequencies;
            double decaySeconds;

            float sample (int index, double sampleRate) const
            {
                const double t = index / sampleRate;
                double sum = 0.0;
                for (auto frequency : frequencies)
                    sum += std::cos (juce::MathConstants<double>::twoPi * frequency * t);
                return (float) (std::exp (-t / decaySeconds) * sum / (double) frequencies.size());
            }

            // Eight decay times, by which the envelope has fallen to e^-8, about 0.03% of its
            // start.
            int length (double sampleRate) const { return (int) (8.0 * decaySeconds * sampleRate); }

            /** Gain that makes the hit's loudness equal the velocity, over the
                window's length at the loudness rate. */
            double gainFor (float velocity, double sampleRate, double loudnessRate) const
            {
                // The window is 256 samples at the loudness rate, scaled to the sample rate: 1024
                // samples at 48 kHz for a 12 kHz loudness rate. The gain makes the hit's RMS over
                // that window a fifth of the velocity.
                const auto window = (int) std::lround (loudnessWindow * sampleRate / loudnessRate);
                double squares = 0.0;
                for (int i = 0; i < window; ++i)
                    squares += juce::square ((double) sample (i, sampleRate));
                return velocity / (5.0 * std::sqrt (squares / window));
            }
        };

        /** Short, clear hits: an idealised loop whose every onset is known to
            the sample. Recorded kits (RecordedDrumLoop.h) bring the long,
            uneven tails of real drums. */
        const Voice& voiceFor (int step)
        {
            static const Voice kick { { 80.0 }, 0.015 };
            static const Voice snare { { 190.0, 1750.0, 3300.0 }, 0.03 };
            static const Voice hat { { 6100.0, 8300.0, 9700.0 }, 0.012 };
            // Steps 0 and 8 of each bar take the kick, 4 and 12 the snare, every other step the
            // hat.
            if (step % 8 == 0)
                return kick;
            return step % 8 == 4 ? snare : hat;
        }

        float barVelocity (int positionInBar)
        {
            // Each bar has twelve hits: four beats, the other four eighths at 0.6 and the
            // sixteenths 3, 7, 11 and 15 at 0.35; steps 1, 5, 9 and 13 stay empty.
            switch (positionInBar)
            {
                case 0: return 1.0f;
                case 8: return 0.95f;
                case 4: case 12: return 0.9f;
                default: break;
            }
            if (positionInBar % 2 == 0)
                return 0.6f;                              // eighth off-beats
            return positionInBar % 4 == 3 ? 0.35f : 0.0f; // sixteenths on the "a" only
        }
    }

    DrumLoop DrumLoop::groove (float swing, int bars)
    {
        DrumLoop loop;
        loop.bars = bars;
        for (int step = 0; step < bars * 16; ++step)
            if (const auto velocity = barVelocity (step % 16); velocity > 0.0f)
                loop.hits.push_back ({ step, step % 2 == 1 ? swing : 0.0f, velocity });
        return loop;
    }

    std::optional<DrumHit> DrumLoop::hitAt (int step) const
    {
        // Returns the first hit on the step, or nothing for an empty step such as step 1.
        for (const auto& hit : hits)
            if (hit.step == step)
                return hit;
        return std::nullopt;
    }

    juce::int64 DrumLoop::hitPosition (const DrumHit& hit, double sampleRate) const
    {
        // A hit at step 3 with offset 0.25 lands 3.25 step lengths after the lead-in, rounded to
        // the nearest sample.
        return juce::roundToInt ((leadInSeconds + (hit.step + hit.offset) * stepSeconds()) * sampleRate);
    }

    juce::AudioBuffer<float> DrumLoop::render (double sampleRate, int numChannels, double loudnessRate) const
    {
        // A non-positive loudness rate falls back to the sample rate, making the loudness window
        // 256 samples.
        if (loudnessRate <= 0.0)
            loudnessRate = sampleRate;
        const double seconds = leadInSeconds + bars * 16 * stepSeconds() + tailSeconds;
        juce::AudioBuffer<float> buffer (numChannels, (int) (seconds * sampleRate));
        buffer.clear();

        for (const auto& hit : hits)
        {
            const auto& voice = voiceFor (hit.step);
            const double gain = voice.gainFor (hit.velocity, sampleRate, loudnessRate);
            const auto start = (int) hitPosition (hit, sampleRate);
            // Clipped so a tail running past the end is cut off; overlapping tails add up in the
            // buffer.
            const int length = std::min (voice.length (sampleRate), buffer.getNumSamples() - start);

            for (int i = 0; i < length; ++i)
            {
                const auto value = (float) (gain * voice.sample (i, sampleRate));
                for (int channel = 0; channel < numChannels; ++channel)
                    buffer.addSample (channel, start + i, value);
            }
        }

        return buffer;
    }

    void writeAudioFile (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::File& file,
                         int bitsPerSample)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto* format = formats.findFormatForFileExtension (file.getFileExtension());
        ASSERT_NE (format, nullptr) << file.getFileName();

        // FileOutputStream appends to an existing file, so the old one goes first. Each ASSERT
        // returns from this function on failure, so later steps do not run.
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        ASSERT_TRUE (stream->openedOk()) << file.getFullPathName();

        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bitsPerSample, {}, 0));
        ASSERT_NE (writer, nullptr) << file.getFileName();
        // Released only after the writer exists, so that when creation fails the unique_ptr still
        // frees the stream.
        stream.release(); // the writer owns it now

        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
    }

    void writeSilentAudio (const juce::File& file)
    {
        juce::AudioBuffer<float> silence (2, 96000);
        silence.clear();
        writeAudioFile (silence, 48000.0, file);
    }

    void writeMidiLoop (const juce::File& file)
    {
        juce::MidiMessageSequence track;
        // Four kicks (note 36, channel 1, velocity 100), one per quarter note at 480 ticks a
        // quarter, each held for 240 ticks, an eighth note.
        for (int beat = 0; beat < 4; ++beat)
        {
            track.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), beat * 480.0);
            track.addEvent (juce::MidiMessage::noteOff (1, 36), beat * 480.0 + 240.0);
        }
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (480);
        midi.addTrack (track);
        file.deleteFile();
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk() && midi.writeTo (stream));
    }
}
