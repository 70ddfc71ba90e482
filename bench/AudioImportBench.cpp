// How long importing a recorded drum loop keeps the message thread busy: a
// four-bar loop at 120 BPM, an 8-second stereo file at 48 kHz.
#include "BenchSupport.h"
#include "library/TemplateLibrary.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace swingloom::bench;

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr double bpm = 120.0;
    constexpr int stepLength = 6000; // a sixteenth at 120 BPM and 48 kHz

    /** A kick, snare and hat groove of decaying tones and noise over four bars
        of sixteenths, with a second of ring after them, as a 24-bit stereo WAV. */
    void writeLoop (const juce::File& file)
    {
        juce::AudioBuffer<float> audio (2, 64 * stepLength + (int) sampleRate);
        audio.clear();
        juce::Random random (11);

        for (int step = 0; step < 64; ++step)
        {
            const bool kick = step % 8 == 0 || step % 16 == 10;
            const bool snare = step % 8 == 4;
            const float hatLevel = step % 2 == 0 ? 0.3f : 0.12f;
            const int start = step * stepLength;

            for (int i = 0; start + i < audio.getNumSamples() && i < 24000; ++i)
            {
                const double t = i / sampleRate;
                double value = hatLevel * (2.0 * random.nextFloat() - 1.0) * std::exp (-t / 0.02);
                if (kick)
                    value += 0.8 * std::sin (juce::MathConstants<double>::twoPi * 55.0 * t) * std::exp (-t / 0.15);
                if (snare)
                    value += 0.5 * (2.0 * random.nextFloat() - 1.0) * std::exp (-t / 0.1);
                for (int channel = 0; channel < 2; ++channel)
                    audio.addSample (channel, start + i, (float) value);
            }
        }

        juce::WavAudioFormat wav;
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));
        if (writer != nullptr)
        {
            stream.release(); // the writer owns it now
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
    }

    /** One whole import per iteration: reading, onset detection, grid lock,
        step mapping and storing the groove in the library. */
    void BM_ImportFourBarLoop (benchmark::State& state)
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("swingloom-import-bench");
        folder.createDirectory();
        const auto file = folder.getChildFile ("Four bars.wav");
        writeLoop (file);

        {
            QuietOutput quiet;
            TemplateLibrary library;
            for (auto _ : state)
                benchmark::DoNotOptimize (library.importAudioGroove (file, sampleRate, bpm));
        }

        folder.deleteRecursively();
    }
}

BENCHMARK (BM_ImportFourBarLoop)->Unit (benchmark::kMillisecond);
