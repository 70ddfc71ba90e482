/*
 * Drives the plug-in's processor through a test harness and checks what it does with the host.
 * Notes are placed by the host's tempo, position and transport, host MIDI passes through, and the
 * external MIDI device is opened, switched and released. Change messages reach listeners and the
 * editor, templates load, and a diagnostic report prints. Each test builds a fresh
 * ProcessorHarness, usually prepares it, and then feeds it blocks. It reads the MIDI handed back
 * to the host and what the fake output devices recorded. Captured stdout traces serve as evidence
 * of ordering and of failure paths.
 */
#include "processor/ProcessorTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace swingloom::test;

namespace
{
    // 120 BPM is two beats a second, so a sixteenth, a quarter of a beat, lasts 1/8 s: 48000 / 8 =
    // 6000 samples. Every sample position the tests expect is a multiple of this.
    constexpr juce::int64 samplesPerSixteenth = 6000; // 120 BPM at 48000 Hz
    // One sample short of 0.9 × 6000 = 5400. A groove note that starts at sample 0 ends at sample
    // 5399, before the next step at 6000.
    constexpr juce::int64 noteLength = 5399;          // 0.9 of a step, truncated

    // Counts only lines equal to the whole of `line`, so a longer line that merely contains the
    // text is not counted. This lets the tests tell one printed marker from two.
    int countOf (const juce::String& text, const juce::String& line)
    {
        int count = 0;
        for (const auto& l : juce::StringArray::fromLines (text))
            count += l == line ? 1 : 0;
        return count;
    }

    /** An editor window that records the GrooveChangeMessages handed to it. */
    class RecordingEditor final : public juce::AudioProcessorEditor, public juce::MessageListener
    {
    public:
        explicit RecordingEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) {}

        // Records only GrooveChangeMessage instances. Any other message type that is posted to the
        // editor is ignored, so `types` holds exactly the change types that were delivered, in
        // arrival order.
        void handleMessage (const juce::Message& message) override
        {
            if (const auto* change = dynamic_cast<const GrooveChangeMessage*> (&message))
                types.push_back (change->changeType);
        }

        // Read by the test on the message thread after it pumps messages, and written by
        // handleMessage on that same thread.
        std::vector<int> types;
    };

    // Swaps the real editor for RecordingEditor and gives the processor fake MIDI devices. No real
    // port is touched, and the test can see which change messages the open window receives.
    class ProcessorWithRecordingEditor final : public TactwrightAudioProcessor
    {
    public:
        ProcessorWithRecordingEditor() : TactwrightAudioProcessor (std::make_unique<FakeMidiOutputDevices>()) {}
        juce::AudioProcessorEditor* createEditor() override { return new RecordingEditor (*this); }
    };
}

class TactwrightAudioProcessorTest : public ::testing::Test
{
protected:
    // Wraps the whole test in a capture so the engine's traces do not flood the test output. Tests
    // that inspect the output open their own nested StdoutCapture around the calls of interest.
    StdoutCapture quiet; // the engine traces every operation
};

//==============================================================================
TEST_F (TactwrightAudioProcessorTest, ANewProcessorHasItsDefaults)
{
    ProcessorHarness harness;
    auto& p = *harness.processor;

    EXPECT_EQ (p.getName(), "Swingloom");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default"); // validators refuse a program without a name
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_TRUE (p.producesMidi());
    EXPECT_TRUE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);

    EXPECT_EQ (p.currentTemplate.get(), "Default");
    // 64 active steps match the published groove's 16 steps per bar × 4 bars checked at the end of
    // this test.
    EXPECT_EQ (p.getLiveGrooveEditor()->getActiveStepCount(), 64);
    EXPECT_EQ (p.getTimingParadigm(), 3);
    EXPECT_EQ (p.pluginScale.load(), 1.0f);
    EXPECT_EQ (p.lastChangeType.load(), (int) PatternModified);
    EXPECT_FALSE (p.isTransportPlaying());
    EXPECT_EQ (p.getCurrentBPM(), 120.0);

    // The library holds the built-in and the reference grooves; the pattern library is full.
    const auto names = p.getTemplateLibrary().getTemplateNames();
    EXPECT_TRUE (names.contains ("Straight"));
    EXPECT_TRUE (names.contains ("Swing67"));
    EXPECT_GE (names.size(), 4 + 71);
    EXPECT_FALSE (p.getCategorizedVelocityPatterns().isEmpty());

    // Reads the groove the processor currently exposes for playback, independent of the editor's
    // own step count.
    const PublishedGroove groove (p);
    EXPECT_EQ (groove.stepsPerBar, 16);
    EXPECT_EQ (groove.bars, 4);
}

TEST_F (TactwrightAudioProcessorTest, OnlyLayoutsWithEqualInputAndOutputAreSupported)
{
    ProcessorHarness harness;
    auto& p = *harness.processor;
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    // Builds a layout with one input bus and one output bus, so each check differs only in the two
    // channel sets.
    const auto layout = [] (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    // The layout is accepted when input and output have the same channel set, whether mono or
    // stereo. A mismatch in either direction is refused.
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout (stereo, stereo)));
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout (mono, mono)));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (mono, stereo)));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (stereo, mono)));
}

