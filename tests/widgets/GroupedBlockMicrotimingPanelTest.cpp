// The microtiming panel: its cap on subdivisions, what it reports and when,
// where it draws the subdivisions the engine computed, and its controls.
#include "widgets/GroupedBlockMicrotimingPanel.h"
#include "widgets/Theme.h"

#include "model/LiveGrooveEditor.h"
#include "support/GuiTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace swingloom::test;

namespace
{
    // Tests the microtiming panel for grouped blocks in two ways: directly, through the free
    // functions that cap its subdivisions, lay it out and turn engine-computed subdivision
    // positions into bar pieces, and through a fixture that checks what the panel reports. blockOf
    // builds a block with fixed tension, rotation, gate and fade so that the reported strings are
    // predictable, and barsOf recomputes the drawn bars from the panel's current state. The
    // fixture logs the full callback, the basic callback and active-state changes as strings.
    // Tests then load a block with setBlock, feed positions with updateMicrotimingData, or drive
    // the sliders, envelope box and mouse, and compare the logged sequence or the rendered pixels.
    GroupedBlock blockOf (int firstStep, int stepCount, int subdivisions, int envelope = Linear)
    {
        GroupedBlock block;
        block.id = 1000;
        block.startStep = firstStep;
        block.endStep = firstStep + stepCount - 1;
        for (int step = block.startStep; step <= block.endStep; ++step)
            block.stepIndices.push_back (step);
        block.subdivisions = subdivisions;
        block.tension = 0.3f;
        block.rotation = 0.1f;
        block.gate = 80.0f;
        block.fade = -20.0f;
        block.envelopeType = envelope;
        return block;
    }

    /** The bars the panel draws for its current state. */
    std::vector<MicrotimingBarPiece> barsOf (GroupedBlockMicrotimingPanel& panel)
    {
        // Uses the same layout and bar functions as the panel, so geometry can be checked without
        // rendering.
        return getMicrotimingBars (getGroupedBlockMicrotimingLayout (panel.getLocalBounds()).subdivisionArea,
                                   panel.getSubdivisionPositions(), panel.getSubdivisions(), panel.getGate());
    }

    class GroupedBlockMicrotimingPanelTest : public ::testing::Test
    {
    protected:
        GroupedBlockMicrotimingPanelTest()
        {
            // Full reports carry id, divisions, tension, rotation, gate, fade and envelope, while
            // basic ones carry only the first four, so the log shows which callback fired.
            panel.onAllParametersChanged = [this] (int id, int d, float t, float r, float g, float f, int e) {
                reports.add (juce::String::formatted ("all %d %d %.2f %.2f %.1f %.1f %d", id, d, t, r, g, f, e));
            };
            panel.onParametersChanged = [this] (int id, int d, float t, float r) {
                reports.add (juce::String::formatted ("basic %d %d %.2f %.2f", id, d, t, r));
            };
            panel.onActiveBlockStateChanged = [this] (bool active) { reports.add (active ? "active" : "inactive"); };
        }

        // Controls are located by component name.
        juce::Slider& slider (const char* name) { return *findChild<juce::Slider> (panel, name); }
        juce::ComboBox& envelope() { return *findChild<juce::ComboBox> (panel, "EnvelopeSelector"); }

        GroupedBlockMicrotimingPanel panel;
        juce::StringArray reports;
    };
}

TEST (GroupedBlockMicrotimingArithmetic, TheCapGivesSixteenSubdivisionsAStepWithinFourToWhatTheEnginePlays)
{
    struct Case
    {
        int steps, expected;
    };
    // Sixteen subdivisions per step are allowed, clamped to 4..128: 4 steps give 64, 8 or more
    // give 128, and no steps still give 4.
    const Case cases[] = { { 1, 16 }, { 4, 64 }, { 8, 128 }, { 16, 128 }, { 40, 128 }, { 0, 4 } };
    for (const auto& c : cases)
        EXPECT_EQ (getMicrotimingDivisionsCap (c.steps, 16), c.expected) << c.steps << " steps";
}

