// The built bundle in the headless host: what a host hears when it plays,
// stops, feeds MIDI in, and saves and restores the plug-in with its project.
#include "e2e/HostRunner.h"
#include "simhost/SimulatedHost.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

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
    // The block from 5120 carries a host note, on and off: no groove notes
    // there, but step 0's note-off still comes.
    const auto run = runHost ({ "--play-bars=1", "--inject-note=5200" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto events = eventsOf (run);
    ASSERT_GE (events.size(), 5u);
    const std::vector<Event> firstFive (events.begin(), events.begin() + 5);
    const std::vector<Event> expected { { 0, "note-on", 36, 1, 101 },
                                        { 5200, "note-on", 60, 1, 100 },
                                        { 5300, "note-off", 60, 1, 0 },
                                        { noteLength, "note-off", 36, 1, 0 },
                                        { samplesPerSixteenth, "note-on", 36, 1, 101 } };
    EXPECT_EQ (firstFive, expected);
    EXPECT_EQ (run.value ("SUMMARY"), "note-on=17 note-off=17 other=0 samples=96000");

    // A note whose note-off would come after the run ends with the run.
    const auto late = runHost ({ "--play-bars=1", "--inject-note=95950" });
    ASSERT_EQ (late.exitCode, 0) << late.output;
    const auto lateEvents = eventsOf (late);
    ASSERT_GE (lateEvents.size(), 2u);
    EXPECT_EQ (lateEvents[lateEvents.size() - 2], (Event { 95950, "note-on", 60, 1, 100 }));
    EXPECT_EQ (lateEvents.back(), (Event { 95999, "note-off", 60, 1, 0 }));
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
    // Too early there is no state to print, and the run says it failed.
    const auto early = runHost ({ "--play-bars=1", "--print-state" });
    EXPECT_EQ (early.exitCode, 1) << early.output;
    EXPECT_TRUE (early.trace.contains ("SKIPPING STATE SAVE - plugin not yet ready to save state\n"));
    EXPECT_TRUE (early.output.contains ("STATE_XML none")) << early.output;
    EXPECT_TRUE (early.has ("DONE failed")) << early.output;

    // A second after prepareToPlay the state is saved, and the report has been printed once.
    const auto settled = runHost ({ "--play-bars=1", "--idle-ms=1300", "--print-state" });
    ASSERT_EQ (settled.exitCode, 0) << settled.output;
    EXPECT_TRUE (settled.has ("STATE_XML_BEGIN")) << settled.output;
    EXPECT_TRUE (settled.output.contains ("stepVelocity_63=")) << settled.output;
    EXPECT_TRUE (settled.output.contains ("hasCustomGroove=\"1\"")) << settled.output;
    const auto trace = juce::StringArray::fromLines (settled.trace);
    EXPECT_EQ (std::count (trace.begin(), trace.end(), juce::String ("=== SWINGLOOM DIAGNOSTIC REPORT ===")), 1);
}

TEST (Playback, EveryStepPlaysOnceUnderHostsThatRoundJitterOrLoop)
{
    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        double samplesPerStep;
        size_t notes, notesPerPass;
        juce::int64 allowedOffset; // of a note from its step, under jitter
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
        ASSERT_FALSE (noteOns.empty());

        // Jittered reports move notes by up to the jitter, never further;
        // each pass still starts with its first step. A start jittered ahead
        // leaves out the song's first step, due before the run's first sample.
        const auto first = (double) noteOns[0].sample;
        const size_t skipped = first > 0.5 * c.samplesPerStep ? 1 : 0;
        const auto total = run.value ("SUMMARY").fromFirstOccurrenceOf ("samples=", false, false).getLargeIntValue();
        const auto played = (size_t) std::count_if (noteOns.begin(), noteOns.end(), [&] (const Event& e)
                                                   { return e.sample < total - c.allowedOffset; });
        ASSERT_EQ (played + skipped, c.notes);
        const auto passLength = (juce::int64) std::llround ((double) c.notesPerPass * c.samplesPerStep);
        for (size_t i = skipped; i < c.notes; ++i)
        {
            const auto inPass = (double) (i % c.notesPerPass) * c.samplesPerStep;
            const auto expected = (juce::int64) (i / c.notesPerPass) * passLength + (juce::int64) std::floor (inPass + 1.0e-6);
            EXPECT_NEAR (noteOns[i - skipped].sample, expected, c.allowedOffset) << "note " << i;
        }
    }
}

namespace
{
    /** The tempo map a run of the headless host plays along, as its options
        describe it (a ramp evenly in time over the given bars of the song, or
        a jump at a sample of the run), laid on the song from where the run
        starts: where it puts a song position, and back. */
    struct TempoMap
    {
        double rate = 48000.0;
        double bpm = 120.0;
        std::optional<double> rampTo;
        double bars = 0.0;
        std::optional<std::pair<double, double>> jump; // the new tempo, at this sample

        /** The points of the simulated host's tempo map, for a run from startPpq. */
        std::vector<swingloom::sim::TempoMap::Point> points (double startPpq) const
        {
            std::vector<swingloom::sim::TempoMap::Point> p { { startPpq, bpm, rampTo.has_value() } };
            if (rampTo.has_value())
                p.push_back ({ startPpq + bars * 4.0, *rampTo });
            if (jump.has_value())
                p.push_back ({ startPpq + jump->second * bpm / (60.0 * rate), jump->first });
            return p;
        }

        /** The sample of the run at which a position so many quarter notes on
            from the run's start lies (the run from the song's start). */
        double sampleOf (double quarterNotes) const { return map().sampleAt (quarterNotes); }

    private:
        swingloom::sim::TempoMap map() const { return { rate, points (0.0) }; }
    };

    /** A groove whose bars differ: downbeats louder than the other steps, each
        bar louder than the one before, and the last step of every bar a
        quarter step late, so that its note would sound into the next bar. */
    float craftedVelocity (int step) { return 0.2f * (float) (step / 16 + 1) + (step % 16 == 0 ? 0.1f : 0.0f); }
    float craftedTiming (int step) { return step % 16 == 15 ? 0.25f : 0.0f; }

    juce::File writeCraftedState (int activeSteps)
    {
        juce::ValueTree groove ("TactwrightState");
        groove.setProperty ("activeSteps", activeSteps, nullptr);
        for (int step = 0; step < 64; ++step)
        {
            groove.setProperty ("stepVelocity_" + juce::String (step), craftedVelocity (step), nullptr);
            groove.setProperty ("stepTiming_" + juce::String (step), craftedTiming (step), nullptr);
        }
        groove.setProperty ("hasCustomGroove", true, nullptr);
        groove.setProperty ("currentTemplate", "Bars apart", nullptr);

        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (*groove.createXml(), blob);
        const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("bars-apart-" + juce::String (activeSteps) + ".state");
        EXPECT_TRUE (file.replaceWithData (blob.getData(), blob.getSize()));
        return file;
    }

