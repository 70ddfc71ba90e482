/*
 * Checks ExternalMidiOutput from the audio thread's side. It covers how note messages are
 * rewritten for the device's channel and base note, and that sendBlock only queues while the
 * output's own thread sends in buffer order. Close and replace must hand everything queued to the
 * device it was meant for before releasing it. A full queue must drop and report events, and the
 * sending thread must wake only when a block queues something. Fake ports record what arrives and
 * on which thread, and HangingPort blocks in every send until its gate opens.
 */
#include "processor/ExternalMidiOutput.h"
#include "processor/FakeMidiOutput.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

using swingloom::test::FakeMidiOutputPort;
using swingloom::test::SentMidi;

namespace
{
    struct RewriteCase
    {
        const char* what;
        juce::MidiMessage in;
        int channel, baseNote;
        juce::MidiMessage expected;
    };
}

TEST (ExternalMidiOutput, RewritesNotesForTheDevice)
{
    const auto on = [] (int ch, int note, int vel) { return juce::MidiMessage::noteOn (ch, note, (juce::uint8) vel); };
    const auto off = [] (int ch, int note) { return juce::MidiMessage::noteOff (ch, note); };
    const auto cc = juce::MidiMessage::controllerEvent (1, 7, 100);

    // The rows pin down these rules. A channel from 1 to 16 replaces the note's channel, while 0
    // or 17 keeps it. A note moves by baseNote − 36, so 36 goes to 60 with base 60; 120 would land
    // on 144, so it stays 120. Controllers keep both their channel and their data.
    const RewriteCase cases[] = {
        { "defaults leave the groove alone", on (1, 36, 101), 1, 36, on (1, 36, 101) },
        { "channel 10", on (1, 36, 101), 10, 36, on (10, 36, 101) },
        { "channel 10 note-off", off (1, 36), 10, 36, off (10, 36) },
        { "channel 0 keeps the channel", on (1, 36, 101), 0, 36, on (1, 36, 101) },
        { "channel 17 keeps the channel", on (1, 36, 101), 17, 36, on (1, 36, 101) },
        { "base note 60 moves 36 to 60", on (1, 36, 101), 1, 60, on (1, 60, 101) },
        { "base note 0 moves 36 to 0", on (1, 36, 101), 1, 0, on (1, 0, 101) },
        { "a move past 127 keeps the note", on (1, 120, 90), 1, 60, on (1, 120, 90) },
        { "note-on of velocity 0 counts as a note", on (1, 36, 0), 3, 48, on (3, 48, 0) },
        { "controllers pass unchanged", cc, 10, 60, cc },
    };

    for (const auto& c : cases)
    {
        const auto out = ExternalMidiOutput::rewriteForDevice (c.in, c.channel, c.baseNote);
        ASSERT_EQ (out.getRawDataSize(), c.expected.getRawDataSize()) << c.what;
        // Comparing raw bytes checks status, note and velocity at once, including the
        // zero-velocity note-on that must stay a note-on.
        EXPECT_EQ (0, std::memcmp (out.getRawData(), c.expected.getRawData(), (size_t) out.getRawDataSize())) << c.what;
    }
}

TEST (ExternalMidiOutput, SendsEveryEventInBufferOrderAndLeavesTheBufferAlone)
{
    auto sent = std::make_shared<SentMidi>();
    ExternalMidiOutput output;
    EXPECT_FALSE (output.isOpen());
    output.replace (std::make_unique<FakeMidiOutputPort> (sent));
    EXPECT_TRUE (output.isOpen());

    juce::MidiBuffer buffer;
    buffer.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 101), 0);
    buffer.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 10);
    buffer.addEvent (juce::MidiMessage::noteOff (1, 36), 400);

    // Channel 10 and base 60 apply only to the two note messages; the controller between them
    // stays on channel 1.
    EXPECT_TRUE (output.sendBlock (buffer, 10, 60));

    const auto messages = sent->waitFor (3);
    ASSERT_EQ (messages.size(), 3u);
    EXPECT_TRUE (messages[0].isNoteOn());
    EXPECT_EQ (messages[0].getChannel(), 10);
    EXPECT_EQ (messages[0].getNoteNumber(), 60);
    EXPECT_TRUE (messages[1].isController());
    EXPECT_EQ (messages[1].getChannel(), 1);
    EXPECT_TRUE (messages[2].isNoteOff());
    EXPECT_EQ (messages[2].getNoteNumber(), 60);

    EXPECT_EQ (messages[2].getTimeStamp(), 400.0); // the sample position rides along

    // The buffer's first event is still channel 1, note 36, so the rewriting works on copies.
    const auto first = *buffer.begin();
    EXPECT_EQ (first.getMessage().getChannel(), 1);
    EXPECT_EQ (first.getMessage().getNoteNumber(), 36);

    // The calling (audio) thread only queued: the output's own thread sent.
    const std::lock_guard<std::mutex> lock (sent->mutex);
    for (const auto sender : sent->senders)
        EXPECT_NE (sender, std::this_thread::get_id());
}

