/*
 * Tests loading a standard MIDI file into a groove template: the track with the most notes is
 * quantized onto 64 sixteenth steps over four bars, each step gets a velocity and a timing offset
 * as a fraction of a step, and each note also becomes a high-resolution event in samples at the
 * given rate and tempo. Helpers build tracks from Note records, write them to a scratch file, and
 * snapshot every field a load may change. Cases cover placement, averaging, the four-bar limit,
 * track choice, durations, refused inputs that must leave the template untouched, an empty file,
 * swing applied to the imported feel, and an export round trip.
 */
#include "model/GrooveTemplate.h"
#include "model/LoggerCapture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using swingloom::test::LoggerCapture;
using swingloom::test::ScratchHome;

namespace
{
    struct Note
    {
        int tick;
        int velocity;
        int length = 12; // ticks; 0 writes no note-off
        int noteNumber = 36;
        // JUCE channel numbers run from 1 to 16.
        int channel = 10;
    };

    juce::MidiMessageSequence trackOf (const std::vector<Note>& notes)
    {
        juce::MidiMessageSequence track;
        for (const auto& note : notes)
        {
            // Casting the velocity picks the noteOn overload that takes a 0 to 127 byte rather
            // than a 0 to 1 float; timestamps are in file ticks.
            track.addEvent (juce::MidiMessage::noteOn (note.channel, note.noteNumber, (juce::uint8) note.velocity), note.tick);
            if (note.length > 0)
                track.addEvent (juce::MidiMessage::noteOff (note.channel, note.noteNumber), note.tick + note.length);
        }
        return track;
    }

    /** Writes a standard MIDI file of the given tracks; timeFormat ≤ 0 stores that raw value. */
    juce::File writeMidiFile (const juce::File& file, const std::vector<juce::MidiMessageSequence>& tracks,
                              int ticksPerQuarterNote = 96, int fileType = 1)
    {
        juce::MidiFile midi;
        // At the default 96 ticks per quarter note a sixteenth is 24 ticks; at 120 bpm and 48000
        // Hz one tick is 250 samples.
        midi.setTicksPerQuarterNote (ticksPerQuarterNote);
        for (const auto& track : tracks)
            midi.addTrack (track);

        // A FileOutputStream on an existing file appends to it, so the old file is removed first
        // to avoid keeping earlier contents.
        file.deleteFile();
        juce::FileOutputStream out (file);
        // EXPECT rather than ASSERT, since ASSERT macros can only be used in functions returning
        // void.
        EXPECT_TRUE (out.openedOk());
        EXPECT_TRUE (midi.writeTo (out, fileType));
        return file;
    }

    /** One note per sixteenth over four bars at 96 ticks per quarter note. */
    std::vector<Note> sixteenths (int velocity, int oddDelay = 0)
    {
        std::vector<Note> notes;
        // Step n starts at tick 24n; odd steps are pushed late by oddDelay ticks, so a delay of 3
        // is 3/24 = 0.125 of a step.
        for (int step = 0; step < 64; ++step)
            notes.push_back ({ step * 24 + (step % 2 == 1 ? oddDelay : 0), velocity });
        return notes;
    }

    /** Everything a load may change, for checking that a refused load changed nothing. */
    struct Snapshot
    {
        std::vector<float> velocities, timings, durations, unmodulatedTimings, unmodulatedVelocities;
        // Only the event count is kept, which is enough to see whether a load cleared or refilled
        // the events.
        size_t highResEvents;
        int numSteps, numBars, activeSteps;
        double extractionRate;

        explicit Snapshot (const GrooveTemplate& g)
            : velocities (g.stepVelocities), timings (g.stepTimings), durations (g.stepDurations),
              unmodulatedTimings (g.unmodulatedTimings), unmodulatedVelocities (g.unmodulatedVelocities),
              highResEvents (g.highResEvents.size()), numSteps (g.numSteps), numBars (g.numBars),
              activeSteps (g.activeStepCount), extractionRate (g.extractionSampleRate) {}

        // Floats are compared exactly on purpose: a refused load must not touch any value at all.
        bool operator== (const Snapshot& o) const
        {
            return velocities == o.velocities && timings == o.timings && durations == o.durations
                && unmodulatedTimings == o.unmodulatedTimings && unmodulatedVelocities == o.unmodulatedVelocities
                && highResEvents == o.highResEvents && numSteps == o.numSteps && numBars == o.numBars
                && activeSteps == o.activeSteps && extractionRate == o.extractionRate;
        }
    };

