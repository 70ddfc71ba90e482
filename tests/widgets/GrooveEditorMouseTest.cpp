// The step grid's mouse against the real engine: selecting with clicks and
// the lasso, dragging velocities and timings as one undoable change, a block's
// bar, the double-click reset and the lock.
#include "support/StepGridWindowFakes.h"
#include "widgets/DragTooltipComponent.h"
#include "widgets/GrooveEditorFixture.h"

using namespace swingloom::test;

namespace
{
    // Builds mouse options with Alt held and, when asked, Shift as well. The sensitivity cases
    // below use it for the fine and extra-fine drag speeds.
    MouseOptions withAlt (bool shift = false)
    {
        MouseOptions options;
        options.alt = true;
        options.shift = shift;
        return options;
    }

    // Returns the first child of the grid that is a DragTooltipComponent, or nullptr when there is
    // none. This lets a test assert that the tooltip exists before it reads the tooltip's content.
    const DragTooltipComponent* findTooltip (const GrooveEditor& grid)
    {
        for (auto* child : grid.getChildren())
            if (auto* tooltip = dynamic_cast<const DragTooltipComponent*> (child))
                return tooltip;
        return nullptr;
    }
}

TEST_F (GrooveEditorTest, ClicksSelectStepsAndBlocksByTheirModifiers)
{
    loadGroove ([] (int) { return 0.8f; });
    // Steps 24 to 27 become a block. The click table below reaches the block's bar through
    // blockPoint with this id.
    const int blockId = groupSteps ({ 24, 25, 26, 27 });
    // If the id is below 1000, the test ends here, before any gesture uses the block.
    ASSERT_GE (blockId, 1000);
    // With 32 active steps, step 40 lies past the active range, and the last row of the table
    // depends on that.
    processor.setActiveSteps (32);
    grid->refreshDisplayCache();
    // The table starts with no active block, so the panel checks after it see only what the later
    // bar click sets.
    grid->clearActiveBlock();

    enum Target { step, block };
    struct Gesture
    {
        const char* what;
        Target target;
        int index;
        MouseOptions options;
        std::set<int> expected;
    };
    // The rows run in order, and each one starts from the selection the row before it left. For
    // example, the second shift-click finds { 3, 20 }, fills steps 3 to 10 from 3 (the smallest
    // selected step) and keeps 20.
    const Gesture gestures[] = {
        { "click", step, 3, {}, { 3 } },
        { "shift-click extends from the first selected step", step, 6, MouseOptions::withShift(), { 3, 4, 5, 6 } },
        { "ctrl-click removes a selected step", step, 5, MouseOptions::withCtrl(), { 3, 4, 6 } },
        { "ctrl-click adds an unselected one", step, 10, MouseOptions::withCtrl(), { 3, 4, 6, 10 } },
        { "a click on the selection keeps it", step, 4, {}, { 3, 4, 6, 10 } },
        { "a click elsewhere replaces it", step, 20, {}, { 20 } },
        { "ctrl-click", step, 3, MouseOptions::withCtrl(), { 3, 20 } },
        { "shift-click runs from the smallest selected step", step, 10, MouseOptions::withShift(),
          { 3, 4, 5, 6, 7, 8, 9, 10, 20 } },
        { "a block's bar selects its steps", block, blockId, {}, { 24, 25, 26, 27 } },
        { "a click on a step", step, 3, {}, { 3 } },
        { "ctrl-click on a block's bar adds its steps", block, blockId, MouseOptions::withCtrl(), { 3, 24, 25, 26, 27 } },
        { "ctrl-click on a selected block's bar removes them", block, blockId, MouseOptions::withCtrl(), { 3 } },
        { "an inactive step is empty space: a lasso starts and clears", step, 40, {}, {} },
    };

    // SCOPED_TRACE tags any failure with the row's text, because every row goes through the same
    // two lines.
    for (const auto& g : gestures)
    {
        SCOPED_TRACE (g.what);
        click (*grid, g.target == step ? stepPoint (g.index) : blockPoint (g.index), g.options);
        EXPECT_EQ (selection(), g.expected);
    }

    // A block's bar makes it the active block of both panels; a step click drops it.
    click (*grid, blockPoint (blockId));
    // A click on the bar gives the block's id to both the grouped block panel and the microtiming
    // panel, and the grouped panel counts the block's four steps.
    EXPECT_EQ (grid->getGroupedBlockPanel()->getActiveBlockId(), blockId);
    EXPECT_EQ (grid->getGroupedBlockPanel()->getBlockStepCount(), 4);
    EXPECT_EQ (panel.microtimingBlockId, blockId);
    // A plain click on a step sets both panels back to -1.
    clickStep (2);
    EXPECT_EQ (grid->getGroupedBlockPanel()->getActiveBlockId(), -1);
    EXPECT_EQ (panel.microtimingBlockId, -1);
}

