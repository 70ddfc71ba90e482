// The audio thread's cost per block, against the 10.7 ms a 512-sample block
// lasts at 48 kHz, and the time a host waits for a new plug-in instance.
#include "BenchSupport.h"
#include "processor/TactwrightAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

using namespace swingloom::bench;

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr double blockSeconds = blockSize / sampleRate;

    /** The buffers a host hands over for one block: silence in, room reserved for MIDI. */
    struct HostBuffers
    {
        HostBuffers()
        {
            audio.clear();
            midi.ensureSize (64 * 1024);
        }

        juce::AudioBuffer<float> audio { 2, blockSize };
        juce::AudioBuffer<float> output { 2, blockSize };
        juce::MidiBuffer midi;
    };

    /** What a host does at least for a plug-in that passes everything through:
        the audio is copied to the output and the MIDI buffer handed back. */
    void passThrough (HostBuffers& buffers)
    {
        for (int channel = 0; channel < buffers.audio.getNumChannels(); ++channel)
            buffers.output.copyFrom (channel, 0, buffers.audio, channel, 0, blockSize);
        buffers.midi.clear();
        benchmark::DoNotOptimize (buffers.output.getReadPointer (0));
    }

    double secondsPerPassThrough (HostBuffers& buffers)
    {
        constexpr int runs = 20000;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i)
            passThrough (buffers);
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() / runs;
    }

    /** The groove with one grouped block of 128 subdivisions over its first four steps. */
    void loadSubdividedGroove (TactwrightAudioProcessor& processor)
    {
        GrooveTemplate groove;
        GroupedBlock block;
        block.startStep = 0;
        block.endStep = 3;
        block.subdivisions = 128;
        block.tension = 0.5f;
        block.envelopeType = SCurve;
        block.id = 1000;
        for (int step = 0; step <= 3; ++step)
            block.stepIndices.push_back (step);
        groove.addGroupedBlock (block);
        processor.getLiveGrooveEditor()->loadTemplate (groove);
    }

    /** One processBlock of a playing host per iteration, over several loops of the groove. */
    void processBlocks (benchmark::State& state, bool subdivided)
    {
        QuietOutput quiet;
        // No MIDI outputs: the benchmark measures the groove alone.
        TactwrightAudioProcessor processor (MidiOutputDevices::createNoDevices());
        PlayingTransport playHead;
        prepareToPlayOn (processor, playHead, sampleRate, blockSize);
        if (subdivided)
            loadSubdividedGroove (processor);

        HostBuffers buffers;
        const double passThroughSeconds = secondsPerPassThrough (buffers);

        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state)
        {
            buffers.midi.clear();
            processor.processBlock (buffers.audio, buffers.midi);
            benchmark::DoNotOptimize (buffers.midi.getNumEvents());
            playHead.advance (blockSize, sampleRate);
        }
        const double secondsPerBlock = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count()
                                     / (double) state.iterations();

        processor.setPlayHead (nullptr);
        processor.releaseResources();

        // Beside the time per block: its share of the block's real-time budget
        // (the goal is below 1), and how many pass-throughs of the same buffers it costs.
        state.counters["budget_percent"] = 100.0 * secondsPerBlock / blockSeconds;
        state.counters["vs_pass_through"] = secondsPerBlock / passThroughSeconds;
    }

    void BM_ProcessBlockDefaultGroove (benchmark::State& state) { processBlocks (state, false); }
    void BM_ProcessBlock128Subdivisions (benchmark::State& state) { processBlocks (state, true); }

    void BM_PassThrough (benchmark::State& state)
    {
        HostBuffers buffers;
        for (auto _ : state)
            passThrough (buffers);
    }

    //==============================================================================
    /** Points HOME at a folder of its own for as long as it lives. */
    class HomeFolder
    {
    public:
        explicit HomeFolder (const juce::String& name)
            : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name)),
              previous (std::getenv ("HOME"))
        {
            folder.deleteRecursively();
            folder.createDirectory();
            ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        }

        ~HomeFolder()
        {
            ::setenv ("HOME", previous.toRawUTF8(), 1);
            folder.deleteRecursively();
        }

    private:
        juce::File folder;
        juce::String previous;
    };

    /** A plug-in instance on a computer that has never run it: the factory presets are installed. */
    void BM_ConstructFirstRun (benchmark::State& state)
    {
        QuietOutput quiet;
        for (auto _ : state)
        {
            state.PauseTiming();
            auto home = std::make_unique<HomeFolder> ("first-run");
            state.ResumeTiming();

            TactwrightAudioProcessor processor (MidiOutputDevices::createNoDevices());
            benchmark::DoNotOptimize (&processor);

            state.PauseTiming();
            home.reset();
            state.ResumeTiming();
        }
    }

    /** A plug-in instance once the presets are installed: every later project load. */
    void BM_ConstructLaterRun (benchmark::State& state)
    {
        QuietOutput quiet;
        HomeFolder home ("later-run");
        {
            const TactwrightAudioProcessor firstRun (MidiOutputDevices::createNoDevices()); // installs the presets
        }

        for (auto _ : state)
        {
            TactwrightAudioProcessor processor (MidiOutputDevices::createNoDevices());
            benchmark::DoNotOptimize (&processor);
        }
    }
}

BENCHMARK (BM_ProcessBlockDefaultGroove);
BENCHMARK (BM_ProcessBlock128Subdivisions);
BENCHMARK (BM_PassThrough);
BENCHMARK (BM_ConstructFirstRun)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_ConstructLaterRun)->Unit (benchmark::kMillisecond)->Iterations (5);
