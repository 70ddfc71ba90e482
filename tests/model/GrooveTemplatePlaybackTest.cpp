/*
 * Checks that GrooveTemplate::generateMidiEvents turns steps and grouped blocks into MIDI notes at
 * the right samples, block after block. It also checks that calculateSubdivisionEvents places a
 * block's subdivisions. Note-offs that fall beyond a block are held in PendingNoteOffs and come
 * out in a later call, so one PendingNoteOffs is passed through every call of a run. The position
 * argument is in steps, so a host's quarter notes are multiplied by 4. The tests play a groove at
 * several block sizes and host positions and compare absolute note-on and note-off samples with
 * values worked out by hand.
 */
#include "model/PlaybackTestSupport.h"

#include <cmath>
#include <limits>

using namespace swingloom::test;

namespace
{
    // At 120 BPM and 32768 Hz a sixteenth is 4096 samples and every block position
    // below is exact in binary, so note-ons can be compared to the sample.
    const Transport exact { 120.0, 32768.0 };
    // 120 BPM is 8 sixteenths a second, and 32768 / 8 = 4096.
    constexpr juce::int64 sixteenth = 4096;
    // A step's note lasts nine tenths of a step, truncated to whole samples.
    constexpr juce::int64 stepNoteLength = 3686; // int (4096 × 0.9f)
    constexpr juce::int64 bar = 16 * sixteenth;

    // The plug-in's defaults, 120 BPM at 48000 Hz: a sixteenth of 6000 samples.
    constexpr juce::int64 sixteenthAt48k = 6000;
    // 0.9f is slightly below 0.9, so 6000 × 0.9f truncates to 5399.
    constexpr juce::int64 stepNoteLengthAt48k = 5399; // int (6000 × 0.9f), not 5400

    /** A 16 × 4 groove in which only the listed steps sound. */
    std::unique_ptr<GrooveTemplate> grooveWithSteps (std::initializer_list<std::pair<int, float>> steps)
    {
        auto groove = std::make_unique<GrooveTemplate>();
        // Every step starts silent, so only the listed steps sound.
        std::fill (groove->stepVelocities.begin(), groove->stepVelocities.end(), 0.0f);
        for (const auto& [step, velocity] : steps)
            groove->setStepVelocity (step, velocity);
        return groove;
    }

    std::vector<juce::int64> noteOnsOf (const std::vector<PlayedNote>& notes)
    {
        std::vector<juce::int64> onsets;
        for (const auto& note : notes)
            onsets.push_back (note.noteOn);
        return onsets;
    }

    std::vector<double> positionsOf (const GroupedBlock& b)
    {
        std::vector<double> positions;
        // With a length of 4.0, positions come out as fractions of the block, from 0 up to 1.
        for (const auto& event : GrooveTemplate::calculateSubdivisionEvents (b, 4.0))
            positions.push_back (event.position);
        return positions;
    }
}

TEST (GrooveTemplatePlayback, AStepSoundsAtItsSampleForNineTenthsOfAStep)
{
    auto groove = grooveWithSteps ({ { 0, 0.8f } });
    PendingNoteOffs pending;
    juce::MidiBuffer buffer;
    // Position 0 at 48 kHz, with the note-off at 5399 inside this 6000-sample block, so nothing is
    // left pending.
    groove->generateMidiEvents (buffer, 6000, 120.0, 48000.0, 0.0, 64, pending);

    const auto events = eventsOf (buffer);
    ASSERT_EQ (events.size(), 2u);
    EXPECT_TRUE (events[0].isNoteOn);
    EXPECT_EQ (events[0].sample, 0);
    // 0.8 × 127 = 101.6, truncated to 101.
    EXPECT_EQ (events[0].velocity, 101);
    EXPECT_EQ (events[0].channel, 1);
    EXPECT_EQ (events[0].noteNumber, 36);
    EXPECT_FALSE (events[1].isNoteOn);
    EXPECT_EQ (events[1].sample, stepNoteLengthAt48k);
    EXPECT_EQ (pending.getNumSounding(), 0);
}

TEST (GrooveTemplatePlayback, NoteOffsFallDueInLaterBlocks)
{
    auto groove = grooveWithSteps ({ { 0, 0.8f } });
    PendingNoteOffs pending;
    // Twelve blocks of 512. The note-off at 5399 is 10 × 512 + 279, so it comes out of
    // PendingNoteOffs in block 10.
    const auto events = play (*groove, pending, 12 * 512, 512);

    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].sample, 0);
    EXPECT_FALSE (events[1].isNoteOn);
    EXPECT_EQ (events[1].sample, stepNoteLengthAt48k); // block 10, sample 279
}

