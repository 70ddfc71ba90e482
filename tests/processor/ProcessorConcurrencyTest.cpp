// The host's audio thread plays while its other thread saves and restores
// states (and releases resources, which closes the external MIDI device) and
// the message thread loads, combines and edits grooves, reads what the audio
// thread publishes, and swaps the external MIDI device.
#include "processor/ProcessorTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace swingloom::test;

namespace
{
    juce::MemoryBlock customGrooveState (int stepsPerBar, int division, int activeSteps, float velocityScale)
    {
        juce::ValueTree state ("TactwrightState");
        state.setProperty ("timingParadigm", division, nullptr);
        state.setProperty ("activeSteps", activeSteps, nullptr);
        state.setProperty ("stepsPerBar", stepsPerBar, nullptr);
        state.setProperty ("numBars", 4, nullptr);
        state.setProperty ("totalSteps", stepsPerBar * 4, nullptr);
        for (int step = 0; step < stepsPerBar * 4; ++step)
        {
            state.setProperty ("stepVelocity_" + juce::String (step), velocityScale * (0.2f + 0.01f * (float) (step % 60)), nullptr);
            state.setProperty ("stepTiming_" + juce::String (step), step % 3 == 1 ? 0.3 : -0.1, nullptr);
        }
        state.setProperty ("hasCustomGroove", true, nullptr);
        state.setProperty ("swingAmount", 0.4, nullptr);
        return stateBlob (state);
    }
}

TEST (ProcessorConcurrency, EditingRestoringAndSwappingDevicesWhilePlayingKeepsTheNotesWellFormed)
{
    StdoutCapture quiet; // the engine traces every operation
    ProcessorHarness harness ({ "Synth A", "Synth B" });
    auto& processor = *harness.processor;
    harness.prepare();
    harness.events.reserve (1 << 16);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::MidiBuffer hostMidi;
        hostMidi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64), 5);
        const juce::MidiBuffer none;

        while (! stop)
        {
            const int block = blocks.fetch_add (1);
            harness.playHead.playing = block % 97 < 90; // the transport stops now and then
            harness.processBlock (block % 13 == 0 ? hostMidi : none);
        }

        // Stopped at the end: nothing is left sounding.
        harness.playHead.playing = false;
        harness.processBlock();
    });

    // A host may save and restore the state on a thread of its own, while the
    // plug-in's message thread runs its own work.
    std::atomic<int> saves { 0 };
    std::thread host ([&]
    {
        const juce::MemoryBlock states[] = {
            customGrooveState (16, Swingloom::Sixteenths, 64, 1.0f),
            customGrooveState (12, Swingloom::EighthTriplets, 30, 0.7f),
            customGrooveState (32, Swingloom::ThirtySeconds, 100, 1.2f),
            juce::MemoryBlock ("VORG", 4),
            juce::MemoryBlock ("junk", 4),
        };
        for (int round = 0; ! stop; ++round)
        {
            restore (processor, states[round % 5]);
            juce::MemoryBlock saved;
            processor.getStateInformation (saved);
            if (saved.getSize() > 0)
                ++saves;
            if (round % 4 == 0)
                restore (processor, saved);
            if (round % 7 == 3)
                processor.releaseResources(); // closes the MIDI output device
        }
    });

    const char* templates[] = { "Straight", "Swing55", "Swing67", "Missing" };
    const char* patterns[] = { "None", "Basic_Accent", "Unknown" };
    const char* devices[] = { "Synth A", "Synth B", "Gone" };

    double tempoSeen = 0.0, positionSeen = 0.0, rateSeen = 0.0;
    int playingSeen = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + 1500;
    for (int round = 0; juce::Time::getMillisecondCounter() < deadline || round < 4; ++round)
    {
        processor.loadTemplate (templates[round % 4]);
        processor.setSelectedGroove2 (templates[(round + 1) % 4]);
        if (round % 5 == 2)
            processor.combineGrooves (templates[round % 3], templates[(round + 1) % 3], 1 + round % 14);
        processor.applyVelocityPattern (patterns[round % 3]);

        auto& live = *processor.getLiveGrooveEditor();
        live.editStepWithUndo (round % 16, 0.1f * (float) (round % 10), 0.05f);
        live.commitEdit();
        live.setActiveStepCount (8 + round % 40);
        if (round % 3 == 0)
            live.undo();

        // What the main panel's timer reads of the audio thread's view.
        tempoSeen = std::max (tempoSeen, processor.getCurrentBPM());
        positionSeen = std::max (positionSeen, processor.getPositionInSixteenths());
        rateSeen = std::max (rateSeen, processor.getCurrentSampleRate());
        playingSeen += processor.isTransportPlaying() ? 1 : 0;
        // The names are whole: one a restore wrote (the states name none), a
        // load or a combination.
        const auto name = processor.getCurrentTemplateName();
        EXPECT_TRUE (name.isEmpty() || name == "Straight" || name.startsWith ("Swing") || name.contains ("+")) << name;
        const auto pattern = processor.getSelectedVelocityPattern();
        EXPECT_TRUE (pattern.isEmpty() || pattern == "None" || pattern == "Basic_Accent") << pattern;
        juce::ignoreUnused (processor.getSelectedGroove2());
        // The device's name is whole too, whoever closed or opened a device meanwhile.
        const auto device = processor.getMidiOutputDeviceName();
        EXPECT_TRUE (device.isEmpty() || device == "Synth A" || device == "Synth B") << device;

        processor.midiChannel = round % 18;
        processor.baseNote = 30 + round % 20;
        if (round % 4 == 3)
            processor.closeMidiOutput();
        else
            processor.setMidiOutputDevice (devices[round % 3]);
    }

    // Let the audio thread run for a while after the last change too.
    const int seen = blocks.load();
    while (blocks.load() < seen + 50)
        std::this_thread::yield();
    stop = true;
    audio.join();
    host.join();

    EXPECT_GT (saves.load(), 0);
    EXPECT_EQ (tempoSeen, 120.0);
    EXPECT_EQ (rateSeen, ProcessorHarness::sampleRate);
    EXPECT_GT (positionSeen, 0.0);
    EXPECT_GT (playingSeen, 0);

    // Every note the host heard started and ended in order, none left sounding.
    pairNotes (harness.events);
    EXPECT_GT (harness.events.size(), 0u);

    // The device received notes re-written for it, as whole messages.
    for (const auto& message : harness.devices->sent->snapshot())
        EXPECT_TRUE (message.isNoteOnOrOff() || message.isController()) << message.getDescription();
}