    struct ExpectedNote
    {
        double sample; // exact
        int velocity;
    };
}

TEST (Playback, EveryStepPlaysOnceOnTheHostsTempoMap)
{
    // The default groove: every sixteenth note, velocity 101. A block plays
    // at the tempo its first sample has: along a ramp its last notes fall
    // behind by up to half the tempo's change over the block times the
    // block's length, 1 sample in blocks of 1024, 22 at 44.1 kHz in blocks of
    // 4096 (half a millisecond). Rounding adds up to half a rounding step.
    // Jitter moves the whole run by up to the jitter of the first report,
    // which playback keeps as so many samples whatever the tempo does.
    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        TempoMap map;
        double bars;
        int blockSize;
        juce::int64 allowed; // samples from where the tempo map puts a note
    };
    const Case cases[] = {
        { "a ramp from 100 to 180 BPM in blocks of 1024", { "--bpm=100", "--tempo-ramp=180" },
          { 48000.0, 100.0, 180.0, 5.0 }, 5.0, 1024, 1 },
        { "a ramp from 180 down to 100 BPM in blocks of 1024", { "--bpm=180", "--tempo-ramp=100" },
          { 48000.0, 180.0, 100.0, 5.0 }, 5.0, 1024, 1 },
        { "a ramp at 44.1 kHz in blocks of 4096", { "--rate=44100", "--bpm=90", "--tempo-ramp=150" },
          { 44100.0, 90.0, 150.0, 3.0 }, 3.0, 4096, 22 },
        { "a ramp rounded to 1/960 of a beat in blocks of 512",
          { "--bpm=100", "--tempo-ramp=180", "--ppq-rounding=960" }, { 48000.0, 100.0, 180.0, 5.0 }, 5.0, 512, 16 },
        { "a jump from 140 to 70 BPM at sample 33333 in blocks of 512", { "--bpm=140", "--tempo-jump=70@33333" },
          { 48000.0, 140.0, std::nullopt, 0.0, std::pair { 70.0, 33333.0 } }, 2.0, 512, 0 },
        { "a jump from 90 to 180 BPM at sample 77777 in blocks of 2048", { "--bpm=90", "--tempo-jump=180@77777" },
          { 48000.0, 90.0, std::nullopt, 0.0, std::pair { 180.0, 77777.0 } }, 3.0, 2048, 0 },
        { "a jump one sample before a block boundary", { "--bpm=120", "--tempo-jump=150@51199" },
          { 48000.0, 120.0, std::nullopt, 0.0, std::pair { 150.0, 51199.0 } }, 2.0, 512, 0 },
        { "a jump one sample after a block boundary", { "--bpm=120", "--tempo-jump=96@51201" },
          { 48000.0, 120.0, std::nullopt, 0.0, std::pair { 96.0, 51201.0 } }, 2.0, 512, 0 },
        { "a jump at 44.1 kHz in blocks of 64", { "--rate=44100", "--bpm=100", "--tempo-jump=133@20000" },
          { 44100.0, 100.0, std::nullopt, 0.0, std::pair { 133.0, 20000.0 } }, 2.0, 64, 0 },
        { "a jump in blocks of 4096", { "--bpm=110", "--tempo-jump=96@100000" },
          { 48000.0, 110.0, std::nullopt, 0.0, std::pair { 96.0, 100000.0 } }, 2.0, 4096, 0 },
        // The jump's block plays on at the old tempo past notes due in the blocks after it.
        { "a drop from 120 to 40 BPM in blocks of 4096", { "--bpm=120", "--tempo-jump=40@98305" },
          { 48000.0, 120.0, std::nullopt, 0.0, std::pair { 40.0, 98305.0 } }, 2.0, 4096, 0 },
        { "a drop from 174 to 80 BPM in blocks of 1024", { "--bpm=174", "--tempo-jump=80@94218" },
          { 48000.0, 174.0, std::nullopt, 0.0, std::pair { 80.0, 94218.0 } }, 2.0, 1024, 0 },
        { "a drop from 174 to 40 BPM jittered by up to 200 samples in blocks of 256",
          { "--bpm=174", "--tempo-jump=40@70290", "--ppq-jitter=200" },
          { 48000.0, 174.0, std::nullopt, 0.0, std::pair { 40.0, 70290.0 } }, 2.0, 256, 200 },
        { "a ramp from 600 down to 20 BPM jittered by up to 150 samples in blocks of 64",
          { "--bpm=600", "--tempo-ramp=20", "--ppq-jitter=150" }, { 48000.0, 600.0, 20.0, 4.0 }, 4.0, 64, 150 + 1 },
    };

    // A failed assertion ends its own case only.
    const auto check = [] (const Case& c)
    {
        auto arguments = c.arguments;
        arguments.add ("--play-bars=" + juce::String (c.bars));
        arguments.add ("--block=" + juce::String (c.blockSize));
        const auto run = runHost (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto events = eventsOf (run);
        const auto noteOns = withType (events, "note-on");
        const auto noteOffs = withType (events, "note-off");
        EXPECT_LE (noteOffs.size(), noteOns.size());
        EXPECT_GE (noteOffs.size() + 1, noteOns.size()); // the last note may sound on when the run ends
        const auto total = run.value ("SUMMARY").fromFirstOccurrenceOf ("samples=", false, false).getLargeIntValue();

        // Notes due in the block that holds a jump, or that this block reaches
        // at the old tempo, may come early, or on the next block's first
        // sample: the plug-in hears of the jump only then. Jitter may move
        // such a note out of the block, to within `allowed` of its due sample.
        juce::int64 jumpBlockStart = -1;
        double reachedAtOldTempo = 0.0; // in quarter notes
        if (c.map.jump.has_value())
        {
            jumpBlockStart = (juce::int64) c.map.jump->second / c.blockSize * c.blockSize;
            reachedAtOldTempo = (double) (jumpBlockStart + c.blockSize) * c.map.bpm / (60.0 * c.map.rate);
        }

        // A note may lie `allowed` samples from its due sample, so one due that
        // near the run's end may fall inside it or past it; a start jittered
        // ahead leaves out the song's first step, due before the run's first sample.
        const size_t skipped = ! noteOns.empty() && c.allowed > 0 && noteOns[0].sample > c.allowed ? 1 : 0;
        size_t step = skipped;
        for (;; ++step)
        {
            const double exact = c.map.sampleOf ((double) step / 4.0) + 1.0e-6;
            if (! (exact < (double) (total + c.allowed)))
                break;
            const auto due = (juce::int64) std::floor (exact);
            if (due >= total - c.allowed && step >= noteOns.size() + skipped)
                break;
            ASSERT_LT (step, noteOns.size() + skipped) << "step " << step << " never sounded";
            const auto played = noteOns[step - skipped].sample;
            EXPECT_EQ (noteOns[step - skipped].velocity, 101);
            if (jumpBlockStart >= 0 && due >= jumpBlockStart
                && (due < jumpBlockStart + c.blockSize || (double) step / 4.0 < reachedAtOldTempo)
                && std::abs (played - due) > c.allowed)
            {
                EXPECT_GE (played, jumpBlockStart) << "step " << step;
                EXPECT_LE (played, jumpBlockStart + c.blockSize) << "step " << step;
            }
            else
            {
                EXPECT_NEAR (played, due, c.allowed) << "step " << step;
            }
        }
        EXPECT_EQ (noteOns.size() + skipped, step); // none twice, none beyond the run
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        check (c);
    }
}