// Three sources are checked in order: the default stored before any block, the rate the audio
// thread copied, and the 48000 Hz fallback when the stored rate is not one the processor
// recognises.
TEST_F (TactwrightAudioProcessorTest, SampleRateFallsBackThroughTheRatesItKnows)
{
    ProcessorHarness harness;
    auto& p = *harness.processor;

    {
        StdoutCapture capture;
        // The default is reported quietly: asking before any block has run prints no warning.
        EXPECT_EQ (p.getCurrentSampleRate(), 48000.0); // the stored default
        EXPECT_FALSE (capture.finish().contains ("WARNING"));
    }

    harness.processBlock(); // copies the host's rate, not set yet, to the audio thread's copy
    // Written after the block, so the next read sees 44100 directly. 44100 is recognised, so no
    // fallback happens.
    p.sampleRate = 44100.0;
    EXPECT_EQ (p.getCurrentSampleRate(), 44100.0);

    // 8000 Hz is not recognised, so the getter falls back and prints a warning each time it is
    // asked.
    p.sampleRate = 8000.0;
    {
        StdoutCapture capture;
        EXPECT_EQ (p.getCurrentSampleRate(), 48000.0);
        EXPECT_TRUE (capture.finish().contains ("WARNING: No valid sample rate found, using fallback 48000 Hz\n"));
    }

    // The harness prepares at 48000 Hz. That value then reaches the public getter, the stored
    // atomic and the live groove editor alike.
    harness.prepare();
    EXPECT_EQ (p.getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (p.sampleRate.load(), 48000.0);
    EXPECT_EQ (p.getLiveGrooveEditor()->getSampleRate(), 48000.0);
}

//==============================================================================
TEST_F (TactwrightAudioProcessorTest, PlaysTheDefaultGrooveInTimeWithTheHost)
{
    ProcessorHarness harness;
    harness.prepare();
    // 4 × 16 × 6000 = 384000 samples. Fed as 750 blocks, that makes a block 512 samples long,
    // which the loop-count arithmetic in later tests relies on.
    harness.processSamples (4 * 16 * samplesPerSixteenth); // four bars, 750 blocks

    // Pairs each note-on with its note-off. At 120 BPM step i starts at i × 6000 and every note
    // lasts 5399 samples, so all 64 default steps must appear once each.
    const auto notes = pairNotes (harness.events);
    ASSERT_EQ (notes.size(), 64u);
    for (size_t i = 0; i < notes.size(); ++i)
    {
        EXPECT_EQ (notes[i].noteOn, (juce::int64) i * samplesPerSixteenth) << "note " << i;
        EXPECT_EQ (notes[i].length(), noteLength) << "note " << i;
        EXPECT_EQ (notes[i].velocity, 101) << "note " << i;
    }
    for (const auto& event : harness.events)
    {
        EXPECT_EQ (event.channel, 1);
        EXPECT_EQ (event.noteNumber, 36);
    }

    EXPECT_TRUE (harness.processor->isTransportPlaying());
    EXPECT_EQ (harness.processor->currentBPM.load(), 120.0);
}

TEST_F (TactwrightAudioProcessorTest, PublishesTheHostsTempoAndPositionAndPlaysFromThere)
{
    ProcessorHarness harness;
    harness.prepare();
    harness.playHead.bpm = 90.0;
    harness.startPpq = 2.5; // sixteenth 10

    // Step 10 begins exactly at the block's first sample, so its note-on lands at sample position
    // 0. The rest of the 512-sample block holds nothing else.
    const auto& midi = harness.processBlock();
    EXPECT_EQ (harness.processor->currentBPM.load(), 90.0);
    EXPECT_EQ (harness.processor->getPositionInSixteenths(), 10.0);
    EXPECT_TRUE (harness.processor->isTransportPlaying());

    ASSERT_EQ (midi.getNumEvents(), 1);
    EXPECT_EQ ((*midi.begin()).samplePosition, 0);
    EXPECT_TRUE ((*midi.begin()).getMessage().isNoteOn());
}

TEST_F (TactwrightAudioProcessorTest, APositionThatIsNotANumberCountsAsTheStart)
{
    // Each non-finite host position is treated as the start of the pattern. Step 0 fires at the
    // first sample instead of the block being skipped or misplaced.
    for (const double ppq : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity() })
    {
        ProcessorHarness harness;
        harness.prepare();
        harness.startPpq = ppq;

        const auto& midi = harness.processBlock();
        EXPECT_EQ (harness.processor->hostPositionSixteenths(), 0.0) << ppq;
        ASSERT_EQ (midi.getNumEvents(), 1) << ppq;
        EXPECT_EQ ((*midi.begin()).samplePosition, 0) << ppq;
        EXPECT_TRUE ((*midi.begin()).getMessage().isNoteOn()) << ppq;
    }
}

