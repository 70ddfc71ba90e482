// The step grid's cost on the message thread, against the 33 ms between the
// main panel's refreshes: one full paint at 1200 × 450 through the software
// renderer (the goal: well under a quarter of the period), and one mouse drag
// of a whole groove from the press to the commit on release.
#include "BenchSupport.h"
#include "processor/TactwrightAudioProcessor.h"
#include "widgets/GrooveEditor.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace swingloom::bench;

namespace
{
    constexpr int gridWidth = 1200;
    constexpr int gridHeight = 450;
    constexpr double refreshPeriodSeconds = 0.033;

    /** A processor prepared as a host prepares it, on the division. */
    std::unique_ptr<TactwrightAudioProcessor> makeProcessor (Swingloom::TimingDivision division)
    {
        auto processor = std::make_unique<TactwrightAudioProcessor> (MidiOutputDevices::createNoDevices());
        processor->setRateAndBufferSizeDetails (48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
        processor->setTimingParadigm (division);
        return processor;
    }

    /** A mouse event on the grid, as the desktop's mouse would deliver it. */
    juce::MouseEvent mouseAt (juce::Component& grid, juce::Point<float> position, juce::Point<float> downPosition,
                              juce::ModifierKeys modifiers, bool dragged)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                 juce::MouseInputSource::defaultTiltY, &grid, &grid, now, downPosition, now, 1, dragged };
    }

    void clickStep (GrooveEditor& grid, int step, juce::ModifierKeys modifiers)
    {
        const auto point = grid.getDisplayCache().at ((size_t) step).hitBounds.getCentre();
        grid.mouseDown (mouseAt (grid, point, point, modifiers, false));
        grid.mouseUp (mouseAt (grid, point, point, modifiers, false));
    }

    const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
    const juce::ModifierKeys shiftLeftButton { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };

    /** A grid as it usually looks: a block, a selection and a play position. */
    void dressGrid (TactwrightAudioProcessor& processor, GrooveEditor& grid, int selected)
    {
        processor.getLiveGrooveEditor()->createGroupedBlock ({ 8, 9, 10, 11 });
        grid.refreshDisplayCache();
        clickStep (grid, 16, leftButton);
        clickStep (grid, 16 + selected - 1, shiftLeftButton);
        grid.setPlaybackPosition (21.0, true);
    }

    /** One paint per iteration. The grid draws its background layer once per
        size; resizing makes every paint draw it again, as while the window is
        being resized. */
    void paintGrid (benchmark::State& state, Swingloom::TimingDivision division, bool resizing = false)
    {
        QuietOutput quiet;
        auto processor = makeProcessor (division);
        GrooveEditor grid (processor.get());
        grid.setBounds (0, 0, gridWidth, gridHeight);
        grid.refreshDisplayCache();
        dressGrid (*processor, grid, 16);

        juce::Image image (juce::Image::ARGB, gridWidth, gridHeight, true, juce::SoftwareImageType());
        {
            juce::Graphics g (image); // the first paint also loads the fonts
            grid.paintEntireComponent (g, true);
        }

        int iteration = 0;
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state)
        {
            if (resizing)
                grid.setSize (gridWidth - (++iteration % 2), gridHeight);
            juce::Graphics g (image);
            grid.paintEntireComponent (g, true);
            benchmark::ClobberMemory();
        }
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count()
                             / (double) state.iterations();

        state.counters["steps"] = grid.getGridStepCount();
        state.counters["refresh_percent"] = 100.0 * seconds / refreshPeriodSeconds;
    }

    void BM_GrooveEditorPaint64Steps (benchmark::State& state) { paintGrid (state, Swingloom::Sixteenths); }
    void BM_GrooveEditorPaint256Steps (benchmark::State& state) { paintGrid (state, Swingloom::SixtyFourths); }
    void BM_GrooveEditorPaintWhileResizing (benchmark::State& state) { paintGrid (state, Swingloom::Sixteenths, true); }

    /** All 64 steps selected and dragged up and to the right, one event per
        step's width, then released: the edits are applied and committed. */
    void BM_GrooveEditorDragAcross64Steps (benchmark::State& state)
    {
        QuietOutput quiet;
        auto processor = makeProcessor (Swingloom::Sixteenths);
        GrooveEditor grid (processor.get());
        grid.setBounds (0, 0, gridWidth, gridHeight);
        grid.refreshDisplayCache();
        clickStep (grid, 0, leftButton);
        clickStep (grid, 63, shiftLeftButton);

        const auto down = grid.getDisplayCache().at (0).hitBounds.getCentre();
        const float stepWidth = (float) gridWidth / 64.0f;
        for (auto _ : state)
        {
            grid.mouseDown (mouseAt (grid, down, down, leftButton, false));
            for (int event = 1; event <= 64; ++event)
            {
                const juce::Point<float> at { down.x + stepWidth * (float) event, down.y - (float) event };
                grid.mouseDrag (mouseAt (grid, at, down, leftButton, true));
            }
            grid.mouseUp (mouseAt (grid, { down.x + stepWidth * 64.0f, down.y - 64.0f }, down, leftButton, true));

            // Every gesture joins the live editor's open undo transaction until an
            // undo closes it: undo each one, outside the measurement, to keep it small.
            state.PauseTiming();
            processor->undo();
            state.ResumeTiming();
        }
    }
}

BENCHMARK (BM_GrooveEditorPaint64Steps)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_GrooveEditorPaint256Steps)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_GrooveEditorPaintWhileResizing)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_GrooveEditorDragAcross64Steps)->Unit (benchmark::kMillisecond);