TEST (GroupedBlockMicrotimingArithmetic, NoMoreBarsAreDrawnThanTheEnginePlays)
{
    // Wide enough for every bar at full gate (the last one wraps, with nothing to draw at the start).
    const juce::Rectangle<int> area (0, 0, 2000, 100);
    // With no positions given, 128 subdivisions are spaced evenly, and all 128 bars fit in the
    // wide area.
    EXPECT_EQ (getMicrotimingBars (area, {}, 128, 100.0f).size(), 128u);
    // A stored block may hold more; the engine plays 128 of them, evenly spaced.
    std::vector<float> positions (256, 0.9f);
    // 256 stored subdivisions are cut to 128, and the 256 stored positions give way to even
    // spacing.
    const auto bars = getMicrotimingBars (area, positions, 256, 100.0f);
    ASSERT_EQ (bars.size(), 128u);
    // Bar 64 of 128 lies halfway along the 1984-pixel inner width, which is 2000 less 8 pixels on
    // each side.
    EXPECT_FLOAT_EQ (bars[64].area.getX() - bars[0].area.getX(), 0.5f * (2000.0f - 16.0f));
}

TEST (GroupedBlockMicrotimingArithmetic, TheLayoutPutsTheBarsLeftAndTheControlsInTheRight260Pixels)
{
    const auto layout = getGroupedBlockMicrotimingLayout ({ 0, 0, 400, 220 });
    // In 400 × 220 the bars get 126 pixels after a 2-pixel margin, followed by a 10-pixel gap and
    // the 260-pixel control column.
    EXPECT_EQ (layout.subdivisionArea, juce::Rectangle<int> (2, 2, 126, 216));
    EXPECT_EQ (layout.controlArea, juce::Rectangle<int> (138, 2, 260, 216));
    // The controls form two rows of three 40-pixel knobs at y 16 and y 74, with the envelope box
    // between fade and gate in the upper row.
    EXPECT_EQ (layout.fadeSlider, juce::Rectangle<int> (166, 16, 40, 40));
    EXPECT_EQ (layout.envelopeSelector, juce::Rectangle<int> (236, 28, 64, 17));
    EXPECT_EQ (layout.gateSlider, juce::Rectangle<int> (330, 16, 40, 40));
    EXPECT_EQ (layout.divisionsSlider, juce::Rectangle<int> (166, 74, 40, 40));
    EXPECT_EQ (layout.tensionSlider, juce::Rectangle<int> (248, 74, 40, 40));
    EXPECT_EQ (layout.rotationSlider, juce::Rectangle<int> (330, 74, 40, 40));

    // Narrower than the controls: no room is left for the bars.
    EXPECT_EQ (getGroupedBlockMicrotimingLayout ({ 0, 0, 200, 110 }).subdivisionArea.getWidth(), 0);
}

