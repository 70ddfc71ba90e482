/*
 * These tests check the groove's MIDI export: each step's note lands at its tick, lasts its
 * duration, and stays inside the exported bars, which end with an all-notes-off at the last tick.
 * Blocks replace their steps with subdivisions and are cut at the loop's end exactly as in
 * playback. Notes never overlap, and the result survives a MIDI file. notesOf pairs the note-ons
 * and note-offs of the single exported pitch and asserts they are well formed. silentGroove gives
 * a template where only the steps a test sets will sound. throughAFile round-trips a sequence
 * through a written file.
 */
#include "model/GrooveTemplate.h"
#include "model/LoggerCapture.h"
#include "model/PlaybackTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace swingloom::test;

namespace
{
    // At 32767 ticks per quarter note, a 4/4 bar has 4 × 32767 = 131068 ticks, and a sixteenth has
    // 131068 / 16 = 8191.75.
    constexpr double ticksPerSixteenth = 8191.75; // 131068 ticks per bar / 16
    constexpr int ticksPerBar = 131068;

    struct ExportedNote
    {
        double noteOn;
        double noteOff;
        int velocity;
    };

    /** The notes of a sequence, paired in stream order; fails the test on a
        note-on while the note sounds, a stray note-off, or a note left open. */
    std::vector<ExportedNote> notesOf (const juce::MidiMessageSequence& sequence)
    {
        std::vector<ExportedNote> notes;
        // One flag is enough because every exported note is channel 1, note 36, so notes can only
        // follow each other, never nest.
        bool sounding = false;
        for (const auto* holder : sequence)
        {
            const auto& message = holder->message;
            if (message.isNoteOn())
            {
                EXPECT_FALSE (sounding) << "note-on at " << message.getTimeStamp() << " while the note sounds";
                EXPECT_EQ (message.getChannel(), 1);
                EXPECT_EQ (message.getNoteNumber(), 36);
                notes.push_back ({ message.getTimeStamp(), -1.0, message.getVelocity() });
                sounding = true;
            }
            else if (message.isNoteOff())
            {
                EXPECT_TRUE (sounding) << "note-off at " << message.getTimeStamp() << " of a note that does not sound";
                if (sounding)
                    notes.back().noteOff = message.getTimeStamp();
                sounding = false;
            }
        }
        EXPECT_FALSE (sounding) << "a note is left open";
        return notes;
    }

    std::unique_ptr<GrooveTemplate> silentGroove()
    {
        auto groove = std::make_unique<GrooveTemplate>();
        // All velocities are zero, so only the steps a test sets will produce notes.
        std::fill (groove->stepVelocities.begin(), groove->stepVelocities.end(), 0.0f);
        return groove;
    }

    /** The sequence written as the plug-in writes its export file, then read back. */
    juce::MidiMessageSequence throughAFile (const juce::MidiMessageSequence& sequence, double bpm)
    {
        juce::MidiMessageSequence track (sequence);
        // The tempo meta event is in microseconds per quarter note: 120 bpm gives 60000000 / 120 =
        // 500000.
        track.addEvent (juce::MidiMessage::tempoMetaEvent (juce::roundToInt (60000000.0 / bpm)), 0.0);
        track.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0.0);
        // Links each note-on to its note-off, so that a reader of the written file can be checked
        // for the same pairing.
        track.updateMatchedPairs();

        juce::MidiFile file;
        file.setTicksPerQuarterNote (GrooveTemplate::exportTicksPerQuarterNote);
        file.addTrack (track);
        juce::MemoryOutputStream out;
        // Writes a type-1 file, with the division set to the export's ticks per quarter note, so
        // tick values keep their meaning when read back.
        EXPECT_TRUE (file.writeTo (out, 1));

        juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
        juce::MidiFile readBack;
        EXPECT_TRUE (readBack.readFrom (in));
        EXPECT_EQ (readBack.getTimeFormat(), GrooveTemplate::exportTicksPerQuarterNote);
        EXPECT_EQ (readBack.getNumTracks(), 1);
        return *readBack.getTrack (0);
    }

    const juce::MidiMessage& lastEvent (const juce::MidiMessageSequence& sequence)
    {
        // Expects a non-empty sequence; every valid export ends with the all-notes-off event.
        return sequence.getEventPointer (sequence.getNumEvents() - 1)->message;
    }
}