// The host releases resources (closing the MIDI output device) on a thread of
// its own while the user picks a device in the window and the window's timer
// reads which one is open.
TEST (ProcessorConcurrency, TheMidiDevicesNameStaysWholeWhileTheHostClosesTheDevice)
{
    StdoutCapture quiet;
    ProcessorHarness harness ({ "Synth A", "Synth B" });
    auto& processor = *harness.processor;

    std::atomic<bool> stop { false };
    std::thread host ([&]
    {
        while (! stop)
            processor.releaseResources();
    });

    int seenOpen = 0;
    for (int round = 0; round < 2000; ++round)
    {
        processor.setMidiOutputDevice (round % 2 == 0 ? "Synth A" : "Synth B");
        for (int tick = 0; tick < 3; ++tick)
        {
            const auto device = processor.getMidiOutputDeviceName();
            EXPECT_TRUE (device.isEmpty() || device == "Synth A" || device == "Synth B") << device;
            seenOpen += device.isNotEmpty() ? 1 : 0;
        }
    }
    stop = true;
    host.join();
    EXPECT_GT (seenOpen, 0);
}

// The host releases the device on a thread of its own just as the user picks
// another in the window. Releasing the open device holds the host's thread
// until the user's choice has had its chance to run (it ends, or it waits for
// the release); whichever of the two ends last, the device the window names,
// the output's switch and the device that is open agree once the host
// prepares the plug-in again.
TEST (ProcessorConcurrency, AReleaseRacingADeviceChoiceLeavesTheDeviceAndItsNameInStep)
{
    StdoutCapture quiet;
    ProcessorHarness harness ({ "Synth A", "Synth B" });
    auto& processor = *harness.processor;
    auto sent = harness.devices->sent;
    harness.prepare();
    ASSERT_EQ (sent->openPortNames(), juce::StringArray ("Synth A"));

    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id hostThread;
    bool releasing = false, holding = true, chosen = false;
    sent->onRelease = [&]
    {
        std::unique_lock<std::mutex> lock (mutex);
        if (std::this_thread::get_id() != hostThread)
            return;
        releasing = true;
        changed.notify_all();
        changed.wait (lock, [&] { return ! holding; });
    };

    std::thread host ([&]
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            hostThread = std::this_thread::get_id();
        }
        processor.releaseResources();
    });
    {
        std::unique_lock<std::mutex> lock (mutex);
        EXPECT_TRUE (changed.wait_for (lock, std::chrono::seconds (5), [&] { return releasing; }));
    }

    std::thread user ([&]
    {
        processor.setMidiOutputDevice ("Synth B");
        const std::lock_guard<std::mutex> lock (mutex);
        chosen = true;
        changed.notify_all();
    });
    {
        // A choice that waits for the release does not end meanwhile: the wait is bounded.
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait_for (lock, std::chrono::milliseconds (200), [&] { return chosen; });
        holding = false;
        changed.notify_all();
    }
    host.join();
    user.join();
    sent->onRelease = nullptr;

    harness.prepare();
    EXPECT_EQ (processor.getMidiOutputDeviceName().toStdString(), "Synth B");
    EXPECT_TRUE (processor.midiOutputEnabled.load());
    EXPECT_EQ (sent->openPortNames().joinIntoString (",").toStdString(), "Synth B");
}
