// JUCE's VST3 wrapper holds the processor's callback lock around every audio
// block. Nothing the user does in the window (nor what the window does on its
// own) may wait for that lock: it would hold up the message thread for a
// block, and an audio thread that waits for the message thread in turn would
// lose blocks.
#include "editor/TactwrightEditor.h"
#include "processor/ProcessorTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

using namespace swingloom::test;

namespace
{
    /** Holds the processor's callback lock on a thread of its own, as the
        host's audio thread does while processBlock runs, until released or
        for five seconds at most. */
    class AudioCallbackInProgress
    {
    public:
        explicit AudioCallbackInProgress (juce::AudioProcessor& processor)
            : thread ([this, &processor]
              {
                  const juce::ScopedLock callback (processor.getCallbackLock());
                  held.set_value();
                  gaveUp = release.get_future().wait_for (std::chrono::seconds (5)) == std::future_status::timeout;
              })
        {
            held.get_future().wait();
        }

        /** Ends the callback; whether it had to give up the lock for someone waiting. */
        bool end()
        {
            release.set_value();
            thread.join();
            return gaveUp;
        }

    private:
        std::promise<void> held, release;
        bool gaveUp = false;
        std::thread thread;
    };
}

TEST (HostCallbackLock, NothingTheUserOrTheWindowDoesWaitsForTheAudioCallback)
{
    StdoutCapture quiet;
    ProcessorHarness harness ({ "Port A" });
    harness.prepare();
    auto& processor = *harness.processor;
    std::unique_ptr<juce::AudioProcessorEditor> window (processor.createEditorIfNeeded());
    ASSERT_NE (dynamic_cast<TactwrightEditor*> (window.get()), nullptr);
    pumpMessages (50);

    struct Case
    {
        const char* what;
        std::function<void()> operation;
    };
    const Case cases[] = {
        { "the knobs", [&] {
              processor.setSwingAmount (0.3f);
              processor.setVelocityDepth (1.5f);
              processor.setBeatMagnetism (0.2f);
          } },
        { "the active steps", [&] { processor.setActiveSteps (32); } },
        { "a step edit, as the grid makes it", [&] { processor.editStep (5, 0.4f, 0.1f); } },
        { "undo and redo", [&] {
              processor.undo();
              processor.redo();
          } },
        { "a template load", [&] { processor.loadTemplate ("Swing60"); } },
        { "a velocity pattern", [&] { processor.applyVelocityPattern ("None"); } },
        { "a timing division", [&] { processor.setTimingParadigm (Swingloom::EighthTriplets); } },
        { "Infectify", [&] { processor.applyInfectify (50.0f, 20.0f, 30.0f, 0.5f, 0.5f, 0.1f, 0.5f); } },
        { "the window scale", [&] { processor.setPluginScale (0.75f); } },
        { "a MIDI export", [&] { EXPECT_NE (processor.createMidiFile(), nullptr); } },
        { "the MIDI output device", [&] {
              processor.setMidiOutputDevice ("Port A");
              processor.closeMidiOutput();
          } },
        { "a host state save and restore", [&] {
              juce::MemoryBlock state;
              processor.getStateInformation (state);
              restore (processor, state);
          } },
        // The change broadcasts of all of the above reach the window, and its timer ticks.
        { "the window's refreshes and timer", [&] { pumpMessages (100); } },
        { "closing and opening the window", [&] {
              window.reset();
              window.reset (processor.createEditorIfNeeded());
              pumpMessages (50);
          } },
    };

    for (const auto& c : cases)
    {
        AudioCallbackInProgress callback (processor);
        c.operation();
        EXPECT_FALSE (callback.end()) << c.what << " waited for the audio callback";
    }

    window.reset();
}
