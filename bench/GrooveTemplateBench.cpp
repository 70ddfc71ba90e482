/*
 * Times the audio thread's note generation: an 8-bar groove with timing modulation, and optionally
 * grouped blocks, renders one block of MIDI per iteration. The position advances by each block's
 * length in sixteenths, so successive iterations walk along the groove like successive callbacks.
 * Each case runs at 64, 512 and 4096 samples per block.
 */
#include "model/GrooveTemplate.h"
#include "model/PendingNoteOffs.h"

#include <benchmark/benchmark.h>

namespace
{
    std::unique_ptr<GrooveTemplate> benchGroove (Swingloom::TimingDivision division, int blocks)
    {
        auto groove = std::make_unique<GrooveTemplate>();
        groove->setTimingDivision (division);
        groove->setNumBars (8);
        groove->applyTimingModulation (0.4f, 0.2f);
        for (int i = 0; i < blocks; ++i)
        {
            GroupedBlock block;
            // Block i spans steps 8i to 8i+3; with 16 blocks the last spans steps 120 to 123.
            block.startStep = i * 8;
            block.endStep = i * 8 + 3;
            block.subdivisions = GroupedBlock::maxSubdivisions;
            block.envelopeType = SCurve;
            block.tension = 0.5f;
            block.id = 1000 + i;
            groove->addGroupedBlock (block);
        }
        return groove;
    }

    /** One audio block of note generation, the audio thread's work per callback. */
    void renderBlocks (benchmark::State& state, Swingloom::TimingDivision division, int blocks)
    {
        const auto groove = benchGroove (division, blocks);
        const int blockSize = static_cast<int> (state.range (0));
        // At 120 BPM and 48 kHz, one sixteenth is 48000 * 60 / 120 / 4 = 6000 samples, so 512
        // samples advance the position by about 0.085 sixteenths.
        const double sixteenthsPerBlock = blockSize / 6000.0; // 120 BPM at 48000 Hz
        // One PendingNoteOffs is shared by every iteration, as it would be across callbacks.
        auto pending = std::make_unique<PendingNoteOffs>();
        juce::MidiBuffer buffer;
        // Reserves 64 KiB of event storage before timing starts.
        buffer.ensureSize (64 * 1024);

        double position = 0.0;
        for (auto _ : state)
        {
            groove->generateMidiEvents (buffer, blockSize, 120.0, 48000.0, position,
                                        groove->getActiveStepCount(), *pending);
            benchmark::DoNotOptimize (buffer.getNumEvents());
            position += sixteenthsPerBlock;
        }
    }

    void BM_GenerateSixteenths (benchmark::State& state) { renderBlocks (state, Swingloom::Sixteenths, 0); }
    void BM_GenerateSixtyFourthsWithBlocks (benchmark::State& state) { renderBlocks (state, Swingloom::SixtyFourths, 16); }
}

BENCHMARK (BM_GenerateSixteenths)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (BM_GenerateSixtyFourthsWithBlocks)->Arg (64)->Arg (512)->Arg (4096);
