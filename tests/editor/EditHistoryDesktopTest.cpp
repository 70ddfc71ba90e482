// Editing in a real window, as a user does it: the mouse through the window's
// peer, the keys through the focused component. Each gesture is one step of the
// undo history, knob turns shape edited steps once, and a block's bar moves the
// block's own velocity.
#include "editor/EditorFixture.h"
#include "support/DesktopTestSupport.h"

using namespace swingloom::test;

namespace
{
    class EditHistoryDesktopTest : public EditorTest
    {
    protected:
        void SetUp() override
        {
            if (! hasDisplay())
                GTEST_SKIP() << "needs an X display (run under xvfb-run)";

            window = std::make_unique<DesktopWindow> (*editor, juce::Rectangle<int> { 50, 50, 1200, 700 });
            ASSERT_TRUE (window->focus (grid())) << "the X server did not focus the test window";
        }

        void TearDown() override { window.reset(); }

        /** The middle of a step's bar in the grid, as the grid last drew it. */
        juce::Point<float> stepPoint (int step)
        {
            grid().refreshDisplayCache();
            return grid().getDisplayCache().at ((size_t) step).hitBounds.getCentre();
        }

        void dragStep (int step, float dx, float dy)
        {
            const auto from = stepPoint (step);
            window->dragMouse (grid(), from, from + juce::Point<float> (dx, dy));
        }

        /** Turns a knob by dragging it up (negative: down), as the user does; the knob commits on release. */
        void turnKnob (const char* name, float pixelsUp)
        {
            auto& turned = knob (name);
            const auto centre = turned.getLocalBounds().getCentre().toFloat();
            window->dragMouse (turned, centre, centre.translated (0.0f, -pixelsUp));
        }

        bool pressCtrlZ() { return window->sendKey (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)); }
        bool pressCtrlY() { return window->sendKey (juce::KeyPress ('y', juce::ModifierKeys::commandModifier, 0)); }

        std::unique_ptr<DesktopWindow> window;
    };
}

TEST_F (EditHistoryDesktopTest, TwoDragsAndOneCtrlZUndoOnlyTheSecond)
{
    // At 80 % the groove of one level shows every step at 0.64: the first drag folds
    // the depth into the groove (the knob goes to 100 %), and its undo takes that back.
    for (const float depth : { 1.0f, 0.8f })
    {
        SCOPED_TRACE (juce::String ("depth ") + juce::String (depth));
        ASSERT_TRUE (processor.loadTemplate ("Straight"));
        processor.setVelocityDepth (depth);
        const PublishedGroove original (processor);

        dragStep (3, 0.0f, -60.0f);
        const PublishedGroove afterFirst (processor);
        ASSERT_NE (afterFirst.velocities, original.velocities);
        EXPECT_FLOAT_EQ (processor.getVelocityDepth(), 1.0f);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return knob ("VelocityDepthKnob").getValue() == 100.0f; }, 2000));
        dragStep (9, 20.0f, -60.0f);
        const PublishedGroove afterSecond (processor);
        ASSERT_NE (afterSecond.velocities, afterFirst.velocities);

        EXPECT_TRUE (pressCtrlZ());
        EXPECT_EQ (PublishedGroove (processor).velocities, afterFirst.velocities);
        EXPECT_EQ (PublishedGroove (processor).timings, afterFirst.timings);

        EXPECT_TRUE (pressCtrlZ());
        EXPECT_EQ (PublishedGroove (processor).velocities, original.velocities);
        EXPECT_FLOAT_EQ (processor.getVelocityDepth(), depth);
        EXPECT_FALSE (processor.canUndo());

        // Redo brings back what the user saw after each drag.
        EXPECT_TRUE (pressCtrlY());
        EXPECT_EQ (PublishedGroove (processor).velocities, afterFirst.velocities);
        EXPECT_TRUE (pressCtrlY());
        EXPECT_EQ (PublishedGroove (processor).velocities, afterSecond.velocities);
        EXPECT_EQ (PublishedGroove (processor).timings, afterSecond.timings);
    }
}

TEST_F (EditHistoryDesktopTest, AStepEditedUnderTheKnobsFollowsItsNeighboursWhenTheyTurn)
{
    // The default groove: every step at 0.8 on the grid. Step 5 is an odd step, as is step 3.
    turnKnob ("SwingKnob", 40.0f);
    const float swingAtEdit = processor.getSwingAmount();
    ASSERT_GT (swingAtEdit, 0.05f);

    dragStep (5, 0.0f, -50.0f); // its velocity only
    const float edited = PublishedGroove (processor).velocities[5];
    ASSERT_GT (edited, 0.8f);

    turnKnob ("SwingKnob", 10.0f);
    ASSERT_NE (processor.getSwingAmount(), swingAtEdit);
    PublishedGroove groove (processor);
    EXPECT_FLOAT_EQ (groove.timings[5], groove.timings[3]);
    EXPECT_FLOAT_EQ (groove.velocities[5], edited);

    // Depth: a sideways drag keeps the step's velocity base, so it scales with the others.
    turnKnob ("VelocityDepthKnob", -30.0f);
    ASSERT_LT (processor.getVelocityDepth(), 1.0f);
    dragStep (6, 25.0f, 0.0f);
    const float timing = PublishedGroove (processor).timings[6];
    ASSERT_GT (timing, 0.01f);
    turnKnob ("VelocityDepthKnob", -10.0f);
    groove = PublishedGroove (processor);
    EXPECT_FLOAT_EQ (groove.velocities[6], groove.velocities[4]);
    EXPECT_FLOAT_EQ (groove.timings[6], timing);
}

TEST_F (EditHistoryDesktopTest, DraggingABlocksBarMovesTheBlockAndCtrlZPutsItBack)
{
    window->clickMouse (grid(), stepPoint (4));
    window->clickMouse (grid(), stepPoint (7), juce::ModifierKeys::shiftModifier);
    ASSERT_EQ (grid().getSelectedSteps(), (std::set<int> { 4, 5, 6, 7 }));
    ASSERT_TRUE (window->sendKey (textKey ('g')));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return microtiming().hasActiveBlock(); }, 2000));
    pumpMessages (20);
    const auto block = processor.getGroupedBlocks().at (0);
    EXPECT_FLOAT_EQ (block.velocity, 0.8f);

    grid().refreshDisplayCache();
    const auto bar = grid().getBlockDisplay().at (0).bar.getCentre();
    window->dragMouse (grid(), bar, bar.translated (0.0f, -50.0f));
    EXPECT_NEAR (processor.getGroupedBlocks().at (0).velocity, 0.9f, 1e-5f);

    EXPECT_TRUE (pressCtrlZ());
    EXPECT_FLOAT_EQ (processor.getGroupedBlocks().at (0).velocity, 0.8f);
    EXPECT_TRUE (pressCtrlZ()); // the grouping
    EXPECT_TRUE (processor.getGroupedBlocks().empty());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! microtiming().hasActiveBlock(); }, 2000));
}