    /** A template that differs from a new one everywhere a load could write. */
    std::unique_ptr<GrooveTemplate> editedGroove()
    {
        auto groove = std::make_unique<GrooveTemplate>();
        // Two bars, one edited step, one default event and a 44100 rate all differ from what a
        // successful 48000 Hz load would leave.
        groove->setNumBars (2);
        groove->setStepVelocity (3, 0.2f);
        groove->setStepTiming (3, 0.3f);
        groove->highResEvents.push_back ({});
        groove->extractionSampleRate = 44100.0;
        return groove;
    }

    class GrooveTemplateMidiLoad : public ::testing::Test
    {
    protected:
        // Each test writes its MIDI files into the scratch home's temporary folder.
        juce::File file (const juce::String& name) const { return home.temp().getChildFile (name); }

        ScratchHome home;
    };
}

TEST_F (GrooveTemplateMidiLoad, SixteenthsBecomeStepsAndHighResolutionEvents)
{
    // File type 0 stores a single track; the time format is 96 ticks per quarter note.
    const auto midi = writeMidiFile (file ("straight.mid"), { trackOf (sixteenths (110)) }, 96, 0);
    GrooveTemplate groove;

    LoggerCapture log;
    ASSERT_TRUE (groove.loadFromMidiFile (midi, 48000.0, 120.0));

    EXPECT_EQ (groove.numBars, 4);
    EXPECT_EQ (groove.getActiveStepCount(), 64);
    for (int step = 0; step < 64; ++step)
    {
        EXPECT_NEAR (groove.getStepVelocity (step), 110.0f / 127.0f, 1.0e-6f) << step;
        EXPECT_EQ (groove.getStepTiming (step), 0.0f) << step;
    }
    ASSERT_EQ (groove.highResEvents.size(), 64u);
    for (size_t i = 0; i < 64; ++i)
    {
        const auto& event = groove.highResEvents[i];
        // Step i sits at tick 24i, which is 24i × 250 = 6000i samples.
        EXPECT_EQ (event.samplePosition, static_cast<int> (i) * 6000);
        EXPECT_EQ (event.channel, 10);
        EXPECT_EQ (event.noteNumber, 36);
        EXPECT_EQ (event.durationSamples, 3000); // 12 ticks of 250 samples
        EXPECT_EQ (event.gridOffsetSamples, 0.0f);
        EXPECT_EQ (event.timingWeight, 1.0f);
        EXPECT_EQ (event.velocityWeight, 1.0f);
    }
    EXPECT_EQ (groove.extractionSampleRate, 48000.0);

    // The logged Format is the time format 96, not the file type 0.
    EXPECT_TRUE (log.getLines().contains ("Processing straight.mid - Tracks: 1, Format: 96"));
    EXPECT_TRUE (log.getLines().contains ("MIDI file PPQN: 96"));
    EXPECT_TRUE (log.getLines().contains ("Track 0 contains 64 note events"));
    EXPECT_TRUE (log.getLines().contains ("Using primary track index: 0 with 64 note events"));
    EXPECT_TRUE (log.getLines().contains ("Successfully extracted 64 unique steps and 64 high-res events"));
    EXPECT_TRUE (log.getText().contains ("Stored extraction sample rate: 48000"));
}

TEST_F (GrooveTemplateMidiLoad, DelayedNotesBecomeTimingOffsets)
{
    const auto midi = writeMidiFile (file ("swung.mid"), { trackOf (sixteenths (100, 3)) });
    GrooveTemplate groove;
    ASSERT_TRUE (groove.loadFromMidiFile (midi, 48000.0, 120.0));

    EXPECT_FLOAT_EQ (groove.getStepTiming (0), 0.0f);
    // Each odd note is 3 of 24 ticks late, which is 0.125 of a step.
    EXPECT_FLOAT_EQ (groove.getStepTiming (1), 0.125f);
    EXPECT_FLOAT_EQ (groove.getStepTiming (63), 0.125f);
    // 3 ticks × 250 samples = 750 samples past the step at 6000.
    EXPECT_FLOAT_EQ (groove.highResEvents[1].gridOffsetSamples, 750.0f);
    EXPECT_EQ (groove.highResEvents[1].samplePosition, 6750);
}

