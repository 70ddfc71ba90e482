// processBlock at 64 samples (1.33 ms at 48 kHz) on an audio thread of its
// own, called every 1.33 ms for eight seconds and timed block by block with
// the processor's callback lock taken around it, as JUCE's VST3 wrapper takes
// it around every block: alone
// ("editing:0"), and while this (the message) thread does without pause what
// a user does in the open window and a host does beside it ("editing:1"):
// step drags on the grid, knob moves and template loads through the panel, an
// undo now and then, the window's refreshes and timer, timing division
// switches, MIDI exports and host state saves. A message-thread path that
// took the callback lock would make blocks wait for it: those show as slow
// blocks, and callback_lock_held counts the blocks that found the lock taken.
//
// Counters, in microseconds: the median, the 99th and 99.9th percentiles and
// the longest block; over_quarter_budget counts the blocks that took more than
// a quarter of the block's real-time budget. The goals: no block of the
// editing run finds the callback lock held; with the editing thread, p99
// within 5 times and p99.9 within 2 times the quiet run's, and no block over
// a quarter of its budget. On a loaded machine the scheduler alone can
// stretch single blocks: run it on a quiet one for the maximum.
#include "BenchSupport.h"
#include "editor/GrooveUI.h"
#include "editor/TactwrightEditor.h"
#include "processor/TactwrightAudioProcessor.h"
#include "widgets/GrooveEditor.h"
#include "widgets/ParameterKnob.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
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
    constexpr int blocksPerRun = 6000; // eight seconds, played in real time

    /** The child of that name and type anywhere under the component. */
    template <typename Child>
    Child* findChild (juce::Component& parent, const juce::String& name)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* found = dynamic_cast<Child*> (child); found != nullptr && child->getName() == name)
                return found;
            if (auto* found = findChild<Child> (*child, name))
                return found;
        }
        return nullptr;
    }

    /** The user's hand on the open window: mouse events as JUCE delivers
        them, knob commits, the selector's template choice. */
    class WindowUser
    {
    public:
        explicit WindowUser (TactwrightEditor& w)
            : panel (*w.getMainPanel()), grid (*panel.getStepGrid()),
              knobs { findChild<ParameterKnob> (panel, "SwingKnob"), findChild<ParameterKnob> (panel, "VelocityDepthKnob"),
                      findChild<ParameterKnob> (panel, "MagnetismKnob") }
        {
        }

        /** Presses on a step's bar, drags it up or down and lets go: the grid
            applies the drag through the processor on mouse-up. */
        void dragStep (int step, float distance)
        {
            grid.refreshDisplayCache(); // what the paint before the press would have done
            const auto cache = grid.getDisplayCache();
            if ((size_t) step >= cache.size())
                return;
            const auto from = cache[(size_t) step].hitBounds.getCentre().toFloat();
            send (&juce::Component::mouseDown, from, from, false);
            for (int i = 1; i <= 3; ++i)
                send (&juce::Component::mouseDrag, from, from.translated (0.0f, distance * (float) i / 3.0f), true);
            send (&juce::Component::mouseUp, from, from.translated (0.0f, distance), true);
        }

        /** Turns a knob and lets go (its value is committed on release). */
        void turnKnob (int which, float value)
        {
            if (auto* knob = knobs[(size_t) which % knobs.size()])
                knob->setValue (value, true);
        }

        void chooseTemplate (const juce::String& name)
        {
            if (panel.onTemplateChangeRequested)
                panel.onTemplateChangeRequested (name);
        }

        void undo()
        {
            if (panel.onUndoRequested)
                panel.onUndoRequested();
        }

    private:
        void send (void (juce::Component::*handler) (const juce::MouseEvent&), juce::Point<float> down,
                   juce::Point<float> at, bool dragged)
        {
            const auto now = juce::Time::getCurrentTime();
            const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
            const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                                          juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                          juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                          juce::MouseInputSource::defaultTiltY, &grid, &grid, now, down, now, 1, dragged);
            (grid.*handler) (event);
        }

        GrooveUI& panel;
        GrooveEditor& grid;
        std::array<ParameterKnob*, 3> knobs;
    };

    /** One round of a user's and a host's work after another, until told to stop. */
    void editLikeAUserAndAHost (TactwrightAudioProcessor& processor, TactwrightEditor& window,
                                const std::atomic<bool>& stop)
    {
        const juce::StringArray templates { "Straight", "Swing55", "Swing60" };
        const Swingloom::TimingDivision divisions[] = { Swingloom::Sixteenths, Swingloom::EighthTriplets };
        WindowUser user (window);

        for (int round = 0; ! stop.load(); ++round)
        {
            const float amount = (float) (round % 21 - 10) / 10.0f;
            user.turnKnob (round, round % 3 == 1 ? 100.0f + amount * 50.0f : amount);
            user.dragStep (round % 16, (round % 2 == 0 ? -1.0f : 1.0f) * (float) (10 + round % 30));

            switch (round % 4)
            {
                case 0: user.chooseTemplate (templates[(round / 4) % templates.size()]); break;
                case 1: benchmark::DoNotOptimize (processor.createMidiFile()); break;
                case 2:
                    if (round % 8 == 2)
                        processor.setTimingParadigm (divisions[(round / 8) % 2]);
                    else
                        user.undo();
                    break;
                default:
                {
                    juce::MemoryBlock state;
                    processor.getStateInformation (state);
                    benchmark::DoNotOptimize (state.getData());
                    break;
                }
            }

            // The change broadcasts reach the window, and its timer ticks.
            if (round % 8 == 7)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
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
        std::unique_ptr<juce::AudioProcessorEditor> window (processor.createEditorIfNeeded());
        auto* editor = dynamic_cast<TactwrightEditor*> (window.get());
        if (editor == nullptr)
        {
            state.SkipWithError ("the processor opened no window");
            return;
        }

        std::vector<double> micros ((size_t) blocksPerRun);
        std::atomic<bool> runsInRealtime { false };
        int lockFoundHeld = 0;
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
                const auto& callbackLock = processor.getCallbackLock();
                const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                    std::chrono::duration<double, std::micro> (budgetMicros));
                auto due = std::chrono::steady_clock::now();
                for (auto& time : micros)
                {
                    // A host calls for each block when its audio device wants it.
                    std::this_thread::sleep_until (due);
                    due += period;
                    midi.clear();
                    const auto start = std::chrono::steady_clock::now();
                    if (! callbackLock.tryEnter())
                    {
                        ++lockFoundHeld;
                        callbackLock.enter();
                    }
                    processor.processBlock (buffer, midi);
                    callbackLock.exit();
                    time = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
                    playHead.advance (blockSize, sampleRate);
                }
                done = true;
            });

            if (editing)
                editLikeAUserAndAHost (processor, *editor, done);
            audio.join();
        }
        window.reset();
        processor.setPlayHead (nullptr);

        auto sorted = micros;
        std::sort (sorted.begin(), sorted.end());
        state.counters["median_us"] = percentile (sorted, 0.5);
        state.counters["p99_us"] = percentile (sorted, 0.99);
        state.counters["p99_9_us"] = percentile (sorted, 0.999);
        state.counters["max_us"] = sorted.back();
        state.counters["realtime_priority"] = runsInRealtime ? 1.0 : 0.0;
        state.counters["callback_lock_held"] = lockFoundHeld;
        state.counters["over_quarter_budget"]
            = (double) std::count_if (sorted.begin(), sorted.end(), [] (double t) { return t > budgetMicros / 4.0; });
    }
}

BENCHMARK (BM_ProcessBlock64)->ArgName ("editing")->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond);