TEST (GroupedBlockMicrotimingArithmetic, BarsSitAtTheirPositionsAndReachTheNextByTheGate)
{
    // The 400 x 220 panel's bar area: x0 = 10, y0 = 10, 110 x 200.
    const juce::Rectangle<int> area (2, 2, 126, 216);
    struct Piece
    {
        float x, width;
    };
    struct Case
    {
        const char* what;
        std::vector<float> positions;
        int subdivisions;
        float gate;
        std::vector<Piece> expected;
    };
    // Positions are fractions of the 110-pixel width. Even quarters give 27.5-pixel slots, and
    // each bar starts 2 pixels in and is its slot times the gate less 4: 27.5 − 4 = 23.5 at full
    // gate, and 27.5 × 0.5 − 4 = 9.75 at half. A single subdivision is drawn at full width without
    // the inset. A list whose size differs from the count is replaced by even spacing.
    const Case cases[] = {
        { "one subdivision fills the gate's share of the block, without gaps", { 0.0f }, 1, 100, { { 10, 110 } } },
        { "one subdivision at half gate", { 0.0f }, 1, 50, { { 10, 55 } } },
        { "even spacing leaves 4 pixels between bars", { 0.0f, 0.25f, 0.5f, 0.75f }, 4, 100,
          { { 12, 23.5f }, { 39.5f, 23.5f }, { 67, 23.5f }, { 94.5f, 23.5f } } },
        { "rotated positions are drawn in order", { 0.5f, 0.75f, 0.0f, 0.25f }, 4, 100,
          { { 12, 23.5f }, { 39.5f, 23.5f }, { 67, 23.5f }, { 94.5f, 23.5f } } },
        { "a gate shortens every bar", { 0.0f, 0.25f, 0.5f, 0.75f }, 4, 50,
          { { 12, 9.75f }, { 39.5f, 9.75f }, { 67, 9.75f }, { 94.5f, 9.75f } } },
        { "a stale list is replaced by even spacing", { 0.9f }, 2, 100, { { 12, 51 }, { 67, 51 } } },
        { "the last note wraps round to the first position", { 0.2f, 0.9f }, 2, 100,
          { { 34, 73 }, { 111, 7 }, { 12, 18 } } },
        { "a bar narrower than 2 pixels keeps 2", { 0.0f, 0.01f, 0.5f }, 3, 100,
          { { 12, 2 }, { 13.1f, 49.9f }, { 67, 51 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // For positions 0.2 and 0.9, the first bar is 0.7 × 110 − 4 = 73 wide from x 34. The last
        // bar runs past the end, so it splits into a tail from 111 and a head from 12. Positions 0
        // and 0.01 leave a 1.1-pixel slot, so that bar is held at 2.
        const auto pieces = getMicrotimingBars (area, c.positions, c.subdivisions, c.gate);
        ASSERT_EQ (pieces.size(), c.expected.size());
        for (size_t i = 0; i < pieces.size(); ++i)
        {
            EXPECT_NEAR (pieces[i].area.getX(), c.expected[i].x, 1e-3f) << "piece " << i;
            EXPECT_NEAR (pieces[i].area.getWidth(), c.expected[i].width, 1e-3f) << "piece " << i;
            // Every piece spans the full 200-pixel height from y 10.
            EXPECT_EQ (pieces[i].area.getY(), 10.0f);
            EXPECT_EQ (pieces[i].area.getHeight(), 200.0f);
        }
    }

    // Later subdivisions are brighter; the wrapped head of the last bar is fainter.
    const auto wrapped = getMicrotimingBars (area, { 0.2f, 0.9f }, 2, 100);
    EXPECT_EQ (wrapped[0].alpha, 194); // (0.2 * 0.3 + 0.7) * 255
    // Position 0.9 gives (0.9 × 0.3 + 0.7) × 255 ≈ 247, while the wrapped head drops to 178, about
    // 0.7 of full.
    EXPECT_EQ (wrapped[1].alpha, 247);
    EXPECT_EQ (wrapped[2].alpha, 178);
}

TEST_F (GroupedBlockMicrotimingPanelTest, EachEnvelopesPositionsFromTheEngineAreDrawnWhereTheyFall)
{
    // Two subdivisions at tension 1: the second lies at 0.5 bent by the envelope's curve.
    struct Case
    {
        int envelope;
        float firstLeft, secondLeft;
    };
    const Case cases[] = {
        { Linear, 12.0f, 50.891f },       // 0.5^1.5
        { Exponential, 12.0f, 15.4375f }, // 0.5^5
        { Logarithmic, 12.0f, 99.3071f },  // 0.5^(1/3)
        { SCurve, 39.5f, 67.0f },         // 0.25 and 0.5
        { Power, 12.0f, 115.125f },       // 1 - 0.5^4
    };

    StdoutCapture quiet; // the engine traces its positions
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.envelope);
        // The block has 4 steps and 2 subdivisions, at tension 1 with no rotation and full gate,
        // so only the envelope moves the bars.
        auto block = blockOf (0, 4, 2, c.envelope);
        block.tension = 1.0f;
        block.rotation = 0.0f;
        block.gate = 100.0f;
        panel.setBlock (block);

        std::vector<float> positions;
        // The live editor computes the positions and hands them to the panel, which only draws
        // them.
        LiveGrooveEditor::calculateSubdivisionPositions (block, positions);
        panel.updateMicrotimingData (positions);

        const auto bars = barsOf (panel);
        ASSERT_GE (bars.size(), 2u);
        // Each left edge is 12 plus the position times 110. The S-curve moves even the first bar,
        // to 0.25.
        EXPECT_NEAR (bars[0].area.getX(), c.firstLeft, 1e-3f);
        EXPECT_NEAR (bars[1].area.getX(), c.secondLeft, 1e-3f);
    }
}

TEST_F (GroupedBlockMicrotimingPanelTest, LoadingABlockReportsItOnceThroughTheFullCallback)
{
    EXPECT_FALSE (panel.hasActiveBlock());
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 400, 220));

    // 100 subdivisions on a 4-step block: the slider stops at the cap, the block keeps its count.
    panel.setBlock (blockOf (8, 4, 100));
    // setBlock reports the active state first, then one full report with the block's own 100
    // subdivisions and envelope 0.
    EXPECT_EQ (reports, juce::StringArray ({ "active", "all 1000 100 0.30 0.10 80.0 -20.0 0" }));
    // 4 steps × 16 = 64 caps the slider, which shows 64 while the block keeps 100.
    EXPECT_EQ (panel.getMaxDivisions(), 64);
    EXPECT_EQ (slider ("DivisionsSlider").getMaximum(), 64.0);
    EXPECT_EQ (slider ("DivisionsSlider").getValue(), 64.0);
    EXPECT_EQ (slider ("GateSlider").getValue(), 80.0);
    EXPECT_EQ (slider ("FadeSlider").getValue(), -20.0);
    EXPECT_EQ (envelope().getText(), "LIN");
    EXPECT_TRUE (slider ("TensionSlider").isVisible());

    // Without the full callback the basic one hears it instead.
    reports.clear();
    // With the full callback cleared, the basic one receives the load instead.
    panel.onAllParametersChanged = nullptr;
    panel.setBlock (blockOf (8, 4, 3, Logarithmic));
    EXPECT_EQ (reports, juce::StringArray ({ "active", "basic 1000 3 0.30 0.10" }));
    EXPECT_EQ (envelope().getText(), "LOG");
}

