// How long importing a recorded drum loop keeps the message thread busy: a
// four-bar loop at 120 BPM, an 8-second stereo file at 48 kHz; and the worst
// cases, where the file runs for minutes and the host reports a tempo that
// would make its four bars last as long: what is analysed stays bounded.
#include "BenchSupport.h"
#include "library/AudioGrooveAnalysis.h"
#include "library/TemplateLibrary.h"
#include "support/BufferAudioReader.h"
#include "support/FlacLength.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

using namespace swingloom::bench;

namespace
{
    constexpr double loopBpm = 120.0;

    /** A kick, snare and hat groove of decaying tones and noise in sixteenths
        at 120 BPM, repeated every four bars for as many steps as asked, then
        silence, for the length. */
    juce::AudioBuffer<float> renderLoop (double sampleRate, double seconds, int numChannels,
                                         int numSteps = std::numeric_limits<int>::max())
    {
        const double stepLength = sampleRate * 60.0 / loopBpm / 4.0;
        const auto length = (int) (seconds * sampleRate);
        juce::AudioBuffer<float> audio (numChannels, length);
        audio.clear();
        juce::Random random (11);

        for (int step = 0; step < numSteps && step * stepLength < length; ++step)
        {
            const int inLoop = step % 64;
            const bool kick = inLoop % 8 == 0 || inLoop % 16 == 10;
            const bool snare = inLoop % 8 == 4;
            const float hatLevel = inLoop % 2 == 0 ? 0.3f : 0.12f;
            const auto start = (int) std::llround (step * stepLength);
            const auto ring = (int) (0.5 * sampleRate);

            for (int i = 0; start + i < length && i < ring; ++i)
            {
                const double t = i / sampleRate;
                double value = hatLevel * (2.0 * random.nextFloat() - 1.0) * std::exp (-t / 0.02);
                if (kick)
                    value += 0.8 * std::sin (juce::MathConstants<double>::twoPi * 55.0 * t) * std::exp (-t / 0.15);
                if (snare)
                    value += 0.5 * (2.0 * random.nextFloat() - 1.0) * std::exp (-t / 0.1);
                for (int channel = 0; channel < numChannels; ++channel)
                    audio.addSample (channel, start + i, (float) value);
            }
        }
        return audio;
    }

