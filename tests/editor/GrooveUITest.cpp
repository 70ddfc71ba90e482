#include "editor/EditorFixture.h"
#include "model/BlockMessage.h"
#include "widgets/TimingDivisionItems.h"

using namespace swingloom::test;

namespace
{
    // The trace line the grid writes when it rebuilds from the live editor. Tests check for it to
    // see whether a refresh ran.
    const juce::String gridRefreshed = "=== GROOVEEDITOR REFRESH FROM LIVE EDITOR START ===";
}

//==============================================================================
// Knobs and the active-steps slider

TEST_F (EditorTest, AKnobsCommittedValueReachesTheProcessorAndTheTimerShowsItBack)
{
    // Passing true commits the value. The depth knob works in percent while the processor takes a
    // factor: 150 becomes 1.5.
    knob ("SwingKnob").setValue (0.5f, true);
    EXPECT_FLOAT_EQ (processor.getSwingAmount(), 0.5f);
    knob ("VelocityDepthKnob").setValue (150.0f, true);
    EXPECT_FLOAT_EQ (processor.getVelocityDepth(), 1.5f);
    knob ("MagnetismKnob").setValue (-0.25f, true);
    EXPECT_FLOAT_EQ (processor.getBeatMagnetism(), -0.25f);

    // The magnetism knob keeps -0.25 after the tick because the processor still holds that value.
    processor.setSwingAmount (0.25f);
    processor.setVelocityDepth (0.5f);
    panel().timerCallback();
    EXPECT_FLOAT_EQ (knob ("SwingKnob").getValue(), 0.25f);
    EXPECT_FLOAT_EQ (knob ("VelocityDepthKnob").getValue(), 50.0f);
    EXPECT_FLOAT_EQ (knob ("MagnetismKnob").getValue(), -0.25f);

    // Each knob reads in percent, whatever unit it hands the processor.
    EXPECT_EQ (knob ("SwingKnob").getValueText(), "25%");
    // The depth knob shows one decimal and the others whole percent. For swing 0.29, 0.29f × 100
    // is just under 29, and "29%" shows the value is rounded, not truncated.
    EXPECT_EQ (knob ("VelocityDepthKnob").getValueText(), "50.0%");
    EXPECT_EQ (knob ("MagnetismKnob").getValueText(), "-25%");
    processor.setSwingAmount (0.29f);
    panel().timerCallback();
    EXPECT_EQ (knob ("SwingKnob").getValueText(), "29%");
}

TEST_F (EditorTest, TheTimerLeavesAKnobUnderTheUsersHandAlone)
{
    auto& swing = knob ("SwingKnob");
    // Dragging 50 px up from the knob's centre leaves a pending value that is not yet committed.
    const juce::Point<float> centre (35.0f, 40.0f);
    MouseGesture drag (swing, centre);
    drag.dragTo (centre.translated (0.0f, -50.0f));
    const float pending = swing.getPendingValue();
    ASSERT_NE (pending, 0.0f);

    // The processor moves swing while the drag is held, and the tick must not overwrite the
    // pending value.
    processor.setSwingAmount (-0.8f);
    panel().timerCallback();
    EXPECT_FLOAT_EQ (swing.getPendingValue(), pending);

    drag.release(); // commits the user's value
    EXPECT_FLOAT_EQ (processor.getSwingAmount(), swing.getValue());
    panel().timerCallback();
    EXPECT_FLOAT_EQ (swing.getValue(), processor.getSwingAmount());
}

