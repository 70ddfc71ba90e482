// processBlock at 64 samples (1.33 ms at 48 kHz) on an audio thread of its
// own, timed block by block: alone ("editing:0"), and while this (the message)
// thread does what a user and a host do without pause ("editing:1"): knob
// values, step edits and their commits, template loads, timing division
// switches, MIDI exports and host state saves.
//
// Counters, in microseconds: the median, the 99th and 99.9th percentiles and
// the longest block; over_quarter_budget counts the blocks that took more than
// a quarter of the block's real-time budget. The goals: with the editing
// thread, p99 within 5 times and p99.9 within 2 times the quiet run's, and no
// block over a quarter of its budget. On a loaded machine the scheduler alone
// can stretch single blocks: run it on a quiet one for the maximum.
#include "BenchSupport.h"
#include "processor/TactwrightAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

using namespace swingloom::bench;

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 64;
    constexpr double budgetMicros = 1.0e6 * blockSize / sampleRate;
    constexpr int blocksPerRun = 200000;

    /** One round of a user's and a host's work after another, until told to stop. */
    void editLikeAUserAndAHost (TactwrightAudioProcessor& processor, const std::atomic<bool>& stop)
    {
        const juce::StringArray templates { "Straight", "Swing55", "Swing60" };
        const Swingloom::TimingDivision divisions[] = { Swingloom::Sixteenths, Swingloom::EighthTriplets };

        for (int round = 0; ! stop.load(); ++round)
        {
            const float amount = (float) (round % 21 - 10) / 10.0f;
            processor.setSwingAmount (amount);
            processor.setVelocityDepth (1.0f + amount * 0.5f);
            processor.editStep (round % 48, 0.3f + 0.03f * (float) (round % 20), amount * 0.3f);

            switch (round % 4)
            {
                case 0: processor.loadTemplate (templates[(round / 4) % templates.size()]); break;
                case 1: benchmark::DoNotOptimize (processor.createMidiFile()); break;
                case 2:
                    if (round % 8 == 2)
                        processor.setTimingParadigm (divisions[(round / 8) % 2]);
                    break;
                default:
                {
                    juce::MemoryBlock state;
                    processor.getStateInformation (state);
                    benchmark::DoNotOptimize (state.getData());
                    break;
                }
            }
        }
    }

    double percentile (const std::vector<double>& sorted, double fraction)
    {
        const auto index = (size_t) std::min ((double) sorted.size() - 1.0, fraction * (double) sorted.size());
        return sorted[index];
    }

    void BM_ProcessBlock64 (benchmark::State& state)
    {
        const bool editing = state.range (0) != 0;
        QuietOutput quiet;
        TactwrightAudioProcessor processor (MidiOutputDevices::createNoDevices());
        PlayingTransport playHead;
        prepareToPlayOn (processor, playHead, sampleRate, blockSize);
        processor.setSwingAmount (0.2f); // a change: the host may save from now on

        std::vector<double> micros ((size_t) blocksPerRun);
        std::atomic<bool> runsInRealtime { false };
        for (auto _ : state)
        {
            std::atomic<bool> done { false };
            std::thread audio ([&]
            {
                // As hosts run their audio threads, where the system allows it.
                sched_param priority {};
                priority.sched_priority = sched_get_priority_max (SCHED_FIFO) - 10;
                const bool realtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority) == 0;
                runsInRealtime = realtime;

                juce::AudioBuffer<float> buffer (2, blockSize);
                buffer.clear();
                juce::MidiBuffer midi;
                midi.ensureSize (64 * 1024);
                for (auto& time : micros)
                {
                    midi.clear();
                    const auto start = std::chrono::steady_clock::now();
                    processor.processBlock (buffer, midi);
                    time = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
                    playHead.advance (blockSize, sampleRate);
                }
                done = true;
            });

            if (editing)
                editLikeAUserAndAHost (processor, done);
            audio.join();
        }
        processor.setPlayHead (nullptr);

        auto sorted = micros;
        std::sort (sorted.begin(), sorted.end());
        state.counters["median_us"] = percentile (sorted, 0.5);
        state.counters["p99_us"] = percentile (sorted, 0.99);
        state.counters["p99_9_us"] = percentile (sorted, 0.999);
        state.counters["max_us"] = sorted.back();
        state.counters["realtime_priority"] = runsInRealtime ? 1.0 : 0.0;
        state.counters["over_quarter_budget"]
            = (double) std::count_if (sorted.begin(), sorted.end(), [] (double t) { return t > budgetMicros / 4.0; });
    }
}

BENCHMARK (BM_ProcessBlock64)->ArgName ("editing")->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond);