TEST (GrooveTemplateExport, StepsLieAtTheirTicksAndLastTheirDuration)
{
    auto groove = silentGroove();
    groove->setStepVelocity (5, 1.0f);
    groove->setStepTiming (5, 0.1f);
    groove->setStepDuration (5, 0.5f);
    groove->setStepVelocity (9, 0.8f);
    groove->setStepDuration (9, 0.05f); // clamped to 0.1
    groove->setStepVelocity (40, 0.01f);
    groove->setStepVelocity (41, 0.005f);

    // Step 5 starts a tenth late at 5.1 × 8191.75 = 41777.925 and lasts half a sixteenth,
    // 4095.875. Step 9 lasts the clamped 0.1 × 8191.75 = 819.175. A velocity of 0.005 yields no
    // note, leaving three.
    const auto sequence = groove->createMidiSequence (4, 16);
    const auto notes = notesOf (*sequence);
    ASSERT_EQ (notes.size(), 3u);
    EXPECT_NEAR (notes[0].noteOn, 41777.925, 1.0e-3);
    EXPECT_NEAR (notes[0].noteOff - notes[0].noteOn, 4095.875, 1.0e-3);
    EXPECT_EQ (notes[0].velocity, 127);
    EXPECT_DOUBLE_EQ (notes[1].noteOn, 9 * ticksPerSixteenth);
    EXPECT_NEAR (notes[1].noteOff - notes[1].noteOn, 819.175, 1.0e-3);
    EXPECT_EQ (notes[1].velocity, 101);
    EXPECT_DOUBLE_EQ (notes[2].noteOn, 40 * ticksPerSixteenth);
    EXPECT_EQ (notes[2].velocity, 1);

    const auto& end = lastEvent (*sequence);
    EXPECT_TRUE (end.isControllerOfType (123));
    EXPECT_EQ (end.getChannel(), 1);
    EXPECT_EQ (end.getControllerValue(), 0);
    // Controller 123 with value 0 closes the export on its last tick: 4 × 131068 − 1 = 524271.
    EXPECT_DOUBLE_EQ (end.getTimeStamp(), 4 * ticksPerBar - 1);
}

TEST (GrooveTemplateExport, NotesStayInsideTheExportedBars)
{
    auto groove = silentGroove();
    groove->setStepVelocity (0, 0.8f);
    groove->setStepTiming (0, -0.2f);
    groove->setStepVelocity (15, 0.8f);
    groove->setStepTiming (15, 0.3f);
    groove->setStepDuration (15, 1.0f);
    groove->setStepVelocity (16, 0.8f); // bar 2: not exported

    // Step 0 played 0.2 early would fall before tick 0 and is held at 0. Step 15 starts at 15.3
    // sixteenths, and its full-length note, which would end at 16.3, is cut to the bar's last
    // tick, 131067.
    const auto notes = notesOf (*groove->createMidiSequence (1, 16));
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_DOUBLE_EQ (notes[0].noteOn, 0.0);
    EXPECT_NEAR (notes[1].noteOn, 15.3 * ticksPerSixteenth, 1.0e-3);
    EXPECT_DOUBLE_EQ (notes[1].noteOff, ticksPerBar - 1);
}

TEST (GrooveTemplateExport, StepsThatCannotStartBeforeTheLastTickAreDropped)
{
    // Step 63 a whole step late lands on the last tick of four bars (or after it, clamped back).
    for (const float timing : { 1.0f, 0.9999999f, 1.5f })
    {
        SCOPED_TRACE (timing);
        auto groove = silentGroove();
        groove->setStepVelocity (62, 0.8f);
        groove->setStepVelocity (63, 0.8f);
        {
            const juce::ScopedLock sl (groove->getLock());
            groove->stepTimings[63] = timing; // beyond what the setters allow: a hand-made preset
        }

        // A timing of 1.0 puts step 63 at 64 × 8191.75 = 524272, one tick past the last tick
        // 524271. Clamped back, it would start on the final tick, so it is dropped instead.
        const auto sequence = groove->createMidiSequence (4, 16);
        const auto notes = notesOf (*sequence);
        ASSERT_EQ (notes.size(), 1u);
        EXPECT_DOUBLE_EQ (notes[0].noteOn, 62 * ticksPerSixteenth);
        for (const auto* holder : *sequence)
            if (holder->message.isNoteOn())
                EXPECT_LT (holder->message.getTimeStamp(), 4 * ticksPerBar - 1);
    }
}