TEST (GrooveTemplatePlayback, ANoteOnTheLastSampleOfABlockStillLastsItsLength)
{
    auto groove = grooveWithSteps ({ { 1, 1.0f } });
    PendingNoteOffs pending;
    // The third value is the start position in steps: 1 − 511 / 4096 puts step 1 on sample 511,
    // the last sample of the first block.
    const Transport transport { 120.0, 32768.0, 1.0 - 511.0 / 4096.0 }; // step 1 falls on sample 511
    const auto notes = pairNotes (play (*groove, pending, 8192, 512, transport));
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_EQ (notes[0].noteOn, 511);
    EXPECT_EQ (notes[0].length(), stepNoteLength);
}

// Notes played in blocks of 8192 are the reference for every other block size, including 1 and a
// whole second.
TEST (GrooveTemplatePlayback, TheSameNotesComeOutWhateverTheBlockSize)
{
    // Swing, uneven timings and a grouped block: overlapping notes included.
    GrooveTemplate groove;
    // The ramp 0.2 + 0.0125 × step gives the steps varied velocities, up to 0.9875 at step 63.
    for (int step = 0; step < 64; ++step)
        groove.setStepVelocity (step, 0.2f + 0.0125f * step);
    // Step 4 late and step 5 early bring their notes close enough to overlap.
    groove.setStepTiming (4, 0.45f);
    groove.setStepTiming (5, -0.45f);
    groove.setStepTiming (17, -0.3f);
    groove.setStepVelocity (30, 0.0f);
    groove.applyTimingModulation (0.6f, 0.3f);
    auto b = makeBlock (40, 43, 6);
    b.tension = 0.4f;
    b.envelopeType = Exponential;
    b.rotation = 0.3f;
    b.gate = 70.0f;
    groove.addGroupedBlock (b);

    // 133 BPM at 44100 Hz, starting 3.25 steps in, with 64 active steps.
    const Transport transport { 133.0, 44100.0, 3.25, 64 };
    const juce::int64 length = 3 * 4 * 44100; // about three loops
    // One note per step and block at most: the reference blocks are shorter than the loop.
    const auto reference = playNotes (groove, length, 8192, transport);
    ASSERT_GT (reference.size(), 100u);

    for (const int blockSize : { 1, 17, 64, 512, 4096, 44100 })
    {
        SCOPED_TRACE (blockSize);
        const auto notes = playNotes (groove, length, blockSize, transport);
        ASSERT_EQ (notes.size(), reference.size());
        for (size_t i = 0; i < notes.size(); ++i)
        {
            // Note-ons are computed from each block's own host position, so rounding may move one by a sample.
            EXPECT_NEAR (notes[i].noteOn, reference[i].noteOn, 1) << "note " << i;
            EXPECT_NEAR (notes[i].noteOff, reference[i].noteOff, 1) << "note " << i;
            EXPECT_EQ (notes[i].velocity, reference[i].velocity) << "note " << i;
        }
    }
}

// The position is computed anew each block from the sample count, so a rounding error never
// carries over between blocks.
TEST (GrooveTemplatePlayback, NotesDueOnASampleLandOnItDespiteTheHostsRounding)
{
    // A host reports its position in quarter notes computed from its sample count
    // (17920 / 24000 = 0.74666…), so a step due at sample 18000 comes out a hair
    // before it: it must still sound at 18000, once, whatever the block size.
    GrooveTemplate groove;
    constexpr juce::int64 fourBars = 64 * sixteenthAt48k;

    for (const int blockSize : { 512, 600, 441 })
    {
        SCOPED_TRACE (blockSize);
        auto pending = std::make_unique<PendingNoteOffs>();
        std::vector<NoteEvent> events;
        juce::MidiBuffer buffer;
        for (juce::int64 start = 0; start + blockSize <= fourBars; start += blockSize)
        {
            // At 120 BPM and 48 kHz a quarter note is 24000 samples, and ×4 turns it into steps.
            const double quarterNotes = static_cast<double> (start) / 24000.0;
            groove.generateMidiEvents (buffer, blockSize, 120.0, 48000.0, quarterNotes * 4.0, 64, *pending);
            appendEvents (buffer, start, events);
        }

        const auto notes = pairNotes (events, false);
        ASSERT_EQ (notes.size(), 64u);
        for (size_t i = 0; i < notes.size(); ++i)
            EXPECT_EQ (notes[i].noteOn, static_cast<juce::int64> (i) * sixteenthAt48k) << "note " << i;
    }
}