TEST_F (GrooveEditorTest, TheLassoAddsTheStepsItCoversToTheSelection)
{
    loadGroove ([] (int) { return 0.8f; });
    // Steps 2..5 under a band from x 28 to 65 (a step's lasso rectangle is 7.5 wide from 12.5 × step).
    const auto lasso = [this] (float fromX, float toX, MouseOptions pressed, MouseOptions dragged)
    {
        // Every band runs from y 60 to y 150, so only its x range decides which steps it crosses.
        MouseGesture gesture (*grid, { fromX, 60.0f }, pressed);
        gesture.dragTo ({ toX, 150.0f }, dragged);
        gesture.release();
    };

    // Step 2 spans x 25 to 32.5 and step 5 spans x 62.5 to 70, so a band from 28 to 65 touches
    // exactly steps 2 to 5.
    lasso (28.0f, 65.0f, {}, {});
    EXPECT_EQ (selection(), (std::set<int> { 2, 3, 4, 5 }));
    EXPECT_EQ (grid->getLassoSelection().getNumSelected(), 4);

    // Ctrl adds step 9 without changing the four steps the lasso holds.
    clickStep (9, MouseOptions::withCtrl());
    // Started with Ctrl, both selections stay; dragged with Shift, the lasso adds to its starting items.
    lasso (90.0f, 102.0f, MouseOptions::withCtrl(), MouseOptions::withShift());
    // The band from 90 to 102 catches step 7 (87.5 to 95) and step 8 (100 to 107.5). Added to its
    // four starting steps, the lasso holds 6, and step 9 stays selected only through the click.
    EXPECT_EQ (grid->getLassoSelection().getNumSelected(), 6);
    EXPECT_EQ (selection(), (std::set<int> { 2, 3, 4, 5, 7, 8, 9 }));

    // Dragged with Ctrl the lasso toggles its items, but nothing leaves the selection.
    lasso (40.0f, 52.0f, MouseOptions::withCtrl(), MouseOptions::withCtrl());
    // The band from 40 to 52 covers step 3 (37.5 to 45) and step 4 (50 to 57.5). The Ctrl drag
    // takes them out of the lasso's own set, but the step selection keeps both.
    EXPECT_FALSE (grid->getLassoSelection().isSelected (3));
    EXPECT_EQ (selection(), (std::set<int> { 2, 3, 4, 5, 7, 8, 9 }));

    // Without Ctrl a new lasso starts from nothing.
    lasso (150.0f, 170.0f, {}, {});
    // Steps 12 (150 to 157.5) and 13 (162.5 to 170) are the only ones the band touches, and the
    // earlier selection is dropped.
    EXPECT_EQ (selection(), (std::set<int> { 12, 13 }));

    // Steps beyond the active count are never caught.
    processor.setActiveSteps (14);
    grid->refreshDisplayCache();
    lasso (150.0f, 250.0f, {}, {});
    EXPECT_EQ (selection(), (std::set<int> { 12, 13 }));
}

