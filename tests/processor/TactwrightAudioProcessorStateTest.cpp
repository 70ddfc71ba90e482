/*
 * Tests saving and restoring the processor's state through the host blob. They cover the save gate
 * that withholds state until the processor has settled or been edited, the exact contents and
 * property order of a saved tree, and round trips between instances that must publish and play the
 * same groove. They also cover how stored custom grooves are repaired and clamped, how a stored
 * division is matched to the step count, and how legacy, foreign or broken data is handled. Every
 * test builds states with the helpers below and runs on the fixture's harness or on extra
 * harnesses. The fixture silences stdout for all of it.
 */
#include "library/CustomGrooveSaver.h"
#include "processor/ProcessorTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <optional>

using namespace swingloom::test;

namespace
{
    /** A state with a custom groove whose steps take the given values. */
    juce::ValueTree customGrooveState (int stepsPerBar, int bars, int storedSteps,
                                       const std::function<double (int)>& velocity,
                                       const std::function<double (int)>& timing = [] (int) { return 0.0; })
    {
        // The root type must be TactwrightState, since restores expect that root, ignoring letter
        // case. The timingParadigm of 3 is only a starting value; several callers override it with
        // a named division.
        juce::ValueTree state ("TactwrightState");
        state.setProperty ("timingParadigm", 3, nullptr);
        // activeSteps comes from stepsPerBar × bars, but totalSteps and numSteps come from
        // storedSteps, so a caller can make them disagree. For example, customGrooveState (12, 3,
        // 64, ...) gives activeSteps 36 over 64 stored steps.
        state.setProperty ("activeSteps", stepsPerBar * bars, nullptr);
        state.setProperty ("stepsPerBar", stepsPerBar, nullptr);
        state.setProperty ("numBars", bars, nullptr);
        state.setProperty ("totalSteps", storedSteps, nullptr);
        state.setProperty ("numSteps", storedSteps, nullptr);
        // Step keys are written only for steps 0 to storedSteps − 1. A larger totalSteps set later
        // by a caller points past the last written key.
        for (int step = 0; step < storedSteps; ++step)
        {
            state.setProperty ("stepVelocity_" + juce::String (step), velocity (step), nullptr);
            state.setProperty ("stepTiming_" + juce::String (step), timing (step), nullptr);
        }
        // With hasCustomGroove true, a restore takes the stored steps as the groove itself. The
        // name "My Groove" is what the tests later expect as the current template.
        state.setProperty ("hasCustomGroove", true, nullptr);
        state.setProperty ("currentTemplate", "My Groove", nullptr);
        return state;
    }

    /** Velocities that tell the steps apart, none silent. */
    double distinctVelocity (int step) { return 0.1 + 0.01 * (step % 80); }

    juce::MemoryBlock bytes (const char* text)
    {
        // strlen leaves out the terminating nul, so the blob holds exactly the visible characters.
        // "ABCD" gives four bytes.
        return juce::MemoryBlock (text, std::strlen (text));
    }

    juce::MemoryBlock save (TactwrightAudioProcessor& processor)
    {
        // A fresh block is empty, so a size of 0 afterwards means getStateInformation wrote
        // nothing because the save gate was still closed.
        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        return blob;
    }

    /** The lines a call printed after the restore's two opening lines. */
    juce::StringArray linesAfterOpening (const juce::String& output)
    {
        // trimEnd drops the final newline so fromLines does not add an empty last line.
        auto lines = juce::StringArray::fromLines (output.trimEnd());
        // Dropping the two opening lines lets callers index from the first line that depends on
        // the data, as lines[0] and lines[1].
        lines.removeRange (0, 2);
        return lines;
    }
}

// Members are built in declaration order. quiet starts capturing before the harness builds its
// processor, and processor can bind to harness.processor only because harness is declared before
// it.
class TactwrightAudioProcessorStateTest : public ::testing::Test
{
protected:
    StdoutCapture quiet; // the engine traces every operation
    ProcessorHarness harness;
    // processor is a reference into the harness, so it lives exactly as long as the fixture's
    // harness.
    TactwrightAudioProcessor& processor = *harness.processor;

    /** Any readable restore opens the save gate at once. */
    void enableSaving() { restore (processor, stateBlob (juce::ValueTree ("TactwrightState"))); }
};

//==============================================================================
TEST_F (TactwrightAudioProcessorStateTest, NothingIsSavedUntilTheProcessorHasSettled)
{
    // The block is pre-filled so the test can show that a refused save leaves the caller's data
    // untouched rather than clearing it.
    juce::MemoryBlock blob ("untouched", 9);
    {
        StdoutCapture capture;
        processor.getStateInformation (blob);
        // The whole captured output must be this one line, trailing newline included.
        EXPECT_EQ (capture.finish(), "SKIPPING STATE SAVE - plugin not yet ready to save state\n");
    }
    EXPECT_EQ (blob, juce::MemoryBlock ("untouched", 9));

    // Prepared without a restore: saving starts a second later.
    harness.prepare();
    // Straight after prepare the gate is still shut.
    EXPECT_EQ (save (processor).getSize(), 0u);
    // The message loop is pumped until a save comes back non-empty, with 3000 as the limit for the
    // delayed opening.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return save (processor).getSize() > 0; }, 3000));
    EXPECT_TRUE (stateTree (save (processor)).hasType ("TactwrightState"));
}