TEST (Playback, EachPassOfALoopPlaysOnceFromTheLoopsStart)
{
    // Hosts that cut the block at the loop's end, and hosts that do not and
    // let the plug-in hear of the jump back at the next block. A host restarts
    // the loop on the first sample at or after its end, which lies between
    // two samples at most tempos; the notes due from the end on are the next
    // pass's. The groove's bars differ, so a note of the wrong bar shows.
    struct Case
    {
        const char* what;
        int firstBar, lastBar;
        double bars;
        int activeSteps;
        bool cut;
        double rate, bpm;
        int blockSize;
        juce::int64 allowed; // samples a note may lie from the host's timeline: a jittered first report moves them all
        juce::StringArray extra;
    };
    const Case cases[] = {
        { "a one-bar loop", 1, 1, 3.5, 64, false, 48000.0, 120.0, 441, 0, {} },
        { "a two-bar loop, rounded to 1/960 of a beat", 1, 2, 5.0, 64, false, 48000.0, 120.0, 441, 0, { "--ppq-rounding=960" } },
        { "a three-bar loop from bar 2", 2, 4, 8.0, 64, false, 48000.0, 120.0, 441, 0, {} },
        { "a one-bar loop of 12 active steps", 1, 1, 3.25, 12, false, 48000.0, 120.0, 441, 0, {} },
        { "a one-bar loop at 140 BPM, cut", 1, 1, 3.0, 64, true, 48000.0, 140.0, 512, 0, {} },
        { "a one-bar loop at 140 BPM", 1, 1, 3.0, 64, false, 48000.0, 140.0, 512, 0, {} },
        { "a two-bar loop from bar 2 at 140 BPM, cut", 2, 3, 7.0, 64, true, 48000.0, 140.0, 512, 0, {} },
        { "a one-bar loop at 128 BPM and 44.1 kHz, cut", 1, 1, 3.0, 64, true, 44100.0, 128.0, 512, 0, {} },
        { "a one-bar loop at 128 BPM and 44.1 kHz", 1, 1, 3.0, 64, false, 44100.0, 128.0, 512, 0, {} },
        { "the loop's end on a block boundary", 1, 1, 3.0, 64, false, 48000.0, 120.0, 480, 0, {} },
        { "a one-bar loop jittered by up to 200 samples", 1, 1, 12.0, 64, false, 48000.0, 120.0, 441, 200,
          { "--ppq-jitter=200" } },
        { "a one-bar loop, cut and jittered by up to 200 samples", 1, 1, 12.0, 64, true, 48000.0, 120.0, 441, 200,
          { "--ppq-jitter=200" } },
    };

    // A failed assertion ends its own case only.
    const auto check = [] (const Case& c)
    {
        juce::StringArray arguments { "--load-plugin-state=" + path (writeCraftedState (c.activeSteps)),
                                      "--loop-bars=" + juce::String (c.firstBar) + "-" + juce::String (c.lastBar),
                                      "--play-bars=" + juce::String (c.bars), "--block=" + juce::String (c.blockSize),
                                      "--rate=" + juce::String (c.rate), "--bpm=" + juce::String (c.bpm) };
        if (! c.cut)
            arguments.add ("--loop-uncut");
        arguments.addArray (c.extra);
        const auto run = runHost (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        // The song runs to the loop's end, then from its start, pass after pass.
        const double sixteenth = c.rate * 15.0 / c.bpm;
        const auto total = run.value ("SUMMARY").fromFirstOccurrenceOf ("samples=", false, false).getLargeIntValue();
        const double loopStart = (c.firstBar - 1) * 16.0, loopEnd = c.lastBar * 16.0;
        std::vector<ExpectedNote> expected;
        std::vector<juce::int64> seams;
        double from = 0.0;
        for (juce::int64 passStart = 0; passStart < total;)
        {
            for (int pass = 0; pass * c.activeSteps < (int) loopEnd + c.activeSteps; ++pass)
                for (int step = 0; step < c.activeSteps; ++step)
                {
                    const double position = pass * c.activeSteps + step + craftedTiming (step);
                    const double sample = (double) passStart + (position - from) * sixteenth;
                    if (position >= from && position < loopEnd && sample < (double) total)
                        expected.push_back ({ sample, (int) (craftedVelocity (step) * 127.0f) });
                }
            passStart += std::max<juce::int64> (1, (juce::int64) std::ceil ((loopEnd - from) * sixteenth - 1.0e-9));
            seams.push_back (passStart);
            from = loopStart;
        }
        std::sort (expected.begin(), expected.end(), [] (auto& a, auto& b) { return a.sample < b.sample; });

        // A course a jittered first report put ahead leaves out the song's
        // first step, due before the run's first sample, and may play the next
        // pass's first step before a wrap on the run's last samples.
        const auto events = eventsOf (run);
        auto noteOns = withType (events, "note-on");
        if (! noteOns.empty() && ! expected.empty() && (double) noteOns[0].sample > expected[0].sample + (double) c.allowed)
            expected.erase (expected.begin());
        while (noteOns.size() > expected.size() && noteOns.back().sample >= total - c.allowed)
            noteOns.pop_back();
        ASSERT_EQ (noteOns.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const auto due = (juce::int64) std::floor (expected[i].sample + 1.0e-6);
            EXPECT_NEAR (noteOns[i].sample, due, c.allowed) << "note " << i;
            EXPECT_EQ (noteOns[i].velocity, expected[i].velocity) << "note " << i;
        }

        // Every note lasts 0.9 of a step, unless the next one starts earlier;
        // nothing sounds across a seam.
        const auto stepLength = (juce::int64) (sixteenth * (double) 0.9f);
        const auto allNoteOns = withType (events, "note-on");
        auto noteOffs = withType (events, "note-off");
        noteOffs.resize (std::min (noteOffs.size(), noteOns.size()));
        EXPECT_GE (noteOffs.size() + 1, noteOns.size()); // the last note may sound on when the run ends
        for (size_t i = 0; i < noteOffs.size(); ++i)
        {
            auto length = stepLength;
            if (i + 1 < allNoteOns.size())
                length = std::min (length, allNoteOns[i + 1].sample - allNoteOns[i].sample);
            // A note sounding into the host's wrap ends where the course wraps:
            // on it, give or take what a jittered first report moved the course.
            const bool endsOnAWrap = std::any_of (seams.begin(), seams.end(), [&] (juce::int64 seam)
                                                  { return std::abs (noteOffs[i].sample - seam) <= c.allowed; });
            if (endsOnAWrap)
                EXPECT_LE (noteOffs[i].sample - noteOns[i].sample, length) << "note " << i;
            else // jitter moves a note's end as it moves its start, by up to the jitter
                EXPECT_NEAR (noteOffs[i].sample - noteOns[i].sample, length, c.allowed) << "note " << i;
            for (const auto seam : seams)
                if (noteOns[i].sample < seam - c.allowed)
                    EXPECT_LE (noteOffs[i].sample, seam + c.allowed) << "note " << i;
        }
        // The host wraps at every seam the run reaches, its very end included.
        EXPECT_EQ (run.linesStartingWith ("LOOP ").size(), std::count_if (seams.begin(), seams.end(), [&] (auto seam) { return seam <= total; }));
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        check (c);
    }
}

namespace
{
    /** The song as the headless host plays it, on the simulated host it
        plays: its tempo map, a start that may lie before the song's start
        (pre-roll), and a loop whose every pass plays the loop's part of the
        map again. It knows where the host wraps, where its blocks start, and
        where each step of the crafted groove is due. */
    struct HostSong
    {
        TempoMap map;
        double startPpq = 0.0;
        int firstBar = 0, lastBar = 0; // no loop when lastBar is 0
        bool cut = true, wholeSamples = false;
        int blockSize = 512;
        int activeSteps = 64;
        bool rampStartTempo = false; // the host reports a ramp's start tempo
        std::vector<std::pair<double, juce::int64>> locates; // to a quarter note, at a sample of the run

        /** A stretch of the run from a wrap, a locate or the run's start. */
        struct Pass
        {
            juce::int64 runStart;
            double songStart; // a sample of the song, quarter note 0 at sample 0
            bool wraps;       // the host wrapped back to the loop's start there
            juce::int64 runEnd = 0; // where the song stops or jumps next
        };

        struct Note
        {
            double sample; // exact, in the run
            int velocity;
        };

        std::vector<Pass> passes;
        std::vector<juce::int64> blockStarts;
        std::vector<Note> notes;
        juce::int64 total = 0;

        /** Lays the song out over a run of this length, and its notes due up to
            `beyond` samples past it (a jittered plug-in may play them early). */
        void lay (juce::int64 runLength, double beyond)
        {
            total = runLength;
            swingloom::sim::HostBehaviour behaviour;
            behaviour.sampleRate = map.rate;
            behaviour.tempo = map.points (startPpq);
            behaviour.startQuarter = startPpq;
            const double loopStart = (firstBar - 1) * 4.0, loopEnd = lastBar * 4.0;
            const bool loops = lastBar > 0 && startPpq < loopEnd;
            if (lastBar > 0)
                behaviour.loop = std::pair { loopStart, loopEnd };
            behaviour.cutsAtLoopEnd = cut;
            behaviour.loopInWholeSamples = wholeSamples;
            behaviour.blockSizes = { blockSize };
            behaviour.reportsRampStartTempo = rampStartTempo;
            for (const auto& [quarter, at] : locates)
                behaviour.stops.push_back ({ at, 1, quarter });
            behaviour.samplesToPlay = runLength + (juce::int64) std::ceil (beyond) + 1;
            host = std::make_shared<swingloom::sim::SimulatedHost> (behaviour);

            blockStarts.clear();
            while (host->playing())
            {
                const auto report = host->nextBlock();
                if (report.runSample < total)
                    blockStarts.push_back (report.runSample);
            }
            passes.clear();
            for (const auto& stretch : host->stretches())
            {
                if (passes.empty() || stretch.beginsPass || stretch.afterRelocation)
                    passes.push_back ({ stretch.runSample, stretch.songTime, stretch.beginsPass });
                passes.back().runEnd = stretch.runSample + stretch.numSamples;
            }

            const auto& songMap = host->tempoMap();
            notes.clear();
            for (size_t i = 0; i < passes.size(); ++i)
            {
                const auto& pass = passes[i];
                const double passEnd = i + 1 < passes.size() ? (double) pass.runEnd : (double) total + beyond;
                const double from = pass.wraps ? loopStart : songMap.quarterAt (pass.songStart);
                const double to = loops && from < loopEnd ? loopEnd : 1.0e9;
                for (auto n = (juce::int64) std::floor (from * 4.0) - 1; n < std::min (to, from + 1.0e5) * 4.0; ++n)
                {
                    const int step = (int) (((n % activeSteps) + activeSteps) % activeSteps);
                    const double position = ((double) n + craftedTiming (step)) / 4.0;
                    if (position < from || position >= to)
                        continue;
                    // A step due a fraction of a sample before a pass in whole samples starts sounds on its first.
                    const double sample = (double) pass.runStart + std::max (0.0, songMap.sampleAt (position) - pass.songStart);
                    if (sample >= passEnd)
                        break;
                    notes.push_back ({ sample, (int) (craftedVelocity (step) * 127.0f) });
                }
            }
        }

        const Pass& passAt (double runSample) const
        {
            return *std::prev (std::upper_bound (passes.begin(), passes.end(), runSample,
                                                 [] (double at, const Pass& p) { return at < (double) p.runStart; }));
        }

        /** Quarter notes played up to a sample of the run, the passes one after the other. */
        double played (double runSample) const { return host->quartersPlayedAt (runSample); }

        double tempo (double runSample) const
        {
            return host->tempoMap().bpmAt (host->songTimeAt (runSample).value_or (0.0));
        }

        /** Where a plug-in that plays each block at the tempo and position its
            first sample has plays a note due at this sample: in the first
            block that reaches it at that tempo (a block holding a drop in
            tempo may reach notes due after it), on its first sample when it
            was due before that. */
        double blockwise (double due) const
        {
            const auto holding = std::upper_bound (blockStarts.begin(), blockStarts.end(), (juce::int64) std::floor (due));
            const auto earliest = holding - std::min<std::ptrdiff_t> (holding - blockStarts.begin(), 8);
            for (auto block = earliest; block != blockStarts.end(); ++block)
            {
                const auto start = (double) *block;
                const double end = std::next (block) != blockStarts.end() ? (double) *std::next (block) : (double) total;
                const double reached = start + (played (due) - played (start)) * 60.0 * map.rate / tempo (start);
                if (reached <= end + 1.0e-6) // reached on the block's end: on the next block's first sample
                    return std::max (start, reached);
            }
            return due;
        }

        std::shared_ptr<swingloom::sim::SimulatedHost> host; // the host that lay() played
    };
}

TEST (Playback, EachStepPlaysOnceWhereTheHostsTempoMapPutsItAcrossLoopsAndPreRoll)
{
    // Hosts keep their tempo map across a loop's seams: the position follows
    // the map, and at a wrap the tempo is the map's at the loop's start. Each
    // step sounds once, between where the tempo map puts it and where a
    // block's first tempo and position put it, give or take the jitter and a
    // sample; no note ends before 0.9 of a step at the fastest tempo around
    // it, unless the next note starts first. The crafted groove's bars
    // differ, so a downbeat of the wrong bar shows.
    struct Case
    {
        const char* what;
        HostSong song;
        double bars;
        juce::int64 jitter;
        juce::StringArray arguments;
        double slack = 1.0; // samples beside the jitter: a course may keep the offset of a rounded report
        bool downbeatsOnWraps = false; // each pass's first note within a sample of the host's wrap
        // Where the host wraps inside a block, playback cannot tell it from one
        // that ends its block there closer than the rounding of its reports
        // shows where it is: a pass's first note may wait up to a rounding step.
        double passStartsLate = 0.0;
    };
    const auto jumpAt = [] (double bpm, double sample) { return std::optional<std::pair<double, double>> ({ bpm, sample }); };
    const Case cases[] = {
        // At every seam the tempo falls from 126 back to 120 BPM (or rises from 114), under jitter.
        { "a ramp from 120 to 126 BPM over a cut one-bar loop, jittered by up to 40 samples, in blocks of 1024",
          { { 48000.0, 120.0, 126.0, 1.0 }, 0.0, 1, 1, true, false, 1024 }, 24.0, 40,
          { "--bpm=120", "--tempo-ramp=126", "--loop-bars=1-1", "--ppq-jitter=40" } },
        { "a ramp from 120 to 126 BPM over an uncut one-bar loop, jittered by up to 40 samples, in blocks of 64",
          { { 48000.0, 120.0, 126.0, 1.0 }, 0.0, 1, 1, false, false, 64 }, 24.0, 40,
          { "--bpm=120", "--tempo-ramp=126", "--loop-bars=1-1", "--ppq-jitter=40", "--loop-uncut" } },
        { "a ramp from 120 to 114 BPM over a cut one-bar loop, jittered by up to 20 samples, in blocks of 512",
          { { 48000.0, 120.0, 114.0, 1.0 }, 0.0, 1, 1, true, false, 512 }, 24.0, 20,
          { "--bpm=120", "--tempo-ramp=114", "--loop-bars=1-1", "--ppq-jitter=20" } },
        // A drop just before the loop's end: the jump's block may reach the next pass's downbeat at the old tempo.
        { "a drop from 120 to 40 BPM 150 samples before a one-bar loop's end, in blocks of 256",
          { { 48000.0, 120.0, std::nullopt, 0.0, jumpAt (40.0, 95850.0) }, 0.0, 1, 1, true, false, 256 }, 8.0, 0,
          { "--bpm=120", "--tempo-jump=40@95850", "--loop-bars=1-1" } },
        { "a drop from 120 to 40 BPM 150 samples before a one-bar loop's end at 44.1 kHz, in blocks of 256",
          { { 44100.0, 120.0, std::nullopt, 0.0, jumpAt (40.0, 88050.0) }, 0.0, 1, 1, true, false, 256 }, 8.0, 0,
          { "--rate=44100", "--bpm=120", "--tempo-jump=40@88050", "--loop-bars=1-1" } },
        { "a drop from 120 to 60 BPM 100 samples before a one-bar loop's end, in blocks of 512",
          { { 48000.0, 120.0, std::nullopt, 0.0, jumpAt (60.0, 95900.0) }, 0.0, 1, 1, true, false, 512 }, 8.0, 0,
          { "--bpm=120", "--tempo-jump=60@95900", "--loop-bars=1-1" } },
        { "a drop from 120 to 40 BPM 230 samples before a one-bar loop's end, in blocks of 512",
          { { 48000.0, 120.0, std::nullopt, 0.0, jumpAt (40.0, 95770.0) }, 0.0, 1, 1, true, false, 512 }, 8.0, 0,
          { "--bpm=120", "--tempo-jump=40@95770", "--loop-bars=1-1" } },
        // Steep: each pass ends at 300 BPM and starts again at 20.
        { "a ramp from 20 to 300 BPM across a two-bar cut loop at 44.1 kHz, in blocks of 2048",
          { { 44100.0, 20.0, 300.0, 2.0 }, 0.0, 1, 2, true, false, 2048 }, 6.0, 0,
          { "--rate=44100", "--bpm=20", "--tempo-ramp=300", "--loop-bars=1-2" } },
        // A host that keeps the loop in whole samples wraps a third (or 0.43) of a sample before
        // the bar line and reports the loop's end rounded to it: no drift over 50 passes, and no
        // note further than a sample from the map, though a report may lie half a rounding step
        // (5.8 and 10.7 samples) off; where the host cuts its blocks at the wrap, every downbeat
        // lies on it.
        { "a one-bar loop in whole samples at 129 BPM, reported to 1/1920 of a beat, in blocks of 512",
          { { 48000.0, 129.0 }, 0.0, 1, 1, true, true, 512 }, 50.0, 0,
          { "--bpm=129", "--loop-bars=1-1", "--loop-whole-samples", "--ppq-rounding=1920" }, 1.0, true },
        { "a one-bar loop in whole samples at 140 BPM and 96 kHz, reported to 1/1920 of a beat, uncut",
          { { 96000.0, 140.0 }, 0.0, 1, 1, false, true, 512 }, 50.0, 0,
          { "--rate=96000", "--bpm=140", "--loop-bars=1-1", "--loop-whole-samples", "--ppq-rounding=1920", "--loop-uncut" },
          1.0, false, 96000.0 * 60.0 / 140.0 / 1920.0 },
        // Ardour: a loop kept in whole samples, the position rounded to 1/1920
        // of a beat, a cycle split at the loop's end. A locate while it loops
        // (one stopped block at the new position), a tempo change inside the
        // loop, and a ramp reported at its start tempo (notes within 1 ms).
        { "a locate while a one-bar loop at 113 BPM plays, in blocks of 512",
          { { 44100.0, 113.0 }, 0.0, 1, 1, true, true, 512, 64, false, { { 9917.0 * 113.0 / (60.0 * 44100.0), 190000 } } },
          6.0, 0, { "--rate=44100", "--bpm=113", "--loop-bars=1-1", "--loop-whole-samples", "--ppq-rounding=1920",
                    "--locate=" + juce::String (9917.0 * 113.0 / (60.0 * 44100.0), 9) + "@190000" }, 7.0, true },
        { "60 then 80 BPM over a two-bar loop, in blocks of 256",
          { { 48000.0, 60.0, std::nullopt, 0.0, jumpAt (80.0, 192000.0) }, 0.0, 1, 2, true, true, 256 }, 10.0, 0,
          { "--bpm=60", "--tempo-jump=80@192000", "--loop-bars=1-2", "--loop-whole-samples", "--ppq-rounding=1920" }, 7.0, true },
        { "a ramp from 120 to 140 BPM over a one-bar loop reported at its start tempo, in blocks of 512",
          { { 48000.0, 120.0, 140.0, 1.0 }, 0.0, 1, 1, true, true, 512, 64, true }, 8.0, 0,
          { "--bpm=120", "--tempo-ramp=140", "--ramp-start-tempo", "--loop-bars=1-1", "--loop-whole-samples",
            "--ppq-rounding=1920" }, 48.0 },
        // Pre-roll: JUCE's VST3 wrapper reports sample 0 for every block before the song's start.
        { "a bar of pre-roll before a one-bar loop, in blocks of 512",
          { { 48000.0, 120.0 }, -4.0, 1, 1, true, false, 512 }, 3.0, 0, { "--start-ppq=-4", "--loop-bars=1-1" } },
        { "a bar of pre-roll before a one-bar loop, in blocks of 1024",
          { { 48000.0, 120.0 }, -4.0, 1, 1, true, false, 1024 }, 3.0, 0, { "--start-ppq=-4", "--loop-bars=1-1" } },
        { "a bar of pre-roll, jittered by up to 200 samples, in blocks of 512",
          { { 48000.0, 120.0 }, -4.0, 1, 1, true, false, 512 }, 3.0, 200,
          { "--start-ppq=-4", "--loop-bars=1-1", "--ppq-jitter=200" } },
        { "a bar of pre-roll, jittered by up to 200 samples, in blocks of 1024",
          { { 48000.0, 120.0 }, -4.0, 1, 1, true, false, 1024 }, 3.0, 200,
          { "--start-ppq=-4", "--loop-bars=1-1", "--ppq-jitter=200" } },
    };

    // A failed assertion ends its own case only.
    const auto check = [] (const Case& c)
    {
        auto song = c.song;
        auto arguments = c.arguments;
        arguments.addArray ({ "--load-plugin-state=" + path (writeCraftedState (song.activeSteps)),
                              "--play-bars=" + juce::String (c.bars), "--block=" + juce::String (song.blockSize) });
        const auto run = runHost (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        // Steps are laid out a step past the run, so that the last note's successor is known.
        const double margin = (double) c.jitter + c.slack;
        const double slowest = std::min ({ song.map.bpm, song.map.rampTo.value_or (song.map.bpm),
                                           song.map.jump.has_value() ? song.map.jump->first : song.map.bpm });
        song.lay (run.value ("SUMMARY").fromFirstOccurrenceOf ("samples=", false, false).getLargeIntValue(),
                  margin + song.map.rate * 15.0 / slowest);

        // The host wraps where the model says.
        juce::StringArray wraps;
        for (size_t i = 1; i < song.passes.size(); ++i)
            if (song.passes[i].wraps && song.passes[i].runStart <= song.total)
                wraps.add ("LOOP " + juce::String (song.passes[i].runStart) + " ppq=" + juce::String ((song.firstBar - 1) * 4.0));
        EXPECT_EQ (run.linesStartingWith ("LOOP "), wraps);

        const auto events = eventsOf (run);
        const auto noteOns = withType (events, "note-on");
        const auto noteOffs = withType (events, "note-off");

        // A note due in the run's last block, or that near its end, may fall
        // inside it or past it: the plug-in may leave it for a block that never comes.
        auto expected = song.notes;
        // A course a jittered first report put ahead leaves out the song's first step.
        const size_t skipped = ! noteOns.empty() && ! expected.empty() && (double) noteOns[0].sample > expected[0].sample + margin ? 1 : 0;
        expected.erase (expected.begin(), expected.begin() + (std::ptrdiff_t) skipped);
        const double lastBlock = song.blockStarts.empty() ? 0.0 : (double) song.blockStarts.back();
        while (! expected.empty() && expected.back().sample >= lastBlock - margin && expected.size() > noteOns.size())
            expected.pop_back();
        EXPECT_EQ (noteOns.size(), expected.size());

        int misplaced = 0;
        for (size_t i = 0; i < std::min (noteOns.size(), expected.size()); ++i)
        {
            // Nothing of a pass sounds before the host wraps to it (but for the jitter and a
            // rounded report's offset), unless a block reaches it early at the tempo of its first sample.
            const double due = expected[i].sample, blockwise = song.blockwise (due);
            const auto passStart = (double) song.passAt (due).runStart;
            auto earliest = std::min (due, blockwise) - margin;
            if (blockwise >= passStart)
                earliest = std::max (earliest, passStart - (margin - 1.0));
            auto latest = std::max (due, blockwise) + margin + (due == passStart ? c.passStartsLate : 0.0);
            if (c.downbeatsOnWraps && passStart > 0.0 && due == passStart)
            {
                earliest = due - 1.0;
                latest = due + 1.0;
            }
            const auto played = (double) noteOns[i].sample;
            if (played < std::floor (earliest) || played > std::ceil (latest) || noteOns[i].velocity != expected[i].velocity)
                if (++misplaced <= 8)
                    ADD_FAILURE() << "note " << i << " at " << noteOns[i].sample << " velocity " << noteOns[i].velocity
                                  << ", due at " << due << " (from " << earliest << " to " << latest << ") velocity "
                                  << expected[i].velocity;
        }
        EXPECT_EQ (misplaced, 0);

        // Notes end in the order they start, at 0.9 of a step unless the next
        // one starts first: where it sounds, or where a block's first tempo puts
        // it (a note sounding into a seam ends where the block expects the
        // wrap), give or take the jitter.
        EXPECT_LE (noteOffs.size(), noteOns.size());
        EXPECT_GE (noteOffs.size() + 1, noteOns.size()); // the last note may sound on when the run ends
        int cutShort = 0;
        for (size_t i = 0; i < std::min (noteOffs.size(), expected.size()); ++i)
        {
            const double due = expected[i].sample;
            // A pass's first note may sound in the pass before, at its tempo.
            const double passStart = (double) song.passAt (due).runStart;
            // A note keeps its length in steps: along a ramp it ends at
            // the tempo it reached by then.
            const double endsBy = due + song.map.rate * 15.0 / song.tempo (due) * 0.9;
            const double fastest = std::max ({ song.tempo (std::max (0.0, due - song.blockSize)), song.tempo (due),
                                               song.tempo (std::max (0.0, passStart - 1.0)), song.tempo (endsBy) });
            // Along a ramp reported at its start tempo, a block plays at the
            // tempo the host's moves showed, which may run ahead of the ramp:
            // a note lasts 0.85 of a step there at least.
            const double shortest = song.rampStartTempo ? 0.85 : 0.9;
            // Jitter moves a note's start and its end, each by up to the
            // jitter; rounded reports may move the course by up to the slack
            // between them, as later reports narrow where the host is.
            auto earliestEnd = noteOns[i].sample + (juce::int64) (song.map.rate * 15.0 / fastest * shortest) - 1
                             - (juce::int64) std::ceil (2.0 * (double) c.jitter + c.slack);
            // A locate stops the transport for a block: what sounds ends there.
            const auto& pass = song.passAt (due);
            if (&pass != &song.passes.back() && ! (&pass + 1)->wraps)
                earliestEnd = std::min (earliestEnd, pass.runEnd);
            if (i + 1 + skipped < song.notes.size())
            {
                auto cutBy = (juce::int64) std::floor (song.blockwise (song.notes[i + 1 + skipped].sample));
                if (i + 1 < noteOns.size())
                    cutBy = std::min (cutBy, noteOns[i + 1].sample);
                earliestEnd = std::min (earliestEnd, cutBy - c.jitter);
            }
            if (noteOffs[i].sample < earliestEnd)
                if (++cutShort <= 8)
                    ADD_FAILURE() << "note " << i << " from " << noteOns[i].sample << " ends at " << noteOffs[i].sample
                                  << ", before " << earliestEnd;
        }
        EXPECT_EQ (cutShort, 0);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        check (c);
    }
}

TEST (Playback, TheHostsMidiFileLaysALoopsPassesOneAfterTheOtherAlongTheTempoMap)
{
    // Three passes of a one-bar loop whose tempo ramps from 120 to 150 BPM and
    // falls back at every seam: each note-on lies in the file (960 ticks a
    // quarter note) at the quarter notes played up to its sample.
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("looped-ramp.mid");
    const auto run = runHost ({ "--play-bars=3", "--bpm=120", "--tempo-ramp=150", "--loop-bars=1-1",
                                "--write-midi=" + path (file) });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    HostSong song { { 48000.0, 120.0, 150.0, 1.0 }, 0.0, 1, 1, true, false, 512 };
    song.lay (run.value ("SUMMARY").fromFirstOccurrenceOf ("samples=", false, false).getLargeIntValue(), 0.0);
    ASSERT_EQ (song.passes.size(), 3u);

    juce::FileInputStream in (file);
    juce::MidiFile midi;
    ASSERT_TRUE (in.openedOk() && midi.readFrom (in));
    ASSERT_EQ (midi.getNumTracks(), 1);
    std::vector<double> ticks;
    for (const auto* event : *midi.getTrack (0))
        if (event->message.isNoteOn())
            ticks.push_back (event->message.getTimeStamp());

    const auto noteOns = withType (eventsOf (run), "note-on");
    ASSERT_EQ (ticks.size(), noteOns.size());
    ASSERT_EQ (noteOns.size(), 48u);
    for (size_t i = 0; i < noteOns.size(); ++i)
        EXPECT_NEAR (ticks[i], song.played ((double) noteOns[i].sample) * 960.0, 1.0) << "note " << i;
}

TEST (Playback, TheHostRefusesUnknownOptionsAndValuesOutOfRange)
{
    const juce::StringArray refused[] = {
        // The transport and its imitations.
        { "--play-bars=1", "--block=0" }, { "--play-bars=1", "--block=65537" }, { "--play-bars=1", "--rate=0" },
        { "--play-bars=1", "--rate=44100.5" }, { "--play-bars=1", "--bpm=0" }, { "--play-bars=1", "--bpm=-120" },
        { "--play-bars=1", "--bpm=1e3" }, { "--play-bars=0" }, { "--play-bars=four" }, { "--play-bars=1", "--start-ppq=x" },
        { "--play-bars=1", "--ppq-rounding=0" }, { "--play-bars=1", "--ppq-rounding=1000001" },
        { "--play-bars=1", "--ppq-rounding=12x" }, { "--play-bars=1", "--ppq-rounding" },
        { "--play-bars=1", "--ppq-jitter=-1" }, { "--play-bars=1", "--ppq-jitter=10001" },
        { "--play-bars=1", "--loop-bars=2" }, { "--play-bars=1", "--loop-bars=3-2" },
        { "--play-bars=1", "--loop-bars=0-1" }, { "--play-bars=1", "--loop-bars=1-" },
        { "--play-bars=1", "--loop-uncut" }, { "--play-bars=1", "--loop-bars=1-1", "--loop-uncut=yes" },
        { "--play-bars=1", "--tempo-ramp=0" }, { "--play-bars=1", "--tempo-ramp=1000" },
        { "--play-bars=1", "--tempo-ramp=fast" }, { "--play-bars=1", "--tempo-jump=90" },
        { "--play-bars=1", "--tempo-jump=90@" }, { "--play-bars=1", "--tempo-jump=@100" },
        { "--play-bars=1", "--tempo-jump=0@100" }, { "--play-bars=1", "--tempo-jump=90@-1" },
        { "--play-bars=1", "--tempo-jump=90@96000" }, // one bar at 120 BPM and 48 kHz ends at 95999
        { "--play-bars=1", "--tempo-jump=90@100", "--tempo-ramp=90" },
        { "--play-bars=1", "--loop-whole-samples" }, { "--play-bars=1", "--loop-bars=1-1", "--loop-whole-samples=yes" },
        { "--play-bars=4", "--loop-bars=1-1", "--tempo-jump=90@96000" }, // never reached: the loop ends at 95999
        { "--play-bars=1", "--tempo-ramp=240", "--stop-at-sample=66542" }, // the ramp's bar ends at 66541
        // Samples the run never reaches: one bar at 120 BPM and 48 kHz is 96000 samples.
        { "--play-bars=1", "--stop-at-sample=96000" }, { "--play-bars=1", "--inject-note=96000" },
        { "--play-bars=1", "--inject-note=-5" },
        // Options of a run without one, unknown options, values where none belongs or is missing.
        { "--bpm=100" }, { "--inject-note=10" }, { "--tempo-ramp=90" }, { "--loop-uncut" }, { "--play-bar=4" }, { "play" }, { "--describe=yes" },
        { "--idle-ms=-1" }, { "--save-state" }, { "--load-state=" }, { "--trace=/no/such/folder/trace.log" },
    };

    for (const auto& arguments : refused)
    {
        const auto culprit = arguments[arguments.size() - 1];
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto run = swingloom::test::runHostExactly (arguments);
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_TRUE (run.output.contains ("ERROR: " + culprit)) << run.output;
        EXPECT_TRUE (run.linesStartingWith ("EVENT ").isEmpty());
        EXPECT_TRUE (run.linesStartingWith ("DONE ").isEmpty());
    }
}

TEST (Playback, ARunEndsOkOnlyWhenEveryStepItWasAskedForHappened)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto missing = folder.getChildFile ("missing.state");
    const auto unwritable = folder.getChildFile ("no-such-folder").getChildFile ("out.mid");

    // Loading the state fails, the run goes on and says so at the end.
    const auto run = runHost ({ "--load-state=" + path (missing), "--play-bars=1" });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.has ("ERROR: could not read state from " + path (missing))) << run.output;
    EXPECT_EQ (run.value ("SUMMARY"), "note-on=16 note-off=16 other=0 samples=96000");
    EXPECT_EQ (juce::StringArray::fromLines (run.output.trimEnd()).strings.getLast(), "DONE failed");

    const auto notWritten = runHost ({ "--play-bars=1", "--write-midi=" + path (unwritable) });
    EXPECT_EQ (notWritten.exitCode, 1);
    EXPECT_TRUE (notWritten.has ("DONE failed")) << notWritten.output;

    // Data JUCE's VST3 hosting cannot read as a host state never reaches the
    // plug-in, and a state never handed over cannot be printed: both fail.
    const auto unreadable = folder.getChildFile ("unreadable.state");
    ASSERT_TRUE (unreadable.replaceWithText ("not a state"));
    const auto notLoaded = runHost ({ "--load-state=" + path (unreadable) });
    EXPECT_EQ (notLoaded.exitCode, 1) << notLoaded.output;
    EXPECT_TRUE (notLoaded.linesStartingWith ("STATE_LOADED").isEmpty()) << notLoaded.output;
    EXPECT_TRUE (notLoaded.has ("ERROR: " + path (unreadable) + " holds no VST3 host state; nothing reached the plug-in"))
        << notLoaded.output;
    EXPECT_TRUE (notLoaded.has ("DONE failed")) << notLoaded.output;

    const auto nothingToPrint = runHost ({ "--print-state" });
    EXPECT_EQ (nothingToPrint.exitCode, 1) << nothingToPrint.output;
    EXPECT_EQ (nothingToPrint.linesStartingWith ("STATE_XML none").size(), 1) << nothingToPrint.output;
    EXPECT_TRUE (nothingToPrint.has ("DONE failed")) << nothingToPrint.output;
}