TEST_F (GrooveEditorTest, ADragIsOneUndoableChangeAppliedOnlyOnMouseUp)
{
    loadGroove ([] (int) { return 0.5f; });
    clickStep (3);
    // The click on 3 and then the shift-click on 5 select steps 3 to 5.
    clickStep (5, MouseOptions::withShift());
    // This drains the queued messages before the snapshot and the recorder are taken, so they see
    // only what the drag does.
    pumpMessages (30);
    const PublishedGroove before (processor);
    ChangeRecorder changes (processor);

    MouseGesture drag (*grid, stepPoint (4));
    // The end point is 30 px to the right of step 4 and 100 px above it. As the values below show,
    // that turns velocity 0.5 into 0.7 (0.002 per pixel) and timing 0 into 0.03 (0.001 per pixel).
    drag.dragInSteps (stepPoint (4) + juce::Point<float> (30.0f, -100.0f), 10);
    EXPECT_TRUE (grid->isDraggingSteps());

    // Only pending values while the mouse moves.
    const auto& pending = grid->getPendingEdits();
    // Each of the three selected steps gets the same pending pair, with velocity first and timing
    // second.
    ASSERT_EQ (pending.size(), 3u);
    for (const auto& [step, values] : pending)
    {
        EXPECT_NEAR (values.first, 0.7f, 1e-5f) << step;
        EXPECT_NEAR (values.second, 0.03f, 1e-5f) << step;
    }
    pumpMessages (30);
    // While the mouse moves, no broadcast reaches the recorder and the engine's velocities still
    // match the snapshot.
    EXPECT_TRUE (changes.typesSeen.empty());
    EXPECT_EQ (PublishedGroove (processor).velocities, before.velocities);

    // The capture collects what the release prints. sentChangeTypes reads the broadcasts that were
    // sent from that output.
    StdoutCapture capture;
    drag.release();
    const auto released = capture.finish();
    EXPECT_FALSE (grid->isDraggingSteps());
    EXPECT_TRUE (grid->getPendingEdits().empty());
    const PublishedGroove after (processor);
    // Only steps 3 to 5 move. Every other step keeps velocity 0.5 and timing 0.
    for (int step = 0; step < 64; ++step)
    {
        const bool dragged = step >= 3 && step <= 5;
        EXPECT_NEAR (after.velocities[(size_t) step], dragged ? 0.7f : 0.5f, 1e-5f) << step;
        EXPECT_NEAR (after.timings[(size_t) step], dragged ? 0.03f : 0.0f, 1e-5f) << step;
    }
    EXPECT_TRUE (processor.grooveModified);

    // The interface hears of the drag once: the broadcasts sent while the
    // release applies it arrive as one.
    EXPECT_EQ (sentChangeTypes (released).back(), (int) PatternModified) << released;
    // After the queue drains, the recorder holds exactly one PatternModified, however many sends
    // the release printed.
    pumpMessages (30);
    EXPECT_EQ (changes.typesSeen, std::vector<int> { PatternModified });

    // A single undo restores the velocities and timings of all three steps at once.
    processor.undo();
    EXPECT_EQ (PublishedGroove (processor).velocities, before.velocities);
    EXPECT_EQ (PublishedGroove (processor).timings, before.timings);
}