TEST_F (GrooveTemplateMidiLoad, AnEarlyNoteBelongsToTheStepBefore)
{
    // Tick 92 is 20 ticks after step 3 at tick 72 and 4 ticks before step 4 at 96; the note is
    // placed on the earlier step, not the nearer one.
    const auto midi = writeMidiFile (file ("early.mid"), { trackOf ({ { 92, 127 } }) });
    auto groove = std::make_unique<GrooveTemplate>();
    // Filling every step with 0.1 shows afterwards which steps the load wrote and which it left
    // alone.
    std::fill (groove->stepVelocities.begin(), groove->stepVelocities.end(), 0.1f);
    ASSERT_TRUE (groove->loadFromMidiFile (midi, 48000.0, 120.0));

    EXPECT_FLOAT_EQ (groove->getStepVelocity (3), 1.0f);
    EXPECT_FLOAT_EQ (groove->getStepTiming (3), 0.45f); // 0.833 of a step, clamped
    EXPECT_FLOAT_EQ (groove->getStepVelocity (4), 0.1f); // no note: the value from before the load
    // The sample offset is not clamped: 20 ticks × 250 = 5000 samples.
    EXPECT_NEAR (groove->highResEvents[0].gridOffsetSamples, 5000.0f, 1.0e-3f);
}

TEST_F (GrooveTemplateMidiLoad, ANoteLessThanHalfATickEarlyBelongsToTheNextStep)
{
    // At 32767 ticks per quarter note step 3 starts at tick 24575.25, which a file can
    // only write as 24575; step 5 starts at 40958.75, and 40958 is more than half a tick early.
    const auto midi = writeMidiFile (file ("fine.mid"), { trackOf ({ { 24575, 127, 100 }, { 40958, 127, 100 } }) },
                                     GrooveTemplate::exportTicksPerQuarterNote);
    // At 32767 ticks per quarter note a sixteenth is 8191.75 ticks, so a file tick can fall a
    // fraction of a tick before the true step start.
    auto groove = std::make_unique<GrooveTemplate>();
    std::fill (groove->stepVelocities.begin(), groove->stepVelocities.end(), 0.1f);
    ASSERT_TRUE (groove->loadFromMidiFile (midi, 48000.0, 120.0));

    EXPECT_FLOAT_EQ (groove->getStepVelocity (3), 1.0f);
    EXPECT_NEAR (groove->getStepTiming (3), 0.0f, 1.0e-4f);
    // Step 2 is untouched, so the note 0.25 tick before step 3 was not pulled back onto the step
    // before it.
    EXPECT_FLOAT_EQ (groove->getStepVelocity (2), 0.1f);

    EXPECT_FLOAT_EQ (groove->getStepVelocity (4), 1.0f);
    // Tick 40958 is 0.75 tick before step 5, so it counts as 8191 ticks into step 4, nearly a
    // whole step, and is clamped to 0.45.
    EXPECT_FLOAT_EQ (groove->getStepTiming (4), 0.45f);
    EXPECT_FLOAT_EQ (groove->getStepVelocity (5), 0.1f);
}

TEST_F (GrooveTemplateMidiLoad, NotesOnOneStepAreAveraged)
{
    // 480 ticks per quarter note: a sixteenth is 120 ticks, 0.2 of it 24.
    const auto midi = writeMidiFile (file ("double.mid"), { trackOf ({ { 120, 100 }, { 144, 50, 12, 38 } }) }, 480);
    GrooveTemplate groove;
    ASSERT_TRUE (groove.loadFromMidiFile (midi, 48000.0, 120.0));
    // One note is on step 1 with velocity 100 and one is 24 ticks (0.2 step) late with velocity
    // 50: velocities average to 75 and timings to (0 + 0.2) / 2 = 0.1.
    EXPECT_NEAR (groove.getStepVelocity (1), 75.0f / 127.0f, 1.0e-6f);
    EXPECT_NEAR (groove.getStepTiming (1), 0.1f, 1.0e-6f);
    // Both notes stay as separate high-resolution events even though they share a step.
    EXPECT_EQ (groove.highResEvents.size(), 2u);
}

TEST_F (GrooveTemplateMidiLoad, NotesFromTheFifthBarOnAreIgnored)
{
    // Four bars are 4 × 4 × 96 = 1536 ticks, so ticks 0 and 1535 are kept while 1536 and 5000 fall
    // outside.
    const auto midi = writeMidiFile (file ("long.mid"), { trackOf ({ { 0, 90 }, { 1535, 90 }, { 1536, 90 }, { 5000, 90 } }) });
    GrooveTemplate groove;
    LoggerCapture log;
    ASSERT_TRUE (groove.loadFromMidiFile (midi, 48000.0, 120.0));
    EXPECT_EQ (groove.highResEvents.size(), 2u);
    EXPECT_TRUE (log.getLines().contains ("Successfully extracted 2 unique steps and 2 high-res events"));
}

