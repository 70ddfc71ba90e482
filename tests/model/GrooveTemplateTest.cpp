/*
 * Exercises GrooveTemplate, a groove made of per-step velocity, timing and duration vectors whose
 * length is steps per bar times bars, together with its list of GroupedBlock spans. Each test
 * builds a fresh template, most often the 16 x 4 default of 64 steps, drives setters, sizing
 * calls, block edits or copies, and then checks the stored values and vector lengths.
 * StdoutCapture wraps the calls whose console trace is part of the checked behaviour, so it has to
 * exist before the call and be finished afterwards. The helpers build expected vectors and blocks,
 * and assert that all five step vectors share one length.
 */
#include "model/GrooveTemplate.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using swingloom::test::StdoutCapture;

namespace
{
    // Builds the expected contents of a whole step vector, e.g. filled (64, 0.8f) for the default
    // velocities.
    std::vector<float> filled (size_t size, float value)
    {
        return std::vector<float> (size, value);
    }

    // Only the span and id are set and every other field keeps the GroupedBlock defaults, so the
    // overlap and id tests depend on start, end and id alone.
    GroupedBlock makeBlock (int start, int end, int id)
    {
        GroupedBlock block;
        block.startStep = start;
        block.endStep = end;
        block.id = id;
        return block;
    }

    // Checks the invariant that every sizing call must keep: the three edited vectors and both
    // unmodulated copies hold exactly steps per bar times bars entries.
    void expectSizes (const GrooveTemplate& groove, size_t total)
    {
        EXPECT_EQ (groove.stepVelocities.size(), total);
        EXPECT_EQ (groove.stepTimings.size(), total);
        EXPECT_EQ (groove.stepDurations.size(), total);
        EXPECT_EQ (groove.unmodulatedTimings.size(), total);
        EXPECT_EQ (groove.unmodulatedVelocities.size(), total);
    }
}

TEST (GrooveTemplate, NewTemplateIsTheDefaultGroove)
{
    // The capture is opened before construction because the constructor itself prints the trace
    // checked at the end.
    StdoutCapture capture;
    GrooveTemplate groove;
    const auto text = capture.finish();

    EXPECT_EQ (groove.numSteps, 16);
    EXPECT_EQ (groove.numBars, 4);
    EXPECT_EQ (groove.getActiveStepCount(), 64);
    EXPECT_EQ (groove.stepVelocities, filled (64, 0.8f));
    EXPECT_EQ (groove.stepTimings, filled (64, 0.0f));
    EXPECT_EQ (groove.stepDurations, filled (64, 0.5f));
    EXPECT_EQ (groove.unmodulatedTimings, groove.stepTimings);
    EXPECT_EQ (groove.unmodulatedVelocities, groove.stepVelocities);
    EXPECT_EQ (groove.getCategory(), "Basic Patterns");
    EXPECT_TRUE (groove.getName().isEmpty());
    EXPECT_TRUE (groove.getDescription().isEmpty());
    EXPECT_EQ (groove.getTimingDivision(), Swingloom::Sixteenths);
    EXPECT_FLOAT_EQ (groove.velocityAmount, 0.8f);
    EXPECT_EQ (groove.swingAmount, 0.0f);
    EXPECT_EQ (groove.beatMagnetism, 0.0f);
    EXPECT_EQ (groove.extractionSampleRate, 0.0);
    EXPECT_TRUE (groove.highResEvents.empty());
    EXPECT_TRUE (groove.groupedBlocks.empty());
    EXPECT_TRUE (groove.hasValidPattern());

    EXPECT_TRUE (text.contains ("=== GROOVE TEMPLATE CONSTRUCTOR ===\n"));
    EXPECT_TRUE (text.contains ("Initializing GrooveTemplate: 16 steps per bar x 4 bars = 64 total steps\n"));
    EXPECT_TRUE (text.contains ("GrooveTemplate Constructor completed:\n"));
}