// Step 1 at +0.25 sounds at 4096 + 1024 with velocity 127. Step 5 at 0.01 gives 1.27, which
// truncates to 1. Step 6 at 0.005 gives 0.635, which truncates to 0 and is not played.
TEST (GrooveTemplatePlayback, TimingOffsetsMoveNotesWithinTheStep)
{
    auto groove = grooveWithSteps ({ { 1, 1.0f }, { 3, 0.5f }, { 5, 0.01f }, { 6, 0.005f } });
    groove->setStepTiming (1, 0.25f);
    groove->setStepTiming (3, -0.1f);

    const auto notes = playNotes (*groove, bar, 1024, exact);
    ASSERT_EQ (notes.size(), 3u);
    EXPECT_EQ (notes[0].noteOn, sixteenth + 1024);
    EXPECT_EQ (notes[0].velocity, 127);
    EXPECT_EQ (notes[1].noteOn, 11878); // (3 − 0.1f) × 4096 = 11878.4
    EXPECT_EQ (notes[1].velocity, 63);
    EXPECT_EQ (notes[2].noteOn, 5 * sixteenth);
    EXPECT_EQ (notes[2].velocity, 1); // 0.01 sounds; 0.005 is silent
    for (const auto& note : notes)
        EXPECT_EQ (note.length(), stepNoteLength);
}

TEST (GrooveTemplatePlayback, TheLoopWrapsAtTheEndOfTheActiveSteps)
{
    auto groove = grooveWithSteps ({ { 0, 0.8f }, { 63, 0.8f } });
    PendingNoteOffs pending;
    juce::MidiBuffer buffer;
    // Position 63.5 leaves half a sixteenth, 3000 samples, to the end of the 64 active steps. Step
    // 63 began before the block and is not played again.
    groove->generateMidiEvents (buffer, 6000, 120.0, 48000.0, 63.5, 64, pending);

    const auto events = eventsOf (buffer);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_TRUE (events[0].isNoteOn);
    EXPECT_EQ (events[0].sample, 3000); // step 0 of the next iteration, half a sixteenth in
}

TEST (GrooveTemplatePlayback, OnlyTheActiveStepsLoop)
{
    GrooveTemplate groove;
    // The fourth value sets 20 active steps. Every step of a default groove sounds, so each loop
    // plays 20 notes a sixteenth apart.
    const Transport transport { 120.0, 32768.0, 0.0, 20 };
    const auto notes = playNotes (groove, 2 * 20 * sixteenth, 512, transport);

    ASSERT_EQ (notes.size(), 40u);
    for (size_t i = 0; i < notes.size(); ++i)
        EXPECT_EQ (notes[i].noteOn, static_cast<juce::int64> (i) * sixteenth);
}

TEST (GrooveTemplatePlayback, TheDivisionLaysOutTheSteps)
{
    GrooveTemplate groove;
    // At 120 BPM a beat is 24000 samples and a third of it is 8000. The 96 notes over 2 × 48 steps
    // show a loop of 48 steps.
    groove.timingDivision = Swingloom::EighthTriplets; // 12 steps per bar; numSteps stays 16
    const auto notes = playNotes (groove, 2 * 48 * 8000, 480); // a step is a third of a beat: 8000 samples at 48000 Hz

    ASSERT_EQ (notes.size(), 96u); // a loop of 48 steps, played twice
    for (size_t i = 0; i < notes.size(); ++i)
    {
        EXPECT_NEAR (notes[i].noteOn, static_cast<juce::int64> (i) * 8000, 1);
        EXPECT_EQ (notes[i].length(), 7199); // int (8000 × 0.9f)
    }
}

// Step 0 at 0.45 sounds at 1843 and step 1 at 0.55 sounds at 2252, so the first note's 3686
// samples are cut at 2252. A block size of 2252 also puts that cut on a block boundary.
TEST (GrooveTemplatePlayback, OverlappingNotesEndAtTheNextNoteOn)
{
    auto groove = grooveWithSteps ({ { 0, 0.8f }, { 1, 0.6f } });
    groove->setStepTiming (0, 0.45f);
    groove->setStepTiming (1, -0.45f);

    for (const int blockSize : { 4 * 4096, 512, 2252 })
    {
        SCOPED_TRACE (blockSize);
        const auto notes = playNotes (*groove, bar, blockSize, exact);
        ASSERT_EQ (notes.size(), 2u);
        EXPECT_EQ (notes[0].noteOn, 1843); // 0.45f × 4096 = 1843.2
        EXPECT_EQ (notes[0].noteOff, 2252);
        EXPECT_EQ (notes[1].noteOn, 2252); // (1 − 0.45f) × 4096 = 2252.8
        EXPECT_EQ (notes[1].length(), stepNoteLength);
    }
}

TEST (GrooveTemplatePlayback, ABlockPlaysItsSubdivisionsInsteadOfItsSteps)
{
    GrooveTemplate groove;
    // makeBlock's velocity of 0.7 gives 88 for each of the block's four subdivisions, one on each
    // of steps 4 to 7.
    groove.addGroupedBlock (makeBlock (4, 7, 4));

    const auto notes = playNotes (groove, bar, 512, exact);
    std::vector<juce::int64> expected;
    for (int step = 0; step < 16; ++step)
        expected.push_back (step * sixteenth);
    EXPECT_EQ (noteOnsOf (notes), expected);

    for (int step = 4; step < 8; ++step)
    {
        const auto& note = notes[static_cast<size_t> (step)];
        EXPECT_EQ (note.velocity, 88) << step; // 0.7 × 127 = 88.9
        EXPECT_EQ (note.length(), sixteenth) << step; // each subdivision reaches the next one
    }
    // Step 3 lies outside the block, so it keeps the normal note length.
    EXPECT_EQ (notes[3].length(), stepNoteLength);
}