TEST_F (TactwrightAudioProcessorTest, AMissingOrUnusableTempoCountsAs120Bpm)
{
    // Tempo cases the processor must reject: missing, zero, negative, NaN and infinite. Each must
    // leave currentBPM at 120.
    const std::pair<const char*, std::optional<double>> cases[] = {
        { "none", std::nullopt },
        { "zero", 0.0 },
        { "negative", -90.0 },
        { "not a number", std::numeric_limits<double>::quiet_NaN() },
        { "infinite", std::numeric_limits<double>::infinity() },
    };

    ProcessorHarness harness;
    harness.prepare();
    for (const auto& [what, bpm] : cases)
    {
        // A usable tempo first, so that each case must overwrite it.
        harness.playHead.bpm = 90.0;
        harness.processBlock();
        ASSERT_EQ (harness.processor->currentBPM.load(), 90.0);

        // Assigning the optional lets the "none" case make the play head report no tempo at all.
        harness.playHead.bpm = bpm;
        harness.processBlock();
        EXPECT_EQ (harness.processor->currentBPM.load(), 120.0) << what;
    }

    // Notes keep coming at 120 BPM spacing with a tempo of zero.
    ProcessorHarness zero;
    zero.prepare();
    zero.playHead.bpm = 0.0;
    // 2 × 6000 + 1 = 12001 samples reaches one sample past step 2's onset at 12000. So three notes
    // start, at 0, 6000 and 12000, while step 2's note is still sounding when the run ends.
    zero.processSamples (2 * samplesPerSixteenth + 1);
    const auto notes = pairNotes (zero.events, false);
    ASSERT_EQ (notes.size(), 3u);
    // Step 1 at sample 6000 shows the spacing is the 120 BPM fallback and not a division by the
    // zero tempo.
    EXPECT_EQ (notes[1].noteOn, samplesPerSixteenth);
}

TEST_F (TactwrightAudioProcessorTest, AStoppedTransportSendsNothingAndLeavesNoNoteHanging)
{
    ProcessorHarness harness;
    harness.prepare();
    harness.processBlock(); // step 0 starts and sounds past the block

    // Stopping after step 0 started leaves a note sounding that began in the previous block. The
    // processor must end it itself.
    harness.playHead.playing = false;
    juce::MidiBuffer incoming;
    incoming.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);

    // The incoming note-on at sample 10 is dropped, so the only event is the note-off for the
    // groove's note 36, placed at the start of the stopped block.
    const auto& firstStopped = harness.processBlock (incoming);
    ASSERT_EQ (firstStopped.getNumEvents(), 1); // the sounding note ends, the incoming one is dropped
    const auto ending = *firstStopped.begin();
    EXPECT_TRUE (ending.getMessage().isNoteOff());
    EXPECT_EQ (ending.getMessage().getNoteNumber(), 36);
    EXPECT_EQ (ending.samplePosition, 0);

    // Once the hanging note is ended, further stopped blocks stay empty even though host MIDI
    // keeps arriving.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE (harness.processBlock (incoming).isEmpty()) << "stopped block " << i;
    EXPECT_FALSE (harness.processor->isTransportPlaying());

    pairNotes (harness.events); // every note ended
}

TEST_F (TactwrightAudioProcessorTest, WithoutAPositionTheBlockCountsAsStopped)
{
    ProcessorHarness harness;
    harness.prepare();
    harness.processBlock();
    ASSERT_TRUE (harness.processor->isTransportPlaying());

    // The play head still says playing but gives no position. The ppq of 3.0 and tempo of 90 set
    // here must not be picked up, which the checks below confirm.
    harness.playHead.hasPosition = false;
    harness.playHead.ppq = 3.0;
    harness.playHead.bpm = 90.0;
    // Treated like a stop: the note from the previous block is ended and nothing new starts.
    const auto& midi = harness.processBlock();
    ASSERT_EQ (midi.getNumEvents(), 1);
    EXPECT_TRUE ((*midi.begin()).getMessage().isNoteOff());

    // The play state keeps its last reported value; tempo and position fall back.
    EXPECT_TRUE (harness.processor->isTransportPlaying());
    EXPECT_EQ (harness.processor->currentBPM.load(), 120.0);
    EXPECT_EQ (harness.processor->getPositionInSixteenths(), 0.0);

    // With no play head at all the block is also silent. Step 0's note was already ended in the
    // block before, so there is nothing to end.
    harness.processor->setPlayHead (nullptr);
    EXPECT_TRUE (harness.processBlock().isEmpty());
}

TEST_F (TactwrightAudioProcessorTest, IncomingMidiPassesThroughAndGrooveNotesStillEndOnTime)
{
    ProcessorHarness harness;
    harness.prepare();
    // The first block is samples 0–511, and step 0's note-on lands at sample 0 in it.
    harness.processBlock(); // step 0 sounds until sample 5399

    // Every block up to the next step carries host MIDI: no groove notes, the host's pass unchanged.
    const auto hostEvent = juce::MidiMessage::controllerEvent (3, 7, 99);
    juce::MidiBuffer incoming;
    incoming.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100), 33);
    incoming.addEvent (hostEvent, 200);

    int hostNotes = 0, hostControllers = 0;
    // Blocks are 512 samples and the first one already ran, so blocks start at 512, 1024, … up to
    // 5632. That is 11 blocks, ending with samplePosition at 6144. The last one covers step 1's
    // onset at 6000, which is suppressed because the block carries host MIDI.
    while (harness.samplePosition < samplesPerSixteenth)
    {
        for (const auto metadata : harness.processBlock (incoming))
        {
            const auto message = metadata.getMessage();
            if (message.getChannel() == 2)
            {
                // Host events keep their channel, sample offset and data. Channel 2 marks the host
                // note, apart from the groove's channel 1.
                EXPECT_EQ (metadata.samplePosition, 33);
                ++hostNotes;
            }
            else if (message.isController())
            {
                EXPECT_EQ (metadata.samplePosition, 200);
                EXPECT_EQ (message.getControllerValue(), 99);
                ++hostControllers;
            }
        }
    }
    EXPECT_EQ (hostNotes, 11);
    EXPECT_EQ (hostControllers, 11);

    // Filters to channel 1 so the host's channel-2 notes do not enter the pairing.
    std::vector<NoteEvent> groove;
    for (const auto& event : harness.events)
        if (event.channel == 1)
            groove.push_back (event);
    const auto notes = pairNotes (groove);
    ASSERT_EQ (notes.size(), 1u);
    // The groove note ends at 5399 even though every block in between was a host-MIDI block that
    // started no groove notes.
    EXPECT_EQ (notes[0].noteOff, noteLength);

    // With the host silent again, the groove resumes: step 2 sounds.
    harness.processSamples (2 * samplesPerSixteenth + 1 - harness.samplePosition);
    EXPECT_TRUE (harness.events.back().isNoteOn);
    EXPECT_EQ (harness.events.back().sample, 2 * samplesPerSixteenth);
}

