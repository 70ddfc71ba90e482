#include "processor/ExternalMidiOutput.h"
#include "processor/FakeMidiOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using swingloom::test::FakeMidiOutputPort;
using swingloom::test::SentMidi;

// The message thread replaces and closes the device while an audio-like thread
// sends through it: no send may reach a released device (the sanitizer builds
// catch a use after free), and the audio thread never blocks.
TEST (ExternalMidiOutputConcurrency, ReplacingTheDeviceWhileSendingIsSafe)
{
    auto sent = std::make_shared<SentMidi>();
    ExternalMidiOutput output;
    output.replace (std::make_unique<FakeMidiOutputPort> (sent));

    juce::MidiBuffer buffer;
    buffer.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 101), 0);
    buffer.addEvent (juce::MidiMessage::noteOff (1, 36), 100);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 }, skipped { 0 };
    std::thread audio ([&]
    {
        while (running)
        {
            if (! output.sendBlock (buffer, 2, 40))
                ++skipped;
            ++blocks;
        }
    });

    for (int i = 0; i < 2000; ++i)
    {
        if (i % 3 == 2)
            output.close();
        else
            output.replace (std::make_unique<FakeMidiOutputPort> (sent));
    }
    while (blocks.load() < 1000)
        std::this_thread::yield();

    running = false;
    audio.join();
    output.close();

    for (const auto& m : sent->snapshot())
    {
        EXPECT_EQ (m.getChannel(), 2);
        EXPECT_EQ (m.getNoteNumber(), 40);
    }
    EXPECT_GT (blocks.load(), skipped.load());
}