// A block past the active steps stays stored but never plays. One crossing their end plays only
// the subdivisions that start before the end.
TEST (GrooveTemplatePlayback, ABlockPlaysWhereTheActiveStepsReachIt)
{
    // Every step sounds, and a block of four steps plays a subdivision on each of
    // them: one note per active step and pass, each on its step, whatever the block.
    struct Case
    {
        const char* what;
        int first, last, activeSteps;
    };
    const Case cases[] = {
        { "past the active steps: kept, and silent", 50, 53, 32 },
        { "reached by the active steps again", 50, 53, 64 },
        { "across their end: the subdivisions before it", 30, 33, 32 },
        { "ending on the last active step", 28, 31, 32 },
        { "starting just past them", 32, 35, 32 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GrooveTemplate groove;
        groove.addGroupedBlock (makeBlock (c.first, c.last, 4));
        const Transport transport { 120.0, 32768.0, 0.0, c.activeSteps };
        const auto notes = playNotes (groove, 2 * c.activeSteps * sixteenth, 512, transport);

        ASSERT_EQ (notes.size(), (size_t) (2 * c.activeSteps));
        for (size_t i = 0; i < notes.size(); ++i)
        {
            const int step = (int) i % c.activeSteps;
            EXPECT_EQ (notes[i].noteOn, (juce::int64) i * sixteenth) << "step " << step;
            // Steps in the block play the subdivision velocity 88, and all others play the default
            // 101.
            EXPECT_EQ (notes[i].velocity, step >= c.first && step <= c.last ? 88 : 101) << "step " << step;
        }
    }
}

TEST (GrooveTemplatePlayback, TheLoopsEndCutsABlockExactlyWhereItsSubdivisionsStart)
{
    // Every step sounds; one pass of the loop plays the steps before the block
    // and the block's subdivisions that start before the loop's end, each once:
    // one on the end would sound on the pass's last sample and double the next
    // pass's first note.
    GrooveTemplate groove;
    // The values passed in are the block starts to try. The expected count is one note for each
    // step before the block plus the subdivisions that begin before the loop's end.
    const auto cuts = everyCutBlock ({ 0, 20, 22, 26, 47 });
    int onTheEnd = 0, wrong = 0;
    for (const auto& cut : cuts)
    {
        auto block = makeBlock (cut.first, cut.first + cut.steps - 1, cut.subdivisions);
        {
            // The block list is replaced under the template's own lock, since playback may be
            // reading it.
            const juce::ScopedLock sl (groove.getLock());
            groove.groupedBlocks = { block };
        }
        onTheEnd += cut.cutOnASubdivision() && cut.first == 0 ? 1 : 0;

        const Transport transport { 120.0, 32768.0, 0.0, cut.loopSteps() };
        const auto pass = cut.loopSteps() * sixteenth;
        const auto notes = playNotes (groove, pass, 4096, transport);
        const auto expected = (size_t) (cut.first + cut.subdivisionsBeforeTheEnd());
        if (notes.size() != expected && ++wrong <= 5)
            ADD_FAILURE() << "block " << cut.first << "-" << cut.first + cut.steps - 1 << " with " << cut.subdivisions
                          << " subdivisions, " << cut.loopSteps() << " active steps: " << notes.size()
                          << " notes where " << expected << " start before the loop's end";
    }
    EXPECT_EQ (wrong, 0) << "of " << cuts.size();
    EXPECT_EQ (onTheEnd, 590); // the ways of cutting a block on a subdivision's start
}

// Positive fade lowers each subdivision by 0.7 × fade% × i / 4, and negative fade rises from 0.7 ×
// (1 − |fade|%). For example, 0.7 × (1 − 0.5 × 1/4) = 0.6125, and 0.6125 × 127 = 77.8, which gives
// byte 77. Fade 0.0005 is below the threshold and leaves the levels flat.
TEST (GrooveTemplatePlayback, FadeRampsTheSubdivisionVelocities)
{
    struct Case { float fade; std::vector<float> velocities; std::vector<int> bytes; };
    const Case cases[] = {
        { 50.0f, { 0.7f, 0.6125f, 0.525f, 0.4375f }, { 88, 77, 66, 55 } },
        { -50.0f, { 0.35f, 0.4375f, 0.525f, 0.6125f }, { 44, 55, 66, 77 } },
        { 0.0005f, { 0.7f, 0.7f, 0.7f, 0.7f }, { 88, 88, 88, 88 } },
        { 300.0f, { 0.7f, 0.175f, -0.35f, -0.875f }, { 88, 22, 1, 1 } }, // beyond the editing range: floored at 1
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fade);
        auto b = makeBlock (0, 3, 4);
        b.fade = c.fade;
        const auto events = GrooveTemplate::calculateSubdivisionEvents (b, 4.0);
        ASSERT_EQ (events.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR (events[i].velocity, c.velocities[i], 1.0e-6f);

        GrooveTemplate groove;
        groove.addGroupedBlock (b);
        const auto notes = playNotes (groove, 4 * sixteenth, 512, exact);
        ASSERT_EQ (notes.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ (notes[i].velocity, c.bytes[i]);
    }
}

TEST (GrooveTemplatePlayback, EveryEnvelopeTypeHasItsCurve)
{
    struct Case { int envelopeType; float tension; std::vector<double> positions; };
    // The numbers are the curve values at 0, 1/4, 2/4 and 3/4. For example, Exponential at 0.5
    // gives 0.25³ = 0.015625, and Linear at 0.5 gives 0.25^1.25 = 0.176777. Type 7 gives t² at 0.5
    // and 1 − (1 − t)² at −0.5.
    const Case cases[] = {
        { Linear, 0.5f, { 0.0, 0.176777, 0.420448, 0.697954 } },
        { Linear, -0.5f, { 0.0, 0.302046, 0.579552, 0.823223 } },
        { Exponential, 0.5f, { 0.0, 0.015625, 0.125, 0.421875 } },
        { Exponential, -0.5f, { 0.0, 0.578125, 0.875, 0.984375 } },
        { Logarithmic, 0.5f, { 0.0, 0.5, 0.707107, 0.866025 } },
        { Logarithmic, -0.5f, { 0.0, 0.133975, 0.292893, 0.5 } },
        { SCurve, 0.5f, { 0.0, 0.056476, 0.5, 0.943524 } },
        { SCurve, -0.5f, { 0.0, 0.0, 0.0, 0.806476 } }, // the first half folds onto the block's start
        { Power, 0.5f, { 0.0, 0.578125, 0.875, 0.984375 } },
        { Power, -0.5f, { 0.0, 0.629961, 0.793701, 0.908560 } },
        { 7, 0.5f, { 0.0, 0.0625, 0.25, 0.5625 } },
        { 7, -0.5f, { 0.0, 0.4375, 0.75, 0.9375 } },
        { Exponential, 0.0005f, { 0.0, 0.25, 0.5, 0.75 } }, // flat below the threshold
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.envelopeType) + " " + juce::String (c.tension));
        auto b = makeBlock (0, 3, 4);
        b.envelopeType = c.envelopeType;
        b.tension = c.tension;
        const auto positions = positionsOf (b);
        ASSERT_EQ (positions.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR (positions[i], c.positions[i], 1.0e-5);
    }
}

TEST (GrooveTemplatePlayback, ACurvedBlockPlaysItsSubdivisionsToTheSample)
{
    // EXP at tension 0.5 puts four subdivisions at 0, 1/64, 1/8 and 27/64 of a
    // four-sixteenth makeBlock (16384 samples).
    GrooveTemplate groove;
    // The block is 4 × 4096 = 16384 samples, so the subdivisions land on 0, 256, 2048 and 6912.
    auto curved = makeBlock (0, 3, 4);
    curved.envelopeType = Exponential;
    curved.tension = 0.5f;
    groove.addGroupedBlock (curved);

    const auto notes = playNotes (groove, bar, 512, exact);
    ASSERT_EQ (notes.size(), 16u);
    EXPECT_EQ (noteOnsOf (notes)[0], 0);
    EXPECT_EQ (noteOnsOf (notes)[1], 256);
    EXPECT_EQ (noteOnsOf (notes)[2], 2048);
    EXPECT_EQ (noteOnsOf (notes)[3], 6912);
    EXPECT_EQ (notes[0].noteOff, 256);   // at least a sixteenth long, so it is ended by the next one
    EXPECT_EQ (notes[1].noteOff, 2048);
    EXPECT_EQ (notes[2].noteOff, 6912);  // (27/64 − 1/8) of the block: up to the next one
    EXPECT_EQ (notes[3].noteOff, 16384); // up to the block's end
    EXPECT_EQ (notes[4].noteOn, 4 * sixteenth);
}

TEST (GrooveTemplatePlayback, RotationShiftsPositionsAndWrapsThem)
{
    struct Case { float rotation; std::vector<double> positions; };
    for (const auto& c : { Case { 0.5f, { 0.5, 0.75, 0.0, 0.25 } }, Case { 1.0f, { 0.0, 0.25, 0.5, 0.75 } },
                           Case { -0.25f, { 0.75, 0.0, 0.25, 0.5 } }, Case { 0.999999f, { 0.999, 0.249999, 0.499999, 0.749999 } } })
    {
        SCOPED_TRACE (c.rotation);
        auto b = makeBlock (0, 3, 4);
        b.rotation = c.rotation;
        const auto positions = positionsOf (b);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR (positions[i], c.positions[i], 1.0e-6);
    }

    // Played, the rotated subdivisions come in time order, each up to the next one.
    GrooveTemplate groove;
    auto rotated = makeBlock (0, 3, 4);
    rotated.rotation = 0.5f;
    rotated.velocity = 1.0f;
    // Velocity 1 with fade 40 gives 127 × (1 − 0.4 × i / 4): 127, 114, 101, 88.
    rotated.fade = 40.0f; // tells the subdivisions apart: 127, 114, 101, 88
    groove.addGroupedBlock (rotated);
    const auto notes = playNotes (groove, 4 * sixteenth, 512, exact);
    ASSERT_EQ (notes.size(), 4u);
    EXPECT_EQ (noteOnsOf (notes), (std::vector<juce::int64> { 0, sixteenth, 2 * sixteenth, 3 * sixteenth }));
    // Rotated by 0.5, subdivision 2 (101) lands at the block's start, and subdivision 0 (127)
    // lands halfway through.
    EXPECT_EQ (notes[0].velocity, 101);
    EXPECT_EQ (notes[2].velocity, 127);
    EXPECT_EQ (notes[3].length(), sixteenth); // the last one ends with the block
}

TEST (GrooveTemplatePlayback, GateShortensTheSubdivisionsAndHasAFloor)
{
    struct Case { float gate; double length; };
    // Each case is a gate percentage and the expected length as a fraction of a subdivision's
    // spacing. 5 % is floored at 0.1 and anything above 100 % is capped at 1.
    for (const auto& c : { Case { 50.0f, 0.5 }, Case { 5.0f, 0.1 }, Case { 100.0f, 1.0 }, Case { 250.0f, 1.0 } })
    {
        SCOPED_TRACE (c.gate);
        auto b = makeBlock (0, 7, 8);
        b.gate = c.gate;
        // Eight subdivisions over 8 × 2048 ticks are 2048 apart.
        const auto events = GrooveTemplate::calculateSubdivisionEvents (b, 8.0 * 2048.0); // ticks of a 16-step bar
        EXPECT_NEAR (events[2].length, 2048.0 * c.length, 1.0e-3); // the gate factor is single precision
    }

    // In playback the floor is one sixteenth, whatever the gate.
    auto b = makeBlock (0, 3, 4);
    b.gate = 50.0f;
    // With a block length of 4.0 and four subdivisions, the spacing is 1, so a 50 % gate would
    // give 0.5 and is floored at 1.
    EXPECT_DOUBLE_EQ (GrooveTemplate::calculateSubdivisionEvents (b, 4.0)[0].length, 1.0);

    GrooveTemplate groove;
    // Four subdivisions over eight steps are two sixteenths apart, so a 50 % gate leaves one
    // sixteenth.
    auto halfGate = makeBlock (0, 7, 4);
    halfGate.gate = 50.0f;
    groove.addGroupedBlock (halfGate);
    const auto notes = playNotes (groove, 8 * sixteenth, 512, exact);
    ASSERT_EQ (notes.size(), 4u);
    EXPECT_EQ (notes[1].noteOn, 2 * sixteenth);
    EXPECT_EQ (notes[1].length(), sixteenth);
}

TEST (GrooveTemplatePlayback, SubdivisionsOnTheSamePositionLastOneUnit)
{
    auto b = makeBlock (0, 3, 4);
    b.envelopeType = SCurve;
    b.tension = -0.5f;
    // SCurve at −0.5 puts the first three subdivisions at position 0, and each of them gets one
    // unit of length.
    const auto events = GrooveTemplate::calculateSubdivisionEvents (b, 4.0 * 8191.75);
    ASSERT_EQ (events.size(), 4u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ (events[i].length, 1.0);
    EXPECT_NEAR (events[3].length, (1.0 - events[3].position) * 4.0 * 8191.75, 1.0e-6);

    // Played, the notes on one sample follow each other, each ended before the next starts.
    GrooveTemplate groove;
    groove.addGroupedBlock (b);
    const auto notes = playNotes (groove, 4 * sixteenth, 512, exact);
    ASSERT_EQ (notes.size(), 4u);
    EXPECT_EQ (notes[0].noteOn, 0);
    // A note on and off at the same sample is ended before the next note starts on that sample.
    EXPECT_EQ (notes[0].noteOff, 0);
    EXPECT_EQ (notes[2].noteOn, 0);
    EXPECT_EQ (notes[2].length(), sixteenth);
}

TEST (GrooveTemplatePlayback, SubdivisionCountsAreCappedAndNegativeCountsPlayNothing)
{
    struct Case { int envelopeType, subdivisions; size_t expected; };
    const Case cases[] = {
        { Power, 200, 128 },
        { Exponential, 200, 128 },
        { Linear, 128, 128 },
        { Linear, std::numeric_limits<int>::max(), 128 },
        { Linear, 0, 0 },
        { Linear, -5, 0 },
        { Linear, std::numeric_limits<int>::min(), 0 },
    };
    for (const auto& c : cases)
    {
        // The count is capped at 128, and zero or negative counts give no events.
        auto b = makeBlock (0, 15, c.subdivisions);
        b.envelopeType = c.envelopeType;
        EXPECT_EQ (GrooveTemplate::calculateSubdivisionEvents (b, 16.0).size(), c.expected) << c.subdivisions;
    }

    // A block without subdivisions still silences its steps.
    GrooveTemplate groove;
    // Steps 2 to 5 stay silent under an empty block, leaving 16 − 4 = 12 notes.
    groove.addGroupedBlock (makeBlock (2, 5, -3));
    const auto notes = playNotes (groove, bar, 512, exact);
    EXPECT_EQ (notes.size(), 12u);
}

TEST (GrooveTemplatePlayback, BlocksFromBrokenPresetsAreSkippedOrBounded)
{
    struct Case
    {
        const char* what;
        GroupedBlock block;
        size_t expectedNotes; // over one bar of a 16-step groove
    };
    auto reversed = makeBlock (9, 3, 4);
    auto negative = makeBlock (-4, 2, 4);
    // This block covers steps 14 and 15. Its first subdivision is at step 14 and the rest fall
    // after the bar, so the bar holds 14 steps plus one note.
    auto huge = makeBlock (14, std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
    auto wild = makeBlock (0, 3, 4);
    wild.tension = std::numeric_limits<float>::quiet_NaN();
    wild.rotation = std::numeric_limits<float>::infinity();
    wild.gate = std::numeric_limits<float>::quiet_NaN();
    wild.velocity = std::numeric_limits<float>::quiet_NaN();
    wild.fade = -std::numeric_limits<float>::infinity();
    auto steep = makeBlock (0, 3, 4);
    steep.tension = std::numeric_limits<float>::infinity();
    steep.envelopeType = SCurve;

    const Case cases[] = {
        { "end before start", reversed, 16 },
        { "start below zero", negative, 16 },
        { "huge end and count: covers steps 14 and 15, only its first note lies in the bar", huge, 15 },
        { "not-a-number fields: four notes at the block's start", wild, 16 },
        { "infinite tension", steep, 16 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GrooveTemplate groove;
        groove.groupedBlocks.push_back (c.block);
        const auto notes = playNotes (groove, bar, 512, { 120.0, 32768.0, 0.0, 16 });
        EXPECT_EQ (notes.size(), c.expectedNotes);
        for (const auto& note : notes)
        {
            // Whatever the block's fields, every note that sounds has a velocity between 1 and
            // 127.
            EXPECT_GE (note.velocity, 1);
            EXPECT_LE (note.velocity, 127);
        }
    }
}

TEST (GrooveTemplatePlayback, UnusableHostValuesProduceNoEvents)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { int numSamples; double bpm, rate, position; int activeSteps; };
    // Each case is one bad value: a sample count, tempo, rate, position or active-step count that
    // is zero, negative, non-finite or subnormal.
    const Case cases[] = {
        { 0, 120, 48000, 0, 64 }, { -512, 120, 48000, 0, 64 },
        { 512, 0, 48000, 0, 64 }, { 512, -120, 48000, 0, 64 }, { 512, nan, 48000, 0, 64 }, { 512, inf, 48000, 0, 64 },
        { 512, 1.0e-320, 48000, 0, 64 },
        { 512, 120, 0, 0, 64 }, { 512, 120, -48000, 0, 64 }, { 512, 120, nan, 0, 64 }, { 512, 120, inf, 0, 64 },
        { 512, 120, 48000, nan, 64 }, { 512, 120, 48000, inf, 64 }, { 512, 120, 48000, -inf, 64 },
        { 512, 120, 48000, 0, 0 }, { 512, 120, 48000, 0, -4 },
    };

    GrooveTemplate groove;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.numSamples) + " " + juce::String (c.bpm) + " " + juce::String (c.rate) + " "
                      + juce::String (c.position) + " " + juce::String (c.activeSteps));
        PendingNoteOffs pending;
        juce::MidiBuffer buffer;
        // The controller event put in first must be gone after the call, so the buffer is cleared
        // even when nothing is played.
        buffer.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);
        groove.generateMidiEvents (buffer, c.numSamples, c.bpm, c.rate, c.position, c.activeSteps, pending);
        EXPECT_TRUE (buffer.isEmpty());
        EXPECT_EQ (pending.getNumSounding(), 0);
    }
}