//==============================================================================
TEST_F (TactwrightAudioProcessorTest, WithoutMidiOutputDevicesTheOutputStaysOff)
{
    // Capture starts before the harness exists because the device scan and its printout happen in
    // the processor's constructor.
    StdoutCapture capture;
    ProcessorHarness harness;
    EXPECT_TRUE (capture.finish().contains ("Found 0 MIDI output devices:\n"));
    EXPECT_FALSE (harness.processor->midiOutputEnabled.load());
    EXPECT_TRUE (harness.processor->getAvailableMidiOutputDevices().isEmpty());
    EXPECT_TRUE (harness.devices->opened.isEmpty());
}

TEST_F (TactwrightAudioProcessorTest, ANewProcessorOpensTheFirstDeviceAndTheUserCanChooseAnother)
{
    StdoutCapture capture;
    ProcessorHarness harness ({ "Synth A", "Synth B", "Broken" });
    auto& p = *harness.processor;
    const auto startUp = capture.finish();
    // The startup scan lists each device with its index, then opens the first one, as the
    // following checks confirm.
    EXPECT_TRUE (startUp.contains ("Found 3 MIDI output devices:\n  0: Synth A\n  1: Synth B\n  2: Broken\n"));
    EXPECT_TRUE (startUp.contains ("Successfully opened MIDI device: Synth A\n"));

    EXPECT_EQ (p.getAvailableMidiOutputDevices(), juce::StringArray ({ "Synth A", "Synth B", "Broken" }));
    EXPECT_TRUE (p.midiOutputEnabled.load());
    EXPECT_EQ (p.getMidiOutputDeviceName(), "Synth A");
    EXPECT_EQ (harness.devices->opened, juce::StringArray ({ "Synth A" }));

    p.setMidiOutputDevice ("Synth B");
    EXPECT_EQ (p.getMidiOutputDeviceName(), "Synth B");
    // Switching devices releases the previous port once. Synth A's port is counted here.
    EXPECT_EQ (harness.devices->sent->portsReleased, 1);

    // "None" in the selector closes the device.
    p.closeMidiOutput();
    EXPECT_FALSE (p.midiOutputEnabled.load());
    EXPECT_EQ (p.getMidiOutputDeviceName(), "");
    EXPECT_EQ (harness.devices->sent->portsReleased, 2);

    // Each name fails differently: unknown, differing only in case, or present but refusing to
    // open. In every case the open device is closed first and the output ends switched off with no
    // name.
    const struct
    {
        const char* name;
        const char* line;
    } failures[] = {
        { "Gone", "MIDI device not found: Gone\n" },
        { "synth a", "MIDI device not found: synth a\n" }, // names match exactly
        { "Broken", "Failed to open MIDI device: Broken\n" },
    };
    harness.devices->failing.add ("Broken");
    for (const auto& failure : failures)
    {
        // Reopen a working device before each attempt so every failure starts from an open output
        // and must close it.
        p.setMidiOutputDevice ("Synth A");
        ASSERT_TRUE (p.midiOutputEnabled.load());

        StdoutCapture attempt;
        p.setMidiOutputDevice (failure.name);
        const auto output = attempt.finish();
        EXPECT_TRUE (output.contains ("Closing MIDI output device: Synth A\n")) << failure.name;
        EXPECT_TRUE (output.contains (failure.line)) << failure.name;
        EXPECT_FALSE (p.midiOutputEnabled.load()) << failure.name;
        EXPECT_EQ (p.getMidiOutputDeviceName(), "") << failure.name;
    }
}