// Each case starts on a fresh harness that is never prepared, so a non-empty save can come only
// from the change itself.
TEST_F (TactwrightAudioProcessorStateTest, TheFirstChangeOfTheGrooveOpensTheSaveGateAndTravelsWithTheState)
{
    // No prepareToPlay, so no one-shot: only the change itself can open the gate.
    struct Case
    {
        const char* what;
        std::function<void (TactwrightAudioProcessor&)> change;
    };
    const Case cases[] = {
        { "step edit", [] (TactwrightAudioProcessor& p) { p.editStep (5, 0.3f, 0.2f); } },
        { "step grid edit", [] (TactwrightAudioProcessor& p) {
              // The live editor's edit takes effect in the processor once commitEdit has run.
              p.getLiveGrooveEditor()->editStepWithUndo (6, 0.4f, -0.1f);
              p.getLiveGrooveEditor()->commitEdit(); } },
        { "swing", [] (TactwrightAudioProcessor& p) { p.setSwingAmount (0.4f); } },
        { "magnetism", [] (TactwrightAudioProcessor& p) { p.setBeatMagnetism (0.5f); } },
        { "depth", [] (TactwrightAudioProcessor& p) { p.setVelocityDepth (0.5f); } },
        { "active steps", [] (TactwrightAudioProcessor& p) { p.setActiveSteps (24); } },
        { "velocity pattern", [] (TactwrightAudioProcessor& p) { p.applyVelocityPattern ("Basic_Accent"); } },
        { "template", [] (TactwrightAudioProcessor& p) { p.loadTemplate ("Swing67"); } },
        { "block", [] (TactwrightAudioProcessor& p) { p.handleBlockMessage (CreateBlockMessage ({ 4, 5, 6 })); } },
        { "division", [] (TactwrightAudioProcessor& p) { p.setTimingParadigm (Swingloom::EighthTriplets); } },
        { "Infectify", [] (TactwrightAudioProcessor& p) { p.applyInfectify (15.0f, 8.0f, 10.0f, 1.0f, 1.0f, 0.15f, 1.0f); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new harness per case keeps a gate opened by one case from hiding a failure in the
        // next.
        ProcessorHarness edited;
        EXPECT_EQ (save (*edited.processor).getSize(), 0u); // untouched: nothing to keep yet

        c.change (*edited.processor);
        const auto saved = save (*edited.processor);
        ASSERT_GT (saved.getSize(), 0u);

        // The reopened instance is restored from the saved blob. Its published grid, values,
        // active step count and division must all match the edited instance.
        ProcessorHarness reopened;
        restore (*reopened.processor, saved);
        const PublishedGroove before (*edited.processor), after (*reopened.processor);
        EXPECT_EQ (after.stepsPerBar, before.stepsPerBar);
        EXPECT_EQ (after.velocities, before.velocities);
        EXPECT_EQ (after.timings, before.timings);
        EXPECT_EQ (reopened.processor->getActiveSteps(), edited.processor->getActiveSteps());
        EXPECT_EQ (reopened.processor->getTimingParadigm(), edited.processor->getTimingParadigm());
    }
}

// Settings outside the groove each open the gate too. The predicate then checks that the setting's
// own key carries the new value.
TEST_F (TactwrightAudioProcessorStateTest, TheUsersOtherSettingsOpenTheSaveGateToo)
{
    struct Case
    {
        const char* what;
        std::function<void (TactwrightAudioProcessor&)> change;
        // saved receives the tree decoded from the blob and reports whether the setting was
        // written.
        std::function<bool (const juce::ValueTree&)> saved;
    };
    const Case cases[] = {
        { "window scale", [] (TactwrightAudioProcessor& p) { p.setPluginScale (0.5f); },
          [] (const juce::ValueTree& s) { return (double) s["pluginScale"] == 0.5; } },
        { "Groove B", [] (TactwrightAudioProcessor& p) { p.setSelectedGroove2 ("Swing67"); },
          [] (const juce::ValueTree& s) { return s["selectedGroove2"].toString() == "Swing67"; } },
        { "combination method", [] (TactwrightAudioProcessor& p) { p.setSelectedCombinationMethod (5); },
          [] (const juce::ValueTree& s) { return (int) s["selectedCombinationMethod"] == 5; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ProcessorHarness edited;
        c.change (*edited.processor);
        const auto saved = save (*edited.processor);
        ASSERT_GT (saved.getSize(), 0u);
        EXPECT_TRUE (c.saved (stateTree (saved)));
    }
}

TEST_F (TactwrightAudioProcessorStateTest, ASavedStateHoldsEverySettingAndTheGrooveStepByStep)
{
    // The restore opens the gate first, so the save below is not empty.
    enableSaving();
    auto& live = *processor.getLiveGrooveEditor();
    live.editStepWithUndo (5, 0.3f, 0.2f);
    live.commitEdit();
    // 40 active steps over the full 64-step grid shows that the active count is stored apart from
    // the grid's size.
    live.setActiveStepCount (40);
    processor.selectedVelocityPattern.set ("Basic_Accent");
    processor.selectedGroove2.set ("Swing60");
    processor.selectedCombinationMethod = 3;
    processor.currentTemplate.set ("Edited");
    processor.getVelocityPatterns()->setDepth (0.6f);

    const auto state = stateTree (save (processor));
    ASSERT_TRUE (state.isValid());

    // The saved tree's properties must appear in exactly this order. Eleven settings come first,
    // then 64 pairs of step velocity and timing, then 64 pairs of base values, then five trailing
    // keys.
    juce::StringArray expectedOrder { "selectedVelocityPattern", "timingParadigm", "pluginScale", "swingAmount",
                                      "velocityDepth", "beatMagnetism", "activeSteps", "stepsPerBar", "numBars",
                                      "totalSteps", "numSteps" };
    // All 64 slots are written even though only 40 steps are active.
    for (int step = 0; step < 64; ++step)
        expectedOrder.addArray ({ "stepVelocity_" + juce::String (step), "stepTiming_" + juce::String (step) });
    for (int step = 0; step < 64; ++step)
        expectedOrder.addArray ({ "stepBaseVelocity_" + juce::String (step), "stepBaseTiming_" + juce::String (step) });
    expectedOrder.addArray ({ "hasCustomGroove", "currentTemplate", "velocityPatternDepth", "selectedGroove2",
                              "selectedCombinationMethod" });

    // Properties are read back by index, so the comparison covers their order as well as their
    // names.
    juce::StringArray order;
    for (int i = 0; i < state.getNumProperties(); ++i)
        order.add (state.getPropertyName (i).toString());
    EXPECT_EQ (order, expectedOrder);

    EXPECT_EQ (state["selectedVelocityPattern"].toString(), "Basic_Accent");
    EXPECT_EQ ((int) state["activeSteps"], 40);
    // totalSteps reports the 64 stored slots, not the 40 active ones.
    EXPECT_EQ ((int) state["totalSteps"], 64);
    EXPECT_FLOAT_EQ ((float) state["stepVelocity_5"], 0.3f);
    EXPECT_FLOAT_EQ ((float) state["stepTiming_5"], 0.2f);
    // Step 4 was never edited and reads 0.8, which is also the velocity that missing or non-finite
    // steps take on restore.
    EXPECT_FLOAT_EQ ((float) state["stepVelocity_4"], 0.8f);
    // An edit through the live editor marks the groove as custom in the saved state.
    EXPECT_TRUE ((bool) state["hasCustomGroove"]);
    EXPECT_EQ (state["currentTemplate"].toString(), "Edited");
    EXPECT_FLOAT_EQ ((float) state["velocityPatternDepth"], 0.6f);
    EXPECT_EQ (state["selectedGroove2"].toString(), "Swing60");
    EXPECT_EQ ((int) state["selectedCombinationMethod"], 3);
}

TEST_F (TactwrightAudioProcessorStateTest, AStateSavedByOneInstancePlaysTheSameNotesInAnother)
{
    // The gate must be open before the edits, or the save below would be empty.
    enableSaving();
    ASSERT_TRUE (processor.loadTemplate ("Swing67"));
    auto& live = *processor.getLiveGrooveEditor();
    live.editStepWithUndo (2, 0.3f, -0.25f);
    // A velocity of 0 makes step 9 silent, so it yields no note.
    live.editStepWithUndo (9, 0.0f, 0.0f);
    live.commitEdit();
    live.setActiveStepCount (24);
    // pluginScale and selectedCombinationMethod are plain atomics assigned directly, not set
    // through a setter.
    processor.pluginScale = 0.75f;
    processor.selectedGroove2.set ("Swing55");
    processor.selectedCombinationMethod = 5;
    const auto saved = save (processor);

    ProcessorHarness other;
    restore (*other.processor, saved);
    EXPECT_EQ (other.processor->currentTemplate.get(), "Swing67");
    EXPECT_EQ (other.processor->pluginScale.load(), 0.75f);
    EXPECT_EQ (other.processor->selectedGroove2.get(), "Swing55");
    EXPECT_EQ (other.processor->selectedCombinationMethod.load(), 5);
    EXPECT_EQ (other.processor->getLiveGrooveEditor()->getActiveStepCount(), 24);

    // Both instances are prepared the same way, so any difference in their notes comes from the
    // restored state.
    harness.prepare();
    other.prepare();
    harness.processSamples (2 * 16 * 6000);
    // 2 × 16 × 6000 = 192000 samples at 6000 samples per step covers 32 steps. That is steps 0–23
    // of the 24-step loop plus steps 0–7 again, so step 9 comes up only once.
    other.processSamples (2 * 16 * 6000);

    const auto notes = pairNotes (harness.events, false);
    const auto restoredNotes = pairNotes (other.events, false);
    ASSERT_EQ (notes.size(), restoredNotes.size());
    // Both lists are compared note by note, on position, length and velocity.
    ASSERT_EQ (notes.size(), 31u); // 32 steps of a 24-step loop, step 9 silent once
    for (size_t i = 0; i < notes.size(); ++i)
    {
        EXPECT_EQ (restoredNotes[i].noteOn, notes[i].noteOn) << "note " << i;
        EXPECT_EQ (restoredNotes[i].noteOff, notes[i].noteOff) << "note " << i;
        EXPECT_EQ (restoredNotes[i].velocity, notes[i].velocity) << "note " << i;
    }
    // 0.3 × 127 = 38.1, which truncates to 38.
    EXPECT_EQ (notes[2].velocity, 38);                  // int (0.3 × 127)
    // Timing −0.25 of a 6000-sample step is −1500, so step 2 starts at 12000 − 1500 = 10500.
    EXPECT_EQ (notes[2].noteOn, 2 * 6000 - 1500);       // a quarter of a step early

    // Saving again gives the same state.
    EXPECT_TRUE (stateTree (save (*other.processor)).isEquivalentTo (stateTree (saved)));
}

//==============================================================================
TEST_F (TactwrightAudioProcessorStateTest, AReopenedProjectKeepsItsBlocksAndItsKnobsOverTheUnshapedGroove)
{
    // Accents 1.0, eighths 0.6, the rest 0.25 (at 200 % the quiet steps show 0),
    // a block over steps 4 to 7, a step pushed to 0.47 (beyond what a preset
    // keeps), swing 30 %.
    enableSaving();
    // loadAccentsWithABlock comes from the test support and sets up the accents and the block
    // described above.
    loadAccentsWithABlock (processor);
    // The timing 0.47 lies outside the ±0.45 range a restored custom groove is clamped to, yet
    // both instances below must still publish it.
    processor.editStep (10, 0.6f, 0.47f);
    processor.setSwingAmount (0.3f);
    // A depth of 2.0 is the 200 % at which the quiet steps publish 0.
    processor.setVelocityDepth (2.0f);
    const auto saved = save (processor);

    ProcessorHarness reopened;
    restore (*reopened.processor, saved);
    // The same checks run on the instance that saved and on the one reopened from its blob, so the
    // restore must rebuild the same state the edits left behind.
    for (auto* instance : { &processor, reopened.processor.get() })
    {
        SCOPED_TRACE (instance == &processor ? "the instance saved" : "the project reopened");
        EXPECT_FLOAT_EQ (instance->getVelocityDepth(), 2.0f);
        EXPECT_FLOAT_EQ (instance->getSwingAmount(), 0.3f);
        // Step 1 is one of the quiet steps, so at 200 % depth it publishes exactly 0.
        EXPECT_EQ (PublishedGroove (*instance).velocities[1], 0.0f);
        ASSERT_EQ (instance->getGroupedBlocks().size(), 1u);
        EXPECT_EQ (instance->getGroupedBlocks()[0].subdivisions, 3);
        // The block must be present both in the processor's list and on its current groove.
        EXPECT_EQ (instance->getCurrentGroove()->getGroupedBlocks().size(), 1u);

        // Every later knob move does what it did before the save.
        instance->setVelocityDepth (0.8f);
        // After these knob moves, the depth is applied to the unshaped step values, not to values
        // already shaped at 200 %.
        instance->setSwingAmount (0.0f);
        EXPECT_NEAR (PublishedGroove (*instance).velocities[1], 0.325f, 1.0e-6f); // 0.625 − 0.375 × 0.8
        EXPECT_FLOAT_EQ (PublishedGroove (*instance).timings[10], 0.47f);
    }

    // Saved again, the state is the one it was opened from, the keys of earlier builds included.
    reopened.processor->setVelocityDepth (2.0f);
    // The knobs are put back to the saved values so the next save can be compared with the
    // original tree.
    reopened.processor->setSwingAmount (0.3f);
    EXPECT_TRUE (stateTree (save (*reopened.processor)).isEquivalentTo (stateTree (saved)));
}

// Each case restores one stored custom groove and checks the grid it is read as and every
// published step value.
TEST_F (TactwrightAudioProcessorStateTest, CustomGroovesAreRepairedAndClampedOnRestore)
{
    struct Case
    {
        const char* what;
        juce::ValueTree state;
        int stepsPerBar, bars;
        std::function<float (int)> velocity, timing;
    };

    // Without totalSteps the 32 steps are counted from numSteps, giving 8 × 4.
    auto numStepsOnly = customGrooveState (8, 4, 32, distinctVelocity);
    numStepsOnly.removeProperty ("totalSteps", nullptr);
    numStepsOnly.setProperty ("timingParadigm", Swingloom::Eighths, nullptr);

    // 48 stored steps over 4 bars are read as 12 per bar, although the state claims 16.
    auto triplets = customGrooveState (16, 4, 48, distinctVelocity);
    triplets.setProperty ("timingParadigm", Swingloom::EighthTriplets, nullptr);

    // totalSteps 80 points past the 64 keys written. Removing stepVelocity_3 leaves step 3 at the
    // default 0.8.
    auto missingStep = customGrooveState (16, 4, 64, distinctVelocity).setProperty ("totalSteps", 80, nullptr);
    missingStep.removeProperty ("stepVelocity_3", nullptr);

    // The expectations are cast to float, the precision in which the groove is published.
    const auto stored = [] (int step) { return (float) distinctVelocity (step); };
    const auto none = [] (int) { return 0.0f; };

    // String values that read as NaN or ±infinity fall back to the defaults: velocity 0.8 for step
    // 6 and timing 0 for steps 6 and 7.
    auto notNumbers = customGrooveState (16, 4, 64, distinctVelocity);
    notNumbers.setProperty ("stepVelocity_6", "nan", nullptr);
    notNumbers.setProperty ("stepTiming_6", "inf", nullptr);
    notNumbers.setProperty ("stepTiming_7", "-inf", nullptr);

    // In the last case velocities are clamped to 0..1 and timings to ±0.45. For example, step 0
    // stores 1.7 and 0.6 and reads back 1.0 and 0.45.
    const Case cases[] = {
        { "a consistent 16 x 4 groove", customGrooveState (16, 4, 64, distinctVelocity), 16, 4, stored, none },
        { "48 steps stored as 16 x 4 are read as 12 x 4", triplets, 12, 4, stored, none },
        { "the step count from numSteps", numStepsOnly, 8, 4, stored, none },
        { "64 steps stored as 12 x 3 are read as 16 x 4", customGrooveState (12, 3, 64, distinctVelocity), 16, 4,
          stored, none },
        { "a huge stored total reads only the template's steps",
          customGrooveState (16, 4, 64, distinctVelocity).setProperty ("totalSteps", std::numeric_limits<int>::max(), nullptr),
          16, 4, stored, none },
        { "steps missing from the state take the defaults", missingStep, 16, 4, [&] (int step) { return step == 3 ? 0.8f : stored (step); }, none },
        { "values that are not finite numbers read as the defaults", notNumbers, 16, 4,
          [&] (int step) { return step == 6 ? 0.8f : stored (step); }, none },
        { "velocities and timings are clamped",
          customGrooveState (16, 4, 64, [] (int step) { return step % 2 == 0 ? 1.7 : -0.5; },
                             [] (int step) { return step % 2 == 0 ? 0.6 : -0.9; }),
          16, 4, [] (int step) { return step % 2 == 0 ? 1.0f : 0.0f; },
          [] (int step) { return step % 2 == 0 ? 0.45f : -0.45f; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every case restores into the same fixture processor, so each restore must fully replace
        // the groove the previous case left.
        restore (processor, stateBlob (c.state));

        const PublishedGroove groove (processor);
        EXPECT_EQ (groove.stepsPerBar, c.stepsPerBar);
        EXPECT_EQ (groove.bars, c.bars);
        // ASSERT stops the case before the loop below reads past a short vector.
        ASSERT_EQ (groove.velocities.size(), (size_t) (c.stepsPerBar * c.bars));
        for (int step = 0; step < c.stepsPerBar * c.bars; ++step)
        {
            EXPECT_FLOAT_EQ (groove.velocities[(size_t) step], c.velocity (step)) << "step " << step;
            EXPECT_FLOAT_EQ (groove.timings[(size_t) step], c.timing (step)) << "step " << step;
        }
        EXPECT_EQ (processor.currentTemplate.get(), "My Groove");
    }
}

TEST_F (TactwrightAudioProcessorStateTest, ARestoredGroovePlaysOnTheGridOfItsStepsAndIsSavedSo)
{
    // Earlier builds wrote states whose division disagrees with the steps: the steps win.
    auto withoutGroove = juce::ValueTree ("TactwrightState").setProperty ("timingParadigm", Swingloom::EighthTriplets, nullptr);
    // Both custom states keep hasCustomGroove and distinct values, so the check below also shows
    // the steps themselves survive the change of division.
    auto twelveOnSixteenths = customGrooveState (12, 4, 48, distinctVelocity);
    auto twentyFourOnTriplets = customGrooveState (24, 4, 96, distinctVelocity)
                                    .setProperty ("timingParadigm", Swingloom::EighthTriplets, nullptr);

    struct Case
    {
        const char* what;
        juce::ValueTree state;
        int stepsPerBar;
        Swingloom::TimingDivision division;
        bool customGroove;
    };
    // The expected division follows the step count: 12 per bar gives eighth triplets and 24 gives
    // sixteenth triplets. With no custom groove, the playing groove's sixteenths are kept whatever
    // the state stores.
    const Case cases[] = {
        { "no groove of its own, division 7", withoutGroove, 16, Swingloom::Sixteenths, false },
        { "12 steps per bar with division 3", twelveOnSixteenths, 12, Swingloom::EighthTriplets, true },
        { "24 x 4 on eighth triplets", twentyFourOnTriplets, 24, Swingloom::SixteenthTriplets, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ProcessorHarness host;
        auto& p = *host.processor;
        restore (p, stateBlob (c.state));

        EXPECT_EQ (p.getTimingParadigm(), (int) c.division);
        EXPECT_EQ (p.getLiveGrooveEditor()->getTimingParadigm(), (int) c.division);
        const PublishedGroove groove (p);
        ASSERT_EQ (groove.stepsPerBar, c.stepsPerBar);
        if (c.customGroove)
            for (int step = 0; step < 4 * c.stepsPerBar; ++step)
                EXPECT_FLOAT_EQ (groove.velocities[(size_t) step], (float) distinctVelocity (step)) << "step " << step;

        // One bar at 120 BPM is 96000 samples: every step sounds in its own place on it.
        host.prepare();
        // Stopping one block short of 96000 samples keeps the first step of the next bar out of
        // the list.
        host.processSamples (96000 - ProcessorHarness::blockSize);
        const auto played = noteOnSamples (host);
        ASSERT_EQ (played.size(), (size_t) c.stepsPerBar);
        for (int step = 0; step < c.stepsPerBar; ++step)
            EXPECT_EQ (played[(size_t) step], (juce::int64) (step * 96000 / c.stepsPerBar)) << "step " << step;

        // Saved again, the pair agrees, and it comes back the same.
        const auto saved = save (p);
        const auto state = stateTree (saved);
        // The resaved division and stepsPerBar must agree with each other, unlike the states that
        // were restored.
        EXPECT_EQ ((int) state["timingParadigm"], (int) c.division);
        EXPECT_EQ ((int) state["stepsPerBar"], c.stepsPerBar);
        ProcessorHarness reopened;
        restore (*reopened.processor, saved);
        EXPECT_EQ (reopened.processor->getTimingParadigm(), (int) c.division);
        EXPECT_EQ (PublishedGroove (*reopened.processor).velocities, groove.velocities);
    }
}

TEST_F (TactwrightAudioProcessorStateTest, AGrooveOnAGridNoDivisionHasIsRestoredWithTheRestOfTheState)
{
    // 22 steps per bar: no division has them, a preset file can.
    auto state = customGrooveState (22, 4, 88, distinctVelocity, [] (int step) { return step % 2 == 1 ? 0.1 : 0.0; });
    // These settings are set alongside the 22-step groove to show that a grid no division has does
    // not stop the rest of the state from being read.
    state.setProperty ("pluginScale", 0.75, nullptr);
    state.setProperty ("selectedGroove2", "Swing67", nullptr);
    state.setProperty ("selectedCombinationMethod", 4, nullptr);
    state.setProperty ("activeSteps", 40, nullptr);
    restore (processor, stateBlob (state));

    const PublishedGroove after (processor);
    EXPECT_EQ (after.stepsPerBar, 22);
    EXPECT_EQ (after.bars, 4);
    // All 88 steps must come back as stored. Because distinctVelocity repeats every 80 steps,
    // steps 80–87 carry the values of steps 0–7.
    for (int step = 0; step < 88; ++step)
    {
        EXPECT_FLOAT_EQ (after.velocities[(size_t) step], (float) distinctVelocity (step)) << step;
        EXPECT_FLOAT_EQ (after.timings[(size_t) step], step % 2 == 1 ? 0.1f : 0.0f) << step;
    }
    // The restored groove and the current template both take the stored name.
    EXPECT_EQ (processor.getCurrentGroove()->getName(), "My Groove");
    EXPECT_EQ (processor.getCurrentTemplateName(), "My Groove");
    // As the preset loader lays such a groove out: on sixteenth notes.
    EXPECT_EQ (processor.getTimingParadigm(), (int) Swingloom::Sixteenths);
    // The stored activeSteps of 40 is kept even though it differs from the groove's 88 steps.
    EXPECT_EQ (processor.getActiveSteps(), 40);
    EXPECT_FLOAT_EQ (processor.pluginScale.load(), 0.75f);
    EXPECT_EQ (processor.getSelectedGroove2(), "Swing67");
    EXPECT_EQ (processor.selectedCombinationMethod.load(), 4);
}

TEST_F (TactwrightAudioProcessorStateTest, AnEditedPresetOfAnyStepCountComesBackInANewProcessor)
{
    ScratchHome home;
    GrooveTemplate odd;
    odd.setStepsPerBar (22);
    odd.setNumBars (2);
    for (int step = 0; step < 44; ++step)
    {
        // The values run from 0.2 to 0.2 + 0.015 × 43 = 0.845, all inside the velocity range, so
        // no clamping hides a mismatch.
        odd.assignStepVelocity (step, 0.2f + 0.015f * (float) step);
        // A timing of −0.1 on every fourth step from step 2 is well inside ±0.45.
        odd.assignStepTiming (step, step % 4 == 2 ? -0.1f : 0.0f);
    }
    ASSERT_TRUE (CustomGrooveSaver::saveGrooveToDisk ("Odd22", "Odd", odd).wasOk());

    juce::MemoryBlock saved;
    // The optional lets the snapshot be taken inside the scope and outlive the processor it came
    // from.
    std::optional<PublishedGroove> edited;
    int division = 0;
    {
        // The first harness is destroyed at the end of its scope, before the second one exists, so
        // the restore cannot draw on the first instance.
        ProcessorHarness first;
        auto& p = *first.processor;
        // The groove saved as "Odd22" in "Odd" loads under the name "Odd - Odd22".
        ASSERT_TRUE (p.loadTemplate ("Odd - Odd22"));
        p.editStep (5, 0.9f, 0.2f);
        edited.emplace (p);
        ASSERT_EQ (edited->stepsPerBar, 22);
        // The division is recorded from the first instance rather than assumed, and the restored
        // one must match it.
        division = p.getTimingParadigm();
        p.getStateInformation (saved);
        ASSERT_GT (saved.getSize(), 0u);
    }

    ProcessorHarness next;
    auto& p = *next.processor;
    restore (p, saved);
    const PublishedGroove restored (p);
    EXPECT_EQ (restored.stepsPerBar, 22);
    EXPECT_EQ (restored.bars, 2);
    EXPECT_EQ (restored.velocities, edited->velocities);
    EXPECT_EQ (restored.timings, edited->timings);
    EXPECT_EQ (p.getCurrentTemplateName(), "Odd - Odd22");
    EXPECT_EQ (p.getCurrentGroove()->getName(), "Odd - Odd22");
    EXPECT_EQ (p.getTimingParadigm(), division);
    EXPECT_EQ (p.getLiveGrooveEditor()->getTimingParadigm(), division);
}

TEST_F (TactwrightAudioProcessorStateTest, LiveParametersSurviveOnlyARestoreWithoutACustomGroove)
{
    // Only step 1 carries a timing, so a swing applied on top would show on step 3, which stores
    // 0.
    auto state = customGrooveState (16, 4, 64, distinctVelocity, [] (int step) { return step == 1 ? 0.1 : 0.0; });
    state.setProperty ("swingAmount", 0.5, nullptr);
    state.setProperty ("activeSteps", 32, nullptr);

    // With a custom groove the stored steps are the groove, swing included: the knob returns to 0.
    restore (processor, stateBlob (state));
    // With a custom groove the stored swing is not applied again: the knob reads 0 and step 3
    // stays at 0.
    EXPECT_EQ (processor.getLiveGrooveEditor()->getSwingAmount(), 0.0f);
    EXPECT_FLOAT_EQ (PublishedGroove (processor).timings[1], 0.1f);
    EXPECT_FLOAT_EQ (PublishedGroove (processor).timings[3], 0.0f);
    // The stored activeSteps of 32 applies either way.
    EXPECT_EQ (processor.getLiveGrooveEditor()->getActiveStepCount(), 32);

    // Without one the swing applies to the groove that plays.
    state.setProperty ("hasCustomGroove", false, nullptr);
    // The same state with hasCustomGroove false is restored next.
    restore (processor, stateBlob (state));
    EXPECT_EQ (processor.getLiveGrooveEditor()->getSwingAmount(), 0.5f);
    // The swing knob is now 0.5, and step 3 moves to 0.125.
    EXPECT_FLOAT_EQ (PublishedGroove (processor).timings[3], 0.125f);
}

TEST_F (TactwrightAudioProcessorStateTest, WithoutACustomGrooveTheNamedTemplateIsNotLoaded)
{
    // A custom groove is restored first, so there is an edited groove that a template load would
    // overwrite.
    restore (processor, stateBlob (customGrooveState (16, 4, 64, distinctVelocity)));

    juce::ValueTree state ("TactwrightState");
    state.setProperty ("hasCustomGroove", false, nullptr);
    state.setProperty ("currentTemplate", "Straight", nullptr);

    // Only the second restore's output is captured, so the expected warning must come from it.
    StdoutCapture capture;
    restore (processor, stateBlob (state));
    EXPECT_TRUE (capture.finish().contains (
        "WARNING: No custom groove but template name is 'Straight' - this might overwrite edits!\n"
        "  This suggests the state save didn't properly mark the groove as custom.\n"
        "  SKIPPING template load to prevent data loss\n"));

    // The edited groove keeps playing under the restored name.
    EXPECT_FLOAT_EQ (PublishedGroove (processor).velocities[7], (float) distinctVelocity (7));
    // The name is taken even though the template itself is not loaded.
    EXPECT_EQ (processor.currentTemplate.get(), "Straight");
}

TEST_F (TactwrightAudioProcessorStateTest, SettingsAreRestoredWithTheirDefaultsAndLimits)
{
    // A void value leaves the key out entirely, which tests the default used when a setting is
    // absent.
    const auto restoreWith = [&] (const juce::Identifier& name, const juce::var& value)
    {
        juce::ValueTree state ("TactwrightState");
        if (! value.isVoid())
            state.setProperty (name, value, nullptr);
        restore (processor, stateBlob (state));
    };

    // The window scale snaps as the editor's own setter snaps it.
    const std::pair<juce::var, float> scales[] = {
        { 0.6, 0.5f }, { 0.7, 0.75f }, { 0.9, 1.0f }, { 0.5, 0.5f }, { 5.0, 1.0f }, { -3.0, 0.5f },
        { "nan", 1.0f }, { "huge", 0.5f }, { {}, 1.0f },
    };
    // pluginScale snaps to 0.5, 0.75 or 1.0. For example, 0.6 goes to 0.5 and 0.7 goes to 0.75,
    // and values outside the range go to the nearest end. An absent key or "nan" reads as the
    // default 1.0.
    for (const auto& [stored, expected] : scales)
    {
        // Resetting to 0.75 before each restore means a result of 0.75 could only come from the
        // restore itself.
        processor.pluginScale = 0.75f;
        restoreWith ("pluginScale", stored);
        EXPECT_EQ (processor.pluginScale.load(), expected) << stored.toString();
    }

    // The velocity pattern depth is clamped to 0..1 and defaults to 1.0 when absent.
    const std::pair<juce::var, float> depths[] = { { 0.4, 0.4f }, { 1.7, 1.0f }, { -1.0, 0.0f }, { {}, 1.0f } };
    for (const auto& [stored, expected] : depths)
    {
        restoreWith ("velocityPatternDepth", stored);
        EXPECT_FLOAT_EQ (processor.getVelocityPatterns()->getDepth(), expected) << stored.toString();
    }

    // The active step count is clamped to 1..64 and defaults to 64 when absent.
    const std::pair<juce::var, int> activeSteps[] = { { 0, 1 }, { 500, 64 }, { 17, 17 }, { {}, 64 } };
    for (const auto& [stored, expected] : activeSteps)
    {
        restoreWith ("activeSteps", stored);
        EXPECT_EQ (processor.getLiveGrooveEditor()->getActiveStepCount(), expected) << stored.toString();
    }

    // Without a groove of its own a state's division is not taken: the groove playing keeps its grid.
    restoreWith ("timingParadigm", 42);
    // Even an out-of-range stored division of 42 has no effect, because this state has no custom
    // groove.
    EXPECT_EQ (processor.getTimingParadigm(), (int) Swingloom::Sixteenths);

    // Stored as read.
    restoreWith ("selectedCombinationMethod", 99);
    // The combination method is not range-checked, so 99 is kept as is.
    EXPECT_EQ (processor.selectedCombinationMethod.load(), 99);
    restoreWith ("selectedVelocityPattern", {});
    // An absent velocity pattern reads as "None".
    EXPECT_EQ (processor.selectedVelocityPattern.get(), "None");
    restoreWith ("beatMagnetism", 3.0);
    // Beat magnetism is clamped to at most 1.
    EXPECT_EQ (processor.getLiveGrooveEditor()->getBeatMagnetism(), 1.0f);

    // Live parameters that are not finite numbers read as their defaults.
    restoreWith ("swingAmount", "nan");
    // Non-finite live parameters fall back to their defaults: swing 0 and velocity depth 1.
    EXPECT_EQ (processor.getLiveGrooveEditor()->getSwingAmount(), 0.0f);
    restoreWith ("velocityDepth", "inf");
    EXPECT_EQ (processor.getLiveGrooveEditor()->getVelocityDepth(), 1.0f);
}

//==============================================================================
TEST_F (TactwrightAudioProcessorStateTest, ALegacyStateChangesNothingAndSavingWorksAfterwards)
{
    // A division other than the default is set first, so the test can show that the legacy restore
    // leaves it alone.
    processor.timingParadigm = Swingloom::EighthTriplets;
    const auto groove = PublishedGroove (processor).velocities;

    StdoutCapture capture;
    const auto legacy = bytes ("VORG");
    restore (processor, legacy);
    // These four bytes take the legacy path and print only this line, without the "Invalid state
    // data" line that the other four-byte blob in the next test prints.
    EXPECT_EQ (linesAfterOpening (capture.finish()), juce::StringArray { "Trying legacy binary format..." });

    EXPECT_EQ (processor.getTimingParadigm(), (int) Swingloom::EighthTriplets);
    EXPECT_EQ (PublishedGroove (processor).velocities, groove);
    // The template name stays at "Default".
    EXPECT_EQ (processor.currentTemplate.get(), "Default");

    // The host's next save stores the current settings instead of nothing.
    const auto state = stateTree (save (processor));
    // Even though the legacy restore changed nothing, it still opens the gate, so the save is a
    // full tree.
    ASSERT_TRUE (state.isValid());
    EXPECT_EQ ((int) state["timingParadigm"], (int) Swingloom::EighthTriplets);
    EXPECT_EQ (state["currentTemplate"].toString(), "Default");
}

TEST_F (TactwrightAudioProcessorStateTest, UnreadableStatesResetTheTimingDivisionOnly)
{
    juce::XmlElement foreign ("SomeOtherPlugin");
    foreign.setAttribute ("currentTemplate", "Foreign");
    juce::MemoryBlock foreignState;
    // copyXmlToBinary wraps the element in the binary format, so the blob itself is readable but
    // its root is not TactwrightState.
    juce::AudioProcessor::copyXmlToBinary (foreign, foreignState);

    juce::MemoryBlock truncated = stateBlob (customGrooveState (16, 4, 64, distinctVelocity));
    // Cutting a valid blob to 6 bytes leaves its start intact and makes the rest unreadable.
    truncated.setSize (6);

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "four other bytes", bytes ("ABCD") },
        { "fewer than four bytes", bytes ("VO") },
        { "nothing", {} },
        { "a foreign root element", foreignState },
        { "XML without the binary wrapper", bytes ("<TactwrightState currentTemplate=\"X\"/>") },
        { "a cut-off state", truncated },
    };

    for (const auto& [what, state] : cases)
    {
        // The division and template are set away from their reset values before each case, so the
        // test can tell a reset from a value left over.
        processor.timingParadigm = Swingloom::EighthTriplets;
        processor.currentTemplate.set ("Kept");

        StdoutCapture capture;
        restore (processor, state);
        const auto lines = linesAfterOpening (capture.finish());
        EXPECT_EQ (lines[0], "Trying legacy binary format...") << what;
        EXPECT_EQ (lines[1], "Invalid state data - using defaults") << what;
        // Each unreadable state resets the division to sixteenths, keeps the template name and
        // still opens the save gate.
        EXPECT_EQ (processor.getTimingParadigm(), (int) Swingloom::Sixteenths) << what;
        EXPECT_EQ (processor.currentTemplate.get(), "Kept") << what;
        EXPECT_GT (save (processor).getSize(), 0u) << what;
    }

    // On a groove that already is the fresh grid of sixteenths, the reset
    // changes nothing: it records nothing, and an undone edit can be redone.
    restore (processor, bytes ("ABCD"));
    // The edit followed by an undo leaves one step on the redo stack.
    processor.editStep (3, 0.3f, 0.0f);
    processor.undo();
    // Two further resets on a grid that is already sixteenths must add no undo step and must not
    // clear the pending redo.
    for (int i = 0; i < 2; ++i)
        restore (processor, bytes ("ABCD"));
    EXPECT_FALSE (processor.canUndo());
    ASSERT_TRUE (processor.canRedo());
    processor.redo();
    // The redo restores the undone edit, so step 3 reads 0.3 again.
    EXPECT_FLOAT_EQ (PublishedGroove (processor).velocities[3], 0.3f);

    // Letter case of the root element does not matter.
    juce::ValueTree lowerCase ("tactwrightSTATE");
    // The root type differs from TactwrightState only in letter case, and the state must still be
    // read, as currentTemplate shows.
    lowerCase.setProperty ("currentTemplate", "Case", nullptr);
    restore (processor, stateBlob (lowerCase));
    EXPECT_EQ (processor.currentTemplate.get(), "Case");
}