TEST_F (GrooveTemplateMidiLoad, TheTrackWithTheMostNotesIsUsed)
{
    const auto notes = [] (int count, int velocity)
    {
        std::vector<Note> list;
        for (int i = 0; i < count; ++i)
            list.push_back ({ i * 24, velocity });
        return list;
    };

    struct Case { int first, second; float expectedVelocity; };
    // Equal note counts choose the first track; otherwise the track with more notes wins, shown by
    // its velocity on step 0.
    for (const auto& c : { Case { 10, 10, 20.0f }, Case { 3, 10, 40.0f }, Case { 10, 3, 20.0f } })
    {
        const auto midi = writeMidiFile (file ("tracks.mid"), { trackOf (notes (c.first, 20)), trackOf (notes (c.second, 40)) });
        GrooveTemplate groove;
        ASSERT_TRUE (groove.loadFromMidiFile (midi, 48000.0, 120.0));
        EXPECT_NEAR (groove.getStepVelocity (0), c.expectedVelocity / 127.0f, 1.0e-6f) << c.first << " " << c.second;
    }
}

TEST_F (GrooveTemplateMidiLoad, NoteDurationsComeFromTheMatchingNoteOff)
{
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
    track.addEvent (juce::MidiMessage::noteOn (2, 38, (juce::uint8) 100), 24);
    // Note 36 runs 48 ticks: 48 × 250 = 12000 samples. A note-on with velocity 0 ends the note,
    // here on another channel.
    track.addEvent (juce::MidiMessage::noteOn (3, 36, (juce::uint8) 0), 48); // velocity 0 ends note 36
    track.addEvent (juce::MidiMessage::noteOn (1, 42, (juce::uint8) 100), 96); // never ended
    // Note 38 runs from tick 24 to 120, 96 ticks or 24000 samples; the note-off matches by note
    // number although its channel differs.
    track.addEvent (juce::MidiMessage::noteOff (5, 38), 120); // another channel ends note 38
    const auto midi = writeMidiFile (file ("durations.mid"), { track });

    GrooveTemplate groove;
    ASSERT_TRUE (groove.loadFromMidiFile (midi, 48000.0, 120.0));
    ASSERT_EQ (groove.highResEvents.size(), 3u);
    EXPECT_EQ (groove.highResEvents[0].durationSamples, 12000);
    EXPECT_EQ (groove.highResEvents[1].durationSamples, 24000);
    EXPECT_EQ (groove.highResEvents[2].durationSamples, 12000); // half a beat without a note-off
}

TEST_F (GrooveTemplateMidiLoad, AFailedLoadLeavesTheTemplateUnchanged)
{
    const auto garbage = file ("garbage.mid");
    garbage.replaceWithText ("not a MIDI file");
    const auto noTracks = writeMidiFile (file ("none.mid"), {});
    // An SMPTE time format is stored as a negative value, which the load must refuse.
    const auto smpte = [&]
    {
        juce::MidiFile midi;
        midi.setSmpteTimeFormat (25, 40);
        midi.addTrack (trackOf (sixteenths (100)));
        const auto f = file ("smpte.mid");
        juce::FileOutputStream out (f);
        midi.writeTo (out, 1);
        return f;
    }();
    const auto zeroFormat = writeMidiFile (file ("zero.mid"), { trackOf (sixteenths (100)) }, 0);
    const auto valid = writeMidiFile (file ("valid.mid"), { trackOf (sixteenths (100)) });
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        const char* what;
        juce::File midi;
        double rate, bpm;
        juce::String logLine;
    };
    // Each case must fail before the template is written; a rate of 0, a negative or zero tempo
    // and a NaN rate are all refused.
    const Case cases[] = {
        { "missing file", file ("missing.mid"), 48000, 120, "Failed to read MIDI file: " + file ("missing.mid").getFullPathName() },
        { "not a MIDI file", garbage, 48000, 120, "Failed to read MIDI file: " + garbage.getFullPathName() },
        { "no tracks", noTracks, 48000, 120, "MIDI file has no tracks: " + noTracks.getFullPathName() },
        { "SMPTE time", smpte, 48000, 120, "Unsupported MIDI time format " },
        { "time format 0", zeroFormat, 48000, 120, "Unsupported MIDI time format 0" },
        { "no sample rate", valid, 0, 120, "Cannot import MIDI at a sample rate of 0" },
        { "negative tempo", valid, 48000, -120, "Cannot import MIDI at a sample rate of 48000" },
        { "not-a-number rate", valid, nan, 120, "Cannot import MIDI" },
        { "tempo zero", valid, 48000, 0, "Cannot import MIDI" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh edited template per case, so one case cannot hide a change made by another.
        auto groove = editedGroove();
        const Snapshot before (*groove);
        LoggerCapture log;
        EXPECT_FALSE (groove->loadFromMidiFile (c.midi, c.rate, c.bpm));
        EXPECT_TRUE (Snapshot (*groove) == before);
        EXPECT_TRUE (log.getText().contains (c.logLine)) << log.getText();
    }
}

