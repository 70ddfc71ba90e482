// The step grid against the real engine: its display cache follows the
// published groove, its play position follows the host, its selection is
// cleared on request, and its timing-division selector switches the groove.
#include "widgets/DragTooltipComponent.h"
#include "widgets/GrooveEditorFixture.h"

using namespace swingloom::test;

// Drives a fixture-built GrooveEditor against a live processor and checks what it shows and
// reports: the per-step display cache and block bars, the play step derived from a host position,
// selection clearing reported to the main panel, hover tooltips, and the timing-division selector
// with its info label. Groove, active steps and division are set on the processor first, and the
// grid sees them after refreshDisplayCache, refreshFromLiveEditor or a rebuild through makeGrid.
// Stdout is captured where the code under test traces changes, and deferred work is awaited by
// pumping the message loop.
TEST_F (GrooveEditorTest, TheCacheShowsThePublishedGrooveOnItsOwnGrid)
{
    // Velocities are 1.0 on every fourth step and 0.5 elsewhere, with a timing offset of 0.3 on
    // step 2 only, so each expectation below traces back to one step.
    loadGroove ([] (int step) { return step % 4 == 0 ? 1.0f : 0.5f; }, [] (int step) { return step == 2 ? 0.3f : 0.0f; });
    auto cache = grid->getDisplayCache();
    ASSERT_EQ (cache.size(), 64u);
    EXPECT_FLOAT_EQ (cache[0].velocity, 1.0f);
    EXPECT_FLOAT_EQ (cache[1].velocity, 0.5f);
    // 0.3 of one 12.5-pixel step (800 pixels / 64 steps) gives 3.75.
    EXPECT_NEAR (cache[2].timingOffsetPx, 3.75f, 1e-4f);
    EXPECT_NEAR (cache[0].bounds.getY(), 143.9f, 1e-3f);
    EXPECT_TRUE (grid->isDisplayCacheValid());
    EXPECT_FALSE (grid->isDisplayCacheDirty());
    EXPECT_EQ (grid->getTotalSteps(), 64);

    // Fewer active steps: the rest are drawn short and cannot be edited.
    processor.setActiveSteps (20);
    // The active-step change reaches the cache through this explicit rebuild.
    grid->refreshDisplayCache();
    cache = grid->getDisplayCache();
    EXPECT_TRUE (cache[19].isActive);
    EXPECT_FALSE (cache[20].isActive);
    EXPECT_EQ (grid->getActiveSteps(), 20);

    // On 1/8 triplets the grid shows 48 steps across the same width.
    processor.setTimingParadigm (Swingloom::EighthTriplets);
    // The new division reaches the grid through this call, after which the cache holds one entry
    // per triplet step.
    grid->refreshFromLiveEditor();
    cache = grid->getDisplayCache();
    ASSERT_EQ (cache.size(), 48u);
    EXPECT_EQ (grid->getGridStepCount(), 48);
    // Step 3 starts at 3 × 800 / 48 = 50 pixels.
    EXPECT_FLOAT_EQ (cache[3].bounds.getX(), 3.0f * 800.0f / 48.0f);
    // Each step is its 16.67-pixel slot less a 3-pixel gap, about 13.67 pixels wide.
    EXPECT_FLOAT_EQ (cache[3].bounds.getWidth(), 800.0f / 48.0f - 3.0f);

    // Steps in a block are left to the block's bar.
    const int id = groupSteps ({ 4, 5, 6 });
    // Block ids returned by the grouping helper are expected to be 1000 or above.
    ASSERT_GE (id, 1000);
    cache = grid->getDisplayCache();
    // Steps 4 to 6 lie inside the block and are not flagged ungrouped, while their neighbours 3
    // and 7 are.
    for (int step = 3; step <= 7; ++step)
        EXPECT_EQ (cache[(size_t) step].isUngrouped, step == 3 || step == 7) << step;
    const auto blocks = grid->getBlockDisplay();
    ASSERT_EQ (blocks.size(), 1u);
    EXPECT_EQ (blocks[0].blockId, id);
    // The block's playing bar matches its resting bar in this state.
    EXPECT_EQ (blocks[0].playingBar, blocks[0].bar);
}

