#include "processor/ExternalMidiOutput.h"
#include "processor/FakeMidiOutput.h"

#include <gtest/gtest.h>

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

    EXPECT_TRUE (output.sendBlock (buffer, 10, 60));

    const auto messages = sent->snapshot();
    ASSERT_EQ (messages.size(), 3u);
    EXPECT_TRUE (messages[0].isNoteOn());
    EXPECT_EQ (messages[0].getChannel(), 10);
    EXPECT_EQ (messages[0].getNoteNumber(), 60);
    EXPECT_TRUE (messages[1].isController());
    EXPECT_EQ (messages[1].getChannel(), 1);
    EXPECT_TRUE (messages[2].isNoteOff());
    EXPECT_EQ (messages[2].getNoteNumber(), 60);

    const auto first = *buffer.begin();
    EXPECT_EQ (first.getMessage().getChannel(), 1);
    EXPECT_EQ (first.getMessage().getNoteNumber(), 36);
}

TEST (ExternalMidiOutput, CloseReleasesTheDeviceAndSendsNothingAfterwards)
{
    auto sent = std::make_shared<SentMidi>();
    ExternalMidiOutput output;
    output.replace (std::make_unique<FakeMidiOutputPort> (sent));

    EXPECT_TRUE (output.close());
    EXPECT_FALSE (output.isOpen());
    EXPECT_EQ (sent->portsReleased, 1);
    EXPECT_FALSE (output.close());

    juce::MidiBuffer buffer;
    buffer.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 101), 0);
    EXPECT_TRUE (output.sendBlock (buffer, 1, 36));
    EXPECT_TRUE (sent->snapshot().empty());
}