    /** The loop as a file of the format (a WAV file unless told otherwise). */
    void writeLoop (const juce::File& file, double sampleRate, double seconds, int numChannels, int bitsPerSample,
                    int numSteps = std::numeric_limits<int>::max(), juce::AudioFormat&& format = juce::WavAudioFormat())
    {
        const auto audio = renderLoop (sampleRate, seconds, numChannels, numSteps);
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bitsPerSample, {}, 0));
        if (writer != nullptr)
        {
            stream.release(); // the writer owns it now
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
    }

    /** One whole import per iteration: reading, onset detection, grid lock,
        step mapping and storing the groove in the library. */
    void runImports (benchmark::State& state, const juce::File& file, double hostBpm)
    {
        QuietOutput quiet;
        TemplateLibrary library;
        for (auto _ : state)
            benchmark::DoNotOptimize (library.importAudioGroove (file, 48000.0, hostBpm));
    }

    juce::File benchFolder()
    {
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("swingloom-import-bench");
        folder.createDirectory();
        return folder;
    }

    void BM_ImportFourBarLoop (benchmark::State& state)
    {
        const auto folder = benchFolder();
        const auto file = folder.getChildFile ("Four bars.wav");
        writeLoop (file, 48000.0, 9.0, 2, 24, 64);
        runImports (state, file, loopBpm);
        folder.deleteRecursively();
    }

    /** A 10-minute file (mono, 16 bits, 48 kHz) at the host tempo of the
        argument: 1 BPM is no tempo and falls back to 120; 30 BPM is the
        slowest tempo taken, which analyses the most. */
    void BM_ImportTenMinuteFile (benchmark::State& state)
    {
        const auto folder = benchFolder();
        const auto file = folder.getChildFile ("Ten minutes.wav");
        writeLoop (file, 48000.0, 600.0, 1, 16);
        runImports (state, file, (double) state.range (0));
        folder.deleteRecursively();
    }

    /** The most samples an import analyses: a file at 192 kHz longer than
        what is read at the slowest tempo taken. */
    void BM_ImportLongFileAt192kHz (benchmark::State& state)
    {
        const auto folder = benchFolder();
        const auto file = folder.getChildFile ("192 kHz.wav");
        writeLoop (file, 192000.0, 60.0, 2, 24);
        runImports (state, file, 30.0);
        folder.deleteRecursively();
    }

    /** An Ogg Vorbis file of the four-bar loop, 30 seconds long, on as many
        channels as the argument: every channel of a Vorbis packet is decoded,
        whichever of them the analysis mixes, so a file of more channels than
        are decoded (64) is refused before its first packet. */
    void BM_ImportOggVorbisChannels (benchmark::State& state)
    {
        const auto folder = benchFolder();
        const auto file = folder.getChildFile ("Channels.ogg");
        writeLoop (file, 48000.0, 30.0, (int) state.range (0), 16, 64, juce::OggVorbisAudioFormat());
        runImports (state, file, loopBpm);
        folder.deleteRecursively();
    }

    /** A ten-minute FLAC file (stereo, 16 bits, 48 kHz) whose header gives
        no length, as an encoder writing to a pipe leaves it: JUCE's reader
        decodes all it is handed to measure it, and it is handed only as much
        as is ever analysed, however long the file. */
    void BM_ImportFlacOfNoLength (benchmark::State& state)
    {
        const auto folder = benchFolder();
        const auto file = folder.getChildFile ("No length.flac");
        writeLoop (file, 48000.0, 600.0, 2, 16, std::numeric_limits<int>::max(), juce::FlacAudioFormat());
        swingloom::test::eraseFlacLength (file);
        runImports (state, file, loopBpm);
        folder.deleteRecursively();
    }

    /** Makes the WAV file as long as the seconds by silence after what was
        written: its header's sizes say so and the file grows sparsely, so a
        file of minutes at a high rate costs little disk. */
    void lengthenWavBySilence (const juce::File& file, double seconds, double sampleRate, int numChannels,
                               int bitsPerSample)
    {
        juce::MemoryBlock header;
        {
            juce::FileInputStream in (file);
            in.readIntoMemoryBlock (header, 4096);
        }
        const auto* bytes = static_cast<const char*> (header.getData());
        const auto data = std::search (bytes, bytes + header.getSize(), "data", "data" + 4) - bytes;
        const auto dataBytes = (juce::int64) (seconds * sampleRate) * numChannels * bitsPerSample / 8;
        const auto total = (juce::int64) data + 8 + dataBytes;
        {
            juce::FileOutputStream out (file);
            out.setPosition (4);
            out.writeInt ((int) (juce::uint32) (total - 8));
            out.setPosition (data + 4);
            out.writeInt ((int) (juce::uint32) dataBytes);
        }
        std::filesystem::resize_file (file.getFullPathName().toStdString(), (std::uintmax_t) total);
    }

    /** The slowest file a user brings, as a file: ten minutes of 8 channels
        of 24 bits at 192 kHz (a multitrack recording, 2.8 GB), imported at
        the host tempo of the argument (30 BPM analyses the most). The loop
        sounds on every channel for its first 40 seconds, more than is ever
        read. */
    void BM_ImportTenMinutesOfEightChannelsAt192kHz (benchmark::State& state)
    {
        constexpr double rate = 192000.0;
        constexpr int channels = 8, bits = 24;
        const auto folder = benchFolder();
        const auto file = folder.getChildFile ("Eight channels.wav");
        writeLoop (file, rate, 40.0, channels, bits);
        lengthenWavBySilence (file, 600.0, rate, channels, bits);
        runImports (state, file, (double) state.range (0));
        folder.deleteRecursively();
    }

    /** What a header can make an import do at most: 64 channels (more are
        refused) at 384 kHz of a ten-minute file, while the host reports the
        slowest tempo taken. Reading and analysis, without a file's decoding. */
    void BM_AnalyseManyChannelsAt384kHz (benchmark::State& state)
    {
        constexpr double rate = 384000.0;
        const auto loop = renderLoop (rate, 8.0, 1);
        QuietOutput quiet;
        for (auto _ : state)
        {
            // The loop on the first channel, silence on the others, over and over.
            swingloom::test::BufferAudioReader reader (AudioGrooveAnalysis::maxChannels, rate, (juce::int64) (600.0 * rate),
                                                       loop, swingloom::test::BufferAudioReader::AfterTheEnd::repeat);
            const auto analysis = AudioGrooveAnalysis::analyseReader (reader, 30.0);
            if (analysis)
                benchmark::DoNotOptimize (AudioGrooveMapping::fromOnsets (analysis->onsets, analysis->grid));
        }
    }

    /** The onset detector alone, as an import runs it, on a minute of the
        loop at 44.1 kHz (mono): its cost per minute of audio. */
    void BM_DetectOnsetsInAMinute (benchmark::State& state)
    {
        constexpr double rate = 44100.0;
        const auto loop = renderLoop (rate, 60.0, 1);
        TransientDetector detector;
        detector.setSensitivity (AudioGrooveAnalysis::detectorSensitivity);
        detector.setMinGapMs (AudioGrooveAnalysis::detectorMinGapMs);
        QuietOutput quiet;
        for (auto _ : state)
            benchmark::DoNotOptimize (detector.detectOnsets (loop, rate));
    }

    /** The slowest file a user brings: ten minutes of 8 channels at 192 kHz
        (a multitrack recording), read and analysed as its import does at the
        host tempo of the argument (30 BPM analyses the most), without a
        file's decoding. The loop sounds on every channel. */
    void BM_AnalyseTenMinutesOfEightChannelsAt192kHz (benchmark::State& state)
    {
        constexpr double rate = 192000.0;
        constexpr int channels = 8;
        const auto loop = renderLoop (rate, 8.0, channels);
        QuietOutput quiet;
        for (auto _ : state)
        {
            swingloom::test::BufferAudioReader reader (channels, rate, (juce::int64) (600.0 * rate), loop,
                                                       swingloom::test::BufferAudioReader::AfterTheEnd::repeat);
            const auto analysis = AudioGrooveAnalysis::analyseReader (reader, (double) state.range (0));
            if (analysis)
                benchmark::DoNotOptimize (AudioGrooveMapping::fromOnsets (analysis->onsets, analysis->grid));
        }
    }
}

BENCHMARK (BM_ImportFourBarLoop)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DetectOnsetsInAMinute)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ImportOggVorbisChannels)->Arg (2)->Arg (8)->Arg (64)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ImportFlacOfNoLength)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_AnalyseManyChannelsAt384kHz)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ImportTenMinuteFile)->Arg (1)->Arg (30)->Arg (120)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ImportLongFileAt192kHz)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_AnalyseTenMinutesOfEightChannelsAt192kHz)->Arg (30)->Arg (120)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ImportTenMinutesOfEightChannelsAt192kHz)->Arg (30)->Arg (120)->Unit (benchmark::kMillisecond);