// Each case pairs a requested size with the clamped one: steps per bar are expected in 1..256 and
// bars in 1..8, so 300 becomes 256 and 9 bars become 8, while 24 x 8 gives vectors of 192.
TEST (GrooveTemplate, StepsPerBarAndBarsAreClampedAndResizeEveryStepVector)
{
    struct Case { int stepsPerBar, bars, expectedSteps, expectedBars; };
    const Case cases[] = {
        { 0, 4, 1, 4 },
        { -7, 4, 1, 4 },
        { 300, 4, 256, 4 },
        { 24, 9, 24, 8 },
        { 16, 0, 16, 1 },
        { 16, -2, 16, 1 },
        { 5, 3, 5, 3 },
    };

    // A fresh template per case keeps one resize from leaking into the next; steps are set before
    // bars, so the second call resizes from the already clamped step count.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.stepsPerBar) + " x " + juce::String (c.bars));
        GrooveTemplate groove;
        groove.setStepsPerBar (c.stepsPerBar);
        groove.setNumBars (c.bars);
        EXPECT_EQ (groove.numSteps, c.expectedSteps);
        EXPECT_EQ (groove.numBars, c.expectedBars);
        expectSizes (groove, static_cast<size_t> (c.expectedSteps * c.expectedBars));
        EXPECT_EQ (groove.getActiveStepCount(), c.expectedSteps * c.expectedBars);
    }
}

TEST (GrooveTemplate, GrowingTheBarKeepsExistingStepsAndFillsNewOnesWithDefaults)
{
    GrooveTemplate groove;
    groove.setStepVelocity (10, 0.3f);
    groove.setStepTiming (10, 0.2f);
    groove.setStepDuration (10, 0.9f);

    // Going from 16 to 24 steps per bar grows each vector from 64 to 96 entries, and index 10
    // keeps its values, so flat indices are preserved rather than remapped bar by bar.
    groove.setStepsPerBar (24);

    EXPECT_EQ (groove.numSteps, 24);
    expectSizes (groove, 96);
    EXPECT_FLOAT_EQ (groove.getStepVelocity (10), 0.3f);
    EXPECT_FLOAT_EQ (groove.getStepTiming (10), 0.2f);
    EXPECT_FLOAT_EQ (groove.getStepDuration (10), 0.9f);
    // Only the appended tail, starting at the old total of 64, must hold the defaults 0.8, 0.0 and
    // 0.5.
    for (int step = 64; step < 96; ++step)
    {
        EXPECT_FLOAT_EQ (groove.getStepVelocity (step), 0.8f);
        EXPECT_FLOAT_EQ (groove.getStepTiming (step), 0.0f);
        EXPECT_FLOAT_EQ (groove.getStepDuration (step), 0.5f);
    }
}

TEST (GrooveTemplate, ChangingTheBarsSavesTheUnmodulatedCopiesButTheSameCountChangesNothing)
{
    GrooveTemplate groove;
    groove.setStepTiming (3, 0.2f);

    // Asking for the bar count it already has leaves the unmodulated copy alone, so index 3 still
    // holds 0.0 despite the timing edit above.
    groove.setNumBars (4);
    EXPECT_FLOAT_EQ (groove.unmodulatedTimings[3], 0.0f);

    // A real change to 2 bars first copies the edited values into the unmodulated vectors, which
    // is why 0.2 appears there, and then shrinks everything to 16 x 2 = 32.
    groove.setNumBars (2);
    expectSizes (groove, 32);
    EXPECT_FLOAT_EQ (groove.unmodulatedTimings[3], 0.2f);
    EXPECT_EQ (groove.unmodulatedVelocities, groove.stepVelocities);
}

