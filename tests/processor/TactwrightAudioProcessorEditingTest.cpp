// The processor's editing operations as the editor window calls them: the
// knobs, single steps, undo and redo, grouped blocks, the timing division,
// nudging and Infectify.
#include "processor/ProcessorTestSupport.h"
#include "support/StepGridWindowFakes.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

using namespace swingloom::test;

namespace
{
    /** The change types sent after the marker line of the trace. */
    std::vector<int> typesSentAfter (const juce::String& trace, const juce::String& marker)
    {
        // When the marker is missing, indexOf gives -1 and the expectation below reports it;
        // JUCE's substring treats a start at or below zero as the beginning, so the whole trace is
        // then searched.
        const int at = trace.indexOf (marker);
        EXPECT_GE (at, 0) << marker;
        // Only notices sent from the marker onward are counted, so anything the live editor sent
        // earlier in the same call is left out.
        return sentChangeTypes (trace.substring (at));
    }
}

// Each test builds its own harness, so no edit, block, template or undo history carries over from
// one test into the next.
class TactwrightAudioProcessorEditingTest : public ::testing::Test
{
protected:
    // The capture is declared before the harness, so it is constructed first and destroyed last,
    // and it also catches what the engine prints while the harness is built and torn down.
    StdoutCapture quiet; // the engine traces every operation
    ProcessorHarness harness;
    // This reference relies on harness being declared above it, because members are initialised in
    // declaration order.
    TactwrightAudioProcessor& processor = *harness.processor;
};

//==============================================================================
TEST_F (TactwrightAudioProcessorEditingTest, TheKnobsStoreTheirValuesReshapeTheGrooveAndAnnounceIt)
{
    // Swing moves the odd steps by a quarter step per unit.
    auto trace = traceOf ([&] { processor.setSwingAmount (0.8f); });
    // A value inside the range is stored exactly as sent, so exact equality holds.
    EXPECT_EQ (processor.getSwingAmount(), 0.8f);
    // At a quarter step per unit, 0.8 moves odd step 1 by 0.8 × 0.25 = 0.2 of a step, and even
    // step 2 stays at 0.
    EXPECT_FLOAT_EQ (PublishedGroove (processor).timings[1], 0.2f);
    EXPECT_FLOAT_EQ (PublishedGroove (processor).timings[2], 0.0f);
    // A swing change sends exactly one notice, PatternModified.
    EXPECT_EQ (sentChangeTypes (trace), std::vector<int> { PatternModified });

    // Magnetism may send other notices first, so only the last one is checked below.
    trace = traceOf ([&] { processor.setBeatMagnetism (0.5f); });
    EXPECT_EQ (processor.getBeatMagnetism(), 0.5f);
    EXPECT_FALSE (sentChangeTypes (trace).empty());
    EXPECT_EQ (sentChangeTypes (trace).back(), (int) PatternModified);

    // The clamp cases below show that depth runs from 0 to 2, so 1.5 is kept as given.
    processor.setVelocityDepth (1.5f);
    EXPECT_EQ (processor.getVelocityDepth(), 1.5f);
}