TEST_F (EditorTest, ADoubleClickOnAKnobsPlacePutsItBackToItsDefault)
{
    struct Case
    {
        const char* knob;
        float moved, expected;
        std::function<float()> processorValue;
    };
    // Each knob's moved value and its default. Depth compares in percent, so the processor's
    // factor is scaled by 100 (1.0 → 100).
    const Case cases[] = {
        { "SwingKnob", 0.4f, 0.0f, [this] { return processor.getSwingAmount(); } },
        { "VelocityDepthKnob", 150.0f, 100.0f, [this] { return processor.getVelocityDepth() * 100.0f; } },
        { "MagnetismKnob", -0.6f, 0.0f, [this] { return processor.getBeatMagnetism(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.knob);
        knob (c.knob).setValue (c.moved, true);
        const auto centre = knob (c.knob).getBounds().getCentre().toFloat();
        // The double-click goes to the panel at the knob's centre, so the panel's own hit test
        // must find the knob.
        panel().mouseDoubleClick (makeMouseEvent (panel(), centre, MouseOptions::clicks (2)));
        EXPECT_FLOAT_EQ (knob (c.knob).getValue(), c.expected);
        EXPECT_FLOAT_EQ (c.processorValue(), c.expected);
    }

    // Elsewhere on the panel a double-click does nothing.
    knob ("SwingKnob").setValue (0.4f, true);
    // (600, 60) lies on no knob, so swing keeps its 0.4.
    panel().mouseDoubleClick (makeMouseEvent (panel(), { 600.0f, 60.0f }, MouseOptions::clicks (2)));
    EXPECT_FLOAT_EQ (processor.getSwingAmount(), 0.4f);
}

TEST_F (EditorTest, MovingTheActiveStepsSliderSetsTheProcessorThroughBothPaths)
{
    // The value change reaches the processor along two routes, and each logs once. The exact count
    // of 2 catches a route that is dropped or doubled.
    const auto trace = traceOf ([&] { slider().setValue (48.0, juce::sendNotificationSync); });
    EXPECT_EQ (countOccurrences (trace, "=== PROCESSOR SET ACTIVE STEPS: 48 ==="), 2);
    EXPECT_EQ (processor.getActiveSteps(), 48);
    EXPECT_TRUE (grid().isDisplayCacheDirty());
}

TEST_F (EditorTest, TheSliderFollowsTheGridOfADivisionSwitchAndItsUndo)
{
    // With a block, the undo's grid comes back with the block, which its panel
    // reports back: the last change named is no longer the grid's.
    struct Case
    {
        const char* what;
        bool grouped;
    };
    const Case cases[] = { { "without a block", false }, { "with a block", true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every case starts from "Straight". In the block case, steps 4–7 are grouped, and the
        // test waits until the processor holds exactly one block.
        chooseInBrowser ("GrooveTemplateSelector", "Straight");
        pumpMessages (20);
        if (c.grouped)
        {
            selectSteps ({ 4, 5, 6, 7 });
            panel().createGroupedBlockFromSelection();
            ASSERT_TRUE (pumpMessagesUntil ([&] { return processor.getGroupedBlocks().size() == 1; }, 2000));
            pumpMessages (20);
        }

        // Switching the grid to quarter septuplets gives 28 steps, and the slider's maximum and
        // value follow.
        findChild<juce::ComboBox> (grid(), "TimingParadigm")
            ->setSelectedId (getItemIdForDivision (Swingloom::QuarterSeptuplets), juce::sendNotificationSync);
        pumpMessages (20);
        EXPECT_EQ (slider().getMaximum(), 28.0);
        EXPECT_EQ (slider().getValue(), 28.0);
        EXPECT_EQ (processor.getActiveSteps(), 28);

        // Ctrl/Cmd+Z goes through the panel's key handler, and the undo must bring back 64 steps
        // and the slider with them.
        ASSERT_TRUE (panel().keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
        pumpMessages (20);
        ASSERT_EQ (processor.getActiveSteps(), 64);
        EXPECT_EQ (slider().getMaximum(), 64.0);
        EXPECT_EQ (slider().getValue(), 64.0);
    }
}

//==============================================================================
// Change broadcasts

TEST_F (EditorTest, EachChangeTypeRefreshesWhatItConcernsAndNothingMore)
{
    // Whatever the type, the slider reaches the live groove's steps and shows its count.
    struct Case
    {
        int type;
        bool refreshesGrid, dirtiesGrid;
        const char* line;
    };
    // Only template changes rebuild the grid at once. Pattern and timing changes only mark its
    // cache dirty. Library and MIDI-import changes are logged as unhandled, with their numeric
    // type.
    const Case cases[] = {
        { TemplateChanged, true, false, "GrooveUI: Template changed message received" }, // rebuilt at once
        { PatternModified, false, true, "GrooveUI: Pattern modified message received" },
        { LibraryChanged, false, false, "GrooveUI: Unhandled change type: 5" },
        { MidiImported, false, false, "GrooveUI: Unhandled change type: 7" },
        { TimingParadigmChanged, false, true, "GrooveUI: Received TimingParadigmChanged message" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        // Advancing the clock 100 ms keeps the throttle from blocking the rebuild a template
        // change triggers.
        refreshClock.advance (std::chrono::milliseconds (100));
        // The slider is moved to 10 out of 1–100 so that its reset to the groove's 64 steps is
        // visible.
        slider().setRange (1.0, 100.0, 1.0);
        slider().setValue (10.0, juce::dontSendNotification);
        grid().refreshDisplayCache();
        ASSERT_FALSE (grid().isDisplayCacheDirty());

        processor.lastChangeType = c.type;
        const auto trace = traceOf ([&] { panel().changeListenerCallback (&processor); });

        EXPECT_TRUE (trace.contains (c.line));
        EXPECT_EQ (trace.contains (gridRefreshed), c.refreshesGrid);
        EXPECT_EQ (grid().isDisplayCacheDirty(), c.dirtiesGrid);
        EXPECT_EQ (slider().getMaximum(), 64.0);
        EXPECT_EQ (slider().getValue(), 64.0);
    }

    // Another broadcaster's change is not the processor's.
    juce::ChangeBroadcaster other;
    // A change from another broadcaster produces no trace at all.
    EXPECT_TRUE (traceOf ([&] { panel().changeListenerCallback (&other); }).isEmpty());
}

TEST_F (EditorTest, TheGridRefreshRunsAtMostOncePer33Milliseconds)
{
    struct Step
    {
        int afterMs;
        bool refreshes;
        const char* throttledLine;
    };
    // Worked sequence: the first refresh runs after 100 ms. At 0 ms and at 20 ms it is throttled.
    // Another 13 ms makes 33 since the last run, so it runs. 32 ms after that is throttled again.
    const Step steps[] = {
        { 100, true, nullptr },
        { 0, false, "UI refresh throttled (0 ms since last)" },
        { 20, false, "UI refresh throttled (20 ms since last)" },
        { 13, true, nullptr }, // 33 ms since the last refresh that ran
        { 32, false, "UI refresh throttled (32 ms since last)" },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.afterMs);
        refreshClock.advance (std::chrono::milliseconds (step.afterMs));
        const auto trace = traceOf ([&] { panel().refreshGrooveDisplay(); });
        EXPECT_EQ (trace.contains (gridRefreshed), step.refreshes);
        EXPECT_EQ (trace.contains ("[OK] Groove display refreshed (throttled)"), step.refreshes);
        // Only throttled steps carry a line with the elapsed time, so the check is skipped where
        // the refresh ran.
        if (step.throttledLine != nullptr)
            EXPECT_TRUE (trace.contains (step.throttledLine));
        // The section's own trace brackets the call.
        EXPECT_TRUE (trace.startsWith ("[THREAD] Enter: refreshGrooveDisplay"));
        // trimEnd drops trailing whitespace, so the match does not depend on a final newline.
        EXPECT_TRUE (trace.trimEnd().endsWith ("[CRITICAL_PATH] Exit: refreshGrooveDisplay (remaining: 0)"));
    }
}

TEST (RefreshThrottle, OnlyTheFirstRequestAndThoseAfterTheIntervalGoThrough)
{
    // The time is static so that the captureless clock lambda can read it, and the test moves it
    // by hand.
    static RefreshThrottle::TimePoint now {};
    RefreshThrottle throttle (std::chrono::milliseconds (33));
    throttle.setClock ([] { return now; });

    EXPECT_TRUE (throttle.tryRefresh());
    std::chrono::nanoseconds since {};
    // A refused request reports the time since the last one that ran through the pointer: 0 right
    // away, then 20 ms.
    EXPECT_FALSE (throttle.tryRefresh (&since));
    EXPECT_EQ (since.count(), 0);
    now += std::chrono::milliseconds (20);
    EXPECT_FALSE (throttle.tryRefresh (&since));
    EXPECT_EQ (since, std::chrono::milliseconds (20));
    now += std::chrono::milliseconds (13);
    EXPECT_TRUE (throttle.tryRefresh());
    // After reset the next request goes through, even though no time has passed.
    throttle.reset();
    EXPECT_TRUE (throttle.tryRefresh());
}

//==============================================================================
// The timer

TEST_F (EditorTest, TheTimerMovesThePlayheadWhileTheTransportPlays)
{
    // 37.5 sixteenths is 9.375 quarter notes. With 16 active steps, step 37 wraps to 37 mod 16 =
    // 5.
    processor.setActiveSteps (16);
    harness.startPpq = 37.5 / 4.0; // 37.5 sixteenths
    harness.processBlock();
    panel().timerCallback();
    EXPECT_EQ (grid().getCurrentPlayStep(), 5);

    // Once the transport stops, the tick clears the playhead to -1 and updates the undo and redo
    // buttons.
    harness.playHead.playing = false;
    harness.processBlock();
    const auto trace = traceOf ([&] { panel().timerCallback(); });
    EXPECT_EQ (grid().getCurrentPlayStep(), -1);
    EXPECT_TRUE (trace.contains ("GrooveEditor: Playback stopped"));
    EXPECT_TRUE (trace.contains ("GrooveUI::updateUndoRedoButtons: Undo=disabled, Redo=disabled"));
}

namespace
{
    /** Stands in for the window's picture cache: counts every repaint that any
        component of the window asks for, and paints nothing. */
    struct RepaintCounter final : public juce::CachedComponentImage
    {
        explicit RepaintCounter (int& c) : count (c) {}
        void paint (juce::Graphics&) override {}
        // Both invalidate methods count every request and always report success.
        bool invalidateAll() override { return ++count > 0; }
        bool invalidate (const juce::Rectangle<int>&) override { return ++count > 0; }
        void releaseResources() override {}
        int& count;
    };
}

// A tick that finds nothing changed only compares: the open, untouched window
// costs nothing between ticks, and nothing is painted.
TEST_F (EditorTest, ATickThatFindsNothingChangedAsksForNoRepaint)
{
    int repaints = 0;
    editor->setVisible (true);
    // The editor takes ownership of the counter. Setting nullptr at the end deletes it before the
    // local count goes out of scope.
    editor->setCachedComponentImage (new RepaintCounter (repaints));
    // The grid is rendered and one tick is run first, so the counted ticks start from a picture
    // that is already current.
    render (grid()); // the grid's picture, as the first paint draws it
    panel().timerCallback();

    repaints = 0;
    for (int tick = 0; tick < 30; ++tick)
        panel().timerCallback();
    EXPECT_EQ (repaints, 0);

    // What does change is shown: a knob the engine moved, the playhead.
    processor.setSwingAmount (0.5f);
    panel().timerCallback();
    EXPECT_GT (repaints, 0);
    repaints = 0;
    harness.startPpq = 2.0;
    harness.processBlock();
    panel().timerCallback();
    EXPECT_GT (repaints, 0);

    editor->setCachedComponentImage (nullptr);
}

//==============================================================================
// The grouped-block bridge, against the real engine

TEST_F (EditorTest, GroupingTwoStepsMakesTheBlockActiveInBothBlockPanels)
{
    selectSteps ({ 4, 5 });
    ASSERT_EQ (grid().getSelectedSteps(), (std::set<int> { 4, 5 }));

    // The "g" key groups the selection, and the selection is cleared before the block exists.
    EXPECT_TRUE (deliverKey (grid(), textKey ('g')));
    EXPECT_TRUE (grid().getSelectedSteps().empty()); // cleared before the engine's answer arrives

    ASSERT_TRUE (pumpMessagesUntil ([&] { return microtiming().hasActiveBlock(); }, 2000));
    const auto blocks = processor.getGroupedBlocks();
    ASSERT_EQ (blocks.size(), 1u);
    EXPECT_EQ (blocks[0].stepIndices, (std::vector<int> { 4, 5 }));
    EXPECT_EQ (microtiming().getActiveBlockId(), blocks[0].id);
    EXPECT_EQ (grid().getGroupedBlockPanel()->getActiveBlockId(), blocks[0].id);

    // The microtiming panel gets the wider share of the bottom row.
    EXPECT_EQ (findChild (panel(), "FileDropZone")->getWidth(), 245);
    EXPECT_EQ (microtiming().getBounds(), (juce::Rectangle<int> (285, 570, 885, 110)));
}

TEST_F (EditorTest, ASingleSelectedStepMakesNoBlock)
{
    selectSteps ({ 7 });
    // One step is too few: the panel logs the refusal, sends nothing, and keeps the selection.
    const auto trace = traceOf ([&] { panel().createGroupedBlockFromSelection(); });
    pumpMessages (30);

    EXPECT_TRUE (trace.contains ("GrooveUI: Need at least 2 steps to create a grouped block"));
    EXPECT_TRUE (processor.getGroupedBlocks().empty());
    EXPECT_EQ (grid().getSelectedSteps(), (std::set<int> { 7 }));
    EXPECT_FALSE (microtiming().hasActiveBlock());
}

TEST_F (EditorTest, TheMicrotimingPanelsChangesReachTheEngineAndItsPositionsComeBack)
{
    selectSteps ({ 8, 9, 10, 11 });
    panel().createGroupedBlockFromSelection();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return microtiming().hasActiveBlock(); }, 2000));
    const int id = microtiming().getActiveBlockId();

    // The block is given 5 subdivisions, tension 0.5, gate 80 and envelope type 1, and the
    // engine's values are read back at once. Subdivision positions arrive later through a message,
    // so the test waits for 5 of them.
    microtiming().onAllParametersChanged (id, 5, 0.5f, 0.25f, 80.0f, 10.0f, 1);
    const auto block = processor.getGroupedBlocks().at (0);
    EXPECT_EQ (block.subdivisions, 5);
    EXPECT_FLOAT_EQ (block.tension, 0.5f);
    EXPECT_FLOAT_EQ (block.gate, 80.0f);
    EXPECT_EQ (block.envelopeType, 1);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return microtiming().getSubdivisionPositions().size() == 5; }, 2000));

    // The shorter call also reaches the engine at once, setting subdivisions to 3.
    microtiming().onParametersChanged (id, 3, 0.0f, 0.0f);
    EXPECT_EQ (processor.getGroupedBlocks().at (0).subdivisions, 3);

    // An update without positions leaves the panel's as they are.
    const auto positions = microtiming().getSubdivisionPositions();
    // A BlockUpdatedMessage with an empty position list only logs a warning, and the panel keeps
    // its earlier positions.
    const auto trace = traceOf ([&] { panel().handleMessage (BlockUpdatedMessage (id, 4, 0.0f, 0.0f, {})); });
    EXPECT_TRUE (trace.contains ("  WARNING: Positions vector is empty!"));
    EXPECT_EQ (microtiming().getSubdivisionPositions(), positions);
}