TEST_F (GroupedBlockMicrotimingPanelTest, EveryControlChangeIsReportedAtOnce)
{
    panel.setBlock (blockOf (0, 4, 8));
    reports.clear();

    slider ("GateSlider").setValue (55.0, juce::sendNotificationSync);
    slider ("FadeSlider").setValue (40.0, juce::sendNotificationSync);
    slider ("DivisionsSlider").setValue (12.0, juce::sendNotificationSync);
    slider ("TensionSlider").setValue (-0.5, juce::sendNotificationSync);
    slider ("RotationSlider").setValue (0.75, juce::sendNotificationSync);
    // Each of the five setValue calls produces one full report of all current values, so every
    // later line includes the earlier changes.
    EXPECT_EQ (reports, juce::StringArray ({ "all 1000 8 0.30 0.10 55.0 -20.0 0", "all 1000 8 0.30 0.10 55.0 40.0 0",
                                             "all 1000 12 0.30 0.10 55.0 40.0 0", "all 1000 12 -0.50 0.10 55.0 40.0 0",
                                             "all 1000 12 -0.50 0.75 55.0 40.0 0" }));
}

TEST_F (GroupedBlockMicrotimingPanelTest, TheSliderStopsAtWhatTheEnginePlaysAndANewCurveBringsALargerCountDown)
{
    // A stored block beyond what the engine plays: the slider stops at 128, the block keeps its count until it changes.
    panel.setBlock (blockOf (0, 16, 200));
    // 16 steps × 16 = 256, clamped to 128.
    EXPECT_EQ (panel.getMaxDivisions(), 128);
    EXPECT_EQ (slider ("DivisionsSlider").getMaximum(), 128.0);
    EXPECT_EQ (slider ("DivisionsSlider").getValue(), 128.0);
    int lastBar = -1;
    for (const auto& piece : barsOf (panel))
        lastBar = std::max (lastBar, piece.subdivision);
    EXPECT_EQ (lastBar, 126); // the 128th wraps round, too narrow to draw here
    reports.clear();

    // Item id 5 is reported as envelope 4, and the envelope change sends the divisions as 128
    // instead of the stored 200.
    envelope().setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (panel.getMaxDivisions(), 128);
    EXPECT_EQ (reports, juce::StringArray ({ "all 1000 128 0.30 0.10 80.0 -20.0 4" }));

    reports.clear();
    // Item id 2 becomes envelope 1, again with 128 divisions.
    envelope().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (panel.getMaxDivisions(), 128);
    EXPECT_EQ (reports, juce::StringArray ({ "all 1000 128 0.30 0.10 80.0 -20.0 1" }));
}