TEST_F (GrooveTemplateMidiLoad, AFileWithoutNotesFailsAfterPreparingTheTemplate)
{
    juce::MidiMessageSequence controllers;
    controllers.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);
    // A note-on with velocity 0 counts as no note, so the track has no notes at all.
    controllers.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 0), 24); // velocity 0 is no note
    const auto midi = writeMidiFile (file ("silent.mid"), { controllers });

    auto groove = editedGroove();
    LoggerCapture log;
    EXPECT_FALSE (groove->loadFromMidiFile (midi, 48000.0, 120.0));
    EXPECT_TRUE (log.getLines().contains ("No note events found in MIDI file"));
    // Unlike the refused loads, this failure comes after the template was reset to four bars of 64
    // steps with no events, so the edits are gone.
    EXPECT_EQ (groove->numBars, 4);
    EXPECT_EQ (groove->stepVelocities.size(), 64u);
    EXPECT_TRUE (groove->highResEvents.empty());
}

TEST_F (GrooveTemplateMidiLoad, TheImportedFeelIsWhatSwingModulates)
{
    const auto midi = writeMidiFile (file ("feel.mid"), { trackOf (sixteenths (100, 3)) });
    GrooveTemplate groove;
    ASSERT_TRUE (groove.loadFromMidiFile (midi, 48000.0, 120.0));
    // The imported values also become the unmodulated baseline that swing is applied from.
    EXPECT_EQ (groove.unmodulatedTimings, groove.stepTimings);
    EXPECT_EQ (groove.unmodulatedVelocities, groove.stepVelocities);

    const auto imported = groove.stepTimings;
    // An amount of 0.4 moves odd step 1 from its imported 0.125 by a further 0.1.
    groove.applyTimingModulationFromUnmodulated (0.4f, 0.0f);
    EXPECT_FLOAT_EQ (groove.getStepTiming (1), 0.125f + 0.1f);
    // A zero amount gives back exactly the imported timings, so modulation starts from the
    // baseline each time and does not build on earlier calls.
    groove.applyTimingModulationFromUnmodulated (0.0f, 0.0f);
    EXPECT_EQ (groove.stepTimings, imported);
}

TEST_F (GrooveTemplateMidiLoad, AnExportedGrooveLoadsBackAsTheSameGroove)
{
    GrooveTemplate original;
    for (int step = 0; step < 64; ++step)
    {
        // Since 37 is odd, (step × 37) % 64 visits each value 0 to 63 once, spreading velocities
        // from 0.1 to 1.0; timings stay at most 0.44.
        original.setStepVelocity (step, 0.1f + 0.9f * static_cast<float> ((step * 37) % 64) / 63.0f);
        original.setStepTiming (step, 0.44f * static_cast<float> ((step * 11) % 17) / 16.0f);
    }

    const auto sequence = original.createMidiSequence (4, 16);
    juce::MidiMessageSequence track (*sequence);
    // 500000 microseconds per quarter note is 120 bpm, the tempo the load is given below.
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
    track.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0.0);
    const auto midi = writeMidiFile (file ("export.mid"), { track }, GrooveTemplate::exportTicksPerQuarterNote);

    GrooveTemplate loaded;
    ASSERT_TRUE (loaded.loadFromMidiFile (midi, 44100.0, 120.0));
    for (int step = 0; step < 64; ++step)
    {
        // The exported velocity byte is the value × 127 rounded down, so the loaded value is that
        // byte divided by 127.
        const float velocityByte = std::floor (original.getStepVelocity (step) * 127.0f);
        EXPECT_NEAR (loaded.getStepVelocity (step), velocityByte / 127.0f, 1.0e-6f) << step;
        EXPECT_NEAR (loaded.getStepTiming (step), original.getStepTiming (step), 1.0e-4f) << step;
    }
    EXPECT_EQ (loaded.highResEvents.size(), 64u);
}