TEST_F (EditorTest, ANotificationForABlockThatIsGoneSelectsNothing)
{
    // Id 4242 names no block, so the grid is repainted but no block is selected.
    const auto trace = traceOf ([&] { panel().handleMessage (BlockCreatedMessage (4242, 8, 0.0f, 0.0f)); });
    EXPECT_TRUE (trace.contains ("GrooveUI: Triggering grooveEditor repaint after block creation"));
    EXPECT_FALSE (trace.contains ("Auto-selecting"));
    EXPECT_FALSE (microtiming().hasActiveBlock());
    EXPECT_LE (grid().getGroupedBlockPanel()->getActiveBlockId(), 0);
}

TEST_F (EditorTest, ADeletedBlockLeavesTheGridAndBothBlockPanelsAndTheRowIsRestored)
{
    selectSteps ({ 2, 3 });
    panel().createGroupedBlockFromSelection();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return microtiming().hasActiveBlock(); }, 2000));
    const int id = microtiming().getActiveBlockId();

    // Ungrouped past the panels (an undo of the grouping does the same): its notification clears them.
    processor.getLiveGrooveEditor()->ungroupBlock (id);
    const auto trace = traceOf ([&] {
        ASSERT_TRUE (pumpMessagesUntil ([&] { return grid().getBlockDisplay().empty(); }, 2000));
        pumpMessages (20);
    });
    EXPECT_TRUE (trace.contains ("GroupedBlockMicrotimingPanel: Active block state changed - DEFAULT"));
    EXPECT_FALSE (microtiming().hasActiveBlock());
    EXPECT_LE (grid().getGroupedBlockPanel()->getActiveBlockId(), 0);
    // The drop zone goes back to its full width of 451.
    EXPECT_EQ (findChild (panel(), "FileDropZone")->getWidth(), 451);
}

