// The built bundle in the headless host: what a host hears when it plays,
// stops, feeds MIDI in, and saves and restores the plug-in with its project.
#include "e2e/HostRunner.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

using swingloom::test::HostRun;
using swingloom::test::runHost;

namespace
{
    constexpr juce::int64 samplesPerSixteenth = 6000; // 120 BPM at 48000 Hz
    constexpr juce::int64 noteLength = 5399;          // 0.9 of a step, truncated

    /** One "EVENT <sample> <type> note=N channel=C velocity=V" line of the host. */
    struct Event
    {
        juce::int64 sample;
        juce::String type;
        int note, channel, velocity;

        bool operator== (const Event& other) const
        {
            return sample == other.sample && type == other.type && note == other.note && channel == other.channel
                && velocity == other.velocity;
        }
    };

    std::ostream& operator<< (std::ostream& out, const Event& e)
    {
        return out << e.sample << " " << e.type << " note=" << e.note << " channel=" << e.channel
                   << " velocity=" << e.velocity;
    }

    int field (const juce::String& line, const juce::String& name)
    {
        return line.fromFirstOccurrenceOf (" " + name + "=", false, false).upToFirstOccurrenceOf (" ", false, false)
                   .getIntValue();
    }

    std::vector<Event> eventsOf (const HostRun& run)
    {
        std::vector<Event> events;
        for (const auto& line : run.linesStartingWith ("EVENT "))
        {
            const auto words = juce::StringArray::fromTokens (line, " ", "");
            events.push_back ({ words[1].getLargeIntValue(), words[2], field (line, "note"), field (line, "channel"),
                                field (line, "velocity") });
        }
        return events;
    }

    std::vector<Event> withType (const std::vector<Event>& events, const juce::String& type)
    {
        std::vector<Event> result;
        for (const auto& e : events)
            if (e.type == type)
                result.push_back (e);
        return result;
    }

    juce::String path (const juce::File& file) { return file.getFullPathName(); }
}