TEST_F (GrooveEditorTest, WithoutAProcessorTheGridShowsNothingAndCountsSixtyFourSteps)
{
    // A grid with no processor must still construct, lay out and refresh without an engine to
    // read.
    GrooveEditor orphan (nullptr);
    orphan.setBounds (0, 0, 800, 400);
    orphan.refreshDisplayCache();
    EXPECT_TRUE (orphan.getDisplayCache().empty());
    EXPECT_FALSE (orphan.isDisplayCacheValid());
    // Both step counts fall back to 64 when there is no processor to ask.
    EXPECT_EQ (orphan.getTotalSteps(), 64);
    EXPECT_EQ (orphan.getActiveSteps(), 64);
    // With no cache entries no step can be hit, so any point maps to -1.
    EXPECT_EQ (orphan.getStepAtPosition ({ 10, 300 }), -1);

    // A click on the empty grid leaves the selection empty.
    click (orphan, { 10.0f, 300.0f });
    EXPECT_TRUE (orphan.getSelectedSteps().empty());
    render (orphan); // paints the background only
}

TEST_F (GrooveEditorTest, ThePlayPositionLoopsOverTheActiveStepsAtThePlayedSpeed)
{
    struct Case
    {
        const char* what;
        Swingloom::TimingDivision division;
        int activeSteps;
        double position;
        bool playing;
        int expected;
    };
    // Positions are in sixteenths. With 16 active steps, 37.5 floors to 37 and 37 mod 16 = 5,
    // while -1 wraps to 15. Stopped gives -1 and NaN falls back to 0. On 1/8 triplets 4.0 / (4/3)
    // = 3, and 72 / (4/3) = 54, which is 6 after mod 48.
    const Case cases[] = {
        { "sixteenths", Swingloom::Sixteenths, 16, 37.5, true, 5 },
        { "before the start", Swingloom::Sixteenths, 16, -1.0, true, 15 },
        { "all 64 steps", Swingloom::Sixteenths, 64, 40.0, true, 40 },
        { "stopped", Swingloom::Sixteenths, 16, 37.5, false, -1 },
        { "not a number", Swingloom::Sixteenths, 16, std::numeric_limits<double>::quiet_NaN(), true, 0 },
        // 12 steps to the bar: a step lasts 4/3 of a sixteenth, as playback plays it.
        { "triplets", Swingloom::EighthTriplets, 48, 4.0, true, 3 },
        { "triplets, wrapped", Swingloom::EighthTriplets, 48, 64.0 + 8.0, true, 6 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor.setTimingParadigm (c.division);
        processor.setActiveSteps (c.activeSteps);
        // Division and active steps are set before the position so the case's expected step
        // reflects both.
        grid->setPlaybackPosition (c.position, c.playing);
        EXPECT_EQ (grid->getCurrentPlayStep(), c.expected);
        EXPECT_EQ (grid->isPlaybackRunning(), c.playing);
    }

    // The grid can read the position the audio thread published.
    processor.setTimingParadigm (Swingloom::Sixteenths);
    harness.startPpq = 2.5; // sixteenth 10
    harness.processBlock();
    // processBlock publishes the host position from the audio side, and followHostTransport pulls
    // it into the grid: 2.5 quarters × 4 = 10 sixteenths.
    grid->followHostTransport();
    EXPECT_TRUE (grid->isPlaybackRunning());
    EXPECT_EQ (grid->getCurrentPlayStep(), 10);
}

TEST_F (GrooveEditorTest, ClearingTheSelectionEmptiesBothAndTellsTheMainPanel)
{
    clickStep (3);
    // The Ctrl-click adds step 5 to the selection instead of replacing step 3.
    clickStep (5, MouseOptions::withCtrl());
    ASSERT_EQ (selection(), (std::set<int> { 3, 5 }));

    grid->clearSelection();
    EXPECT_TRUE (selection().empty());
    // The lasso's own selection is emptied along with the grid's step set.
    EXPECT_EQ (grid->getLassoSelection().getNumSelected(), 0);
    // Exactly one report reaches the main panel, and it carries an empty selection.
    ASSERT_EQ (panel.reportedSelections.size(), 1u);
    EXPECT_TRUE (panel.reportedSelections[0].empty());

    grid->clearSelection(); // nothing selected: still reported
    EXPECT_EQ (panel.reportedSelections.size(), 2u);
}

TEST_F (GrooveEditorTest, HoveringAStepDescribesItAndLeavingHidesTheTooltip)
{
    loadGroove ([] (int) { return 0.8f; }, [] (int step) { return step == 5 ? 0.1f : 0.0f; });
    DragTooltipComponent* tooltip = nullptr;
    // The tooltip is found among the grid's children by its type.
    for (auto* child : grid->getChildren())
        if (auto* found = dynamic_cast<DragTooltipComponent*> (child))
            tooltip = found;
    ASSERT_NE (tooltip, nullptr);

    sendMouseMove (*grid, stepPoint (5));
    EXPECT_EQ (grid->getHoveredStep(), 5);
    EXPECT_TRUE (tooltip->isVisible());
    EXPECT_EQ (tooltip->getContent().step, 5);
    EXPECT_EQ (tooltip->getContent().samples, 600);

    sendMouseMove (*grid, { 300.0f, 60.0f }); // above the bars
    // A point outside every step's hit area clears the hover and hides the tooltip.
    EXPECT_EQ (grid->getHoveredStep(), -1);
    EXPECT_FALSE (tooltip->isVisible());

    // A step inside a block is not hit: the block's bar stands for it.
    const int id = groupSteps ({ 8, 9 });
    ASSERT_GE (id, 1000);
    const auto cache = grid->getDisplayCache();
    // Even the centre of step 9's own hit area yields no hovered step, because step 9 belongs to
    // the block.
    sendMouseMove (*grid, cache[9].hitBounds.getCentre());
    EXPECT_EQ (grid->getHoveredStep(), -1);

    sendMouseMove (*grid, stepPoint (5));
    // Leaving the component hides the tooltip that the last move had shown for step 5.
    sendMouseExit (*grid, { 900.0f, 60.0f });
    EXPECT_EQ (grid->getHoveredStep(), -1);
    EXPECT_FALSE (tooltip->isVisible());
}

//==============================================================================
namespace
{
    // Tests drive the selector the way a user's choice would, through its selected item id.
    juce::ComboBox& selectorOf (GrooveEditor& grid)
    {
        auto* selector = findChild<juce::ComboBox> (grid, "TimingParadigm");
        EXPECT_NE (selector, nullptr);
        return *selector;
    }

    // Reads the label that states the steps per bar and the total over four bars.
    juce::String infoTextOf (GrooveEditor& grid)
    {
        auto* label = findChild<juce::Label> (grid, "TimingInfo");
        EXPECT_NE (label, nullptr);
        return label->getText();
    }
}

TEST_F (GrooveEditorTest, TheDivisionSelectorStartsFromTheEnginesDivision)
{
    struct Case
    {
        Swingloom::TimingDivision engine;
        int itemId;
        const char* label;
    };
    // Totals are four bars of steps: 16 → 64, 5 → 20, 12 → 48, 48 → 192 and 13 → 52. Item ids 3, 9
    // and 7 belong to sixteenths, 1/4 quintuplets and 1/8 triplets.
    const Case cases[] = {
        { Swingloom::Sixteenths, 3, "Steps per bar: 16 (Total: 64)" },
        { Swingloom::QuarterQuintuplets, 9, "Steps per bar: 5 (Total: 20)" },
        { Swingloom::EighthTriplets, 7, "Steps per bar: 12 (Total: 48)" },
        // Divisions without an item show sixteenths in the list, the engine's steps in the label.
        { Swingloom::ThirtySecondTriplets, 3, "Steps per bar: 48 (Total: 192)" },
        { Swingloom::ThirteenPerBar, 3, "Steps per bar: 13 (Total: 52)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        processor.setTimingParadigm (c.engine);
        // The grid is rebuilt so its selector and label are set from the processor's division at
        // construction.
        makeGrid();
        EXPECT_EQ (selectorOf (*grid).getSelectedId(), c.itemId);
        EXPECT_EQ (infoTextOf (*grid), c.label);
        EXPECT_EQ (grid->getCurrentTimingDivision(), (int) c.engine);
    }

    // Without a processor the selector and label show sixteenths.
    GrooveEditor orphan (nullptr);
    EXPECT_EQ (selectorOf (orphan).getSelectedId(), 3);
    EXPECT_EQ (infoTextOf (orphan), "Steps per bar: 16 (Total: 64)");
}

TEST_F (GrooveEditorTest, ChoosingADivisionRebuildsTheGrooveAndForgetsBlocksSelectionAndPanels)
{
    const int id = groupSteps ({ 4, 5, 6, 7 });
    ASSERT_GE (id, 1000);
    ASSERT_EQ (grid->getGroupedBlockPanel()->getActiveBlockId(), id); // the main panel made it active
    ASSERT_EQ (panel.microtimingBlockId, id);
    clickStep (10);
    // The Shift-click extends the selection from step 10 to step 12.
    clickStep (12, MouseOptions::withShift());
    // Pending messages are flushed so the selection and panel state settle before the division
    // changes.
    pumpMessages (20);

    juce::String trace;
    {
        // The capture collects the change messages traced during the switch so their order can be
        // checked.
        StdoutCapture capture;
        selectorOf (*grid).setSelectedId (13, juce::sendNotificationSync); // "1/8 Septuplets"
        trace = capture.finish();
    }

    EXPECT_EQ (processor.getTimingParadigm(), (int) Swingloom::EighthSeptuplets);
    EXPECT_EQ (grid->getCurrentTimingDivision(), (int) Swingloom::EighthSeptuplets);
    // 1/8 septuplets give 14 steps per bar, and 56 over four bars.
    EXPECT_EQ (infoTextOf (*grid), "Steps per bar: 14 (Total: 56)");
    // The switch clears the blocks, the grid selection and the lasso, and it flags the groove as
    // modified.
    EXPECT_TRUE (processor.getGroupedBlocks().empty());
    EXPECT_TRUE (selection().empty());
    EXPECT_EQ (grid->getLassoSelection().getNumSelected(), 0);
    EXPECT_TRUE (processor.grooveModified);

    // The captured trace is parsed into change types: the pattern change must come first and the
    // division change last.
    const auto types = sentChangeTypes (trace);
    ASSERT_FALSE (types.empty());
    EXPECT_EQ (types.front(), (int) PatternModified);
    EXPECT_EQ (types.back(), (int) TimingParadigmChanged);

    // Neither panel keeps the vanished block, so "g" has nothing to ungroup.
    EXPECT_EQ (grid->getGroupedBlockPanel()->getActiveBlockId(), -1);
    EXPECT_EQ (panel.microtimingBlockId, -1);
    StdoutCapture capture;
    // With no active block the key press is not consumed, and no ungrouping is traced.
    EXPECT_FALSE (pressKey (*grid, textKey ('g')));
    EXPECT_FALSE (capture.finish().contains ("Ungrouping"));

    // Item 1 selects quarters, giving 4 steps per bar and 16 in total.
    selectorOf (*grid).setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (processor.getTimingParadigm(), (int) Swingloom::Quarters);
    EXPECT_EQ (infoTextOf (*grid), "Steps per bar: 4 (Total: 16)");
}

TEST_F (GrooveEditorTest, TheResetToSixteenthsRunsTheChangeHandlerLater)
{
    selectorOf (*grid).setSelectedId (7, juce::sendNotificationSync);
    ASSERT_EQ (processor.getTimingParadigm(), (int) Swingloom::EighthTriplets);

    // The reset is queued on the message loop, so the engine still holds 1/8 triplets right after
    // the call.
    grid->resetTimingParadigmToSixteenths();
    EXPECT_EQ (processor.getTimingParadigm(), (int) Swingloom::EighthTriplets); // not yet
    // Messages are pumped until the engine reports sixteenths, with 1000 passed to the helper as
    // its limit.
    EXPECT_TRUE (pumpMessagesUntil ([this] { return processor.getTimingParadigm() == Swingloom::Sixteenths; }, 1000));
    EXPECT_EQ (selectorOf (*grid).getSelectedId(), 3);
    EXPECT_EQ (infoTextOf (*grid), "Steps per bar: 16 (Total: 64)");

    // The selector does not follow a division set elsewhere.
    processor.setTimingParadigm (Swingloom::EighthTriplets);
    // Setting the engine directly leaves the grid's remembered division at sixteenths.
    EXPECT_EQ (grid->getCurrentTimingDivision(), (int) Swingloom::Sixteenths);
}
