// Where a block plays, block after block, as processBlock asks the playback
// timeline: at a steady tempo, and along a ramp that Ardour reports at its
// start tempo with its positions rounded to 1/1920 of a quarter (the timeline
// then follows the host's positions, not its tempo); and the first block of a
// locate into that ramp once the timeline keeps as many reports as it can,
// which looks through all of them for the pass before. The host's reports are
// made before the timing starts, so only the timeline is timed.
//
// Counters, in nanoseconds: the mean per block, and the longest block of the
// run (a block's worst case is what the audio thread must afford).
#include "processor/PlaybackTimeline.h"
#include "support/PlaybackOracle.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{
    std::vector<swingloom::oracle::HostBlock> reportsOf (const swingloom::sim::HostBehaviour& behaviour)
    {
        swingloom::sim::SimulatedHost host (behaviour);
        std::vector<swingloom::oracle::HostBlock> blocks;
        while (host.playing())
            blocks.push_back (swingloom::oracle::toHostBlock (host.nextBlock()));
        return blocks;
    }

    void playAlong (benchmark::State& state, const swingloom::sim::HostBehaviour& behaviour)
    {
        const auto blocks = reportsOf (behaviour);
        PlaybackTimeline timeline;
        double longest = 0.0;
        size_t next = 0;
        for (auto _ : state)
        {
            const auto& block = blocks[next];
            const auto started = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (timeline.advance (block.position, block.numSamples));
            longest = std::max (longest, std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - started).count());
            if (++next == blocks.size())
            {
                next = 0;
                timeline.stop();
            }
        }
        state.counters["longest_ns"] = longest;
    }

    swingloom::sim::HostBehaviour ardourLoop (std::vector<swingloom::sim::TempoMap::Point> tempo)
    {
        swingloom::sim::HostBehaviour host;
        host.tempo = std::move (tempo);
        host.loop = { 0.0, 8.0 };
        host.loopInWholeSamples = true;
        host.ppqRounding = 1920;
        host.reportsRampStartTempo = true;
        host.blockSizes = { 256 };
        host.samplesToPlay = 48000 * 20;
        return host;
    }

    void BM_TimelineSteadyTempo (benchmark::State& state) { playAlong (state, ardourLoop ({ { 0.0, 129.0 } })); }

    void BM_TimelineArdourRamp (benchmark::State& state)
    {
        playAlong (state, ardourLoop ({ { 0.0, 90.0, true }, { 8.0, 180.0 } }));
    }

    void BM_TimelineLocateIntoAPlayedRamp (benchmark::State& state)
    {
        // maxReports blocks of the ramp, then a locate back to quarter note 3,
        // which they played: only that block is timed.
        auto host = ardourLoop ({ { 0.0, 90.0, true }, { 8.0, 180.0 } });
        host.loop.reset();
        const auto locateAt = (size_t) PlaybackTimeline::maxReports;
        host.locates.push_back ({ (juce::int64) (locateAt * 256), 3.0 });
        host.samplesToPlay = (juce::int64) ((locateAt + 1) * 256);
        const auto blocks = reportsOf (host);
        PlaybackTimeline played;
        for (size_t b = 0; b < locateAt; ++b)
            played.advance (blocks[b].position, blocks[b].numSamples);
        double longest = 0.0;
        for (auto _ : state)
        {
            auto timeline = played;
            const auto started = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (timeline.advance (blocks[locateAt].position, blocks[locateAt].numSamples));
            const auto took = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
            state.SetIterationTime (took);
            longest = std::max (longest, 1.0e9 * took);
        }
        state.counters["longest_ns"] = longest;
    }
}

BENCHMARK (BM_TimelineSteadyTempo);
BENCHMARK (BM_TimelineArdourRamp);
BENCHMARK (BM_TimelineLocateIntoAPlayedRamp)->UseManualTime();