TEST_F (TactwrightAudioProcessorTest, TheHostPreparingAgainAfterAReleaseOpensTheChosenDeviceAgain)
{
    // The host releases the plug-in's resources (the device is let go) and
    // prepares it again, as after a change of block size or rate or an engine
    // restart. Per case, what happens in between, and what the output is then.
    struct Case
    {
        const char* what;
        // Runs between releaseResources and the next prepare, changing what the user chose or what
        // the fake system offers.
        std::function<void (ProcessorHarness&)> meanwhile;
        const char* device; // "" : the output is closed, and the selector says so
        bool switchedOn;
    };
    const Case cases[] = {
        { "nothing", [] (ProcessorHarness&) {}, "Synth B", true },
        { "the user switched the output off", [] (ProcessorHarness& h) { h.processor->midiOutputEnabled = false; },
          "Synth B", false },
        { "the user chose another device", [] (ProcessorHarness& h) { h.processor->setMidiOutputDevice ("Synth A"); },
          "Synth A", true },
        { "the user chose None", [] (ProcessorHarness& h) { h.processor->closeMidiOutput(); }, "", false },
        { "the device went away", [] (ProcessorHarness& h) { h.devices->names.removeString ("Synth B"); }, "", false },
        { "the device refuses to open", [] (ProcessorHarness& h) { h.devices->failing.add ("Synth B"); }, "", false },
    };

    for (const auto& c : cases)
    {
        ProcessorHarness harness ({ "Synth A", "Synth B" });
        auto& p = *harness.processor;
        p.setMidiOutputDevice ("Synth B");
        harness.prepare();
        harness.processBlock();
        // waitFor blocks until the device has recorded that many messages, as delivery to the
        // device can trail the block that produced it.
        ASSERT_EQ (harness.devices->sent->waitFor (1).size(), 1u) << c.what;

        p.releaseResources();
        EXPECT_TRUE (harness.devices->sent->openPortNames().isEmpty()) << c.what; // let go while released
        // The change counter is read before the meanwhile step. When the output ends up closed,
        // the counter must have moved so the editor's selector refreshes.
        const auto changesBefore = p.getMidiOutputDeviceChanges();
        c.meanwhile (harness);
        harness.prepare();

        EXPECT_EQ (p.getMidiOutputDeviceName().toStdString(), c.device) << c.what;
        EXPECT_EQ (p.midiOutputEnabled.load(), c.switchedOn) << c.what;
        // The open ports must match what the selector shows. Either the chosen device is reopened,
        // or none is open when the device is unavailable or was deselected.
        EXPECT_EQ (harness.devices->sent->openPortNames().joinIntoString (",").toStdString(), c.device) << c.what;
        if (juce::String (c.device).isEmpty())
            EXPECT_NE (p.getMidiOutputDeviceChanges(), changesBefore) << c.what; // the window's selector looks again

        // The groove goes on reaching the device that is open and switched on.
        const auto sentBefore = harness.devices->sent->snapshot().size();
        harness.processSamples (2 * samplesPerSixteenth);
        // Only wait when output is on; when it is off, waiting would just time out. The immediate
        // snapshot must then show no growth.
        const auto sent = c.switchedOn ? harness.devices->sent->waitFor (sentBefore + 1)
                                       : harness.devices->sent->snapshot();
        EXPECT_EQ (sent.size() > sentBefore, c.switchedOn) << c.what;
    }
}

TEST_F (TactwrightAudioProcessorTest, TheExternalDeviceGetsRewrittenCopiesOfEveryEvent)
{
    ProcessorHarness harness ({ "Synth" });
    auto& p = *harness.processor;
    harness.prepare();
    p.setMidiOutputDevice ("Synth"); // prepareToPlay leaves the device alone; choose it again after the test's prepare
    p.midiChannel = 10;
    // Channel 10 and base note 60 apply only to the copy sent to the device. The host buffer keeps
    // the groove's channel 1, note 36.
    p.baseNote = 60;

    const auto& midi = harness.processBlock();
    ASSERT_EQ (midi.getNumEvents(), 1);
    EXPECT_EQ ((*midi.begin()).getMessage().getChannel(), 1); // the host's copy is unchanged
    EXPECT_EQ ((*midi.begin()).getMessage().getNoteNumber(), 36);

    auto sent = harness.devices->sent->waitFor (1);
    ASSERT_EQ (sent.size(), 1u);
    // In MIDI a note-on status byte is 0x90 plus the channel number minus one, so 0x99 is a
    // note-on on channel 10.
    EXPECT_EQ (sent[0].getRawData()[0], 0x99);
    EXPECT_EQ (sent[0].getNoteNumber(), 60);

    // Host MIDI passing through goes out too; the groove's note-off leaves as 0x89.
    juce::MidiBuffer incoming;
    incoming.addEvent (juce::MidiMessage::controllerEvent (1, 7, 99), 3);
    // Blocks run until samplePosition passes 5399, so the block holding step 0's note-off is
    // processed. Each block also carries the host controller.
    while (harness.samplePosition < noteLength)
        harness.processBlock (incoming);
    // Waits until the device's latest message is a note-off, since it may arrive after the blocks
    // return.
    sent = harness.devices->sent->waitUntil ([] (const std::vector<juce::MidiMessage>& m)
                                             { return ! m.empty() && m.back().isNoteOff(); });
    ASSERT_FALSE (sent.empty());
    // 0x89 is a note-off on channel 10: note-offs are rewritten to the same channel and note as
    // the note-on.
    EXPECT_EQ (sent.back().getRawData()[0], 0x89);
    EXPECT_EQ (sent.back().getNoteNumber(), 60);
    // Index 1 is the first host controller, sent after the note-on. It reaches the device on its
    // original channel 1, not rewritten to 10.
    EXPECT_TRUE (sent[1].isController());
    EXPECT_EQ (sent[1].getChannel(), 1);

    // Disabled: nothing more goes out.
    const auto count = sent.size();
    // Turning output off stops forwarding without closing the device. Two more steps produce notes
    // for the host, but the device's count must not grow.
    p.midiOutputEnabled = false;
    harness.processSamples (2 * samplesPerSixteenth);
    EXPECT_EQ (harness.devices->sent->snapshot().size(), count);
}

