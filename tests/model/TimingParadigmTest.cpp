/*
 * Drives LiveGrooveEditor through timing division switches and checks what it publishes. The
 * groove is rebuilt on the new grid with even velocities and the division's own timing offsets.
 * The bar count stays the same and the active step count is rescaled. Swing and depth then work
 * from the new grid. A switch is one undoable step, unless the groove already lays out that grid.
 * Every check reads the groove through PublishedSteps, which copies it under the groove's lock.
 */
#include "model/LiveGrooveEditor.h"
#include "model/PublishedGroove.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace swingloom::test;

namespace
{
    // Builds a groove whose setters size the step vectors to stepsPerBar × bars. Every velocity
    // and timing is then filled with one value, so anything left over from the old grid is easy to
    // spot after a switch.
    std::unique_ptr<GrooveTemplate> makeGroove (int stepsPerBar, int bars, float velocity, float timing)
    {
        auto groove = std::make_unique<GrooveTemplate>();
        groove->setStepsPerBar (stepsPerBar);
        groove->setNumBars (bars);
        // The fills write the step vectors directly, so they run under the groove's own lock,
        // after the setters that resize those vectors.
        const juce::ScopedLock sl (groove->getLock());
        std::fill (groove->stepVelocities.begin(), groove->stepVelocities.end(), velocity);
        std::fill (groove->stepTimings.begin(), groove->stepTimings.end(), timing);
        return groove;
    }
}

class TimingParadigmTest : public ::testing::Test
{
protected:
    // Keeps the editor's trace output out of the test log while the fixture lives.
    StdoutCapture quiet;
    LiveGrooveEditor editor;
};