TEST (GrooveTemplateExport, TheExportHoldsOnePassOfTheLoopInsideTheBars)
{
    struct Case
    {
        int activeSteps, bars;
        size_t notes;
    };
    // With 50 bars asked for, the notes stop at the groove's 64 steps, while the closing event
    // still sits at the clamped bar count.
    const Case cases[] = {
        { 64, 2, 32 },
        { 64, 0, 16 },  // at least one bar
        { 64, 50, 64 }, // no more bars than the groove has steps for
        { 4, 2, 4 },    // the loop's steps, not the bars'
        { 24, 2, 24 },
        { 17, 2, 17 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.activeSteps << " active steps, " << c.bars << " bars");
        GrooveTemplate groove;
        groove.setActiveStepCount (c.activeSteps);
        const auto sequence = groove.createMidiSequence (c.bars, 16);
        EXPECT_EQ (notesOf (*sequence).size(), c.notes);
        EXPECT_DOUBLE_EQ (lastEvent (*sequence).getTimeStamp(), juce::jlimit (1, GrooveTemplate::maxBars, c.bars) * ticksPerBar - 1.0);
    }
}

TEST (GrooveTemplateExport, TheExportIsOnePassOfWhatPlays)
{
    // The export's note-ons, in steps, against those of one pass of the loop
    // played through the audio thread's renderer.
    const auto onsetsInSteps = [] (GrooveTemplate& groove)
    {
        // One pass of the loop is played at 4096 samples per step in 512-sample blocks. The export
        // asks for enough bars to hold the loop: (loop + 15) / 16, so 19 steps gives 2.
        const int loop = groove.getActiveStepCount();
        const Transport transport { 120.0, 32768.0, 0.0, loop };
        std::vector<double> played, exported;
        // Dividing by 4096 turns sample times into steps. The tolerance of 1/4096 step below is
        // one sample.
        for (const auto& note : playNotes (groove, loop * 4096, 512, transport))
            played.push_back (note.noteOn / 4096.0);
        for (const auto& note : notesOf (*groove.createMidiSequence ((loop + 15) / 16, 16)))
            exported.push_back (note.noteOn / ticksPerSixteenth);
        return std::make_pair (played, exported);
    };

    struct Case
    {
        const char* what;
        int activeSteps;
        std::vector<GroupedBlock> blocks;
    };
    auto members = makeBlock (2, 6, 3);
    members.stepIndices = { 2, 6 }; // grouped from two steps apart: the block still silences 3 to 5
    auto rotated = makeBlock (10, 21, 12);
    rotated.rotation = 0.25f;
    auto curved = makeBlock (8, 23, 32);
    curved.tension = 0.6f;
    curved.envelopeType = Exponential;
    const Case cases[] = {
        { "a block past the loop's end, inside the exported bars", 24, { makeBlock (26, 29, 4) } },
        { "blocks across the loop's end, cut on a subdivision", 31, { makeBlock (26, 31, 6) } },
        { "ten subdivisions cut at 29", 29, { makeBlock (22, 31, 10) } },
        { "twelve subdivisions cut at 30", 30, { makeBlock (20, 31, 12) } },
        { "a block of member steps two apart", 12, { members } },
        { "a rotated block across the end", 20, { rotated } },
        { "a curve of 32 subdivisions across the end", 19, { curved } },
        { "every step active", 64, { makeBlock (40, 47, 7) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GrooveTemplate groove;
        groove.setActiveStepCount (c.activeSteps);
        for (const auto& block : c.blocks)
            groove.addGroupedBlock (block);

        const auto [played, exported] = onsetsInSteps (groove);
        ASSERT_EQ (exported.size(), played.size());
        for (size_t i = 0; i < played.size(); ++i)
            EXPECT_NEAR (exported[i], played[i], 1.0 / 4096.0) << "note " << i;
    }
}

TEST (GrooveTemplateExport, TheLoopsEndCutsABlockExactlyWhereItsSubdivisionsStart)
{
    // Every step sounds; as in playback, the export holds the steps before the
    // block and the subdivisions that start before the loop's end.
    GrooveTemplate groove;
    // Every failing cut is counted, but only the first five are described, so the failure message
    // stays readable.
    int wrong = 0;
    juce::String firstWrong;
    {
        StdoutCapture quiet; // the export traces every block and step
        for (const auto& cut : everyCutBlock ({ 0, 26, 47 }))
        {
            {
                const juce::ScopedLock sl (groove.getLock());
                // The block list is replaced directly under the template's lock, so each cut
                // starts from exactly one block.
                groove.groupedBlocks = { makeBlock (cut.first, cut.first + cut.steps - 1, cut.subdivisions) };
            }
            groove.setActiveStepCount (cut.loopSteps());
            const auto sequence = groove.createMidiSequence ((cut.loopSteps() + 15) / 16, 16);
            size_t notes = 0;
            for (const auto* holder : *sequence)
                notes += holder->message.isNoteOn() ? 1 : 0;
            // Every step before the block sounds, and steps after it lie past the loop's end, so
            // the expected count is the block's first step plus its subdivisions that start in
            // time.
            const auto expected = (size_t) (cut.first + cut.subdivisionsBeforeTheEnd());
            if (notes != expected && ++wrong <= 5)
                firstWrong << "block " << cut.first << "-" << cut.first + cut.steps - 1 << " with " << cut.subdivisions
                           << " subdivisions, " << cut.loopSteps() << " active steps: " << (int) notes
                           << " notes where " << (int) expected << " start before the loop's end\n";
        }
    }
    EXPECT_EQ (wrong, 0) << firstWrong;
}

TEST (GrooveTemplateExport, ABlockExportsItsSubdivisionsInPlaceOfItsSteps)
{
    GrooveTemplate groove;
    // Four subdivisions over four steps are each one sixteenth long, and the block's notes come at
    // velocity 88, against 101 for a plain step. That gives 4 subdivisions plus steps 4 to 15, 16
    // notes in all.
    groove.addGroupedBlock (makeBlock (0, 3, 4));

    const auto notes = notesOf (*groove.createMidiSequence (1, 16));
    ASSERT_EQ (notes.size(), 16u);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR (notes[(size_t) i].noteOn, i * ticksPerSixteenth, 1.0e-6);
        EXPECT_NEAR (notes[(size_t) i].noteOff - notes[(size_t) i].noteOn, ticksPerSixteenth, 1.0e-6);
        EXPECT_EQ (notes[(size_t) i].velocity, 88);
    }
    EXPECT_NEAR (notes[4].noteOn, 4 * ticksPerSixteenth, 1.0e-6);
    EXPECT_EQ (notes[4].velocity, 101);
}

TEST (GrooveTemplateExport, ABlockSilencesItsWholeRangeWhateverItsMemberSteps)
{
    GrooveTemplate groove;
    auto b = makeBlock (2, 6, 1);
    // Member indices 200 and −3 lie outside the groove. The single subdivision sounds at step 2,
    // and steps 3 to 6 stay silent whatever the members say.
    b.stepIndices = { 2, 6, 200, -3 };
    groove.addGroupedBlock (b);

    const auto notes = notesOf (*groove.createMidiSequence (1, 16));
    std::vector<double> onsets;
    for (const auto& note : notes)
        onsets.push_back (note.noteOn / ticksPerSixteenth);
    EXPECT_EQ (onsets, (std::vector<double> { 0, 1, 2, 7, 8, 9, 10, 11, 12, 13, 14, 15 }));
}

TEST (GrooveTemplateExport, OverlappingNotesAreEndedBeforeTheNextNoteOn)
{
    // A rotated block whose subdivisions each reach the next, a long step into the
    // block, and a late step overlapping an early one.
    GrooveTemplate groove;
    auto rotated = makeBlock (4, 7, 4);
    rotated.rotation = 0.5f;
    groove.addGroupedBlock (rotated);
    groove.setStepDuration (3, 1.0f);
    groove.setStepTiming (8, 0.4f);
    groove.setStepDuration (8, 1.0f);
    groove.setStepTiming (9, -0.3f);

    const auto sequence = groove.createMidiSequence (1, 16);
    const auto notes = notesOf (*sequence);
    // Steps 0 to 3, the four rotated subdivisions, then steps 8 to 15. So notes[8] is step 8,
    // starting at 8.4 and cut where step 9 starts at 8.7.
    ASSERT_EQ (notes.size(), 16u);
    for (size_t i = 0; i + 1 < notes.size(); ++i)
    {
        EXPECT_GT (notes[i].noteOff, notes[i].noteOn) << "note " << i << " has no length";
        EXPECT_LE (notes[i].noteOff, notes[i + 1].noteOn) << "note " << i << " overlaps the next";
    }
    EXPECT_NEAR (notes[8].noteOff, 8.7 * ticksPerSixteenth, 1.0e-2);

    // A reader pairs every note-on with a later note-off.
    for (const auto* holder : throughAFile (*sequence, 120.0))
        if (holder->message.isNoteOn())
        {
            // After the file round trip, each note-on must still find a later note-off of its own.
            ASSERT_NE (holder->noteOffObject, nullptr);
            EXPECT_GT (holder->noteOffObject->message.getTimeStamp(), holder->message.getTimeStamp());
        }
}

TEST (GrooveTemplateExport, SubdivisionsStartingAtOrAfterTheEndAreDropped)
{
    auto groove = silentGroove();
    groove->setStepVelocity (0, 0.8f);
    // Steps 36 to 39 lie in bar 3, beyond the two exported bars, so only step 0 remains.
    groove->addGroupedBlock (makeBlock (36, 39, 4)); // bar 3

    const auto notes = notesOf (*groove->createMidiSequence (2, 16));
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_DOUBLE_EQ (notes[0].noteOn, 0.0);

    // A block running past the end keeps the subdivisions that start inside.
    auto across = silentGroove();
    // Subdivisions at 14 and 15 start inside the bar; those at 16 and 17 do not. The last one
    // would end at 16 × 8191.75 = 131068 and is cut to 131067.
    across->addGroupedBlock (makeBlock (14, 17, 4));
    const auto acrossNotes = notesOf (*across->createMidiSequence (1, 16));
    ASSERT_EQ (acrossNotes.size(), 2u);
    EXPECT_DOUBLE_EQ (acrossNotes[1].noteOff, ticksPerBar - 1);
}

TEST (GrooveTemplateExport, ABlockIsExportedWhereItPlays)
{
    // 24 active steps export two bars; the loop's end cuts a block as it does in playback.
    struct Case
    {
        const char* what;
        int first, last;
        std::vector<double> onsets; // in sixteenths
    };
    const Case cases[] = {
        { "inside the active steps", 4, 7, { 4, 5, 6, 7 } },
        { "across their end", 22, 25, { 22, 23 } },
        { "past them, inside the exported bars", 26, 29, {} },
        { "past them and the exported bars", 50, 53, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto groove = silentGroove();
        // 24 active steps fill one and a half bars. The block at 22 to 25 keeps only the
        // subdivisions at 22 and 23, which start before step 24.
        groove->setActiveStepCount (24);
        groove->addGroupedBlock (makeBlock (c.first, c.last, 4));

        std::vector<double> onsets;
        for (const auto& note : notesOf (*groove->createMidiSequence (2, 16)))
            onsets.push_back (note.noteOn / ticksPerSixteenth);
        ASSERT_EQ (onsets.size(), c.onsets.size());
        for (size_t i = 0; i < onsets.size(); ++i)
            EXPECT_NEAR (onsets[i], c.onsets[i], 1.0e-9);
    }
}

TEST (GrooveTemplateExport, StepsPerBarComeFromTheDivision)
{
    GrooveTemplate groove;
    // The request below says 16 steps per bar, but 1/16 triplets need 24. The export corrects this
    // and places note i at i × 131068 / 24.
    groove.setTimingDivision (Swingloom::SixteenthTriplets);

    LoggerCapture log;
    const auto notes = notesOf (*groove.createMidiSequence (1, 16));
    EXPECT_TRUE (log.getLines().contains (
        "GrooveTemplate::createMidiSequence: Correcting steps per bar from 16 to 24 for timing division: 1/16 Triplets"));
    EXPECT_TRUE (log.getText().contains ("\n========== MIDI EXPORT STARTING ==========\nTemplate: 1/16 Triplets\nBars: 1\nSteps per bar: 24\n"
                                         "Export PPQN: 32767 (CRITICAL: Must match import PPQN!)"));

    ASSERT_EQ (notes.size(), 24u);
    for (size_t i = 0; i < notes.size(); ++i)
        EXPECT_NEAR (notes[i].noteOn, static_cast<double> (i) * ticksPerBar / 24.0, 1.0e-6);
}

TEST (GrooveTemplateExport, AnInvalidTemplateGivesAnEmptySequence)
{
    GrooveTemplate groove;
    // Ten velocities no longer match the grid, so the template fails its pattern check. The export
    // then returns an empty sequence rather than null.
    groove.stepVelocities.resize (10);
    LoggerCapture log;
    const auto sequence = groove.createMidiSequence (4, 16);
    ASSERT_NE (sequence, nullptr);
    EXPECT_EQ (sequence->getNumEvents(), 0);
    EXPECT_TRUE (log.getLines().contains ("GrooveTemplate::createMidiSequence: Invalid pattern"));
}

TEST (GrooveTemplateExport, BlocksFromBrokenPresetsAreSkipped)
{
    GrooveTemplate groove;
    // A reversed range and a negative start are skipped, so steps 9 to 3 and steps −2 to 1 silence
    // nothing. Only the first block's warning is checked.
    groove.groupedBlocks.push_back (makeBlock (9, 3, 4));
    groove.groupedBlocks.push_back (makeBlock (-2, 1, 4));
    // With its huge subdivision count, only the first subdivision starts inside the bar, at step
    // 12, and it runs to the bar's last tick.
    auto huge = makeBlock (12, std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
    groove.groupedBlocks.push_back (huge);

    StdoutCapture capture;
    const auto notes = notesOf (*groove.createMidiSequence (1, 16));
    EXPECT_TRUE (capture.finish().contains ("  WARNING: Block 1000 skipped: steps 9-3 are not a valid range\n"));
    ASSERT_EQ (notes.size(), 13u); // steps 0 to 11, and the huge block's first subdivision
    EXPECT_DOUBLE_EQ (notes[12].noteOn, 12 * ticksPerSixteenth);
    EXPECT_DOUBLE_EQ (notes[12].noteOff, ticksPerBar - 1);
}

TEST (GrooveTemplateExport, TheTicksSurviveAMidiFile)
{
    GrooveTemplate groove;
    groove.applyTimingModulation (0.5f, 0.2f);
    groove.setStepDuration (6, 0.25f);
    groove.addGroupedBlock (makeBlock (8, 11, 6));

    const auto sequence = groove.createMidiSequence (4, 16);
    const auto written = notesOf (*sequence);
    // A tempo of 97 bpm changes nothing in tick positions. The file keeps whole ticks, so each
    // time reads back as its written value rounded to the nearest integer.
    const auto readBack = notesOf (throughAFile (*sequence, 97.0));

    ASSERT_EQ (readBack.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i)
    {
        EXPECT_DOUBLE_EQ (readBack[i].noteOn, juce::roundToInt (written[i].noteOn));
        EXPECT_DOUBLE_EQ (readBack[i].noteOff, juce::roundToInt (written[i].noteOff));
        EXPECT_EQ (readBack[i].velocity, written[i].velocity);
    }
}