TEST (ExternalMidiOutput, CloseReleasesTheDeviceAndSendsNothingAfterwards)
{
    auto sent = std::make_shared<SentMidi>();
    ExternalMidiOutput output;
    output.replace (std::make_unique<FakeMidiOutputPort> (sent));

    // The first close releases the port once and reports true; a second close has nothing to
    // release and reports false.
    EXPECT_TRUE (output.close());
    EXPECT_FALSE (output.isOpen());
    EXPECT_EQ (sent->portsReleased, 1);
    EXPECT_FALSE (output.close());

    juce::MidiBuffer buffer;
    buffer.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 101), 0);
    // With no device, sendBlock still reports true, and the released port receives nothing.
    EXPECT_TRUE (output.sendBlock (buffer, 1, 36));
    EXPECT_TRUE (sent->snapshot().empty());
}

namespace
{
    /** A device that hangs in every send until the test opens its gate, as a
        driver may: what it got is recorded. */
    class HangingPort final : public MidiOutputPort
    {
    public:
        explicit HangingPort (std::shared_ptr<SentMidi> s, std::shared_future<void> g)
            : sent (std::move (s)), gate (std::move (g)) {}

        void sendMessageNow (const juce::MidiMessage& message) override
        {
            // Blocks the sending thread until the test fulfils the promise, then records the
            // message under SentMidi's mutex and wakes any waitFor.
            gate.wait();
            const std::lock_guard<std::mutex> lock (sent->mutex);
            sent->messages.push_back (message);
            sent->arrived.notify_all();
        }

    private:
        std::shared_ptr<SentMidi> sent;
        std::shared_future<void> gate;
    };

    // A note-on at sample 0 and its note-off at 32. Tests pass the block index or a distinct note
    // as noteNumber, so order and destination can be read back.
    juce::MidiBuffer oneNote (int noteNumber)
    {
        juce::MidiBuffer buffer;
        buffer.addEvent (juce::MidiMessage::noteOn (1, noteNumber, (juce::uint8) 100), 0);
        buffer.addEvent (juce::MidiMessage::noteOff (1, noteNumber), 32);
        return buffer;
    }
}

// A device that takes its time (or hangs) never holds up the audio thread,
// and gets everything in order once it goes on.
TEST (ExternalMidiOutput, TheAudioThreadNeverWaitsForTheDevice)
{
    auto sent = std::make_shared<SentMidi>();
    std::promise<void> open;
    ExternalMidiOutput output;
    output.replace (std::make_unique<HangingPort> (sent, open.get_future().share()));

    constexpr int blocks = 100;
    auto audio = std::async (std::launch::async, [&]
    {
        for (int block = 0; block < blocks; ++block)
            output.sendBlock (oneNote (block), 1, 36);
    });
    const bool finished = audio.wait_for (std::chrono::seconds (5)) == std::future_status::ready;
    // The gate opens after the timed wait whether or not the loop finished, so a failing run still
    // ends.
    open.set_value();
    audio.wait();
    EXPECT_TRUE (finished) << "the audio thread waited for the device";

    const auto messages = sent->waitFor (2 * blocks);
    ASSERT_EQ (messages.size(), (size_t) (2 * blocks));
    for (int i = 0; i < 2 * blocks; ++i)
    {
        // Message i belongs to block i / 2; for example, message 7 is block 3's note-off.
        EXPECT_EQ (messages[(size_t) i].getNoteNumber(), i / 2) << i;
        EXPECT_EQ (messages[(size_t) i].isNoteOn(), i % 2 == 0) << i;
    }
}