TEST (GrooveTemplatePlayback, AnInvalidTemplatePlaysNothingButEndsEarlierNotes)
{
    GrooveTemplate groove;
    PendingNoteOffs pending;
    juce::MidiBuffer buffer;
    groove.generateMidiEvents (buffer, 512, 120.0, 48000.0, 0.0, 64, pending);
    // Step 0 has started and its note-off at 5399 is pending.
    ASSERT_EQ (pending.getNumSounding(), 1);

    groove.stepTimings.clear(); // no longer a valid pattern
    std::vector<NoteEvent> events;
    for (int block = 1; block < 12; ++block)
    {
        // The position grows with the samples played, at 6000 samples per step.
        groove.generateMidiEvents (buffer, 512, 120.0, 48000.0, block * 512 / 6000.0, 64, pending);
        appendEvents (buffer, block * 512, events);
    }
    ASSERT_EQ (events.size(), 1u);
    EXPECT_FALSE (events[0].isNoteOn);
    // Only the note-off held from before comes out, at its usual sample.
    EXPECT_EQ (events[0].sample, stepNoteLengthAt48k);
}

TEST (GrooveTemplatePlayback, NotesStillSoundingSurviveAChangeOfTemplate)
{
    auto first = grooveWithSteps ({ { 0, 1.0f } });
    auto second = grooveWithSteps ({ { 1, 0.5f } });
    PendingNoteOffs pending;
    juce::MidiBuffer buffer;
    std::vector<NoteEvent> events;

    first->generateMidiEvents (buffer, 4096, 120.0, 48000.0, 0.0, 64, pending);
    appendEvents (buffer, 0, events);
    // The second template takes over the same PendingNoteOffs, so the first one's note still ends
    // at 5399.
    second->generateMidiEvents (buffer, 4096, 120.0, 48000.0, 4096 / 6000.0, 64, pending);
    appendEvents (buffer, 4096, events);
    second->generateMidiEvents (buffer, 8192, 120.0, 48000.0, 8192 / 6000.0, 64, pending);
    appendEvents (buffer, 8192, events);

    const auto notes = pairNotes (events);
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_EQ (notes[0].velocity, 127);
    EXPECT_EQ (notes[0].noteOff, stepNoteLengthAt48k);
    EXPECT_EQ (notes[1].noteOn, sixteenthAt48k);
    EXPECT_EQ (notes[1].length(), stepNoteLengthAt48k);
}