TEST (Playback, ThePluginsTraceGoesToAFileAndTheFactsStayOnStandardOutput)
{
    const swingloom::test::ScratchHome scratch;
    const auto previousFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (scratch.temp().setAsCurrentWorkingDirectory());
    const auto run = swingloom::test::runHostExactly ({ "--play-bars=1" });
    const auto onStandardOutput = swingloom::test::runHostExactly ({ "--play-bars=1", "--trace=-" });
    previousFolder.setAsCurrentWorkingDirectory();

    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto traceFile = scratch.temp().getChildFile ("swingloom-trace.log");
    const auto lines = juce::StringArray::fromLines (run.output.trimEnd());

    // Only facts: the notes, their summary, where the trace went, and the verdict last.
    for (const auto& line : lines)
        EXPECT_TRUE (line.startsWith ("EVENT ") || line.startsWith ("SUMMARY ") || line.startsWith ("TRACE ")
                     || line.startsWith ("DONE "))
            << line;
    EXPECT_EQ (run.linesStartingWith ("EVENT ").size(), 32);
    ASSERT_GE (lines.size(), 2);
    EXPECT_EQ (lines[lines.size() - 2], "TRACE " + traceFile.getFullPathName());
    EXPECT_EQ (lines[lines.size() - 1], "DONE ok");

    // The trace, printf and JUCE logger lines alike, is in the file.
    const auto trace = traceFile.loadFileAsString();
    EXPECT_TRUE (trace.contains ("=== TACTWRIGHTAUDIOPROCESSOR CONSTRUCTOR ===\n"));
    EXPECT_TRUE (trace.contains ("=== PREPARE TO PLAY CALLED ===\n"));
    EXPECT_TRUE (trace.contains ("=== TemplateLibrary: Initialized"));

    // --trace=- keeps it with the facts.
    ASSERT_EQ (onStandardOutput.exitCode, 0) << onStandardOutput.output;
    EXPECT_TRUE (onStandardOutput.output.contains ("=== PREPARE TO PLAY CALLED ===\n"));
    EXPECT_EQ (onStandardOutput.linesStartingWith ("EVENT ").size(), 32);
    EXPECT_TRUE (onStandardOutput.has ("TRACE standard output"));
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