TEST (ExternalMidiOutput, WhatWasQueuedGoesToTheDeviceItWasMeantFor)
{
    auto before = std::make_shared<SentMidi>();
    auto after = std::make_shared<SentMidi>();
    ExternalMidiOutput output;
    output.replace (std::make_unique<FakeMidiOutputPort> (before));

    output.sendBlock (oneNote (40), 1, 36);
    output.replace (std::make_unique<FakeMidiOutputPort> (after));
    // replace delivers what was already queued to the old port before releasing it, so the old
    // port got both messages and was released once.
    EXPECT_EQ (before->snapshot().size(), 2u); // the note-off too: nothing hangs on the old device
    EXPECT_EQ (before->portsReleased, 1);

    output.sendBlock (oneNote (41), 1, 36);
    // close flushes the queue to the new port first, so both messages of note 41 are there to
    // snapshot.
    output.close();
    const auto later = after->snapshot();
    ASSERT_EQ (later.size(), 2u);
    EXPECT_EQ (later[0].getNoteNumber(), 41);
}

TEST (ExternalMidiOutput, EventsThatFindTheQueueFullAreDroppedAndReported)
{
    auto sent = std::make_shared<SentMidi>();
    std::promise<void> open;
    ExternalMidiOutput output;
    output.replace (std::make_unique<HangingPort> (sent, open.get_future().share()));

    // More bytes than the queue holds, in one block.
    juce::MidiBuffer crowded;
    // Sized from fifoBytes so that one block holds more than the queue can take, while the hanging
    // port keeps the sender from draining it.
    const int events = ExternalMidiOutput::fifoBytes / 9 + 100;
    for (int i = 0; i < events; ++i)
        crowded.addEvent (juce::MidiMessage::noteOn (1, i % 128, (juce::uint8) 100), i);

    swingloom::test::StdoutCapture capture;
    // false marks a block in which events were dropped.
    EXPECT_FALSE (output.sendBlock (crowded, 1, 36));
    open.set_value();
    output.close();
    const auto trace = capture.finish();

    // Closing ended each of the 128 notes left sounding after what was queued.
    const auto messages = sent->snapshot();
    // Everything that is not a note-on is a note-off sent by closing, so the note-ons count what
    // got through. The rest of the block's events were dropped and must be reported as events −
    // delivered.
    const auto delivered = (int) std::count_if (messages.begin(), messages.end(), [] (auto& m) { return m.isNoteOn(); });
    EXPECT_EQ ((int) messages.size() - delivered, 128);
    EXPECT_GT (delivered, 0);
    EXPECT_LT (delivered, events);
    EXPECT_TRUE (trace.contains ("MIDI output: " + juce::String (events - delivered)
                                 + " events dropped (the queue to the device was full)\n"))
        << trace;
}

// An open device costs nothing at rest: the sending thread sleeps until a
// block queues events, and wakes once for that block, whatever it holds.
TEST (ExternalMidiOutput, TheSenderSleepsUntilABlockQueuesEvents)
{
    auto sent = std::make_shared<SentMidi>();
    ExternalMidiOutput output;
    output.replace (std::make_unique<FakeMidiOutputPort> (sent));

    // At rest: the transport stands, or a block had nothing to send.
    EXPECT_TRUE (output.sendBlock (juce::MidiBuffer(), 1, 36));
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    // An empty block followed by a 200 ms wait leaves the counter at zero: there is no wake-up
    // without events.
    EXPECT_EQ (output.getSenderWakeUps(), 0);

    // Each block's events leave without anything else happening.
    output.sendBlock (oneNote (40), 1, 36);
    EXPECT_EQ (sent->waitFor (2).size(), 2u);
    output.sendBlock (oneNote (41), 1, 36);
    const auto messages = sent->waitFor (4);
    ASSERT_EQ (messages.size(), 4u);
    EXPECT_EQ (messages[2].getNoteNumber(), 41);
    // The note-off keeps its sample position, 32, as its timestamp.
    EXPECT_EQ (messages[3].getTimeStamp(), 32.0);

    // The extra wait gives any further wake-up time to show up; two blocks must have woken the
    // sender exactly twice.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_EQ (output.getSenderWakeUps(), 2);
}