TEST (GrooveTemplate, TimingDivisionSetsTheStepsPerBarFromItsGrid)
{
    struct Case { int division, expectedSteps; };
    // Each case casts a raw division value and gives the steps per bar it should produce: 8 gives
    // 24 and 1 gives 4, while 28, 40 and 0 all give 16; the vectors then hold steps x 4 bars, e.g.
    // 24 x 4 = 96.
    for (const auto& c : { Case { 8, 24 }, Case { 28, 16 }, Case { 1, 4 }, Case { 40, 16 }, Case { 0, 16 } })
    {
        SCOPED_TRACE (c.division);
        GrooveTemplate groove;
        groove.setTimingDivision (static_cast<Swingloom::TimingDivision> (c.division));
        // The getter returns the division exactly as set, even for values whose step count comes
        // out as 16.
        EXPECT_EQ (static_cast<int> (groove.getTimingDivision()), c.division);
        EXPECT_EQ (groove.numSteps, c.expectedSteps);
        EXPECT_EQ (groove.stepVelocities.size(), static_cast<size_t> (c.expectedSteps * 4));
    }
}

TEST (GrooveTemplate, StepSettersClampTheirValues)
{
    // Member-function pointers let one loop drive every setter and getter pair at step 5 with a
    // single body.
    struct Case
    {
        const char* what;
        void (GrooveTemplate::*setter) (int, float);
        float (GrooveTemplate::*getter) (int) const;
        float given, stored;
    };
    // The set and assign variants clamp timing differently: setStepTiming keeps up to ±0.49 (0.6
    // becomes 0.49), assignStepTiming only ±0.45 (0.47 becomes 0.45); velocities clamp to 0..1 and
    // durations to 0.1..1.0.
    const Case cases[] = {
        { "setStepTiming high", &GrooveTemplate::setStepTiming, &GrooveTemplate::getStepTiming, 0.47f, 0.47f },
        { "setStepTiming low", &GrooveTemplate::setStepTiming, &GrooveTemplate::getStepTiming, -1.0f, -0.49f },
        { "setStepTiming beyond", &GrooveTemplate::setStepTiming, &GrooveTemplate::getStepTiming, 0.6f, 0.49f },
        { "assignStepTiming high", &GrooveTemplate::assignStepTiming, &GrooveTemplate::getStepTiming, 0.47f, 0.45f },
        { "assignStepTiming low", &GrooveTemplate::assignStepTiming, &GrooveTemplate::getStepTiming, -1.0f, -0.45f },
        { "setStepVelocity high", &GrooveTemplate::setStepVelocity, &GrooveTemplate::getStepVelocity, 1.5f, 1.0f },
        { "setStepVelocity low", &GrooveTemplate::setStepVelocity, &GrooveTemplate::getStepVelocity, -0.2f, 0.0f },
        { "assignStepVelocity high", &GrooveTemplate::assignStepVelocity, &GrooveTemplate::getStepVelocity, 2.0f, 1.0f },
        { "assignStepVelocity in range", &GrooveTemplate::assignStepVelocity, &GrooveTemplate::getStepVelocity, 0.33f, 0.33f },
        { "setStepDuration low", &GrooveTemplate::setStepDuration, &GrooveTemplate::getStepDuration, 0.05f, 0.1f },
        { "setStepDuration high", &GrooveTemplate::setStepDuration, &GrooveTemplate::getStepDuration, 3.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GrooveTemplate groove;
        (groove.*c.setter) (5, c.given);
        EXPECT_FLOAT_EQ ((groove.*c.getter) (5), c.stored);
    }
}

TEST (GrooveTemplate, OutOfRangeStepsAreIgnoredAndAnsweredWithDefaults)
{
    GrooveTemplate groove;
    // -1, 64 (one past the last of 64 steps) and 1000 all lie outside; every setter must ignore
    // them and every getter must answer with the default instead of reading out of range.
    for (const int step : { -1, 64, 1000 })
    {
        SCOPED_TRACE (step);
        groove.setStepVelocity (step, 0.1f);
        groove.setStepTiming (step, 0.1f);
        groove.assignStepVelocity (step, 0.1f);
        groove.assignStepTiming (step, 0.1f);
        groove.setStepDuration (step, 0.1f);
        EXPECT_FLOAT_EQ (groove.getStepVelocity (step), 0.8f);
        EXPECT_FLOAT_EQ (groove.getStepTiming (step), 0.0f);
        EXPECT_FLOAT_EQ (groove.getStepDuration (step), 0.5f);
    }
    // Confirms that no setter grew or filled a vector while handling the bad indices.
    expectSizes (groove, 64);
    EXPECT_EQ (groove.stepVelocities, filled (64, 0.8f));
}

TEST (GrooveTemplate, EditingSettersRestoreTheSizeButLoadingSettersNeverResize)
{
    GrooveTemplate groove;
    // The vectors are damaged first: velocities emptied and timings cut to 10 entries, so index 3
    // and index 20 no longer exist.
    groove.stepVelocities.clear();
    groove.stepTimings.resize (10);

    // The assign setters, used for loading, leave both damaged vectors at their current lengths.
    groove.assignStepVelocity (3, 0.5f);
    groove.assignStepTiming (20, 0.2f);
    EXPECT_TRUE (groove.stepVelocities.empty());
    EXPECT_EQ (groove.stepTimings.size(), 10u);

    // The set setters, used for editing, first restore the full 64 entries with defaults and then
    // write, so neighbours such as index 4 and index 30 read 0.8 and 0.0.
    groove.setStepVelocity (3, 0.5f);
    groove.setStepTiming (20, 0.2f);
    ASSERT_EQ (groove.stepVelocities.size(), 64u);
    ASSERT_EQ (groove.stepTimings.size(), 64u);
    EXPECT_FLOAT_EQ (groove.stepVelocities[3], 0.5f);
    EXPECT_FLOAT_EQ (groove.stepVelocities[4], 0.8f);
    EXPECT_FLOAT_EQ (groove.stepTimings[20], 0.2f);
    EXPECT_FLOAT_EQ (groove.stepTimings[30], 0.0f);
}

TEST (GrooveTemplate, AssigningAnEarlyStepVelocityIsTraced)
{
    GrooveTemplate groove;
    StdoutCapture capture;
    // Step 7 prints a line with three decimals while step 8 prints nothing, so only the first case
    // is traced.
    groove.assignStepVelocity (7, 0.5f);
    groove.assignStepVelocity (8, 0.5f);
    const auto text = capture.finish();
    EXPECT_TRUE (text.contains ("Step 7 velocity set to 0.500\n"));
    EXPECT_FALSE (text.contains ("Step 8 velocity"));
}

TEST (GrooveTemplate, ActiveStepCountIsClampedToTheGroove)
{
    struct Case { int given, stored; };
    // The active count is expected in 1..total steps: 0 and -3 become 1, 1000 becomes 64, and
    // in-range values pass through.
    for (const auto& c : { Case { 0, 1 }, Case { -3, 1 }, Case { 1000, 64 }, Case { 20, 20 }, Case { 64, 64 } })
    {
        GrooveTemplate groove;
        groove.setActiveStepCount (c.given);
        EXPECT_EQ (groove.getActiveStepCount(), c.stored) << c.given;
    }
}

TEST (GrooveTemplate, EmptyNameAndCategoryFallBack)
{
    GrooveTemplate groove;
    // Empty input reads back as "Untitled" and "User Creations", unlike the constructor's "Basic
    // Patterns", while an empty description stays empty.
    groove.setName ({});
    groove.setCategory ({});
    groove.setDescription ({});
    EXPECT_EQ (groove.getName(), "Untitled");
    EXPECT_EQ (groove.getCategory(), "User Creations");
    EXPECT_TRUE (groove.getDescription().isEmpty());

    groove.setName ("Shuffle");
    groove.setCategory ("Swing");
    groove.setDescription ("A light shuffle");
    EXPECT_EQ (groove.getName(), "Shuffle");
    EXPECT_EQ (groove.getCategory(), "Swing");
    EXPECT_EQ (groove.getDescription(), "A light shuffle");

    // Clearing the public field directly still yields the fallback, so it is applied by the getter
    // and not only by the setter.
    groove.category = {};
    EXPECT_EQ (groove.getCategory(), "User Creations");
}

TEST (GrooveTemplate, ValidPatternNeedsStepsBarsAndFullVectors)
{
    GrooveTemplate groove;
    EXPECT_TRUE (groove.hasValidPattern());

    // One timing entry short of 64 fails the check.
    groove.stepTimings.pop_back();
    EXPECT_FALSE (groove.hasValidPattern());

    GrooveTemplate noBars;
    noBars.numBars = 0;
    EXPECT_FALSE (noBars.hasValidPattern());

    GrooveTemplate longer;
    // An extra velocity entry still passes, so the check wants each vector to be at least steps x
    // bars long, not exactly that long.
    longer.stepVelocities.push_back (0.5f);
    EXPECT_TRUE (longer.hasValidPattern());
}

TEST (GrooveTemplate, SizingOperationsForImportsAndResets)
{
    GrooveTemplate groove;
    groove.setStepVelocity (2, 0.3f);
    // Setting the field directly skips setNumBars, so resetStepArrays has to size from the fields:
    // 16 x 5 = 80.
    groove.numBars = 5; // as a caller that sets the bars itself would

    // Index 2 keeps its edit, but the new velocity entries are 0.0 rather than 0.8, durations are
    // 0.5, the unmodulated copies are emptied and the active count follows the new total of 80.
    groove.resetStepArrays();
    EXPECT_EQ (groove.stepVelocities.size(), 80u);
    EXPECT_FLOAT_EQ (groove.stepVelocities[2], 0.3f);
    EXPECT_FLOAT_EQ (groove.stepVelocities[70], 0.0f);
    EXPECT_FLOAT_EQ (groove.stepDurations[70], 0.5f);
    EXPECT_TRUE (groove.unmodulatedTimings.empty());
    EXPECT_TRUE (groove.unmodulatedVelocities.empty());
    EXPECT_EQ (groove.getActiveStepCount(), 80);

    // expandStepArrays sets the steps per bar to 8 and brings all five vectors to 8 x 5 = 40,
    // refilling the unmodulated velocities with 0.8.
    groove.expandStepArrays (8);
    EXPECT_EQ (groove.numSteps, 8);
    expectSizes (groove, 40);
    EXPECT_FLOAT_EQ (groove.unmodulatedVelocities[0], 0.8f);

    groove.setStepTiming (1, 0.3f);
    StdoutCapture capture;
    // initDefaultPattern keeps the 40-entry size but overwrites every step and baseline with
    // defaults, discarding the timing written at step 1.
    groove.initDefaultPattern();
    const auto text = capture.finish();
    EXPECT_EQ (groove.stepVelocities, filled (40, 0.8f));
    EXPECT_EQ (groove.stepTimings, filled (40, 0.0f));
    EXPECT_EQ (groove.unmodulatedTimings, filled (40, 0.0f));
    EXPECT_TRUE (text.contains ("=== GROOVE TEMPLATE INIT DEFAULT PATTERN ===\n"));
    EXPECT_TRUE (text.contains ("=== GROOVE TEMPLATE INIT COMPLETE ===\n"));
}

TEST (GroupedBlock, DefaultsAndIndependentCopies)
{
    GroupedBlock block;
    EXPECT_EQ (block.startStep, -1);
    EXPECT_EQ (block.endStep, -1);
    EXPECT_EQ (block.subdivisions, 8);
    EXPECT_EQ (block.tension, 0.0f);
    EXPECT_EQ (block.rotation, 0.0f);
    EXPECT_FLOAT_EQ (block.velocity, 0.7f);
    EXPECT_EQ (block.gate, 100.0f);
    EXPECT_EQ (block.fade, 0.0f);
    EXPECT_EQ (block.envelopeType, Linear);
    EXPECT_EQ (block.id, -1);
    EXPECT_TRUE (block.stepIndices.empty());

    // The copy gets its own stepIndices vector, so appending to it leaves the original at { 1, 2
    // }.
    block.stepIndices = { 1, 2 };
    auto copy = block;
    copy.stepIndices.push_back (3);
    EXPECT_EQ (block.stepIndices, (std::vector<int> { 1, 2 }));
}

TEST (GrooveTemplate, OverlappingBlocksAreRefused)
{
    GrooveTemplate groove;
    // Spans are inclusive and are checked only against accepted blocks: 4..7 shares step 7 with
    // 7..10, 9..9 lies inside it and 0..20 surrounds it, so all three are refused; 11..12 and 0..6
    // touch nothing accepted and are kept in insertion order.
    groove.addGroupedBlock (makeBlock (7, 10, 1000));
    groove.addGroupedBlock (makeBlock (4, 7, 1001));  // shares step 7
    groove.addGroupedBlock (makeBlock (9, 9, 1002));  // inside
    groove.addGroupedBlock (makeBlock (0, 20, 1003)); // around
    groove.addGroupedBlock (makeBlock (11, 12, 1004));
    groove.addGroupedBlock (makeBlock (0, 6, 1005));

    std::vector<int> ids;
    for (const auto& block : groove.getGroupedBlocks())
        ids.push_back (block.id);
    EXPECT_EQ (ids, (std::vector<int> { 1000, 1004, 1005 }));
}

TEST (GrooveTemplate, BlocksAreUpdatedAndRemovedById)
{
    GrooveTemplate groove;
    auto block = makeBlock (0, 3, 1000);
    block.stepIndices = { 0, 3 };
    groove.addGroupedBlock (block);
    groove.addGroupedBlock (makeBlock (4, 5, 1001));
    groove.addGroupedBlock (makeBlock (8, 9, 1002));

    // The short form writes subdivisions, tension and rotation as given, with no clamping, and
    // leaves stepIndices and velocity as they were; an unknown id changes no block.
    groove.updateGroupedBlock (1000, 500, 2.0f, 1.5f); // no clamping here
    groove.updateGroupedBlock (4242, 3, 0.5f, 0.5f);   // unknown: nothing

    StdoutCapture capture;
    // The long form also sets gate, fade and envelope type and prints them with one decimal, which
    // the expected line below spells out.
    groove.updateGroupedBlock (1001, 6, -0.5f, 0.25f, 50.0f, -20.0f, 3);
    const auto text = capture.finish();

    const auto& blocks = groove.getGroupedBlocks();
    EXPECT_EQ (blocks[0].subdivisions, 500);
    EXPECT_EQ (blocks[0].tension, 2.0f);
    EXPECT_EQ (blocks[0].rotation, 1.5f);
    EXPECT_EQ (blocks[0].stepIndices, (std::vector<int> { 0, 3 }));
    EXPECT_FLOAT_EQ (blocks[0].velocity, 0.7f);
    EXPECT_EQ (blocks[1].gate, 50.0f);
    EXPECT_EQ (blocks[1].fade, -20.0f);
    EXPECT_EQ (blocks[1].envelopeType, 3);
    EXPECT_TRUE (text.contains ("GrooveTemplate::updateGroupedBlock - Updated block 1001: gate=50.0%, fade=-20.0, envelope=3\n"));

    // Removal by id keeps the remaining blocks in their order; an unknown id removes nothing.
    groove.removeGroupedBlock (1001);
    ASSERT_EQ (groove.getGroupedBlocks().size(), 2u);
    EXPECT_EQ (groove.getGroupedBlocks()[0].id, 1000);
    EXPECT_EQ (groove.getGroupedBlocks()[1].id, 1002);

    groove.removeGroupedBlock (4242);
    EXPECT_EQ (groove.getGroupedBlocks().size(), 2u);
    groove.clearGroupedBlocks();
    EXPECT_TRUE (groove.getGroupedBlocks().empty());
}

TEST (GrooveTemplate, CopyAssignmentCopiesEveryField)
{
    GrooveTemplate source;
    // Every field is moved off its default so that a field skipped by operator= would show up as a
    // mismatch; this division with 2 bars gives 24 x 2 = 48 steps.
    source.setTimingDivision (Swingloom::SixteenthTriplets);
    source.setNumBars (2);
    source.setName ("Source");
    source.setCategory ("Tests");
    source.setDescription ("Every field");
    source.setStepVelocity (1, 0.25f);
    source.setStepTiming (1, -0.3f);
    source.setStepDuration (1, 0.9f);
    source.setActiveStepCount (30);
    source.unmodulatedTimings[2] = 0.1f;
    // Shrinking the baseline to 5 entries lets the test tell a copied vector from a regenerated
    // one.
    source.unmodulatedVelocities.resize (5);
    // Only the noteNumber of this event, 38, is checked on the destination.
    source.highResEvents.push_back ({ 600, 2, 38, 0.5f, 1200, 600.0f, 1.0f, 1.0f });
    source.extractionSampleRate = 44100.0;
    source.swingAmount = 0.3f;
    source.velocityAmount = 1.2f;
    source.beatMagnetism = -0.4f;
    source.velocityPatternID = "Hat_Sixteenths_Acc";
    auto block = makeBlock (2, 5, 1000);
    block.stepIndices = { 2, 5 };
    source.addGroupedBlock (block);

    GrooveTemplate destination;
    StdoutCapture capture;
    destination = source;
    const auto text = capture.finish();

    EXPECT_EQ (destination.name, "Source");
    EXPECT_EQ (destination.category, "Tests");
    EXPECT_EQ (destination.description, "Every field");
    EXPECT_EQ (destination.numSteps, 24);
    EXPECT_EQ (destination.numBars, 2);
    EXPECT_EQ (destination.activeStepCount, 30);
    EXPECT_EQ (destination.stepVelocities, source.stepVelocities);
    EXPECT_EQ (destination.stepTimings, source.stepTimings);
    EXPECT_EQ (destination.stepDurations, source.stepDurations);
    EXPECT_EQ (destination.unmodulatedTimings, source.unmodulatedTimings);
    EXPECT_EQ (destination.unmodulatedVelocities.size(), 5u);
    ASSERT_EQ (destination.highResEvents.size(), 1u);
    EXPECT_EQ (destination.highResEvents[0].noteNumber, 38);
    EXPECT_EQ (destination.extractionSampleRate, 44100.0);
    EXPECT_EQ (destination.swingAmount, 0.3f);
    EXPECT_EQ (destination.velocityAmount, 1.2f);
    EXPECT_EQ (destination.beatMagnetism, -0.4f);
    EXPECT_EQ (destination.velocityPatternID, "Hat_Sixteenths_Acc");
    ASSERT_EQ (destination.groupedBlocks.size(), 1u);
    EXPECT_EQ (destination.groupedBlocks[0].stepIndices, (std::vector<int> { 2, 5 }));
    EXPECT_EQ (destination.getTimingDivision(), Swingloom::SixteenthTriplets);

    // The trace prints the size as 24 x 2 = 48 and one line per step, with velocity to three
    // decimals and timing to four.
    EXPECT_TRUE (text.contains ("GrooveTemplate::operator= completed:\n  Name: 'Source'\n  Steps: 24 x 2 bars = 48 total\n  Active steps: 30\n"));
    EXPECT_TRUE (text.contains ("    Step 1: vel=0.250, tim=-0.3000\n"));
}

TEST (GrooveTemplate, SelfAssignmentChangesNothing)
{
    GrooveTemplate groove;
    groove.setName ("Self");
    groove.setStepTiming (4, 0.2f);
    auto& alias = groove;

    StdoutCapture capture;
    // Assigning through an alias must return before any work: no trace is printed and the values
    // stay as they were.
    groove = alias;
    EXPECT_TRUE (capture.finish().isEmpty());
    EXPECT_EQ (groove.getName(), "Self");
    EXPECT_FLOAT_EQ (groove.getStepTiming (4), 0.2f);
}

TEST (GrooveTemplate, CloneCarriesTheDivisionButLeavesSomeFieldsAtTheirDefaults)
{
    GrooveTemplate source;
    // 12 steps per bar x 4 bars gives the 48 entries checked on the copy.
    source.setTimingDivision (Swingloom::Polyrhythm3Over2); // 12 steps per bar, like eighth triplets
    source.setName ("Triplets");
    source.setDescription ("Cloned");
    source.setStepVelocity (40, 0.4f);
    source.setActiveStepCount (30);
    source.beatMagnetism = 0.5f;
    source.swingAmount = 0.2f;
    source.extractionSampleRate = 48000.0;
    source.velocityPatternID = "Accents";
    source.addGroupedBlock (makeBlock (0, 1, 1000));

    // The clone carries name, description, division, step values, swing, pattern id and blocks.
    const auto copy = source.clone();
    ASSERT_NE (copy, nullptr);
    EXPECT_EQ (copy->getName(), "Triplets");
    EXPECT_EQ (copy->getDescription(), "Cloned");
    EXPECT_EQ (copy->numSteps, 12);
    EXPECT_EQ (copy->getTimingDivision(), Swingloom::Polyrhythm3Over2);
    EXPECT_EQ (copy->stepVelocities.size(), 48u);
    EXPECT_FLOAT_EQ (copy->stepVelocities[40], 0.4f);
    EXPECT_EQ (copy->unmodulatedTimings.size(), 48u);
    EXPECT_EQ (copy->swingAmount, 0.2f);
    EXPECT_EQ (copy->velocityPatternID, "Accents");
    EXPECT_EQ (copy->groupedBlocks.size(), 1u);

    // These four fields come out at constructor defaults instead: the active count is 64 and the
    // baseline velocities are 64 entries of 0.8, sized for 16 x 4 rather than the 48 steps of the
    // copy.
    EXPECT_EQ (copy->getActiveStepCount(), 64);
    EXPECT_EQ (copy->unmodulatedVelocities, filled (64, 0.8f));
    EXPECT_EQ (copy->beatMagnetism, 0.0f);
    EXPECT_EQ (copy->extractionSampleRate, 0.0);
}

TEST (GrooveTemplate, VelocityDebugReportsEachStepsStatus)
{
    GrooveTemplate groove;
    // Step 0 keeps its current 0.8 against a baseline of 0.5, step 1 falls to 0.3 against 0.8, and
    // step 2 moves only to 0.75.
    groove.unmodulatedVelocities[0] = 0.5f; // current 0.8, baseline 0.5: reset to default
    groove.stepVelocities[1] = 0.3f;        // baseline 0.8: large change
    groove.stepVelocities[2] = 0.75f;       // small change: normal
    // Cutting the baseline to 3 entries leaves steps 3 to 15 with nothing to compare against.
    groove.unmodulatedVelocities.resize (3); // step 3 on: no baseline

    StdoutCapture capture;
    groove.printVelocityDebug ("After pattern");
    const auto lines = juce::StringArray::fromLines (capture.finish());

    EXPECT_TRUE (lines.contains ("=== GROOVE TEMPLATE VELOCITY DEBUG: After pattern ==="));
    // Rows follow the header line in step order, so step 0 is the line right after it.
    const auto rowOf = [&] (int step) { return lines[lines.indexOf ("Step | Current | Baseline | Status") + 1 + step]; };
    EXPECT_TRUE (rowOf (0).endsWith ("RESET TO DEFAULT!"));
    EXPECT_TRUE (rowOf (1).endsWith ("Large Change"));
    EXPECT_TRUE (rowOf (2).endsWith ("Normal"));
    EXPECT_TRUE (rowOf (3).endsWith ("No Baseline"));
    EXPECT_TRUE (rowOf (15).endsWith ("No Baseline"));
    // 64 steps minus the two edited velocities at steps 1 and 2 gives 62; step 0 still counts as
    // 0.8 because only its baseline changed.
    EXPECT_TRUE (lines.contains ("Steps at exactly 0.8: 62, other steps: 2"));
}