TEST_F (TactwrightAudioProcessorEditingTest, AKnobValueOutOfRangeIsHeldAtTheKnobsEnd)
{
    // Through the processor as any caller may send them: each is held where the
    // knob stops, plays as that, and a reopened project has the same.
    struct Case
    {
        const char* what;
        std::function<void (TactwrightAudioProcessor&)> set;
        float swing, depth, magnetism;
    };
    // Each row gives the knob values expected afterwards. Only the knob that was set is moved to
    // its end (swing and magnetism -1 to 1, depth 0 to 2), and the other two keep their defaults
    // of swing 0, depth 1 and magnetism 0. For example, swing 7 reads back as 1.
    const Case cases[] = {
        { "swing 7", [] (auto& p) { p.setSwingAmount (7.0f); }, 1.0f, 1.0f, 0.0f },
        { "swing -5", [] (auto& p) { p.setSwingAmount (-5.0f); }, -1.0f, 1.0f, 0.0f },
        { "depth 3", [] (auto& p) { p.setVelocityDepth (3.0f); }, 0.0f, 2.0f, 0.0f },
        { "depth -1", [] (auto& p) { p.setVelocityDepth (-1.0f); }, 0.0f, 0.0f, 0.0f },
        { "magnetism 4", [] (auto& p) { p.setBeatMagnetism (4.0f); }, 0.0f, 1.0f, 1.0f },
        { "magnetism -1e30", [] (auto& p) { p.setBeatMagnetism (-1.0e30f); }, 0.0f, 1.0f, -1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // One processor gets the out-of-range value and the other gets the clamped values
        // directly, so their published grooves can be compared step by step.
        ProcessorHarness held, atTheEnd;
        // Two velocity levels (0.9 on every third step, 0.4 elsewhere) give the depth knob a
        // spread to work on, so a wrongly clamped depth would show in the velocities.
        storeGroove (*held.processor, "Two Levels", Swingloom::Sixteenths, [] (int step) { return step % 3 == 0 ? 0.9f : 0.4f; });
        storeGroove (*atTheEnd.processor, "Two Levels", Swingloom::Sixteenths, [] (int step) { return step % 3 == 0 ? 0.9f : 0.4f; });
        ASSERT_TRUE (held.processor->loadTemplate ("Two Levels"));
        ASSERT_TRUE (atTheEnd.processor->loadTemplate ("Two Levels"));

        c.set (*held.processor);
        // All three knobs are set on the reference processor, including the defaults, so that both
        // processors end up with identical settings.
        atTheEnd.processor->setSwingAmount (c.swing);
        atTheEnd.processor->setVelocityDepth (c.depth);
        atTheEnd.processor->setBeatMagnetism (c.magnetism);

        EXPECT_EQ (held.processor->getSwingAmount(), c.swing);
        EXPECT_EQ (held.processor->getVelocityDepth(), c.depth);
        EXPECT_EQ (held.processor->getBeatMagnetism(), c.magnetism);
        // Equal velocities and timings show that the held value plays exactly as the knob's end
        // value would.
        EXPECT_EQ (PublishedGroove (*held.processor).velocities, PublishedGroove (*atTheEnd.processor).velocities);
        EXPECT_EQ (PublishedGroove (*held.processor).timings, PublishedGroove (*atTheEnd.processor).timings);

        // A save and restore into a third processor shows that the clamped value, not the value
        // that was sent, is what gets saved.
        juce::MemoryBlock state;
        held.processor->getStateInformation (state);
        ProcessorHarness reopened;
        restore (*reopened.processor, state);
        EXPECT_EQ (reopened.processor->getSwingAmount(), c.swing);
        EXPECT_EQ (reopened.processor->getVelocityDepth(), c.depth);
        EXPECT_EQ (reopened.processor->getBeatMagnetism(), c.magnetism);
        EXPECT_EQ (PublishedGroove (*reopened.processor).timings, PublishedGroove (*held.processor).timings);
    }
}

TEST_F (TactwrightAudioProcessorEditingTest, VelocityDepthSpreadsTheBaseVelocitiesAroundTheirMiddle)
{
    struct Case
    {
        const char* what;
        std::vector<float> bases; // repeated over the groove
        float depth;
        std::vector<float> expected;
    };

    // The sounding steps are spread around the middle of their own range, and silent steps stay at
    // 0. With bases 0.4 and 0.8 the middle is 0.6, so depth 2 gives 0.6 − 0.2 × 2 = 0.2 and 0.6 +
    // 0.2 × 2 = 1.0. A single-level groove is scaled instead: 0.8 at depth 0.5 becomes 0.4.
    const Case cases[] = {
        { "depth 0 flattens the sounding steps to the middle of their range", { 0.4f, 0.8f, 0.0f }, 0.0f,
          { 0.6f, 0.6f, 0.0f } },
        { "depth 2 doubles the spread", { 0.4f, 0.8f, 0.0f }, 2.0f, { 0.2f, 1.0f, 0.0f } },
        { "depth 1 keeps the dynamics", { 0.4f, 0.8f, 0.0f }, 1.0f, { 0.4f, 0.8f, 0.0f } },
        { "a uniform groove scales its level", { 0.8f }, 0.5f, { 0.4f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Storing and loading again for every case resets the baseline that the depth works from.
        // The captured bases repeat over all the steps.
        storeGroove (processor, "Depth", Swingloom::Sixteenths,
                     [&] (int step) { return c.bases[(size_t) step % c.bases.size()]; });
        ASSERT_TRUE (processor.loadTemplate ("Depth"));

        const auto trace = traceOf ([&] { processor.setVelocityDepth (c.depth); });
        const PublishedGroove groove (processor);
        // The default groove has 64 steps: four bars of sixteen sixteenths.
        for (int step = 0; step < 64; ++step)
            EXPECT_NEAR (groove.velocities[(size_t) step], c.expected[(size_t) step % c.expected.size()], 1.0e-6f)
                << "step " << step;
        EXPECT_EQ (sentChangeTypes (trace).back(), (int) PatternModified);
    }

    // A second turn starts again from the loaded velocities, not from the first turn's.
    storeGroove (processor, "Depth", Swingloom::Sixteenths, [] (int step) { return step % 2 == 0 ? 0.4f : 0.8f; });
    ASSERT_TRUE (processor.loadTemplate ("Depth"));
    processor.setVelocityDepth (0.0f);
    processor.setVelocityDepth (2.0f);
    EXPECT_NEAR (PublishedGroove (processor).velocities[0], 0.2f, 1.0e-6f);
    EXPECT_NEAR (PublishedGroove (processor).velocities[1], 1.0f, 1.0e-6f);
}

TEST_F (TactwrightAudioProcessorEditingTest, ActiveStepsAreClampedByTheEditorAndAnnouncedAfterTheCall)
{
    const auto trace = traceOf ([&] { processor.setActiveSteps (0); });
    // The live editor clamps its step count to at least 1, while the processor's own atomic keeps
    // the raw 0 that was sent, as the trace also prints.
    EXPECT_EQ (processor.getActiveSteps(), 1);
    EXPECT_EQ (processor.activeNumSteps.load(), 0);
    EXPECT_TRUE (trace.contains (" Active steps set via LiveGrooveEditor: 0\n Active steps change message sent\n"));

    // One more PatternModified comes from the message thread once the call has returned.
    const auto later = traceOf ([&] { pumpMessages (100); });
    EXPECT_EQ (sentChangeTypes (later), std::vector<int> { PatternModified });

    processor.setActiveSteps (500);
    // 500 is held at the grid's 64 steps in the editor, while the processor's atomic again keeps
    // 500.
    EXPECT_EQ (processor.getActiveSteps(), 64);
    EXPECT_EQ (processor.activeNumSteps.load(), 500);
}

//==============================================================================
TEST_F (TactwrightAudioProcessorEditingTest, AStepEditIsAnnouncedOnlyWhenTheWindowsGridIsNotDragging)
{
    // This line marks the end of the live editor's own work. What follows it is the processor's
    // decision whether to tell the window.
    const juce::String edited = " LiveGrooveEditor edit and commit completed\n";
    const juce::String notDragging = "Not dragging - sending immediate change message\n";
    const juce::String dragging = "Currently dragging - skipping async refresh to prevent flickering\n";

    {
        // Without a window nobody needs telling beyond the live editor's own notices.
        const auto trace = traceOf ([&] { processor.editStep (5, 0.3f, 0.2f); });
        // Without a window, nothing is sent after the edit marker and neither drag message is
        // printed, yet the step still takes its values and the groove is still flagged as
        // modified.
        EXPECT_TRUE (typesSentAfter (trace, edited).empty());
        EXPECT_FALSE (trace.contains (notDragging) || trace.contains (dragging));
        EXPECT_FLOAT_EQ (PublishedGroove (processor).velocities[5], 0.3f);
        EXPECT_FLOAT_EQ (PublishedGroove (processor).timings[5], 0.2f);
        EXPECT_TRUE (processor.grooveModified.load());
    }

    // withGrid chooses whether the fake window reports a step grid. mainPanel and isDragging are
    // set on it, and the last two fields give the expected outcome.
    struct Case
    {
        const char* what;
        bool withGrid, mainPanel, isDragging;
        bool printsDragging, announces;
    };
    // Only a grid that exists, has its main panel and is at rest gets an immediate
    // PatternModified. A drag in progress prints its skip message and sends nothing.
    const Case cases[] = {
        { "a window that reports no step grid", false, true, false, false, false },
        { "a window still building its main panel", true, false, false, false, false },
        { "a grid in the middle of a drag", true, true, true, true, false },
        { "a grid at rest", true, true, false, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ProcessorWithWindow withWindow (c.withGrid);
        // The window is held in a unique_ptr so that it is deleted inside each iteration.
        std::unique_ptr<juce::AudioProcessorEditor> window (withWindow.createEditorIfNeeded());
        // The cast is null when the fake window reports no grid, and then its fields are left as
        // built.
        if (auto* grid = dynamic_cast<StepGridWindow*> (window.get()))
        {
            grid->mainPanel = c.mainPanel;
            grid->dragging = c.isDragging;
        }

        const auto trace = traceOf ([&] { withWindow.editStep (9, 0.5f, -0.1f); });
        // When the marker is missing this is empty. The check on the success line below would then
        // fail, so the other expectations never pass on an empty string.
        const auto afterEdit = trace.fromFirstOccurrenceOf (edited, false, false);
        EXPECT_EQ (afterEdit.contains (dragging), c.printsDragging);
        EXPECT_EQ (afterEdit.contains (notDragging), c.announces);
        EXPECT_EQ (sentChangeTypes (afterEdit), c.announces ? std::vector<int> { PatternModified } : std::vector<int> {});
        EXPECT_TRUE (afterEdit.contains ("TactwrightAudioProcessor::editStep: Step 9 edited successfully\n"));
        EXPECT_FLOAT_EQ (PublishedGroove (withWindow).velocities[9], 0.5f);
        // The window is deleted before the processor it belongs to, which is declared earlier in
        // the loop body.
        window.reset();
    }
}

TEST_F (TactwrightAudioProcessorEditingTest, UndoAndRedoStepThroughTheEditsAndReportAnEmptyHistory)
{
    // With an empty history, both calls only print that there is nothing to do.
    const auto empty = traceOf ([&] { processor.undo(); processor.redo(); });
    EXPECT_TRUE (empty.contains ("Undo: No operations to undo\n"));
    EXPECT_TRUE (empty.contains ("Redo: No operations to redo\n"));
    EXPECT_FALSE (processor.canUndo());

    processor.editStep (5, 0.3f, 0.2f);
    ASSERT_TRUE (processor.canUndo());
    EXPECT_FALSE (processor.canRedo());

    const auto undone = traceOf ([&] { processor.undo(); });
    // The default groove has every step at velocity 0.8 and timing 0, so undoing the only edit
    // brings step 5 back to those values.
    EXPECT_FLOAT_EQ (PublishedGroove (processor).velocities[5], 0.8f);
    EXPECT_FLOAT_EQ (PublishedGroove (processor).timings[5], 0.0f);
    EXPECT_EQ (sentChangeTypes (undone).back(), (int) PatternModified);
    EXPECT_FALSE (processor.canUndo());
    ASSERT_TRUE (processor.canRedo());

    processor.redo();
    EXPECT_FLOAT_EQ (PublishedGroove (processor).velocities[5], 0.3f);
    EXPECT_FLOAT_EQ (PublishedGroove (processor).timings[5], 0.2f);
    EXPECT_TRUE (processor.canUndo());
}

TEST_F (TactwrightAudioProcessorEditingTest, AnEditTheDepthCannotShowBringsTheDepthAndTheSavedStateToFull)
{
    // The default groove has one level: at 80 % every step shows 0.64.
    processor.setVelocityDepth (0.8f);
    // The depth is read from a fresh save on each call, so the value seen is always the current
    // saved state.
    const auto depthOfSavedState = [&]
    {
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        return (float) stateTree (saved).getProperty ("velocityDepth");
    };
    ASSERT_FLOAT_EQ (depthOfSavedState(), 0.8f);

    // At 80 % depth a single-level groove can only show 0.64, so 0.74 cannot be displayed. The
    // edit therefore raises the depth to full.
    processor.editStep (3, 0.74f, 0.0f);
    EXPECT_FLOAT_EQ (processor.getVelocityDepth(), 1.0f);
    EXPECT_FLOAT_EQ (depthOfSavedState(), 1.0f);
    EXPECT_FLOAT_EQ (PublishedGroove (processor).velocities[3], 0.74f);
    // Step 4 still reads 0.64 although the depth is now 1.0, so the levels that were shown become
    // the new baseline instead of being spread again from 0.8.
    EXPECT_FLOAT_EQ (PublishedGroove (processor).velocities[4], 0.64f);

    // One undo takes back the edit and the depth change together, both live and in the saved
    // state.
    processor.undo();
    EXPECT_FLOAT_EQ (processor.getVelocityDepth(), 0.8f);
    EXPECT_FLOAT_EQ (depthOfSavedState(), 0.8f);
    EXPECT_FLOAT_EQ (PublishedGroove (processor).velocities[3], 0.64f);
}

TEST_F (TactwrightAudioProcessorEditingTest, AStepValueThatIsNotAFiniteNumberIsRefused)
{
    storeGroove (processor, "Two Levels", Swingloom::Sixteenths, [] (int step) { return step % 2 == 0 ? 0.9f : 0.4f; });
    ASSERT_TRUE (processor.loadTemplate ("Two Levels"));
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // In each pair exactly one value is not finite, so a refusal cannot come from the other value.
    const std::pair<float, float> values[] = { { nan, 0.1f }, { 0.5f, nan }, { inf, 0.0f }, { 0.5f, -inf } };

    // Each depth judges an edit its own way: as it is (100 %), folded into the
    // groove (60 and 200 %), or keeping the step's velocity (0 %).
    for (const float depth : { 1.0f, 0.6f, 0.0f, 2.0f })
    {
        processor.setVelocityDepth (depth);
        for (const auto& [velocity, timing] : values)
        {
            SCOPED_TRACE (testing::Message() << "depth " << depth << ": " << velocity << ", " << timing);
            const PublishedGroove before (processor);
            processor.editStep (3, velocity, timing);
            EXPECT_EQ (PublishedGroove (processor).velocities, before.velocities);
            EXPECT_EQ (PublishedGroove (processor).timings, before.timings);
            EXPECT_FLOAT_EQ (processor.getVelocityDepth(), depth);
            EXPECT_FALSE (processor.canUndo());
        }
    }

    // Beside it in one edit, the other steps take theirs.
    processor.setVelocityDepth (1.0f);
    // In a multi-step edit, only the entry with a non-finite value is dropped. Step 3 keeps its
    // loaded 0.4, because odd steps are 0.4, while step 4 takes its new values.
    processor.editSteps ({ { 3, nan, 0.0f }, { 4, 0.5f, 0.2f } });
    EXPECT_FLOAT_EQ (PublishedGroove (processor).velocities[3], 0.4f);
    EXPECT_FLOAT_EQ (PublishedGroove (processor).velocities[4], 0.5f);
    EXPECT_FLOAT_EQ (PublishedGroove (processor).timings[4], 0.2f);
}

TEST_F (TactwrightAudioProcessorEditingTest, AKnobValueThatIsNotAFiniteNumberIsRefused)
{
    storeGroove (processor, "Two Levels", Swingloom::Sixteenths, [] (int step) { return step % 2 == 0 ? 0.9f : 0.4f; });
    ASSERT_TRUE (processor.loadTemplate ("Two Levels"));
    // Values away from the defaults are set first, so that a reset to a default would also show up
    // as a change.
    processor.setSwingAmount (0.3f);
    processor.setVelocityDepth (0.6f);
    processor.setBeatMagnetism (-0.2f);
    const PublishedGroove before (processor);

    // Through the processor as the knobs send them, and through the setters a
    // restore uses: every knob keeps its value and no step changes.
    auto* liveEditor = processor.getLiveGrooveEditor();
    const std::function<void (float)> knobs[] = {
        [&] (float v) { processor.setSwingAmount (v); },
        [&] (float v) { processor.setVelocityDepth (v); },
        [&] (float v) { processor.setBeatMagnetism (v); },
        [&] (float v) { liveEditor->setSwingAmount (v); },
        [&] (float v) { liveEditor->setVelocityDepth (v); },
        [&] (float v) { liveEditor->setBeatMagnetism (v); },
    };
    // Three non-finite values are tried on six setters, eighteen calls in all. After each call,
    // all three knobs and the groove are compared with the values set before.
    for (const float value : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity() })
        for (size_t knob = 0; knob < std::size (knobs); ++knob)
        {
            SCOPED_TRACE (testing::Message() << "knob " << knob << ": " << value);
            knobs[knob] (value);
            EXPECT_FLOAT_EQ (processor.getSwingAmount(), 0.3f);
            EXPECT_FLOAT_EQ (processor.getVelocityDepth(), 0.6f);
            EXPECT_FLOAT_EQ (processor.getBeatMagnetism(), -0.2f);
            EXPECT_EQ (PublishedGroove (processor).velocities, before.velocities);
            EXPECT_EQ (PublishedGroove (processor).timings, before.timings);
        }
}

//==============================================================================
TEST_F (TactwrightAudioProcessorEditingTest, BlockRequestsAndUpdatesReachTheBlockStoreWithTheirClamps)
{
    BlockListener listener;
    processor.setBlockMessageListener (&listener);

    // Creating over steps 4 to 7 gives a block from 4 to 7. The first id handed out is 1000.
    const auto created = traceOf ([&] { processor.handleBlockMessage (CreateBlockMessage ({ 4, 5, 6, 7 })); });
    EXPECT_TRUE (created.contains ("Processor: Handling block message\n"));
    auto blocks = processor.getGroupedBlocks();
    ASSERT_EQ (blocks.size(), 1u);
    const int id = blocks[0].id;
    EXPECT_EQ (id, 1000);
    EXPECT_EQ (blocks[0].startStep, 4);
    EXPECT_EQ (blocks[0].endStep, 7);
    // The listener is told asynchronously, so messages are pumped until its list fills or the wait
    // runs out.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! listener.createdIds.empty(); }, 2000));
    EXPECT_EQ (listener.createdIds, std::vector<int> { id });

    // The processor lets 300 subdivisions through; the live editor caps them at 128.
    const auto updated = traceOf ([&] { processor.updateGroupedBlock (id, 300, 2.0f, -1.0f); });
    blocks = processor.getGroupedBlocks();
    EXPECT_EQ (blocks[0].subdivisions, 128);
    EXPECT_EQ (blocks[0].tension, 1.0f);
    EXPECT_EQ (blocks[0].rotation, 0.0f);
    const auto sent = sentChangeTypes (updated);
    ASSERT_GE (sent.size(), 2u);
    // The update may send other notices first, so only the last two are checked, and both are
    // PatternModified.
    EXPECT_EQ (std::vector<int> (sent.end() - 2, sent.end()), (std::vector<int> { PatternModified, PatternModified }));

    struct Extended
    {
        float gate, fade;
        int envelope;
        float expectedGate, expectedFade;
        int expectedEnvelope;
    };
    // The ranges are gate 10 to 100, fade -100 to 100 and envelope 0 to 4. The third case is
    // inside every range and passes through unchanged.
    for (const auto& c : { Extended { 5.0f, 200.0f, 9, 10.0f, 100.0f, 4 },
                           Extended { 150.0f, -300.0f, -3, 100.0f, -100.0f, 0 },
                           Extended { 40.0f, -20.0f, 2, 40.0f, -20.0f, 2 } })
    {
        // Subdivisions 0 becomes 1 and rotation 2 becomes 1 each time, so these basic clamps also
        // apply on the extended path.
        processor.updateGroupedBlockExtended (id, 0, 0.5f, 2.0f, c.gate, c.fade, c.envelope);
        blocks = processor.getGroupedBlocks();
        EXPECT_EQ (blocks[0].subdivisions, 1);
        EXPECT_EQ (blocks[0].rotation, 1.0f);
        EXPECT_EQ (blocks[0].gate, c.expectedGate);
        EXPECT_EQ (blocks[0].fade, c.expectedFade);
        EXPECT_EQ (blocks[0].envelopeType, c.expectedEnvelope);
    }

    processor.handleBlockMessage (UpdateBlockMessage (id, 3, 0.0f, 0.0f));
    EXPECT_EQ (processor.getGroupedBlocks()[0].subdivisions, 3);

    processor.handleBlockMessage (DeleteBlockMessage (id));
    EXPECT_TRUE (processor.getGroupedBlocks().empty());

    // Clearing marks the groove edited and starts the ids again.
    processor.handleBlockMessage (CreateBlockMessage ({ 8, 9 }));
    // The flag is cleared first, so the check below shows that clearing the blocks sets it itself.
    processor.grooveModified = false;
    const auto cleared = traceOf ([&] { processor.clearAllGroupedBlocks(); });
    EXPECT_TRUE (processor.getGroupedBlocks().empty());
    EXPECT_TRUE (processor.grooveModified.load());
    EXPECT_EQ (sentChangeTypes (cleared).back(), (int) PatternModified);
    processor.handleBlockMessage (CreateBlockMessage ({ 8, 9 }));
    // After a clear, the next block gets 1000 again instead of continuing from the earlier ids.
    EXPECT_EQ (processor.getGroupedBlocks()[0].id, 1000);
}

TEST_F (TactwrightAudioProcessorEditingTest, ANewDivisionRebuildsTheGrooveAndACommitRedeliversTheLastType)
{
    // The recorder sees notices only as the message thread delivers them, while sentChangeTypes
    // reads what the trace says was sent.
    ChangeRecorder recorder (processor);
    const auto trace = traceOf ([&] { processor.setTimingParadigm (Swingloom::EighthTriplets); });

    // Eighth triplets have 12 steps per bar, and over four bars that is 48 steps.
    EXPECT_TRUE (trace.contains ("PROCESSOR: New paradigm requires 12 steps per bar, 48 total steps\n"));
    EXPECT_EQ (processor.getTimingParadigm(), (int) Swingloom::EighthTriplets);
    EXPECT_EQ (processor.getLiveGrooveEditor()->getTimingParadigm(), (int) Swingloom::EighthTriplets);
    EXPECT_EQ (PublishedGroove (processor).stepsPerBar, 12);
    EXPECT_EQ (processor.getStepsPerBar(), 12);
    EXPECT_TRUE (processor.grooveModified.load());
    EXPECT_EQ (sentChangeTypes (trace).back(), (int) TimingParadigmChanged);
    // Exactly one notice has been delivered after the switch, and it is TimingParadigmChanged.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return recorder.typesSeen.size() == 1; }, 2000));
    EXPECT_EQ (recorder.typesSeen.back(), (int) TimingParadigmChanged);

    // A commit publishes through the live editor, whose groove-modified notice says PatternModified.
    EXPECT_TRUE (traceOf ([&] { processor.commitEdit(); }).contains ("Processor: Committing edit\n"));
    // The commit's notice is the second one delivered. It says PatternModified, not the
    // TimingParadigmChanged that came before it.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return recorder.typesSeen.size() == 2; }, 2000));
    EXPECT_EQ (recorder.typesSeen.back(), (int) PatternModified);
}

TEST_F (TactwrightAudioProcessorEditingTest, NudgingMovesStepsBySamplesAtTheCurrentTempo)
{
    processor.editStep (3, 0.7f, 0.485f);
    processor.editStep (6, 0.6f, 0.1f);

    // 60 samples at 48000 Hz and 120 BPM are a hundredth of a sixteenth note.
    const auto trace = traceOf ([&] { processor.nudgeSteps ({ 3, 6 }, false, 60); });
    PublishedGroove groove (processor);
    EXPECT_FLOAT_EQ (groove.timings[3], 0.49f);
    EXPECT_NEAR (groove.timings[6], 0.11f, 1.0e-6f);
    EXPECT_FLOAT_EQ (groove.velocities[3], 0.7f);
    EXPECT_FLOAT_EQ (groove.velocities[6], 0.6f);
    EXPECT_EQ (sentChangeTypes (trace).back(), (int) PatternModified);

    // At the host's 100 BPM a sixteenth is 7200 samples.
    harness.playHead.bpm = 100.0;
    harness.processBlock();
    // The true flag moves steps earlier: 72 of 7200 samples is 0.01 of a step, so step 6 goes from
    // 0.11 to 0.10.
    processor.nudgeSteps ({ 6 }, true, 72);
    EXPECT_NEAR (PublishedGroove (processor).timings[6], 0.10f, 1.0e-6f);

    // An empty list sends nothing. The undos below also show that it adds no history entry.
    EXPECT_TRUE (sentChangeTypes (traceOf ([&] { processor.nudgeSteps ({}, true, 10); })).empty());

    // Each nudge is one step of the undo history, however many steps it moved.
    processor.undo();
    EXPECT_NEAR (PublishedGroove (processor).timings[6], 0.11f, 1.0e-6f);
    EXPECT_FLOAT_EQ (PublishedGroove (processor).timings[3], 0.49f);
    processor.undo();
    EXPECT_FLOAT_EQ (PublishedGroove (processor).timings[3], 0.485f);
    EXPECT_NEAR (PublishedGroove (processor).timings[6], 0.1f, 1.0e-6f);
}

TEST_F (TactwrightAudioProcessorEditingTest, InfectifyHumanisesTheGrooveAsOneUndoableAction)
{
    const auto before = PublishedGroove (processor);
    // The trace prints the first three arguments as the σ values and the next two as percentages.
    const auto trace = traceOf ([&] { processor.applyInfectify (15.0f, 8.0f, 10.0f, 1.0f, 1.0f, 0.15f, 1.0f); });
    EXPECT_TRUE (trace.contains ("Processor: Applying Enhanced Infectify with three zones\n"
                                 "  Swing σ: 15.0, Downbeat σ: 8.0, Upbeat σ: 10.0\n"
                                 "  Downbeat prob: 100.0%, Upbeat prob: 100.0%\n"));

    // The off-beat steps always move.
    const auto after = PublishedGroove (processor);
    // Infectify moves steps at random, so the test only requires that at least one odd step
    // changed.
    int moved = 0;
    for (int step = 1; step < 64; step += 2)
        moved += after.timings[(size_t) step] != before.timings[(size_t) step] ? 1 : 0;
    EXPECT_GT (moved, 0);

    // A single undo restores every step's timing and velocity, which shows the whole humanisation
    // is one history entry.
    processor.undo();
    EXPECT_EQ (PublishedGroove (processor).timings, before.timings);
    EXPECT_EQ (PublishedGroove (processor).velocities, before.velocities);
}

TEST_F (TactwrightAudioProcessorEditingTest, UndoAcrossADivisionSwitchPlaysTheStepsOnTheirOwnGrid)
{
    // The harness is prepared so that the bars played below produce note-ons.
    harness.prepare();
    const auto original = PublishedGroove (processor);
    processor.applyInfectify (15.0f, 8.0f, 10.0f, 1.0f, 1.0f, 0.15f, 1.0f);
    const auto humanised = PublishedGroove (processor);
    processor.setTimingParadigm (Swingloom::EighthTriplets);
    const auto switched = PublishedGroove (processor);

    // Each change is a step of its own: the first undo brings back the humanised
    // sixteenths, the second the untouched ones.
    const auto undoTrace = traceOf ([&] { processor.undo(); });
    // The undo of the division switch announces the division again, so the engine rebuilds its
    // grid.
    ASSERT_FALSE (sentChangeTypes (undoTrace).empty());
    EXPECT_EQ (sentChangeTypes (undoTrace).back(), (int) TimingParadigmChanged);
    EXPECT_EQ (processor.getTimingParadigm(), (int) Swingloom::Sixteenths);
    EXPECT_EQ (PublishedGroove (processor).velocities, humanised.velocities);
    EXPECT_EQ (PublishedGroove (processor).timings, humanised.timings);
    processor.undo();
    const auto undone = PublishedGroove (processor);
    EXPECT_EQ (undone.stepsPerBar, 16);
    EXPECT_EQ (undone.velocities, original.velocities);
    EXPECT_EQ (undone.timings, original.timings);

    // One bar, 96000 samples at 120 BPM: the note-ons of the bar from the given sample.
    const auto barFrom = [&] (juce::int64 start)
    {
        // The harness processes only as far as the end of the requested bar, measured from its
        // current position, and the note-ons are then taken relative to that bar's start.
        harness.processSamples (start + 96000 - harness.samplePosition);
        std::vector<juce::int64> bar;
        for (const auto sample : noteOnSamples (harness))
            if (sample >= start && sample < start + 96000)
                bar.push_back (sample - start);
        return bar;
    };

    const auto sixteenths = barFrom (0);
    // After both undos the untouched sixteenths play on the straight grid, one note every 6000
    // samples.
    ASSERT_EQ (sixteenths.size(), 16u);
    for (size_t step = 0; step < sixteenths.size(); ++step)
        EXPECT_EQ (sixteenths[step], (juce::int64) step * 6000) << "step " << step;

    // The redos put the humanised groove and then the triplet grid back, and what plays follows it.
    processor.redo();
    const auto redoTrace = traceOf ([&] { processor.redo(); });
    ASSERT_FALSE (sentChangeTypes (redoTrace).empty());
    EXPECT_EQ (sentChangeTypes (redoTrace).back(), (int) TimingParadigmChanged);
    EXPECT_EQ (processor.getTimingParadigm(), (int) Swingloom::EighthTriplets);
    EXPECT_EQ (PublishedGroove (processor).timings, switched.timings);

    // The first bar processed samples up to 96000, so this call skips one bar and reads the third,
    // which plays with the redone triplet grid.
    const auto triplets = barFrom (2 * 96000);
    ASSERT_EQ (triplets.size(), 12u);
    for (size_t step = 0; step < triplets.size(); ++step)
        EXPECT_NEAR ((double) triplets[step], step * 8000.0 + (step % 3 == 1 ? 160.0 : 0.0), 1.0) << "step " << step;
}

TEST_F (TactwrightAudioProcessorEditingTest, AHostRateOfZeroNeverReachesTheSteps)
{
    // The host announces no usable rate, and its blocks carry none either.
    processor.setRateAndBufferSizeDetails (0.0, ProcessorHarness::blockSize);
    processor.prepareToPlay (0.0, ProcessorHarness::blockSize);
    harness.processBlocks (4);
    // Even after a rate of 0 was given to both setup calls and four blocks were processed, the
    // live editor works at 48000 Hz.
    EXPECT_EQ (processor.getLiveGrooveEditor()->getSampleRate(), 48000.0);

    processor.applyInfectify (15.0f, 8.0f, 10.0f, 1.0f, 1.0f, 0.15f, 1.0f);
    const auto groove = PublishedGroove (processor);
    for (size_t step = 0; step < groove.timings.size(); ++step)
    {
        EXPECT_TRUE (std::isfinite (groove.timings[step])) << "step " << step;
        // Every timing stays finite and within 0.45 of a step, so a zero rate produces neither
        // infinities nor runaway offsets.
        EXPECT_LE (std::abs (groove.timings[step]), 0.45f) << "step " << step;
        EXPECT_TRUE (std::isfinite (groove.velocities[step])) << "step " << step;
    }
}
