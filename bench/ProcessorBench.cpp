// The audio thread's cost per block, against the 10.7 ms a 512-sample block
// lasts at 48 kHz, at a steady tempo and along a ramp as Ardour reports it;
// the time a host waits for a new plug-in instance; and what instances at
// rest cost the process, with a MIDI output device open or none.
#include "BenchSupport.h"
#include "processor/TactwrightAudioProcessor.h"
#include "simhost/SimulatedHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <sys/resource.h>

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

    /** A host that plays a ramp from 90 to 180 BPM over eight bars, then 180,
        as Ardour does: the tempo even per quarter note, reported at the
        ramp's start tempo, the position rounded to 1/1920 of a quarter note,
        an exact sample clock. Its reports are made before the timing starts;
        at the song's end it starts again from its start. */
    class ArdourRamp final : public juce::AudioPlayHead
    {
    public:
        ArdourRamp()
        {
            swingloom::sim::HostBehaviour behaviour;
            behaviour.sampleRate = sampleRate;
            behaviour.tempo = { { 0.0, 90.0, true }, { 32.0, 180.0 } };
            behaviour.ppqRounding = 1920;
            behaviour.reportsRampStartTempo = true;
            behaviour.blockSizes = { blockSize };
            behaviour.samplesToPlay = (juce::int64) (sampleRate * 30.0);
            swingloom::sim::SimulatedHost host (behaviour);
            while (host.playing())
                reports.push_back (host.nextBlock());
        }

        juce::Optional<PositionInfo> getPosition() const override
        {
            const auto& report = reports[next];
            PositionInfo info;
            info.setIsPlaying (true);
            info.setBpm (report.bpm);
            info.setPpqPosition (report.ppq.value_or (0.0));
            info.setTimeInSamples (report.timeInSamples.value_or (0));
            return info;
        }

        void advance (int, double) { next = (next + 1) % reports.size(); }

    private:
        std::vector<swingloom::sim::SimulatedHost::Report> reports;
        size_t next = 0;
    };

    /** One processBlock of a playing host per iteration, over several loops of the groove. */
    template <typename Host>
    void processBlocks (benchmark::State& state, bool subdivided)
    {
        QuietOutput quiet;
        // No MIDI outputs: the benchmark measures the groove alone.
        TactwrightAudioProcessor processor (MidiOutputDevices::createNoDevices());
        Host playHead;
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

    void BM_ProcessBlockDefaultGroove (benchmark::State& state) { processBlocks<PlayingTransport> (state, false); }
    void BM_ProcessBlock128Subdivisions (benchmark::State& state) { processBlocks<PlayingTransport> (state, true); }
    void BM_ProcessBlockArdourRamp (benchmark::State& state) { processBlocks<ArdourRamp> (state, false); }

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

    //==============================================================================
    /** A computer whose one MIDI output (as ALSA's "Midi Through" on a Linux
        desktop) takes whatever is sent to it. */
    class OneMidiOutput final : public MidiOutputDevices
    {
    public:
        juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override
        {
            return { juce::MidiDeviceInfo ("Midi Through Port-0", "14:0") };
        }

        std::unique_ptr<MidiOutputPort> openDevice (const juce::String&) override
        {
            struct Discarding final : public MidiOutputPort
            {
                void sendMessageNow (const juce::MidiMessage&) override {}
            };
            return std::make_unique<Discarding>();
        }
    };

    /** The process's CPU time (every thread) and voluntary context switches, the wake-ups of its threads. */
    struct ProcessUsage
    {
        static ProcessUsage now()
        {
            rusage usage {};
            ::getrusage (RUSAGE_SELF, &usage);
            const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec / 1.0e6; };
            return { seconds (usage.ru_utime) + seconds (usage.ru_stime), (double) usage.ru_nvcsw };
        }

        double cpuSeconds, wakeUps;
    };

    /** Four instances at rest, with the first MIDI output of the computer open
        ("device:1", as every new instance opens it) or with none found
        ("device:0"): no window, the transport stands, and the host's audio
        thread calls processBlock of each every 10.7 ms, as hosts go on doing.
        Counters: the process's share of a core and its wake-ups per second
        (the goal: an open device adds at most 0.5 % of a core and a few
        wake-ups a second). */
    void BM_FourInstancesAtRest (benchmark::State& state)
    {
        constexpr int instances = 4;
        constexpr auto blockPeriod = std::chrono::microseconds ((int) (blockSeconds * 1.0e6));
        QuietOutput quiet;

        std::vector<std::unique_ptr<TactwrightAudioProcessor>> processors;
        PlayingTransport stopped;
        stopped.playing = false;
        for (int i = 0; i < instances; ++i)
        {
            std::unique_ptr<MidiOutputDevices> devices;
            if (state.range (0) != 0)
                devices = std::make_unique<OneMidiOutput>();
            else
                devices = MidiOutputDevices::createNoDevices();
            processors.push_back (std::make_unique<TactwrightAudioProcessor> (std::move (devices)));
            prepareToPlayOn (*processors.back(), stopped, sampleRate, blockSize);
        }

        for (auto _ : state)
        {
            std::atomic<bool> stop { false };
            std::thread audio ([&]
            {
                HostBuffers buffers;
                for (auto next = std::chrono::steady_clock::now(); ! stop.load(); next += blockPeriod)
                {
                    for (auto& processor : processors)
                    {
                        buffers.midi.clear();
                        processor->processBlock (buffers.audio, buffers.midi);
                    }
                    std::this_thread::sleep_until (next + blockPeriod);
                }
            });

            std::this_thread::sleep_for (std::chrono::milliseconds (500)); // settled
            const auto before = ProcessUsage::now();
            const auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for (std::chrono::seconds (3));
            const auto after = ProcessUsage::now();
            const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            stop = true;
            audio.join();

            state.counters["cpu_percent"] = 100.0 * (after.cpuSeconds - before.cpuSeconds) / seconds;
            state.counters["wakeups_per_s"] = (after.wakeUps - before.wakeUps) / seconds;
        }

        for (auto& processor : processors)
        {
            processor->setPlayHead (nullptr);
            processor->releaseResources();
        }
    }

    /** How long after the audio thread queued a block's event the device has
        it, the sending thread having slept in between (the goal: about a
        millisecond at most). One block every 1.33 ms (64 samples), as while
        playing. Counters in microseconds. */
    void BM_MidiOutputDelivery (benchmark::State& state)
    {
        using Clock = std::chrono::steady_clock;
        struct TimingPort final : public MidiOutputPort
        {
            void sendMessageNow (const juce::MidiMessage&) override
            {
                arrived.store (Clock::now().time_since_epoch().count());
            }
            std::atomic<Clock::rep> arrived { 0 };
        };

        ExternalMidiOutput output;
        auto port = std::make_unique<TimingPort>();
        auto& timing = *port;
        output.replace (std::move (port));

        juce::MidiBuffer block;
        block.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
        std::vector<double> micros;
        for (auto _ : state)
        {
            timing.arrived = 0;
            const auto queued = Clock::now();
            output.sendBlock (block, 1, 36);
            while (timing.arrived.load() == 0)
                std::this_thread::yield();
            const auto delay = Clock::duration (timing.arrived.load()) - queued.time_since_epoch();
            micros.push_back (std::chrono::duration<double, std::micro> (delay).count());
            std::this_thread::sleep_until (queued + std::chrono::microseconds (1333));
        }

        std::sort (micros.begin(), micros.end());
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min (micros.size() - 1, micros.size() * 99 / 100)];
        state.counters["max_us"] = micros.back();
    }
}

BENCHMARK (BM_ProcessBlockDefaultGroove);
BENCHMARK (BM_ProcessBlock128Subdivisions);
BENCHMARK (BM_ProcessBlockArdourRamp);
BENCHMARK (BM_PassThrough);
BENCHMARK (BM_ConstructFirstRun)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_ConstructLaterRun)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_MidiOutputDelivery)->Iterations (2000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FourInstancesAtRest)->ArgName ("device")->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond);