TEST_F (TactwrightAudioProcessorTest, ANoteSoundingOnTheExternalDeviceEndsWhenTheHostLetsGoOfIt)
{
    // Step 0 sounds on the device (channel 10, note 60) until its note-off at
    // sample 5399; the host lets go of the plug-in before that, with or
    // without a stopped block first. The note-off reaches the device once,
    // from the host's thread when it is the one that ends the note.
    struct Case
    {
        const char* what;
        bool stoppedBlockFirst;
        std::function<void (ProcessorHarness&)> letGo;
    };
    const Case cases[] = {
        { "resources released while the note sounds", false, [] (ProcessorHarness& h) { h.processor->releaseResources(); } },
        { "the plug-in destroyed while the note sounds", false, [] (ProcessorHarness& h) { h.processor.reset(); } },
        { "resources released after a stopped block", true, [] (ProcessorHarness& h) { h.processor->releaseResources(); } },
        { "the plug-in destroyed after a stopped block", true, [] (ProcessorHarness& h) { h.processor.reset(); } },
    };

    // A failed assertion ends its own case only.
    const auto check = [] (const Case& c)
    {
        ProcessorHarness harness ({ "Synth" });
        // A local copy is taken before letGo so the recorded messages stay readable after the
        // processor may have been destroyed.
        auto sent = harness.devices->sent;
        harness.prepare();
        ASSERT_TRUE (harness.processor->midiOutputEnabled.load()); // a new processor opens the first device
        harness.processor->midiChannel = 10;
        harness.processor->baseNote = 60;

        harness.processBlock();
        ASSERT_EQ (sent->waitFor (1).size(), 1u);
        // With a stopped block first, the note-off is produced by that block and reaches the
        // device before the host lets go. The second message is awaited here.
        if (c.stoppedBlockFirst)
        {
            harness.playHead.playing = false;
            harness.processBlock();
            ASSERT_EQ (sent->waitFor (2).size(), 2u);
        }
        c.letGo (harness);

        const auto messages = sent->snapshot();
        // Exactly one note-off whichever path ended the note, so letting go after a stop must not
        // send a second one.
        ASSERT_EQ (messages.size(), 2u);
        EXPECT_TRUE (messages[0].isNoteOn());
        EXPECT_TRUE (messages[1].isNoteOff());
        EXPECT_EQ (messages[1].getChannel(), 10);
        EXPECT_EQ (messages[1].getNoteNumber(), 60);
        EXPECT_EQ (sent->portsReleased, 1);
        if (! c.stoppedBlockFirst)
        {
            // The recording side writes `senders` under this mutex, so it is locked before
            // reading.
            const std::lock_guard<std::mutex> lock (sent->mutex);
            // Without a stopped block, the note-off is sent by the thread that released or
            // destroyed the processor, not delivered later.
            EXPECT_EQ (sent->senders[1], std::this_thread::get_id());
        }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        check (c);
    }
}

//==============================================================================
TEST_F (TactwrightAudioProcessorTest, ChangesSentBeforeDeliveryReachListenersOnceWithTheLastType)
{
    ProcessorHarness harness;
    auto& p = *harness.processor;
    ChangeRecorder recorder (p);

    StdoutCapture capture;
    p.sendGrooveChangeMessage (TemplateChanged);
    p.sendGrooveChangeMessage (PatternModified);
    // Both sends run and print their trace line, but listeners are not called yet. Delivery
    // happens later, on the message loop.
    EXPECT_EQ (countOf (capture.finish(), " Change message sent to listeners"), 2);
    EXPECT_EQ (p.lastChangeType.load(), (int) PatternModified);
    EXPECT_TRUE (recorder.typesSeen.empty());

    // The two sends collapse into one delivery carrying lastChangeType, the last type set. Pumping
    // a little longer confirms no second delivery follows.
    pumpMessagesUntil ([&] { return ! recorder.typesSeen.empty(); }, 2000);
    pumpMessages (50);
    EXPECT_EQ (recorder.typesSeen, std::vector<int> { PatternModified });

    // A plain broadcast, as the window scale sends, re-delivers the stored type.
    p.sendGrooveChangeMessage (TimingParadigmChanged);
    pumpMessagesUntil ([&] { return recorder.typesSeen.size() == 2; }, 2000);
    // The stored scale is 0.75, not the requested 0.7. The broadcast this sends carries no type of
    // its own, so listeners get the stored TimingParadigmChanged again.
    p.setPluginScale (0.7f);
    EXPECT_EQ (p.pluginScale.load(), 0.75f);
    pumpMessagesUntil ([&] { return recorder.typesSeen.size() == 3; }, 2000);
    EXPECT_EQ (recorder.typesSeen, (std::vector<int> { PatternModified, TimingParadigmChanged, TimingParadigmChanged }));

    // Posted: the type arrives only after the call returned.
    p.sendPatternModifiedAsync();
    // The call only posts; lastChangeType changes when the posted message runs on the message
    // loop.
    EXPECT_EQ (p.lastChangeType.load(), (int) TimingParadigmChanged);
    pumpMessagesUntil ([&] { return recorder.typesSeen.size() == 4; }, 2000);
    EXPECT_EQ (recorder.typesSeen.back(), (int) PatternModified);
}

