/*
 * Builds a test reverb from a feedback network of eight circular delay lines. addDelayLineReverb
 * first feeds a unit impulse through wetOf to measure the network's energy over the tail. It then
 * scales each channel's wet signal so that the impulse's reverb carries the requested energy, and
 * adds it to the dry signal padded with the tail's length in zeros.
 */
#include "support/DelayLineReverb.h"

#include <array>
#include <cmath>
#include <vector>

namespace swingloom::test
{
    namespace
    {
        constexpr int numLines = 8;
        // Line lengths in samples at 44.1 kHz; wetOf scales them to the sample rate, so 1123
        // becomes 1222 at 48 kHz.
        constexpr std::array<int, numLines> lineLengthsAt44k { 1123, 1361, 1597, 1871, 2141, 2399, 2711, 3049 };

        /** The network's wet output for an input signal, unscaled. */
        std::vector<float> wetOf (const std::vector<float>& input, double sampleRate, double tailSeconds)
        {
            std::array<std::vector<float>, numLines> lines;
            std::array<size_t, numLines> positions {};
            std::array<double, numLines> gains {};
            for (size_t i = 0; i < (size_t) numLines; ++i)
            {
                const auto length = std::max (1, (int) (lineLengthsAt44k[i] * sampleRate / 44100.0));
                lines[i].assign ((size_t) length, 0.0f);
                // The per-pass gain is chosen so that a signal circulating for tailSeconds loses
                // 60 dB: at 44.1 kHz and 1 s, the 1123-sample line gets 10^(-3·1123/44100), about
                // 0.839.
                gains[i] = std::pow (10.0, -3.0 * length / (tailSeconds * sampleRate));
            }

            std::vector<float> output (input.size());
            for (size_t k = 0; k < input.size(); ++k)
            {
                std::array<double, numLines> outs {};
                double sum = 0.0;
                for (size_t i = 0; i < (size_t) numLines; ++i)
                {
                    outs[i] = lines[i][positions[i]] * gains[i];
                    sum += outs[i];
                }
                output[k] = (float) sum;

                // Each line's next input is its output minus 2/N times the sum, a Householder
                // reflection that mixes the lines without adding energy; the read comes before
                // this write, so each line delays by its full length.
                const double reflected = 2.0 * sum / numLines;
                for (size_t i = 0; i < (size_t) numLines; ++i)
                {
                    lines[i][positions[i]] = (float) (input[k] + outs[i] - reflected);
                    positions[i] = (positions[i] + 1) % lines[i].size();
                }
            }
            return output;
        }
    }

    void addDelayLineReverb (juce::AudioBuffer<float>& audio, double sampleRate, double tailSeconds, double wetDecibels)
    {
        const auto tailLength = (size_t) (tailSeconds * sampleRate);
        std::vector<float> impulse (tailLength, 0.0f);
        impulse[0] = 1.0f;
        double energy = 0.0;
        for (auto value : wetOf (impulse, sampleRate, tailSeconds))
            energy += (double) value * value;
        // The gain divided by the root of the impulse's measured wet energy makes that energy come
        // out as the squared gain.
        const double scale = juce::Decibels::decibelsToGain (wetDecibels) / std::sqrt (energy);

        const auto dryLength = (size_t) audio.getNumSamples();
        const auto length = dryLength + tailLength;
        juce::AudioBuffer<float> result (audio.getNumChannels(), (int) length);
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        {
            std::vector<float> dry (length, 0.0f);
            std::copy (audio.getReadPointer (channel), audio.getReadPointer (channel) + dryLength, dry.begin());
            const auto wet = wetOf (dry, sampleRate, tailSeconds);
            for (size_t k = 0; k < length; ++k)
                result.setSample (channel, (int) k, dry[k] + (float) (scale * wet[k]));
        }
        audio = std::move (result);
    }
}