TEST_F (EditorTest, UndoAndRedoOfBlockChangesShowTheRestoredBlockInBothPanels)
{
    selectSteps ({ 8, 9, 10, 11 });
    panel().createGroupedBlockFromSelection();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return microtiming().hasActiveBlock(); }, 2000));
    const int id = microtiming().getActiveBlockId();

    auto* divisions = findChild<juce::Slider> (microtiming(), "DivisionsSlider");
    // Moving the divisions slider to 5 with notification makes one undoable block change.
    divisions->setValue (5.0, juce::sendNotificationSync);
    ASSERT_EQ (processor.getGroupedBlocks().at (0).subdivisions, 5);
    pumpMessages (20);

    // Undo restores the block's single subdivision, and the panels follow once the message
    // arrives.
    processor.undo(); // the subdivisions: both panels show the block's one subdivision again
    ASSERT_TRUE (pumpMessagesUntil ([&] { return microtiming().getSubdivisions() == 1; }, 2000));
    EXPECT_EQ (divisions->getValue(), 1.0);
    EXPECT_EQ (microtiming().getActiveBlockId(), id);
    EXPECT_EQ (processor.getGroupedBlocks().at (0).subdivisions, 1);

    processor.undo(); // the grouping: the block is gone from both panels
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! microtiming().hasActiveBlock(); }, 2000));
    EXPECT_LE (grid().getGroupedBlockPanel()->getActiveBlockId(), 0);
    EXPECT_FALSE (processor.canUndo());

    // Redo brings back the grouping and then the 5 subdivisions, each shown in both panels.
    processor.redo(); // back, and shown
    ASSERT_TRUE (pumpMessagesUntil ([&] { return microtiming().hasActiveBlock(); }, 2000));
    EXPECT_EQ (microtiming().getActiveBlockId(), id);
    EXPECT_EQ (grid().getGroupedBlockPanel()->getActiveBlockId(), id);
    processor.redo();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return microtiming().getSubdivisions() == 5; }, 2000));
}