// Each span's values are its samples, the position where it starts, how far the previous block
// reached, where the loop ends, and whether it starts at a wrap. Positions are in steps, with 4096
// samples each.
TEST (GrooveTemplatePlayback, ABlockPlaysSpanBySpan)
{
    // Steps 0 to 20 sound, a sixteenth (4096 samples) apart; one block of 8192 samples.
    auto groove = std::make_unique<GrooveTemplate>();
    std::fill (groove->stepVelocities.begin(), groove->stepVelocities.end(), 0.0f);
    for (int step = 0; step <= 20; ++step)
        groove->setStepVelocity (step, 0.8f);

    const double endless = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        std::vector<PlaybackSpan> spans;
        std::vector<std::pair<juce::int64, juce::int64>> notes; // note-on, note-off; all end by the block's end
    };
    const Case cases[] = {
        { "notes the previous block left out sound on the first sample",
          { { 0, 8192, 4.5, 3.9, endless, false } },
          { { 0, 2048 }, { 2048, 2048 + stepNoteLength }, { 6144, 8192 } } },
        { "notes the previous block played do not sound again",
          { { 0, 8192, 4.0, 4.25, endless, false } },
          { { 4096, 4096 + stepNoteLength } } },
        { "the loop's start sounds where the loop wraps, its end does not",
          { { 0, 2048, 15.5, 15.5, 16.0, false }, { 2048, 6144, 0.0, 0.0, endless, true } },
          { { 2048, 2048 + stepNoteLength }, { 6144, 8192 } } },
        { "a note sounding where the loop wraps ends there",
          { { 0, 3072, 14.5, 14.5, 15.25, false }, { 3072, 5120, 0.5, 0.5, endless, true } },
          { { 2048, 3072 }, { 5120, 8192 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PlaybackBlock block;
        for (const auto& span : c.spans)
            ASSERT_TRUE (block.add (span));

        PendingNoteOffs pending;
        juce::MidiBuffer buffer;
        groove->generateMidiEvents (buffer, 8192, exact.bpm, exact.sampleRate, block, 64, pending);
        auto events = eventsOf (buffer);
        juce::MidiBuffer tail;
        // Flushing at 0 of a tail buffer placed at 8192 ends every note still sounding at the
        // block's end.
        pending.flush (tail, 0);
        appendEvents (tail, 8192, events);

        const auto notes = pairNotes (events);
        ASSERT_EQ (notes.size(), c.notes.size());
        for (size_t i = 0; i < notes.size(); ++i)
        {
            EXPECT_EQ (notes[i].noteOn, c.notes[i].first) << "note " << i;
            EXPECT_EQ (notes[i].noteOff, c.notes[i].second) << "note " << i;
        }
    }
}