TEST_F (GroupedBlockMicrotimingPanelTest, AControlsDragIsReportedAsOneGesture)
{
    juce::StringArray gestures;
    // Each gesture event logs how many reports had arrived so far, which places start and end
    // around the drag's reports.
    panel.onGestureStarted = [&] { gestures.add ("start " + juce::String (reports.size())); };
    panel.onGestureEnded = [&] { gestures.add ("end " + juce::String (reports.size())); };
    panel.setBlock (blockOf (0, 4, 8));
    reports.clear();

    auto& tension = slider ("TensionSlider");
    // The slider is given a size so the drag's coordinates fall on it.
    tension.setBounds (0, 0, 40, 40);
    MouseGesture drag (tension, { 20.0f, 20.0f });
    // Dragging in four steps produces several value changes within one gesture.
    drag.dragInSteps ({ 20.0f, -60.0f }, 4);
    drag.release();

    ASSERT_EQ (gestures.size(), 2);
    EXPECT_EQ (gestures[0], "start 0");
    EXPECT_GT (reports.size(), 1);
    // The end event fires only after the last value report.
    EXPECT_EQ (gestures[1], "end " + juce::String (reports.size()));
}

TEST_F (GroupedBlockMicrotimingPanelTest, DraggingTheControlAreasEmptySpaceSendsTheValuesAgainThroughBoth)
{
    // Without a block nothing is sent.
    MouseGesture (panel, { 150.0f, 180.0f }).dragTo ({ 160.0f, 190.0f }).release();
    // With no block loaded, a drag over the control column's empty space sends nothing.
    EXPECT_TRUE (reports.isEmpty());

    panel.setBlock (blockOf (0, 4, 8));
    reports.clear();
    // The start point (150, 180) is in the control column below the knobs. Each of the two moves
    // resends the unchanged values, first through the full callback and then through the basic
    // one.
    MouseGesture (panel, { 150.0f, 180.0f }).dragTo ({ 160.0f, 190.0f }).dragTo ({ 170.0f, 200.0f }).release();
    const juce::String all = "all 1000 8 0.30 0.10 80.0 -20.0 0", basic = "basic 1000 8 0.30 0.10";
    EXPECT_EQ (reports, juce::StringArray (all, basic, all, basic));
    // The resend leaves the values unchanged.
    EXPECT_EQ (panel.getTension(), 0.3f);

    // A drag that starts over the bars sends nothing.
    reports.clear();
    // The point (50, 100) lies over the bar area.
    MouseGesture (panel, { 50.0f, 100.0f }).dragTo ({ 60.0f, 120.0f }).release();
    EXPECT_TRUE (reports.isEmpty());
}

TEST_F (GroupedBlockMicrotimingPanelTest, ClearingShowsOnlyThePlaceholderAndKeepsTheValues)
{
    const auto backdrop = ThemeColours::surfaceDark;
    // The panel fill is the background colour at alpha 5 over the backdrop.
    const auto panelFill = backdrop.overlaidWith (ThemeColours::background.withAlpha ((juce::uint8) 5));

    auto block = blockOf (0, 4, 4);
    block.gate = 100.0f;
    panel.setBlock (block);
    // Even quarters put bar 2 at x 67, 23.5 pixels wide at full gate.
    panel.updateMicrotimingData ({ 0.0f, 0.25f, 0.5f, 0.75f });
    const auto loaded = renderOn (panel, backdrop, 400, 220);

    // Bar 2 spans x 67..90.5 of the bar area; the bars are the accent at its position's alpha.
    const auto behindBars = panelFill.overlaidWith (ThemeColours::electricCyan.withAlpha ((juce::uint8) 13))
                                .overlaidWith (ThemeColours::surface);
    // Bar 2's alpha is (0.5 × 0.3 + 0.7) × 255 ≈ 217, drawn over the bar area's surface.
    const auto bar = behindBars.overlaidWith (ThemeColours::electricCyan.withAlpha ((juce::uint8) 217));
    EXPECT_TRUE (pixelNear (loaded, 78, 150, bar, 4));
    EXPECT_TRUE (pixelNear (loaded, 93, 150, behindBars)); // between bars 2 and 3

    // Clearing logs the inactive state, hides the controls, and leaves the subdivisions and slider
    // at 4.
    panel.clearBlock();
    EXPECT_EQ (reports[reports.size() - 1], "inactive");
    EXPECT_FALSE (slider ("GateSlider").isVisible());
    EXPECT_FALSE (envelope().isVisible());
    EXPECT_EQ (panel.getSubdivisions(), 4);
    EXPECT_EQ (slider ("DivisionsSlider").getValue(), 4.0);

    const auto cleared = renderOn (panel, backdrop, 400, 220);
    // After clearing, both the bar area and the control column show only the panel fill.
    EXPECT_TRUE (pixelNear (cleared, 78, 150, panelFill));
    EXPECT_TRUE (pixelNear (cleared, 300, 60, panelFill)); // where the controls were
}