TEST_F (GrooveEditorTest, ADragShowsAVelocityTheDepthCannotTakeWhereTheStepStays)
{
    // 0.3 to 0.8 by steps, step 4 at 0.7. A drag up by 100 px asks for 0.2 more.
    // At depth 0 every sounding step shows 0.55 and no velocity is taken: the bar
    // stays while the mouse moves, and the release records nothing.
    struct Case
    {
        const char* what;
        float depth;
        float pending;     // what the grid shows for step 4 during the drag
        bool recorded;
    };
    const Case cases[] = {
        { "depth 100 %", 1.0f, 0.9f, true },
        { "depth 0", 0.0f, 0.55f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Velocities cycle 0.3, 0.4 … 0.8 every six steps, so step 4 starts at 0.7 and a 100 px
        // drag asks for 0.9.
        loadGroove ([] (int step) { return 0.3f + 0.1f * (float) (step % 6); });
        processor.setVelocityDepth (c.depth);
        grid->refreshDisplayCache();
        clickStep (4);
        pumpMessages (20);
        const PublishedGroove before (processor);

        MouseGesture drag (*grid, stepPoint (4));
        drag.dragInSteps (stepPoint (4) + juce::Point<float> (0.0f, -100.0f), 10);
        // The count is checked first, so a missing entry stops the case here instead of reaching
        // at().
        ASSERT_EQ (grid->getPendingEdits().count (4), 1u);
        EXPECT_NEAR (grid->getPendingEdits().at (4).first, c.pending, 1e-5f);
        drag.release();
        pumpMessages (20);

        EXPECT_NEAR (PublishedGroove (processor).velocities[4], c.pending, 1e-5f);
        // At depth 0 nothing is recorded: canUndo stays false and the velocities equal the
        // snapshot, while step 4 still reads the 0.55 it showed during the drag.
        EXPECT_EQ (processor.canUndo(), c.recorded);
        if (! c.recorded)
            EXPECT_EQ (PublishedGroove (processor).velocities, before.velocities);
    }
}

TEST_F (GrooveEditorTest, DragSensitivityDeadZoneAndClamping)
{
    struct Case
    {
        const char* what;
        MouseOptions pressed;
        float dx, dy;
        bool edits;
        float velocity, timing; // pending
        float storedTiming;
    };
    // The rows work out as follows. 100 px up adds 0.2 (0.002 per pixel), Alt makes that 0.02, and
    // Alt with Shift makes it 0.002. 600 px up would pass 1.0 and 300 px down would go below 0, so
    // both clamp. Sideways, 700 px at 0.001 per pixel would give 0.7, but both the grid and the
    // engine hold 0.49.
    const Case cases[] = {
        { "100 pixels up", {}, 0.0f, -100.0f, true, 0.4f, 0.0f, 0.0f },
        { "with Alt: fine", withAlt(), 0.0f, -100.0f, true, 0.22f, 0.0f, 0.0f },
        { "with Alt and Shift: extra fine", withAlt (true), 0.0f, -100.0f, true, 0.202f, 0.0f, 0.0f },
        { "600 pixels up from 0.2", {}, 0.0f, -600.0f, true, 1.0f, 0.0f, 0.0f },
        { "down past silence", {}, 0.0f, 300.0f, true, 0.0f, 0.0f, 0.0f },
        { "700 pixels right: the grid shows the 0.49 the engine keeps", {}, 700.0f, 0.0f, true, 0.2f, 0.49f, 0.49f },
        { "one pixel is the dead zone", {}, 1.0f, 1.0f, false, 0.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        loadGroove ([] (int) { return 0.2f; });
        const auto start = stepPoint (3);
        MouseGesture drag (*grid, start, c.pressed);
        drag.dragTo (start + juce::Point<float> (c.dx, c.dy));

        const auto& pending = grid->getPendingEdits();
        // In the dead-zone row there is no pending entry at all, not even a zero one.
        ASSERT_EQ (pending.size(), c.edits ? 1u : 0u);
        if (c.edits)
        {
            EXPECT_NEAR (pending.at (3).first, c.velocity, 1e-5f);
            EXPECT_NEAR (pending.at (3).second, c.timing, 1e-5f);
        }

        StdoutCapture capture;
        drag.release();
        // A release that applies an edit prints PROCESSOR EDITSTEP. Its absence shows that the
        // one-pixel move reached the engine as nothing.
        EXPECT_EQ (capture.finish().contains ("PROCESSOR EDITSTEP"), c.edits);
        const PublishedGroove groove (processor);
        EXPECT_NEAR (groove.velocities[3], c.edits ? c.velocity : 0.2f, 1e-5f);
        EXPECT_NEAR (groove.timings[3], c.storedTiming, 1e-5f);
    }

    // The dead zone counts from the last event acted on.
    loadGroove ([] (int) { return 0.2f; });
    const auto start = stepPoint (3);
    MouseGesture drag (*grid, start);
    // A 3 px move passes the dead zone and gives 0.003. The move to 4 px is only 1 px from that
    // point, so it is ignored. The move to 5 px is 2 px from the last point acted on, so it gives
    // 0.005.
    drag.dragTo (start + juce::Point<float> (3.0f, 0.0f));
    EXPECT_NEAR (grid->getPendingEdits().at (3).second, 0.003f, 1e-6f);
    drag.dragTo (start + juce::Point<float> (4.0f, 0.0f));
    EXPECT_NEAR (grid->getPendingEdits().at (3).second, 0.003f, 1e-6f);
    drag.dragTo (start + juce::Point<float> (5.0f, 0.0f));
    EXPECT_NEAR (grid->getPendingEdits().at (3).second, 0.005f, 1e-6f);
    drag.release();
}

TEST_F (GrooveEditorTest, AClickWithoutMovementChangesNothing)
{
    loadGroove ([] (int) { return 0.5f; });
    pumpMessages (30);
    ChangeRecorder changes (processor);

    StdoutCapture capture;
    // A press and release on step 6 with no movement in between.
    clickStep (6);
    // The engine prints nothing, broadcasts nothing and records no undo step.
    EXPECT_FALSE (capture.finish().contains ("PROCESSOR EDITSTEP"));
    pumpMessages (30);
    EXPECT_TRUE (changes.typesSeen.empty());
    EXPECT_FALSE (processor.canUndo());
}

TEST_F (GrooveEditorTest, DraggingABlocksBarChangesWhatTheBlockPlays)
{
    constexpr juce::int64 samplesPerStep = 6000; // a sixteenth at 120 BPM and 48 kHz
    loadGroove ([] (int) { return 0.5f; });
    // Steps 8 to 11 become one block, so its notes fall in the sample window that blockVelocity
    // measures.
    const int id = groupSteps ({ 8, 9, 10, 11 });
    ASSERT_GE (id, 1000);

    /** The loudest note the block plays in the groove's first 16 steps. */
    const auto blockVelocity = [this]
    {
        // Clearing the events and rewinding to sample 0 makes each call render the same first 16
        // steps.
        harness.events.clear();
        harness.samplePosition = 0;
        harness.processSamples (16 * samplesPerStep);
        int loudest = 0;
        // With 6000 samples per step, samples 48000 up to 72000 hold steps 8 to 11 only.
        for (const auto& event : harness.events)
            if (event.isNoteOn && event.sample >= 8 * samplesPerStep && event.sample < 12 * samplesPerStep)
                loudest = std::max (loudest, event.velocity);
        return loudest;
    };
    const int before = blockVelocity();
    // 0.5 × 127 is 63.5, and the tolerance of 1 accepts it rounded either way.
    EXPECT_NEAR (before, 0.5 * 127, 1.0);

    MouseGesture drag (*grid, blockPoint (id));
    // Pressing the bar alone already selects the block's four steps, before any movement.
    EXPECT_EQ (selection(), (std::set<int> { 8, 9, 10, 11 }));
    // 150 px up adds 0.3, taking the block's stored velocity from 0.5 to 0.8, which is about 101.6
    // of 127.
    drag.dragTo (blockPoint (id) + juce::Point<float> (0.0f, -150.0f));
    drag.release();

    EXPECT_NEAR (processor.getGroupedBlocks().at (0).velocity, 0.8f, 1e-5f);
    EXPECT_NEAR (blockVelocity(), 0.8 * 127, 1.0);
}

TEST_F (GrooveEditorTest, AStepSetUnderTheKnobsMovesWithItsNeighboursWhenTheyTurn)
{
    // Every step at 0.8 on the grid. Step 5 sits on an odd position, where swing
    // moves it, as it does its odd neighbours such as step 3.
    struct Case
    {
        const char* what;
        float swing, depth;
        std::function<void()> edit;
        float swingAfter, depthAfter;
        float velocity, timing; // of step 5 once the knobs have turned
    };
    const float nudge = 10.0f / 6000.0f; // ">>" at 48 kHz and 120 BPM
    // Odd steps sit at 0.25 × swing, so step 3 moves from 0.1 to 0.1125 when swing goes from 0.4
    // to 0.45. Each edited step 5 is expected to shift by that same 0.0125: dragged up it goes 0.1
    // to 0.1125, reset it goes 0 to 0.0125, and nudged it gains a further 10 / 6000.
    const Case cases[] = {
        { "its velocity dragged up", 0.4f, 1.0f,
          [this] { MouseGesture (*grid, stepPoint (5)).dragTo (stepPoint (5) + juce::Point<float> (0.0f, -50.0f)).release(); },
          0.45f, 1.0f, 0.9f, 0.1125f },
        { "dragged sideways", 0.0f, 0.5f,
          [this] { MouseGesture (*grid, stepPoint (5)).dragTo (stepPoint (5) + juce::Point<float> (30.0f, 0.0f)).release(); },
          0.0f, 0.4f, 0.32f, 0.03f },
        { "reset by a double-click", 0.4f, 1.0f, [this] { doubleClick (*grid, stepPoint (5)); }, 0.45f, 1.0f, 0.8f, 0.0125f },
        { "nudged later", 0.4f, 1.0f, [this] { clickStep (5); grid->nudgeSelectedSteps (10); }, 0.45f, 1.0f, 0.8f,
          0.1125f + nudge },
        { "its timing reset from the menu", 0.4f, 1.0f,
          [this] { clickStep (5); grid->handleContextMenuResult (*grid->createContextMenu(), GrooveEditor::resetTimingItemId); },
          0.45f, 1.0f, 0.8f, 0.0125f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        loadGroove ([] (int) { return 0.8f; });
        processor.setSwingAmount (c.swing);
        processor.setVelocityDepth (c.depth);
        grid->refreshDisplayCache();
        // The edit runs under the first knob settings. The knobs then turn, and step 5 is compared
        // while step 3 serves as the reference.
        c.edit();

        processor.setSwingAmount (c.swingAfter);
        processor.setVelocityDepth (c.depthAfter);
        const PublishedGroove groove (processor);
        EXPECT_NEAR (groove.velocities[5], c.velocity, 1e-5f);
        EXPECT_NEAR (groove.timings[5], c.timing, 1e-5f);
        // Untouched step 3 reads 0.8 × depth and 0.25 × swing. The sideways case's 0.32 for step 5
        // is that same 0.8 × 0.4.
        EXPECT_NEAR (groove.velocities[3], 0.8f * c.depthAfter, 1e-5f);
        EXPECT_NEAR (groove.timings[3], 0.25f * c.swingAfter, 1e-5f);
        // This clears the selection so that the next case starts with nothing selected.
        grid->clearSelection();
    }
}

TEST_F (GrooveEditorTest, EachDragIsItsOwnUndoStep)
{
    loadGroove ([] (int) { return 0.5f; });
    const auto dragUp = [this] (int step)
    {
        MouseGesture (*grid, stepPoint (step)).dragTo (stepPoint (step) + juce::Point<float> (0.0f, -100.0f)).release();
        grid->refreshDisplayCache();
    };

    dragUp (3);
    dragUp (7);
    // Each drag lifts its step from 0.5 to 0.7.
    ASSERT_NEAR (PublishedGroove (processor).velocities[7], 0.7f, 1e-5f);

    processor.undo(); // the second drag only
    PublishedGroove groove (processor);
    EXPECT_NEAR (groove.velocities[3], 0.7f, 1e-5f);
    EXPECT_NEAR (groove.velocities[7], 0.5f, 1e-5f);

    processor.undo();
    groove = PublishedGroove (processor);
    EXPECT_NEAR (groove.velocities[3], 0.5f, 1e-5f);
    // After two undos both drags are gone and nothing is left to undo.
    EXPECT_FALSE (processor.canUndo());
}

TEST_F (GrooveEditorTest, DraggingABlocksBarMovesItsOwnVelocityAsOneUndoStep)
{
    loadGroove ([] (int) { return 0.8f; });
    clickStep (4);
    clickStep (7, MouseOptions::withShift());
    // The 'g' key groups the selected steps 4 to 7. The key must be reported as handled.
    ASSERT_TRUE (pressKey (*grid, textKey ('g')));
    pumpMessages (30);
    ASSERT_EQ (processor.getGroupedBlocks().size(), 1u);
    const auto block = processor.getGroupedBlocks().front();
    // The main panel's microtiming panel reports a block it shows: its steps now follow its one subdivision.
    processor.updateGroupedBlockExtended (block.id, block.subdivisions, block.tension, block.rotation, block.gate,
                                          block.fade, block.envelopeType);
    grid->refreshDisplayCache();
    const auto barBefore = blockPoint (block.id);
    // Under the block, step 5 has velocity 0.
    ASSERT_FLOAT_EQ (PublishedGroove (processor).velocities[5], 0.0f);

    // 50 pixels up is 0.1 more; the tooltip shows where the block is going.
    MouseGesture drag (*grid, blockPoint (block.id));
    drag.dragTo (blockPoint (block.id) + juce::Point<float> (0.0f, -50.0f));
    // The bar drag leaves the step edits empty and keeps one pending block velocity, 0.8 + 50 ×
    // 0.002 = 0.9.
    EXPECT_TRUE (grid->getPendingEdits().empty());
    ASSERT_EQ (grid->getPendingBlockVelocities().size(), 1u);
    EXPECT_NEAR (grid->getPendingBlockVelocities().at (block.id), 0.9f, 1e-5f);
    // During the drag the tooltip is a child of the grid, showing block content with that same
    // 0.9.
    const auto* tooltip = findTooltip (*grid);
    ASSERT_NE (tooltip, nullptr);
    EXPECT_TRUE (tooltip->getContent().isBlock());
    EXPECT_NEAR (tooltip->getContent().blockVelocity, 0.9f, 1e-5f);
    drag.release();

    /** The loudest note the block plays (a sixteenth is 6000 samples at 120 BPM and 48 kHz). */
    const auto blockVelocity = [this]
    {
        harness.events.clear();
        harness.samplePosition = 0;
        harness.processSamples (16 * 6000);
        int loudest = 0;
        for (const auto& event : harness.events)
            if (event.isNoteOn && event.sample >= 4 * 6000 && event.sample < 8 * 6000)
                loudest = std::max (loudest, event.velocity);
        return loudest;
    };
    // 0.9 × 127 is 114.3 and 0.8 × 127 is 101.6. The expected 114 and 101 show that the fraction
    // is dropped.
    EXPECT_EQ (blockVelocity(), 114);
    EXPECT_NEAR (processor.getGroupedBlocks().front().velocity, 0.9f, 1e-5f);
    grid->refreshDisplayCache();
    // Bars stand on the baseline, so a taller bar puts blockPoint higher up, at a smaller y.
    EXPECT_LT (blockPoint (block.id).y, barBefore.y); // drawn taller

    // One undo takes the drag back, block and steps; the grouping is a step of its own.
    processor.undo();
    EXPECT_NEAR (processor.getGroupedBlocks().front().velocity, 0.8f, 1e-5f);
    EXPECT_EQ (blockVelocity(), 101);
    // The second undo removes the grouping itself, leaving no blocks and no undo.
    processor.undo();
    EXPECT_TRUE (processor.getGroupedBlocks().empty());
    EXPECT_FALSE (processor.canUndo());
}

TEST_F (GrooveEditorTest, ADragOfStepsAndABlockMovesTheStepsAndTheBlockTogether)
{
    loadGroove ([] (int) { return 0.5f; });
    const int id = groupSteps ({ 8, 9, 10, 11 });
    clickStep (2);
    // Ctrl on the bar adds steps 8 to 11 to step 2.
    click (*grid, blockPoint (id), MouseOptions::withCtrl()); // adds the block's steps
    ASSERT_EQ (selection(), (std::set<int> { 2, 8, 9, 10, 11 }));

    MouseGesture drag (*grid, stepPoint (2));
    drag.dragTo (stepPoint (2) + juce::Point<float> (0.0f, -100.0f));
    // Only step 2 gets a pending edit, yet 100 px lifts both step 2 and the block's velocity from
    // 0.5 to 0.7.
    EXPECT_EQ (grid->getPendingEdits().size(), 1u); // step 2; the block's steps follow the block
    drag.release();

    EXPECT_NEAR (PublishedGroove (processor).velocities[2], 0.7f, 1e-5f);
    EXPECT_NEAR (processor.getGroupedBlocks().front().velocity, 0.7f, 1e-5f);
    // One undo returns both to 0.5.
    processor.undo();
    EXPECT_NEAR (PublishedGroove (processor).velocities[2], 0.5f, 1e-5f);
    EXPECT_NEAR (processor.getGroupedBlocks().front().velocity, 0.5f, 1e-5f);
}

TEST_F (GrooveEditorTest, ADoubleClickResetsTheStep)
{
    // Every step is loaded with velocity 0.3 and timing 0.2.
    loadGroove ([] (int) { return 0.3f; }, [] (int) { return 0.2f; });
    // The double-click sets step 7 to velocity 0.8 and timing 0, leaves step 6 at 0.3, and can be
    // undone.
    doubleClick (*grid, stepPoint (7));
    const PublishedGroove groove (processor);
    EXPECT_FLOAT_EQ (groove.velocities[7], 0.8f);
    EXPECT_FLOAT_EQ (groove.timings[7], 0.0f);
    EXPECT_FLOAT_EQ (groove.velocities[6], 0.3f);
    EXPECT_TRUE (processor.canUndo());
}

TEST_F (GrooveEditorTest, TheLockStopsMouseEditingButNotTheNudgeButtons)
{
    loadGroove ([] (int) { return 0.5f; });
    clickStep (3);
    const auto lockPoint = grid->getLayout().lockIcon.getCentre();

    click (*grid, lockPoint);
    ASSERT_TRUE (grid->isLocked());

    // While the grid is locked, a click on step 9 leaves the selection at { 3 }.
    clickStep (9);
    EXPECT_EQ (selection(), (std::set<int> { 3 }));

    MouseGesture drag (*grid, stepPoint (3));
    drag.dragTo (stepPoint (3) + juce::Point<float> (0.0f, -100.0f));
    // The locked drag neither starts nor leaves pending edits, and the double-click below keeps
    // velocity 0.5.
    EXPECT_FALSE (grid->isDraggingSteps());
    EXPECT_TRUE (grid->getPendingEdits().empty());
    drag.release();

    doubleClick (*grid, stepPoint (3));
    EXPECT_FLOAT_EQ (PublishedGroove (processor).velocities[3], 0.5f);

    // nudgeButtons[3] is the ">>" button. Even while locked, it moves the selected step 3 by 10
    // samples of a 6000-sample step.
    click (*grid, grid->getLayout().nudgeButtons[3].toFloat().getCentre()); // ">>"
    EXPECT_NEAR (PublishedGroove (processor).timings[3], 10.0f / 6000.0f, 1e-6f);

    click (*grid, lockPoint);
    EXPECT_FALSE (grid->isLocked());
    // After unlocking, a click selects again and replaces the selection.
    clickStep (9);
    EXPECT_EQ (selection(), (std::set<int> { 9 }));
}