TEST_F (TactwrightAudioProcessorTest, TheOpenEditorGetsChangeMessagesAtOnceOrFromOtherThreadsLater)
{
    ProcessorWithRecordingEditor p;

    // Without an open editor the call has no window to reach and must not fail.
    p.sendGrooveChangeMessageToEditor (TemplateChanged); // no editor open: nothing happens

    std::unique_ptr<juce::AudioProcessorEditor> window (p.createEditorIfNeeded());
    auto& editor = dynamic_cast<RecordingEditor&> (*window);

    // Called on the message thread with the editor open, so the type is handed over before the
    // call returns.
    p.sendGrooveChangeMessageToEditor (TemplateChanged);
    EXPECT_EQ (editor.types, std::vector<int> { TemplateChanged });

    std::thread other ([&] { p.sendGrooveChangeMessageToEditor (MidiImported); });
    other.join();
    // From another thread the message is posted. Nothing reaches the editor until the message loop
    // is pumped.
    EXPECT_EQ (editor.types.size(), 1u);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return editor.types.size() == 2; }, 2000));
    EXPECT_EQ (editor.types.back(), (int) MidiImported);

    // Loading a template hands TemplateChanged to the window before it returns.
    EXPECT_TRUE (p.loadTemplate ("Swing60"));
    EXPECT_EQ (editor.types.back(), (int) TemplateChanged);
    EXPECT_EQ (editor.types.size(), 3u);

    window.reset();
}

TEST_F (TactwrightAudioProcessorTest, PostedCallsAndOneShotsDoNothingOnceTheProcessorIsGone)
{
    // The diagnostic report is scheduled once per process. Resetting that schedule makes this
    // test's prepare arm it, so a stray report would show up.
    TactwrightAudioProcessor::forgetDiagnosticReportScheduleForTests();
    {
        ProcessorHarness harness;
        harness.prepare(); // arms the save gate and the diagnostic report
        // A posted change and a cross-thread editor message are both queued before the harness and
        // its processor are destroyed at the end of the block.
        harness.processor->sendPatternModifiedAsync();
        std::thread other ([&] { harness.processor->sendGrooveChangeMessageToEditor (TemplateChanged); });
        other.join();
    }

    StdoutCapture capture;
    // The pump runs past the one-second report delay, so every queued callback gets a chance to
    // run after the processor is gone.
    pumpMessages (1300);
    const auto output = capture.finish();
    EXPECT_FALSE (output.contains ("Processor sending groove change message")) << output;
    EXPECT_FALSE (output.contains ("DIAGNOSTIC REPORT")) << output;
}

//==============================================================================
TEST_F (TactwrightAudioProcessorTest, LoadingATemplateSwitchesTheDivisionThenLoadsAndNotifies)
{
    ProcessorHarness harness;
    auto& p = *harness.processor;
    ChangeRecorder recorder (p);

    StdoutCapture capture;
    EXPECT_TRUE (p.loadTemplate ("Swing67"));
    const auto output = capture.finish();

    EXPECT_EQ (p.currentTemplate.get(), "Swing67");
    // The output must show the division message first, then the load completing, then the template
    // message. The index comparisons check that order.
    const auto divisionSent = output.indexOf ("Type=9 ===");
    const auto loaded = output.indexOf ("=== LIVE GROOVE EDITOR LOAD COMPLETE ===");
    const auto templateSent = output.indexOf ("Type=0 ===");
    EXPECT_GE (divisionSent, 0);
    EXPECT_GT (loaded, divisionSent);
    EXPECT_GT (templateSent, loaded);
    EXPECT_TRUE (output.contains ("  SUCCESS: All timing and velocity data preserved!\n"));
    EXPECT_TRUE (output.contains ("=== PROCESSOR LOAD TEMPLATE COMPLETE ===\n"));

    // The swing template is what plays now: odd steps late by a third of a step.
    const PublishedGroove groove (p);
    // Timings are fractions of a step. 2000 samples late out of 6000 is one third, while step 0
    // stays on the grid.
    EXPECT_NEAR (groove.timings[1], 2000.0f / 6000.0f, 1.0e-4f);
    EXPECT_EQ (groove.timings[0], 0.0f);

    pumpMessagesUntil ([&] { return ! recorder.typesSeen.empty(); }, 2000);
    EXPECT_EQ (recorder.typesSeen.back(), (int) TemplateChanged);
}

TEST_F (TactwrightAudioProcessorTest, LoadingAnUnknownTemplateListsTheLibraryAndChangesNothing)
{
    ProcessorHarness harness;
    auto& p = *harness.processor;

    StdoutCapture capture;
    EXPECT_FALSE (p.loadTemplate ("No Such Groove"));
    const auto output = capture.finish();

    // On failure the whole library is printed, one "  - name" line per template, and the current
    // template stays as it was.
    EXPECT_TRUE (output.contains ("ERROR: Template 'No Such Groove' not found in library!\nAvailable templates:\n"));
    for (const auto& name : p.getTemplateLibrary().getTemplateNames())
        EXPECT_TRUE (output.contains ("  - " + name + "\n")) << name;
    EXPECT_EQ (p.currentTemplate.get(), "Default");
}

