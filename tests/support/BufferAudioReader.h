#pragma once

#include <JuceHeader.h>

#include <algorithm>

namespace swingloom::test
{
    /** An audio reader over a buffer that claims to be as long as it is told,
        so that the import can be handed "files" of any length without writing
        them. Past the buffer's end it reads silence, or the buffer again from
        its start when it repeats. It may pass for a reader of a format of
        the name. Notes how far it was asked to read. */
    class BufferAudioReader : public juce::AudioFormatReader
    {
    public:
        enum class AfterTheEnd { silence, repeat };

        BufferAudioReader (int channels, double rate, juce::int64 length, juce::AudioBuffer<float> source = {},
                           AfterTheEnd afterTheEnd = AfterTheEnd::silence, const juce::String& formatName = "Buffer")
            : juce::AudioFormatReader (nullptr, formatName), audio (std::move (source)), after (afterTheEnd)
        {
            numChannels = (unsigned int) channels;
            sampleRate = rate;
            lengthInSamples = length;
            bitsPerSample = 32;
            usesFloatingPointData = true;
        }

        bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override
        {
            readEnd = std::max (readEnd, startSampleInFile + numSamples);
            const auto available = (juce::int64) audio.getNumSamples();
            for (int channel = 0; channel < numDestChannels; ++channel)
            {
                if (destChannels[channel] == nullptr)
                    continue;
                auto* out = reinterpret_cast<float*> (destChannels[channel]) + startOffsetInDestBuffer;
                for (int i = 0; i < numSamples; ++i)
                {
                    auto position = startSampleInFile + i;
                    if (after == AfterTheEnd::repeat && available > 0)
                        position %= available;
                    out[i] = channel < audio.getNumChannels() && position < available
                                 ? audio.getSample (channel, (int) position)
                                 : 0.0f;
                }
            }
            return true;
        }

        juce::int64 readEnd = 0; ///< one past the last sample asked for

    private:
        juce::AudioBuffer<float> audio;
        AfterTheEnd after;
    };
}
