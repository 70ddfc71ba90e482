// The editor window's cost on the message thread: opening it (building the
// window and its main panel, laying them out and painting the first picture
// at 1200 x 700 through the software renderer; the goal: well under 100 ms);
// one tick of the main panel's 33 ms timer with the transport playing, with
// the repaint of the step grid the moving playhead asks for (the goal: under
// 2 ms); and one tick with the transport stopped and nothing changed, which
// repaints nothing (the goal: a few comparisons and the tick's trace lines,
// a few microseconds; refresh_percent is the tick's share of the 33 ms period).
#include "BenchSupport.h"
#include "editor/GrooveUI.h"
#include "editor/TactwrightEditor.h"
#include "processor/TactwrightAudioProcessor.h"
#include "widgets/GrooveEditor.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace swingloom::bench;

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr double refreshPeriodSeconds = 0.033;
    constexpr double openingBudgetSeconds = 0.1;

    std::unique_ptr<TactwrightAudioProcessor> makeProcessor()
    {
        auto processor = std::make_unique<TactwrightAudioProcessor> (MidiOutputDevices::createNoDevices());
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        return processor;
    }

    void paintInto (juce::Image& image, juce::Component& component)
    {
        juce::Graphics g (image);
        component.paintEntireComponent (g, true);
    }

    void BM_EditorOpen (benchmark::State& state)
    {
        QuietOutput quiet;
        auto processor = makeProcessor();
        juce::Image image (juce::Image::ARGB, grooveUINativeWidth, grooveUINativeHeight, true, juce::SoftwareImageType());
        {
            TactwrightEditor warmUp (*processor); // loads the fonts once, as any earlier window would have
            paintInto (image, warmUp);
        }

        double seconds = 0.0;
        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            auto editor = std::make_unique<TactwrightEditor> (*processor);
            paintInto (image, *editor);
            benchmark::ClobberMemory();
            seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

            state.PauseTiming();
            editor.reset();
            state.ResumeTiming();
        }
        state.counters["budget_percent"] = 100.0 * seconds / (double) state.iterations() / openingBudgetSeconds;
    }

    /** Each tick the transport has moved on by a sixteenth, so the playhead
        moves to the next step and the grid repaints the area it asked for. */
    void BM_EditorRefreshTickWhilePlaying (benchmark::State& state)
    {
        QuietOutput quiet;
        auto processor = makeProcessor();
        PlayingTransport transport;
        processor->setPlayHead (&transport);
        TactwrightEditor editor (*processor);
        auto& panel = *editor.getMainPanel();
        auto& grid = *panel.getStepGrid();

        juce::Image image (juce::Image::ARGB, grid.getWidth(), grid.getHeight(), true, juce::SoftwareImageType());
        paintInto (image, grid);

        juce::AudioBuffer<float> audio (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);

        double seconds = 0.0;
        for (auto _ : state)
        {
            state.PauseTiming();
            transport.ppq += 0.25;
            midi.clear();
            processor->processBlock (audio, midi); // publishes the new position
            state.ResumeTiming();

            const auto start = std::chrono::steady_clock::now();
            panel.timerCallback();
            paintInto (image, grid);
            benchmark::ClobberMemory();
            seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        }

        state.counters["refresh_percent"] = 100.0 * seconds / (double) state.iterations() / refreshPeriodSeconds;
        processor->setPlayHead (nullptr);
    }

    /** The transport stands and nothing changes: a tick compares what the
        processor holds with what the panel shows and writes its trace lines
        (to /dev/null), and asks for no repaint, so none is made here. */
    void BM_EditorRefreshTickWhileStopped (benchmark::State& state)
    {
        QuietOutput quiet;
        auto processor = makeProcessor();
        TactwrightEditor editor (*processor);
        auto& panel = *editor.getMainPanel();
        auto& grid = *panel.getStepGrid();

        // The first paint draws the grid's picture; from then on it stands.
        juce::Image image (juce::Image::ARGB, grid.getWidth(), grid.getHeight(), true, juce::SoftwareImageType());
        paintInto (image, grid);
        panel.timerCallback();

        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state)
        {
            panel.timerCallback();
            benchmark::ClobberMemory();
        }
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.counters["refresh_percent"] = 100.0 * seconds / (double) state.iterations() / refreshPeriodSeconds;
    }
}

BENCHMARK (BM_EditorOpen)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorRefreshTickWhilePlaying)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorRefreshTickWhileStopped)->Unit (benchmark::kMicrosecond);