TEST_F (TimingParadigmTest, TheGrooveIsRebuiltOnTheNewGrid)
{
    struct Case
    {
        Swingloom::TimingDivision division;
        int activeBefore;
        int stepsPerBar, activeAfter;
        float offset;      // on the offset positions of every bar
        int offsetEvery;   // offset positions: index within the bar modulo this is 1 (0: none)
    };
    // The expected active counts follow activeBefore × new steps per bar / 16, truncated and never
    // below one. For example, 64 of 64 sixteenths become 64 × 12 / 16 = 48 eighth triplets, and 48
    // become 48 × 5 / 16 = 15 quarter quintuplets. The last two rows cast integers that have no
    // table row: the paradigm keeps the cast value, but the grid has 16 steps.
    const Case cases[] = {
        { Swingloom::EighthTriplets, 64, 12, 48, 0.02f, 3 },
        { Swingloom::ThirtySeconds, 32, 32, 64, 0.0f, 0 },
        { Swingloom::Quarters, 1, 4, 1, 0.0f, 0 },            // 16 × 1/64 truncates to 0, raised to 1
        { Swingloom::SixteenthSeptuplets, 64, 28, 112, 0.01f, 2 },
        { Swingloom::QuarterQuintuplets, 48, 5, 15, 0.01f, 2 },
        { Swingloom::Polyrhythm3Over2, 64, 12, 48, 0.0f, 0 },
        { Swingloom::ThirtySecondTriplets, 64, 48, 192, 0.02f, 3 },
        { Swingloom::SixteenthNonuplets, 16, 36, 36, 0.01f, 2 },
        { static_cast<Swingloom::TimingDivision> (0), 64, 16, 64, 0.0f, 0 },
        { static_cast<Swingloom::TimingDivision> (99), 64, 16, 64, 0.0f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (Swingloom::getTimingDivisionName (c.division));
        LiveGrooveEditor fresh;
        fresh.loadTemplate (*makeGroove (16, 4, 0.3f, 0.2f));
        fresh.setActiveStepCount (c.activeBefore);
        int modified = 0;
        fresh.onGrooveModified = [&] { ++modified; };

        fresh.setTimingParadigm (c.division);

        EXPECT_EQ (fresh.getTimingParadigm(), c.division);
        EXPECT_EQ (fresh.getCurrentDivision(), c.division);
        EXPECT_EQ (modified, 1);
        // The published groove carries the division too, not only the editor's settings.
        EXPECT_EQ (fresh.getActiveGroove()->getTimingDivision(), c.division);

        const PublishedSteps groove (fresh);
        EXPECT_EQ (groove.stepsPerBar, c.stepsPerBar);
        EXPECT_EQ (groove.bars, 4);
        EXPECT_EQ (groove.activeSteps, c.activeAfter);
        ASSERT_EQ (groove.velocities.size(), (size_t) (4 * c.stepsPerBar));
        ASSERT_EQ (groove.timings.size(), groove.velocities.size());
        for (size_t step = 0; step < groove.timings.size(); ++step)
        {
            const int position = static_cast<int> (step) % c.stepsPerBar;
            // For eighth triplets, step 13 is position 1 of its bar, and 1 % 3 == 1, so it expects
            // the 0.02 offset; step 14 (position 2) expects 0.
            const bool offsetPosition = c.offsetEvery > 0 && position % c.offsetEvery == 1;
            // Every rebuilt step gets velocity 0.8, whatever the 0.3 it held before.
            EXPECT_EQ (groove.velocities[step], 0.8f) << "step " << step;
            EXPECT_EQ (groove.timings[step], offsetPosition ? c.offset : 0.0f) << "step " << step;
        }
    }
}

TEST_F (TimingParadigmTest, TheNewGridIsWhatSwingAndDepthStartFrom)
{
    editor.loadTemplate (*makeGroove (16, 4, 0.3f, 0.2f));
    editor.setTimingParadigm (Swingloom::EighthTriplets);

    const PublishedSteps rebuilt (editor);
    // The unmodulated copies equal the rebuilt steps, so the swing and depth knobs shape the new
    // grid rather than the old one.
    EXPECT_EQ (rebuilt.unmodulatedTimings, rebuilt.timings);
    EXPECT_EQ (rebuilt.baselineVelocities, rebuilt.velocities);

    // Neither knob brings back the old grid's 0.2 timings or 0.3 velocities.
    editor.onSwingChanged (0.4f);
    editor.onVelocityDepthChanged (0.5f);
    const PublishedSteps shaped (editor);
    // Worked through over 4 bars × 12 steps: position 1 expects 0.02 + 0.1 = 0.12, position 3 only
    // the 0.1 swing, position 4 only the 0.02 grid offset, and position 0 nothing. Every velocity
    // expects 0.4.
    for (int step = 0; step < 48; ++step)
    {
        const int position = step % 12;
        const float grid = position % 3 == 1 ? 0.02f : 0.0f;
        const float swing = position % 2 == 1 ? 0.1f : 0.0f;
        EXPECT_FLOAT_EQ (shaped.timings[(size_t) step], grid + swing) << "step " << step;
        EXPECT_FLOAT_EQ (shaped.velocities[(size_t) step], 0.4f) << "step " << step;
    }
}

TEST_F (TimingParadigmTest, TheBarCountStaysAndEveryBarIsRebuilt)
{
    struct Case
    {
        int bars, activeBefore;
        int activeAfter;
    };
    // 12 steps per bar: the active steps keep their share of the groove's own bars.
    for (const auto& c : { Case { 2, 16, 12 }, Case { 8, 128, 96 }, Case { 8, 32, 24 }, Case { 1, 16, 12 } })
    {
        // Each case keeps the active share of its own bar count: 16 of 2 × 16 steps becomes 12 of
        // 2 × 12, and 128 of 8 × 16 becomes 96.
        SCOPED_TRACE (testing::Message() << c.bars << " bars, " << c.activeBefore << " active");
        LiveGrooveEditor fresh;
        fresh.loadTemplate (*makeGroove (16, c.bars, 0.3f, 0.2f));
        fresh.setActiveStepCount (c.activeBefore);

        fresh.setTimingParadigm (Swingloom::Polyrhythm3Over2);

        const PublishedSteps groove (fresh);
        EXPECT_EQ (groove.bars, c.bars);
        EXPECT_EQ (groove.activeSteps, c.activeAfter);
        // Every bar, not just the first, holds the rebuilt 0.8 velocities and zero timings, since
        // 3:2 has no grid offsets.
        EXPECT_EQ (groove.velocities, std::vector<float> ((size_t) (12 * c.bars), 0.8f));
        EXPECT_EQ (groove.timings, std::vector<float> ((size_t) (12 * c.bars), 0.0f));
    }
}

TEST_F (TimingParadigmTest, UndoAndRedoKeepTheStepsAndTheirDivisionTogether)
{
    const auto humanise = [] (LiveGrooveEditor& e) { e.applyEnhancedInfectify (15.0f, 8.0f, 10.0f, 1.0f, 1.0f, 0.15f, 0, 1.0f, 7u); };
    // Checks all four places the division shows: the editor's paradigm, its current division, the
    // published groove's division and the steps per bar.
    const auto expectPlaysOn = [] (const LiveGrooveEditor& e, Swingloom::TimingDivision division)
    {
        EXPECT_EQ (e.getTimingParadigm(), (int) division);
        EXPECT_EQ (e.getCurrentDivision(), (int) division);
        EXPECT_EQ (e.getActiveGroove()->getTimingDivision(), division);
        EXPECT_EQ (e.getStepsPerBar(), Swingloom::getStepsPerBar (division));
    };

    // The switch is undoable: the old grid's groove comes back with its active
    // steps. After Infectify the switch is a step of its own: its undo brings
    // back the humanised groove.
    struct Case
    {
        const char* what;
        std::function<void (LiveGrooveEditor&)> earlier;
    };
    const Case cases[] = {
        { "switch", [] (LiveGrooveEditor&) {} },
        { "Infectify then switch", [&] (LiveGrooveEditor& e) { humanise (e); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LiveGrooveEditor fresh;
        fresh.loadTemplate (*makeGroove (16, 4, 0.3f, 0.2f));
        fresh.setActiveStepCount (40);
        c.earlier (fresh);
        const PublishedSteps before (fresh);
        fresh.setTimingParadigm (Swingloom::EighthTriplets);
        const PublishedSteps after (fresh);

        // Two rounds show that the undo and redo entries still work after being replayed, not just
        // the first time.
        for (int round = 0; round < 2; ++round)
        {
            fresh.undo();
            EXPECT_TRUE (PublishedSteps (fresh) == before);
            // PublishedSteps equality ignores the active count, so it is checked on its own: 40
            // after undo, and 40 × 12 / 16 = 30 after redo.
            EXPECT_EQ (PublishedSteps (fresh).activeSteps, 40);
            expectPlaysOn (fresh, Swingloom::Sixteenths);

            fresh.redo();
            EXPECT_TRUE (PublishedSteps (fresh) == after);
            EXPECT_EQ (PublishedSteps (fresh).activeSteps, 30);
            expectPlaysOn (fresh, Swingloom::EighthTriplets);
        }
    }

    // A load starts a new history: the humanised sixteenths never come back into
    // the loaded triplet groove, nor onto its grid.
    const auto triplets = makeGroove (12, 4, 0.6f, 0.1f);
    // The loaded groove carries its own division, so loading it is expected to put the editor on
    // that grid without any switch.
    triplets->setTimingDivision (Swingloom::EighthTriplets);
    editor.loadTemplate (*makeGroove (16, 4, 0.3f, 0.2f));
    humanise (editor);
    editor.loadTemplate (*triplets);
    const PublishedSteps loaded (editor);
    expectPlaysOn (editor, Swingloom::EighthTriplets);

    EXPECT_FALSE (editor.canUndo());
    // With no history, undo and redo change nothing, so the groove stays as it was loaded.
    editor.undo();
    editor.redo();
    EXPECT_TRUE (PublishedSteps (editor) == loaded);
    expectPlaysOn (editor, Swingloom::EighthTriplets);
}

TEST_F (TimingParadigmTest, ASwitchThatLaysOutTheGridTheGrooveHasIsNoStepOfTheHistory)
{
    // A new editor's groove is that grid already: nothing to undo, and a redo waiting stays.
    editor.setTimingParadigm (Swingloom::Sixteenths);
    EXPECT_FALSE (editor.canUndo());

    editor.editStepWithUndo (3, 0.3f, 0.0f);
    editor.commitEdit();
    editor.undo();
    ASSERT_TRUE (editor.canRedo());
    // The same grid again after the undo, so the waiting redo of the step 3 edit must survive.
    editor.setTimingParadigm (Swingloom::Sixteenths);
    EXPECT_FALSE (editor.canUndo());
    ASSERT_TRUE (editor.canRedo());
    editor.redo();
    EXPECT_FLOAT_EQ (editor.getStepVelocity (3), 0.3f);

    // The same division over another groove lays out a new grid: a step of its own.
    editor.setTimingParadigm (Swingloom::Sixteenths);
    ASSERT_TRUE (editor.canUndo());
    editor.undo();
    EXPECT_FLOAT_EQ (editor.getStepVelocity (3), 0.3f);
    EXPECT_TRUE (editor.canUndo());
}

TEST_F (TimingParadigmTest, AGridOfTheSameLengthKeepsTheActiveStepCount)
{
    // Every division, to itself and to each other of as many steps per bar, at
    // every active step count: the count stays, and a switch that lays out the
    // grid the groove already has is no step of the history.
    for (int from = Swingloom::Quarters; from <= Swingloom::Polyrhythm4Over3; ++from)
        for (int to = Swingloom::Quarters; to <= Swingloom::Polyrhythm4Over3; ++to)
        {
            const auto fromDivision = static_cast<Swingloom::TimingDivision> (from);
            const auto toDivision = static_cast<Swingloom::TimingDivision> (to);
            // Only pairs with equal steps per bar are tried, such as sixteenths and 4:3 (both 16)
            // or 1/16 quintuplets and 5:4 (both 20). Each division also pairs with itself.
            if (Swingloom::getStepsPerBar (fromDivision) != Swingloom::getStepsPerBar (toDivision))
                continue;

            SCOPED_TRACE (juce::String (Swingloom::getTimingDivisionName (fromDivision)) + " to "
                          + Swingloom::getTimingDivisionName (toDivision));
            LiveGrooveEditor fresh;
            fresh.setTimingParadigm (fromDivision);
            const int total = Swingloom::getStepsPerBar (fromDivision) * fresh.getNumBars();
            int dropped = 0;
            // dropped caps the failure reports at three per pair, so one broken pair cannot flood
            // the log.
            for (int active = 1; active <= total && dropped < 3; ++active)
            {
                fresh.setTimingParadigm (fromDivision);
                fresh.setActiveStepCount (active);
                // Resetting to fromDivision and clearing the history first means canUndo below
                // reflects only the switch to toDivision.
                fresh.clearUndoHistory();
                fresh.setTimingParadigm (toDivision);
                if (fresh.getActiveStepCount() != active)
                {
                    ADD_FAILURE() << active << " active steps became " << fresh.getActiveStepCount();
                    ++dropped;
                }
                // A switch between two different divisions of the same length still counts as a
                // step; a switch to the same division does not.
                EXPECT_EQ (fresh.canUndo(), from != to) << active;
            }
        }
}