TEST_F (EditorTest, WhenTheBlocksAreReplacedThePanelsShowNoneOfTheOldOnes)
{
    // Group steps 4-7 with 3 subdivisions and save the project; then the user
    // clears, groups 40-43 with 7 subdivisions and tension 0.8, which takes the
    // same id, and the blocks are replaced while the panels show it.
    const auto groupAndShape = [this] (std::initializer_list<int> steps, int subdivisions, float tension)
    {
        selectSteps (steps);
        panel().createGroupedBlockFromSelection();
        ASSERT_TRUE (pumpMessagesUntil ([&] { return microtiming().hasActiveBlock(); }, 2000));
        findChild<juce::Slider> (microtiming(), "DivisionsSlider")->setValue (subdivisions, juce::sendNotificationSync);
        findChild<juce::Slider> (microtiming(), "TensionSlider")->setValue (tension, juce::sendNotificationSync);
        pumpMessages (20);
    };

    struct Case
    {
        const char* what;
        std::function<void (const juce::MemoryBlock& saved)> replace;
    };
    const Case cases[] = {
        { "the host restores the saved project", [this] (const juce::MemoryBlock& saved) { restore (processor, saved); } },
        { "a combination", [this] (const juce::MemoryBlock&) { processor.combineGrooves ("Straight", "Swing60", 1); } },
        { "a library groove loaded", [this] (const juce::MemoryBlock&) { ASSERT_TRUE (processor.loadTemplate ("Swing60")); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case saves a project whose block groups steps 4–7, then builds a different block
        // with id 1000 that the panels show.
        ASSERT_TRUE (processor.loadTemplate ("Straight"));
        pumpMessages (20);
        groupAndShape ({ 4, 5, 6, 7 }, 3, 0.0f);
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        ASSERT_GT (saved.getSize(), 0u);

        processor.clearAllGroupedBlocks();
        pumpMessages (20);
        groupAndShape ({ 40, 41, 42, 43 }, 7, 0.8f);
        ASSERT_EQ (microtiming().getActiveBlockId(), 1000);
        ASSERT_EQ (grid().getGroupedBlockPanel()->getActiveBlockId(), 1000);

        // Whatever replaces the blocks, both panels must drop the block they showed. A change made
        // in the microtiming panel afterwards must leave the engine's blocks exactly as they were.
        c.replace (saved);
        pumpMessages (50);
        const auto blocks = processor.getGroupedBlocks();
        EXPECT_FALSE (microtiming().hasActiveBlock());
        EXPECT_LE (grid().getGroupedBlockPanel()->getActiveBlockId(), 0);

        // The panel's next change reaches no block.
        findChild<juce::Slider> (microtiming(), "GateSlider")->setValue (50.0, juce::sendNotificationSync);
        EXPECT_TRUE (processor.getGroupedBlocks() == blocks) << "the panel's change reached a block";
    }
}

TEST_F (EditorTest, AHostRestoreIntoTheOpenWindowShowsTheRestoredGroove)
{
    const auto patterns = processor.getCategorizedVelocityPatterns().getFirst().patternNames;
    ASSERT_GE (patterns.size(), 2);
    chooseInBrowser ("GrooveTemplateSelector", "Swing60");
    chooseInBrowser ("VelocityPatternSelector", patterns[0]);
    // The saved state holds Swing60, the first pattern and 39 active steps. The window is then
    // moved to other values before the restore.
    slider().setValue (39.0, juce::sendNotificationSync);
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    chooseInBrowser ("GrooveTemplateSelector", "Straight");
    chooseInBrowser ("VelocityPatternSelector", patterns[1]);
    slider().setValue (32.0, juce::sendNotificationSync);
    pumpMessages (20);

    restore (processor, saved);
    pumpMessages (50);
    // After the restore, the slider shows 39, and moving it to 32 must still reach the processor.
    EXPECT_EQ (processor.getActiveSteps(), 39);
    EXPECT_EQ ((int) slider().getValue(), 39);
    EXPECT_EQ (selector ("VelocityPatternSelector").getText(), patterns[0]);
    EXPECT_EQ (selector ("GrooveTemplateSelector").getText(), "Swing60");

    // The slider moves the loop from there.
    slider().setValue (32.0, juce::sendNotificationSync);
    EXPECT_EQ (processor.getActiveSteps(), 32);
}

TEST_F (EditorTest, AHostRestoreIntoTheOpenWindowNamesAGrooveThatIsNoLibraryItem)
{
    // Groove A names what the processor plays after a restore into the open
    // window, as a window opened fresh on the same project does.
    struct Case
    {
        const char* what;
        std::function<juce::MemoryBlock()> savedProject;
    };
    const Case cases[] = {
        { "the start-up groove, edited", [this]
          {
              // Editing a step of the start-up groove saves it under a name the library does not
              // hold.
              processor.editSteps ({ { 5, 0.3f, 0.1f } });
              juce::MemoryBlock state;
              processor.getStateInformation (state);
              return state;
          } },
        { "a combination this instance's library does not hold", []
          {
              // A separate harness saves a combination that this instance's library does not hold.
              ProcessorHarness other;
              other.prepare();
              other.processor->combineGrooves ("Swing60", "Straight", 1);
              juce::MemoryBlock state;
              other.processor->getStateInformation (state);
              return state;
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto saved = c.savedProject();
        // The saved groove name is read from the state's "currentTemplate" property, and the test
        // first confirms it is not in the library.
        const auto name = stateTree (saved).getProperty ("currentTemplate").toString();
        ASSERT_TRUE (name.isNotEmpty());
        ASSERT_FALSE (processor.getAvailableTemplates().contains (name)) << name;

        chooseInBrowser ("GrooveTemplateSelector", "Straight");
        pumpMessages (20);
        ASSERT_EQ (selector ("GrooveTemplateSelector").getText(), "Straight");

        restore (processor, saved);
        pumpMessages (50);
        EXPECT_EQ (processor.getCurrentTemplateName(), name);
        EXPECT_EQ (selector ("GrooveTemplateSelector").getText(), name);

        // A freshly opened window must name the same groove that the open window showed after the
        // restore.
        closeEditor();
        openEditor();
        EXPECT_EQ (selector ("GrooveTemplateSelector").getText(), name) << "a fresh window";
    }
}

TEST_F (EditorTest, ADragOfAMicrotimingControlIsOneUndoStep)
{
    selectSteps ({ 8, 9, 10, 11 });
    panel().createGroupedBlockFromSelection();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return microtiming().hasActiveBlock(); }, 2000));
    pumpMessages (20);

    auto& tension = *findChild<juce::Slider> (microtiming(), "TensionSlider");
    ASSERT_TRUE (tension.isVisible());
    const auto centre = tension.getLocalBounds().getCentre().toFloat();
    MouseGesture drag (tension, centre);
    // The drag moves 60 px up in 6 intermediate steps before release. Many value changes therefore
    // come before one commit.
    drag.dragInSteps (centre + juce::Point<float> (0.0f, -60.0f), 6);
    drag.release();
    const float dragged = processor.getGroupedBlocks().at (0).tension;
    ASSERT_GT (dragged, 0.1f);

    // One undo takes tension back to 0 and redo gives the dragged value again, so the whole drag
    // was one step. The second undo removes the grouping.
    processor.undo();
    EXPECT_FLOAT_EQ (processor.getGroupedBlocks().at (0).tension, 0.0f);
    processor.redo();
    EXPECT_FLOAT_EQ (processor.getGroupedBlocks().at (0).tension, dragged);
    processor.undo();
    processor.undo(); // the grouping
    EXPECT_TRUE (processor.getGroupedBlocks().empty());
}

//==============================================================================
// The panel's own mouse events

TEST_F (EditorTest, APressOnThePanelInsideTheGridsBoundsReachesTheGrid)
{
    grid().refreshDisplayCache();
    const auto gridBounds = grid().getBounds();
    // Step 8's centre comes from the grid's display cache in grid coordinates. Adding the grid's
    // position turns it into panel coordinates for the click.
    const auto step8 = grid().getDisplayCache().at (8).hitBounds.getCentre() + gridBounds.getPosition().toFloat();

    click (panel(), step8);
    EXPECT_EQ (grid().getSelectedSteps(), (std::set<int> { 8 }));

    grid().clearSelection();
    // x at the grid's right edge is just outside its bounds, since a rectangle's right edge is
    // exclusive. Neither this click nor the one at (600, 60) may select a step.
    const juce::Point<float> justRight ((float) gridBounds.getRight(), step8.y);
    click (panel(), justRight);
    click (panel(), { 600.0f, 60.0f });
    EXPECT_TRUE (grid().getSelectedSteps().empty());
}