TEST (Playback, FourBarsOfTheDefaultGrooveAt120Bpm)
{
    const auto run = runHost ({ "--play-bars=4", "--bpm=120", "--rate=48000", "--block=512" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.value ("SUMMARY"), "note-on=64 note-off=64 other=0 samples=384000");

    const auto events = eventsOf (run);
    const auto noteOns = withType (events, "note-on");
    const auto noteOffs = withType (events, "note-off");
    ASSERT_EQ (noteOns.size(), 64u);
    ASSERT_EQ (noteOffs.size(), 64u);
    for (size_t i = 0; i < noteOns.size(); ++i)
    {
        const auto start = (juce::int64) i * samplesPerSixteenth;
        EXPECT_EQ (noteOns[i], (Event { start, "note-on", 36, 1, 101 })) << "step " << i;
        EXPECT_EQ (noteOffs[i], (Event { start + noteLength, "note-off", 36, 1, 0 })) << "step " << i;
    }
}

TEST (Playback, AStoppedTransportSendsNothingAndLeavesNoNoteHanging)
{
    const auto stopped = runHost ({ "--play-bars=1", "--stopped", "--inject-note=100" });
    ASSERT_EQ (stopped.exitCode, 0) << stopped.output;
    EXPECT_TRUE (eventsOf (stopped).empty());
    EXPECT_EQ (stopped.value ("SUMMARY"), "note-on=0 note-off=0 other=0 samples=96000");

    // Stopping while step 0 sounds ends it at the first stopped block; MIDI sent meanwhile is dropped.
    const auto stopping = runHost ({ "--play-bars=1", "--stop-at-sample=3000", "--inject-note=4000" });
    ASSERT_EQ (stopping.exitCode, 0) << stopping.output;
    const std::vector<Event> expected { { 0, "note-on", 36, 1, 101 }, { 3072, "note-off", 36, 1, 0 } };
    EXPECT_EQ (eventsOf (stopping), expected);
}

TEST (Playback, IncomingMidiPassesThroughWhileGrooveNotesEndOnTime)
{
    // The block from 5120 carries a host note: no groove notes there, but step 0's note-off still comes.
    const auto run = runHost ({ "--play-bars=1", "--inject-note=5200" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto events = eventsOf (run);
    ASSERT_GE (events.size(), 4u);
    const std::vector<Event> firstFour (events.begin(), events.begin() + 4);
    const std::vector<Event> expected { { 0, "note-on", 36, 1, 101 },
                                        { 5200, "note-on", 60, 1, 100 },
                                        { noteLength, "note-off", 36, 1, 0 },
                                        { samplesPerSixteenth, "note-on", 36, 1, 101 } };
    EXPECT_EQ (firstFour, expected);
    EXPECT_EQ (run.value ("SUMMARY"), "note-on=17 note-off=16 other=0 samples=96000");
}

TEST (Playback, AStateSavedByOneInstancePlaysTheSameNotesInAnother)
{
    // A groove of its own: loud and quiet steps, some pushed, on 12 active steps.
    juce::ValueTree groove ("TactwrightState");
    groove.setProperty ("activeSteps", 12, nullptr);
    for (int step = 0; step < 64; ++step)
    {
        groove.setProperty ("stepVelocity_" + juce::String (step), step % 3 == 0 ? 1.0 : 0.5, nullptr);
        groove.setProperty ("stepTiming_" + juce::String (step), step % 4 == 2 ? 0.25 : 0.0, nullptr);
    }
    groove.setProperty ("hasCustomGroove", true, nullptr);
    groove.setProperty ("currentTemplate", "Crafted", nullptr);
    groove.setProperty ("pluginScale", 0.5, nullptr);

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto crafted = folder.getChildFile ("crafted.state");
    const auto saved = folder.getChildFile ("saved.state");
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*groove.createXml(), blob);
    ASSERT_TRUE (crafted.replaceWithData (blob.getData(), blob.getSize()));

    const auto first = runHost ({ "--load-plugin-state=" + path (crafted), "--play-bars=2",
                                  "--save-state=" + path (saved) });
    ASSERT_EQ (first.exitCode, 0) << first.output;
    ASSERT_TRUE (saved.existsAsFile());

    const auto second = runHost ({ "--load-state=" + path (saved), "--play-bars=2", "--print-state" });
    ASSERT_EQ (second.exitCode, 0) << second.output;

    const auto played = eventsOf (first);
    EXPECT_EQ (eventsOf (second), played);

    // What played is the crafted groove: step 1 quiet, step 2 a quarter step late, a 12-step loop.
    const auto noteOns = withType (played, "note-on");
    ASSERT_EQ (noteOns.size(), 32u);
    EXPECT_EQ (noteOns[0], (Event { 0, "note-on", 36, 1, 127 }));
    EXPECT_EQ (noteOns[1], (Event { 6000, "note-on", 36, 1, 63 }));
    EXPECT_EQ (noteOns[2], (Event { 13500, "note-on", 36, 1, 63 }));
    EXPECT_EQ (noteOns[12], (Event { 72000, "note-on", 36, 1, 127 }));

    EXPECT_TRUE (second.output.contains ("currentTemplate=\"Crafted\"")) << second.output;
    EXPECT_TRUE (second.output.contains ("pluginScale=\"0.5\"")) << second.output;
}

TEST (Playback, TheHostCanSaveOnceThePluginHasSettled)
{
    const auto early = runHost ({ "--play-bars=1", "--print-state" });
    ASSERT_EQ (early.exitCode, 0) << early.output;
    EXPECT_TRUE (early.has ("SKIPPING STATE SAVE - plugin not yet ready to save state"));
    EXPECT_TRUE (early.output.contains ("STATE_XML none")) << early.output;

    // A second after prepareToPlay the state is saved, and the report has been printed once.
    const auto settled = runHost ({ "--play-bars=1", "--idle-ms=1300", "--print-state" });
    ASSERT_EQ (settled.exitCode, 0) << settled.output;
    EXPECT_TRUE (settled.has ("STATE_XML_BEGIN")) << settled.output;
    EXPECT_TRUE (settled.output.contains ("stepVelocity_63=")) << settled.output;
    EXPECT_TRUE (settled.output.contains ("hasCustomGroove=\"1\"")) << settled.output;
    EXPECT_EQ (settled.linesStartingWith ("=== SWINGLOOM DIAGNOSTIC REPORT ===").size(), 1);
}

TEST (Playback, EveryStepPlaysOnceUnderHostsThatRoundJitterOrLoop)
{
    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        double samplesPerStep;
        size_t notes, notesPerPass;
        juce::int64 allowedOffset; // of the whole run, from a jittered first position
    };
    const Case cases[] = {
        { "rounded to 1/1920 of a beat at 48 kHz in blocks of 256",
          { "--play-bars=4", "--rate=48000", "--block=256", "--ppq-rounding=1920" }, 6000.0, 64, 64, 0 },
        { "rounded to 1/960 of a beat at 44.1 kHz in blocks of 441",
          { "--play-bars=4", "--rate=44100", "--block=441", "--ppq-rounding=960" }, 5512.5, 64, 64, 0 },
        { "jittered by up to 100 samples",
          { "--play-bars=4", "--block=256", "--ppq-jitter=100" }, 6000.0, 64, 64, 100 },
        { "a two-bar loop played three times, rounded",
          { "--play-bars=6", "--block=256", "--ppq-rounding=1920", "--loop-bars=1-2" }, 6000.0, 96, 32, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = runHost (c.arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ ((size_t) run.linesStartingWith ("LOOP ").size(), c.notes == c.notesPerPass ? 0 : c.notes / c.notesPerPass);

        const auto events = eventsOf (run);
        const auto noteOns = withType (events, "note-on");
        ASSERT_EQ (noteOns.size(), c.notes);
        EXPECT_EQ (withType (events, "note-off").size(), c.notes);

        // A jittered start moves the whole run; each pass still starts with its first step.
        const auto first = (double) noteOns[0].sample;
        const double offset = first - std::round (first / c.samplesPerStep) * c.samplesPerStep;
        EXPECT_LE (std::abs (offset), (double) c.allowedOffset);
        const auto passLength = (juce::int64) std::llround ((double) c.notesPerPass * c.samplesPerStep);
        for (size_t i = 0; i < noteOns.size(); ++i)
        {
            const auto inPass = (double) (i % c.notesPerPass) * c.samplesPerStep + offset;
            const auto expected = (juce::int64) (i / c.notesPerPass) * passLength + (juce::int64) std::floor (inPass + 1.0e-6);
            EXPECT_EQ (noteOns[i].sample, expected) << "note " << i;
        }
    }
}

TEST (Playback, TheTransportImitationsRefuseValuesOutOfRange)
{
    for (const juce::String argument : { "--ppq-rounding=0", "--ppq-rounding=1000001", "--ppq-rounding=12x",
                                         "--ppq-rounding", "--ppq-jitter=-1", "--ppq-jitter=10001",
                                         "--loop-bars=2", "--loop-bars=3-2", "--loop-bars=0-1", "--loop-bars=1-" })
    {
        SCOPED_TRACE (argument);
        const auto run = runHost ({ "--play-bars=1", argument });
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_TRUE (run.output.contains ("ERROR: " + argument)) << run.output;
        EXPECT_TRUE (run.linesStartingWith ("EVENT ").isEmpty());
    }
}

TEST (Playback, SavingWaitsForThePluginsStateAndNeverSavesAnEmptyOne)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto saved = folder.getChildFile ("waited.state");
    const auto empty = folder.getChildFile ("empty.state");

    // Saved right after playing: the host waits until the plug-in has settled.
    const auto first = runHost ({ "--play-bars=1", "--save-state=" + path (saved) });
    ASSERT_EQ (first.exitCode, 0) << first.output;
    EXPECT_GT (first.value ("STATE_SAVED").fromFirstOccurrenceOf ("plugin_bytes=", false, false).getIntValue(), 0)
        << first.output;

    const auto second = runHost ({ "--load-state=" + path (saved), "--print-state" });
    ASSERT_EQ (second.exitCode, 0) << second.output;
    EXPECT_TRUE (second.has ("STATE_XML_BEGIN")) << second.output;
    EXPECT_TRUE (second.output.contains ("stepVelocity_63=")) << second.output;
    EXPECT_TRUE (second.output.contains ("hasCustomGroove=\"1\"")) << second.output;

    // Never prepared, never restored, never changed: there is nothing to save, and that is a failure.
    const auto untouched = runHost ({ "--save-state=" + path (empty) });
    EXPECT_NE (untouched.exitCode, 0) << untouched.output;
    EXPECT_EQ (untouched.linesStartingWith ("ERROR: the plug-in's state was still empty").size(), 1) << untouched.output;
    EXPECT_TRUE (untouched.linesStartingWith ("STATE_SAVED").isEmpty()) << untouched.output;
    EXPECT_TRUE (untouched.has ("DONE failed")) << untouched.output;
    EXPECT_FALSE (empty.exists());
}
