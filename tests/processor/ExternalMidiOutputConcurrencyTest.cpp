#include "processor/ExternalMidiOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
    /** What the devices saw, shared by all of them. */
    struct Deliveries
    {
        std::atomic<int> devicesReached { 0 }; // devices sent to at least once
        std::atomic<int> rewrittenWrongly { 0 };
    };

    /** A device that counts itself once it has been sent to: how many devices
        the audio thread's events reached tells that it sent while they were
        swapped. */
    class CountingPort final : public MidiOutputPort
    {
    public:
        explicit CountingPort (Deliveries& d) : deliveries (d) {}

        void sendMessageNow (const juce::MidiMessage& message) override
        {
            if (! reached)
            {
                reached = true;
                ++deliveries.devicesReached;
            }
            if (message.getChannel() != 2 || message.getNoteNumber() != 40)
                ++deliveries.rewrittenWrongly;
        }

    private:
        Deliveries& deliveries;
        bool reached = false; // written by whichever thread sends, one at a time
    };
}

// The message thread replaces and closes the device while an audio-like thread
// queues events for it and the output's own thread sends them: no send may
// reach a released device (the sanitizer builds catch a use after free).
TEST (ExternalMidiOutputConcurrency, ReplacingTheDeviceWhileSendingIsSafe)
{
    Deliveries deliveries;
    ExternalMidiOutput output;
    output.replace (std::make_unique<CountingPort> (deliveries));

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

    // Swapping starts once the audio thread sends, and goes on until it has
    // sent through many of the devices swapped in: the two overlap.
    while (blocks.load() < 100)
        std::this_thread::yield();
    for (int i = 0; deliveries.devicesReached.load() < 200 && i < 10000000; ++i)
    {
        if (i % 3 == 2)
            output.close();
        else
            output.replace (std::make_unique<CountingPort> (deliveries));
        std::this_thread::yield();
    }

    running = false;
    audio.join();
    output.close();

    EXPECT_GE (deliveries.devicesReached.load(), 200);
    EXPECT_EQ (deliveries.rewrittenWrongly.load(), 0);
    EXPECT_GT (blocks.load(), skipped.load());
}