TEST_F (TactwrightAudioProcessorTest, PrepareToPlayLoadsStraightOnlyWithoutARestoreOrATemplateName)
{
    ProcessorHarness harness;
    auto& p = *harness.processor;

    // A processor with a template name keeps it when prepared.
    harness.prepare();
    EXPECT_EQ (p.currentTemplate.get(), "Default");

    // Clearing the name makes prepare take the fallback path, which loads Straight and prints why.
    p.currentTemplate.set ({});
    StdoutCapture capture;
    harness.prepare();
    EXPECT_TRUE (capture.finish().contains ("prepareToPlay: No state restored and no template - loading default 'Straight'.\n"));
    EXPECT_EQ (p.currentTemplate.get(), "Straight");
}

//==============================================================================
TEST_F (TactwrightAudioProcessorTest, TheDiagnosticReportIsPrintedOncePerProcessASecondAfterTheFirstPrepare)
{
    // Two processors are prepared, one of them twice, to show the report is tied to the process
    // and not to a processor or a prepare.
    TactwrightAudioProcessor::forgetDiagnosticReportScheduleForTests();
    ProcessorHarness first, second;
    juce::String early, late;
    {
        StdoutCapture capture;
        first.prepare();
        second.prepare();
        // 600 is short of the one-second delay, so the early window must contain no report.
        pumpMessages (600);
        early = capture.finish();
    }
    {
        StdoutCapture capture;
        second.prepare();
        // The extra 1000 carries the total past the delay. The second prepare must not schedule a
        // report of its own, so exactly one opening and one closing marker appear.
        pumpMessages (1000);
        late = capture.finish();
    }

    EXPECT_FALSE (early.contains ("DIAGNOSTIC REPORT"));
    EXPECT_EQ (countOf (late, "=== SWINGLOOM DIAGNOSTIC REPORT ==="), 1) << late;
    EXPECT_EQ (countOf (late, "=== END DIAGNOSTIC REPORT ==="), 1);
}

TEST_F (TactwrightAudioProcessorTest, TheDiagnosticReportDescribesTheLibraryFoldersColoursAndGroove)
{
    ProcessorHarness harness;
    auto& p = *harness.processor;

    // The report scans Swingloom/MIDIGrooves under the user's documents folder. The test creates
    // .mid files in a Kit subfolder there.
    const auto grooves = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                             .getChildFile ("Swingloom").getChildFile ("MIDIGrooves");
    const auto addFiles = [&] (const juce::String& prefix, int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE (grooves.getChildFile ("Kit").getChildFile (prefix + juce::String (i) + ".mid").create());
    };

    addFiles ("few", 3);
    juce::String report;
    {
        StdoutCapture capture;
        p.printDiagnosticReport();
        report = capture.finish();
    }

    const auto names = p.getTemplateLibrary().getTemplateNames();
    EXPECT_TRUE (report.contains ("   Total templates loaded: " + juce::String (names.size()) + "\n"));
    EXPECT_TRUE (report.contains ("   First template: '" + names[0] + "'\n"));
    // The folder line and the count are checked as one piece of text, so the count must follow the
    // path right away, with three files found in the subfolder.
    EXPECT_TRUE (report.contains ("   Checking: " + grooves.getFullPathName() + " ... EXISTS!\n     Found 3 MIDI files\n"));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (report.contains ("       - few" + juce::String (i) + ".mid\n"));
    EXPECT_TRUE (report.contains ("   electricCyan: 0xFF00E5FF\n   electricGreen: 0xFF00FF88\n   surface: 0xFF1A1A25\n"));
    EXPECT_TRUE (report.contains ("   LiveGrooveEditor: INITIALIZED\n"));
    EXPECT_TRUE (report.contains ("   - Total steps: 64\n   First 8 steps:\n     Step 0: vel=0.800, timing=0.000\n"));
    EXPECT_TRUE (report.contains ("   Current template name: 'Default'\n   Attempting to load: '" + names[0] + "'\n"));
    EXPECT_TRUE (report.contains ("   - Has valid pattern: YES\n"));
    EXPECT_FALSE (report.contains ("WARNING: No MIDIGrooves directory found!"));

    // More than five files are counted, not listed.
    addFiles ("many", 4);
    {
        StdoutCapture capture;
        p.printDiagnosticReport();
        report = capture.finish();
    }
    EXPECT_TRUE (report.contains ("     Found 7 MIDI files\n"));
    EXPECT_FALSE (report.contains ("       - "));

    // Links that lead back up the tree, to themselves or to a folder already
    // counted neither hang the report nor count a file twice.
    const auto link = [] (const juce::File& target, const juce::File& at) { ASSERT_TRUE (target.createSymbolicLink (at, false)); };
    link (grooves, grooves.getChildFile ("Kit").getChildFile ("up"));
    link (grooves.getChildFile ("self"), grooves.getChildFile ("self"));
    link (grooves.getChildFile ("also self"), grooves.getChildFile ("also self"));
    link (grooves.getChildFile ("Kit"), grooves.getChildFile ("Kit again"));
    {
        StdoutCapture capture;
        p.printDiagnosticReport();
        report = capture.finish();
    }
    // The count stays at 7 with the links present, so the scan neither loops through them nor
    // counts Kit's files twice through "Kit again".
    EXPECT_TRUE (report.contains ("     Found 7 MIDI files\n")) << report;
    EXPECT_TRUE (report.contains ("=== END DIAGNOSTIC REPORT ===\n"));

    // Nothing is loaded from there, and the report changes nothing.
    EXPECT_EQ (p.getTemplateLibrary().getTemplateNames(), names);
}
