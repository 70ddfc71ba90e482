// The grouped-block control panel: the cap on subdivisions, the divisions
// knob's scale, the labels, when the knobs and the Ungroup button reach the
// owner, and the curve preview.
#include "widgets/GroupedBlockControlPanel.h"
#include "widgets/Theme.h"

#include "support/GuiTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace swingloom::test;

// Exercises the grouped-block control panel's free functions and, through a fixture, the panel
// itself. The functions derive a subdivision cap from block length and tempo, map between a
// logarithmic knob position and a division count, build the count and timing labels with warning
// colours, and lay out the curve preview bars. The fixture records every owner callback as a
// string, so each test compares the exact sequence of reports after loading, turning, resetting or
// clearing. Knobs are turned with real mouse drags, and rendering is checked pixel by pixel
// against theme colours.
TEST (GroupedBlockControlPanelArithmetic, TheCapFitsFiveMillisecondNotesIntoTheBlockWithinOneTo256)
{
    struct Case
    {
        int steps;
        double bpm;
        int expected;
    };
    // At 120 bpm a sixteenth lasts 125 ms, so 4 steps span 500 ms and 500 / 5 = 100 notes of 5 ms
    // each. At 180 bpm one step gives 83.3 / 5 = 16.7, which becomes 16. Results clamp to 1..256,
    // so 400 becomes 256 and a 1.5 ms step at 10000 bpm becomes 1. A zero tempo yields 256 and a
    // negative one yields 1.
    const Case cases[] = {
        { 4, 120, 100 }, { 1, 180, 16 }, { 1, 300, 10 }, { 16, 120, 256 },
        { 64, 60, 256 }, { 1, 10000, 1 }, { 2, 0, 256 }, { 1, -120, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (getBlockDivisionsCap (c.steps, 16, c.bpm), c.expected) << c.steps << " steps at " << c.bpm;
}

TEST (GroupedBlockControlPanelArithmetic, TheDivisionsKnobIsLogarithmicAndNeverLeavesOneToTheCap)
{
    struct ToDivisions
    {
        float position;
        int cap, expected;
    };
    // The count is the cap raised to the position, taken to a whole number: 100^0.5 = 10, 10^0.5 ≈
    // 3.16 → 3 and 256^0.01 ≈ 1.06 → 1. Positions outside 0..1 clamp to the ends, and a cap of 1
    // gives 1.
    for (const auto& c : { ToDivisions { 0.5f, 10, 3 }, ToDivisions { 0.5f, 100, 10 }, ToDivisions { 0.0f, 100, 1 },
                           ToDivisions { -0.3f, 100, 1 }, ToDivisions { 1.0f, 100, 100 },
                           ToDivisions { 1.5f, 100, 100 }, ToDivisions { 0.01f, 256, 1 },
                           ToDivisions { 0.75f, 1, 1 } })
        EXPECT_EQ (knobPositionToDivisions (c.position, c.cap), c.expected) << c.position << " of " << c.cap;

    struct ToPosition
    {
        int divisions, cap;
        float expected;
    };
    // The inverse is log(divisions) / log(cap), so log 3 / log 100 ≈ 0.23856. Counts of 1 or less
    // give 0, and counts above the cap give 1.
    for (const auto& c : { ToPosition { 3, 100, 0.23856f }, ToPosition { 10, 100, 0.5f }, ToPosition { 1, 100, 0.0f },
                           ToPosition { 0, 100, 0.0f }, ToPosition { 100, 100, 1.0f }, ToPosition { 300, 100, 1.0f } })
        EXPECT_NEAR (divisionsToKnobPosition (c.divisions, c.cap), c.expected, 1e-4f) << c.divisions << " of " << c.cap;
}

TEST (GroupedBlockControlPanelArithmetic, TheTimingLabelWarnsBelowTenAndFiveMilliseconds)
{
    // 4 sixteenths at 120 bpm span 500 ms, which split into 8 notes gives 62.5 ms each.
    EXPECT_DOUBLE_EQ (getBlockTimePerNote (4, 16, 120, 8), 62.5);

    const auto ok = ThemeSignalColours::comfortable.withAlpha ((juce::uint8) 178);
    const auto glitch = ThemeSignalColours::glitch.withAlpha ((juce::uint8) 230);
    const auto tooFast = ThemeSignalColours::tooFast.withAlpha ((juce::uint8) 230);
    struct Case
    {
        int divisions;
        double ms;
        const char* count;
        const char* timing;
        juce::Colour colour;
    };
    // Times of 10 ms and above count as comfortable. Below 10 ms the label warns of glitches, and
    // below 5 ms it warns that notes are too fast, while 5.0 ms itself is still a glitch. One
    // division is written in the singular, and times show one decimal.
    const Case cases[] = {
        { 8, 62.5, "8 divs", "62.5ms/note", ok },
        { 1, 500.0, "1 div", "500.0ms/note", ok },
        { 50, 10.0, "50 divs", "10.0ms/note", ok },
        { 64, 7.8125, "64 divs", "7.8ms/note \xe2\x9a\xa1 GLITCH", glitch },
        { 100, 5.0, "100 divs", "5.0ms/note \xe2\x9a\xa1 GLITCH", glitch },
        { 128, 3.90625, "128 divs", "3.9ms/note \xe2\x9a\xa0 TOO FAST", tooFast },
    };
    for (const auto& c : cases)
    {
        const auto labels = describeBlockTiming (c.divisions, c.ms);
        EXPECT_EQ (labels.countText, c.count);
        EXPECT_EQ (labels.timingText, juce::String::fromUTF8 (c.timing));
        EXPECT_EQ (labels.timingColour, c.colour) << c.ms;
    }
}

TEST (GroupedBlockControlPanelArithmetic, ThePreviewBarsFollowTensionAndRotation)
{
    // 400 x 106: the preview spans 220 pixels from x = 10, bars stand on y = 91 and reach at most 76 high.
    const auto flat = getBlockCurvePreviewBars (400, 106, 4, 0.0f, 0.0f);
    ASSERT_EQ (flat.size(), 4u);
    // Four bars share 220 pixels as 55-pixel slots with 2 pixels between bars, so bar 3 starts at
    // 10 + 3 × 55 = 175. At zero tension a bar is half the 76-pixel reach, 38 high, standing on y
    // = 91.
    EXPECT_EQ (flat[0], juce::Rectangle<float> (10.0f, 53.0f, 53.0f, 38.0f));
    EXPECT_EQ (flat[3], juce::Rectangle<float> (175.0f, 53.0f, 53.0f, 38.0f));

    const auto tense = getBlockCurvePreviewBars (400, 106, 4, 1.0f, 0.0f);
    // At full tension bar 0 drops to a quarter of the reach, 19 pixels, and bar 2 to 28.5, both
    // still on the baseline.
    EXPECT_FLOAT_EQ (tense[0].getHeight(), 19.0f);
    EXPECT_FLOAT_EQ (tense[2].getHeight(), 28.5f);
    EXPECT_FLOAT_EQ (tense[2].getBottom(), 91.0f);

    const auto rotated = getBlockCurvePreviewBars (400, 106, 4, 0.0f, 0.25f);
    EXPECT_FLOAT_EQ (rotated[0].getHeight(), 38.0f);
    // Rotation leaves bar 0 at 38 and scales bar 1 by 1 + 0.3 × sin(π/8).
    EXPECT_NEAR (rotated[1].getHeight(), 38.0f * (std::sin (juce::MathConstants<float>::pi / 8.0f) * 0.3f + 1.0f), 1e-4f);

    // Full negative tension lifts every bar alike; bars keep at least 10 pixels, and
    // many subdivisions get no negative widths.
    EXPECT_FLOAT_EQ (getBlockCurvePreviewBars (400, 106, 4, -1.0f, 0.0f)[3].getHeight(), 57.0f);
    // On a 50-pixel-high panel the reach shrinks, so the bar is held at the 10-pixel minimum.
    EXPECT_FLOAT_EQ (getBlockCurvePreviewBars (400, 50, 3, 0.0f, 0.0f)[0].getHeight(), 10.0f);
    // 256 bars in 220 pixels leave about 0.86 pixels per slot, less than the 2-pixel gap, so the
    // width is held at 0.
    EXPECT_FLOAT_EQ (getBlockCurvePreviewBars (400, 106, 256, 0.0f, 0.0f)[0].getWidth(), 0.0f);
}

namespace
{
    // Holds one panel at 400 × 106 and logs each owner callback as its name, block id and value,
    // with floats to two decimals, so tests compare whole call sequences. Stdout is captured for
    // the fixture's lifetime, which keeps the panel's traces out of the test output.
    class GroupedBlockControlPanelTest : public ::testing::Test
    {
    protected:
        GroupedBlockControlPanelTest()
        {
            panel.setBounds (0, 0, 400, 106);
            panel.onDivisionsChanged = [this] (int id, int d) { calls.add ("divisions " + juce::String (id) + " " + juce::String (d)); };
            panel.onTensionChanged = [this] (int id, float t) { calls.add ("tension " + juce::String (id) + " " + juce::String (t, 2)); };
            panel.onRotationChanged = [this] (int id, float r) { calls.add ("rotation " + juce::String (id) + " " + juce::String (r, 2)); };
            panel.onUngroup = [this] (int id) { calls.add ("ungroup " + juce::String (id)); };
        }

        // Finds a knob child by its component name.
        ParameterKnob& knob (const char* name)
        {
            auto* found = findChild<ParameterKnob> (panel, name);
            EXPECT_NE (found, nullptr) << name;
            return *found;
        }

        /** A user's drag of the knob by pixels upwards. */
        void turn (const char* name, int pixels)
        {
            auto& k = knob (name);
            // Dragging upwards from the knob's centre raises its value, and a negative count drags
            // downwards.
            MouseGesture (k, { 35.0f, 35.0f }).dragTo ({ 35.0f, 35.0f - (float) pixels }).release();
        }

        // Every block built here carries id 1000, the id the tests activate.
        static GroupedBlock blockOf (int start, int end, int subdivisions, float tension = 0.0f, float rotation = 0.0f)
        {
            GroupedBlock block;
            block.startStep = start;
            block.endStep = end;
            block.subdivisions = subdivisions;
            block.tension = tension;
            block.rotation = rotation;
            block.id = 1000;
            return block;
        }

        StdoutCapture quiet;
        GroupedBlockControlPanel panel;
        juce::StringArray calls;
    };
}

TEST_F (GroupedBlockControlPanelTest, KnobsReachTheOwnerOnlyForUserChangesToAnActiveBlock)
{
    // No active block: every knob is turned in vain.
    turn ("DivisionsKnob", 100);
    turn ("TensionKnob", 50);
    turn ("RotationKnob", 50);
    // Without setActiveBlock the knobs move but no callback fires.
    EXPECT_TRUE (calls.isEmpty());

    // Loading a block writes the knobs silently.
    panel.setActiveBlock (1000);
    panel.setTimingContext (4, 120.0);
    // updateFromBlock sets the knobs without notifying, so nothing is logged.
    panel.updateFromBlock (blockOf (8, 11, 3, 0.25f, 0.5f));
    EXPECT_TRUE (calls.isEmpty());
    // 3 divisions of a cap of 100 (4 steps at 120 bpm) sit at log 3 / log 100 ≈ 0.2386, read back
    // as 0.24.
    EXPECT_FLOAT_EQ (knob ("DivisionsKnob").getValue(), 0.24f);
    EXPECT_EQ (knob ("DivisionsKnob").getSuffix(), " (3)");
    EXPECT_FLOAT_EQ (knob ("TensionKnob").getValue(), 0.25f);
    // Rotation is shown in degrees, so 0.5 of a turn reads 180.
    EXPECT_FLOAT_EQ (knob ("RotationKnob").getValue(), 180.0f);
    EXPECT_EQ (findChild<juce::Label> (panel, "DivCount")->getText(), "3 divs");

    // The user's turns are reported; the divisions as a count on the knob's scale.
    knob ("DivisionsKnob").setValue (0.0f, false);
    turn ("DivisionsKnob", 100); // position 0.5 of a cap of 100
    turn ("TensionKnob", 50);    // 0.25 + 0.5
    turn ("RotationKnob", -90);  // 180 - 162 degrees
    // 100 pixels move the divisions knob by 0.5, giving 100^0.5 = 10. For rotation, -90 pixels
    // take 162 degrees off 180, which leaves 18 degrees, reported as 0.05 of a turn.
    EXPECT_EQ (calls, juce::StringArray ({ "divisions 1000 10", "tension 1000 0.75", "rotation 1000 0.05" }));
    EXPECT_EQ (panel.getCurrentDivisions(), 10);
    EXPECT_EQ (knob ("DivisionsKnob").getSuffix(), " (10)");
    EXPECT_EQ (findChild<juce::Label> (panel, "DivCount")->getText(), "10 divs");
    // 10 divisions over 500 ms give 50.0 ms per note, with no warning.
    EXPECT_EQ (findChild<juce::Label> (panel, "TimingInfo")->getText(), "50.0ms/note");

    // A reset gesture is a user change too: the divisions go back to one.
    calls.clear();
    // A Ctrl-click resets the knob to position 0, which maps to one division and is reported as a
    // user change.
    click (knob ("DivisionsKnob"), { 35.0f, 35.0f }, MouseOptions::withCtrl());
    EXPECT_EQ (calls, juce::StringArray ({ "divisions 1000 1" }));

    // Setting the divisions from outside moves the knob without a report.
    calls.clear();
    // 100 is the cap here, so the knob goes to its top position of 1.0.
    panel.setDivisions (100);
    EXPECT_FLOAT_EQ (knob ("DivisionsKnob").getValue(), 1.0f);
    EXPECT_EQ (knob ("DivisionsKnob").getSuffix(), " (100)");
    EXPECT_TRUE (calls.isEmpty());
}

TEST_F (GroupedBlockControlPanelTest, ClearingRestsTheKnobsButKeepsTheLabels)
{
    panel.setActiveBlock (1000);
    panel.setTimingContext (4, 120.0);
    // 64 divisions over 500 ms give 7.8 ms per note, inside the glitch band.
    panel.updateFromBlock (blockOf (0, 3, 64, -0.5f, 0.25f));
    const auto timingText = findChild<juce::Label> (panel, "TimingInfo")->getText();
    EXPECT_EQ (timingText, juce::String::fromUTF8 ("7.8ms/note \xe2\x9a\xa1 GLITCH"));

    // Clearing rests all three knobs at 0 and the suffix shows one division. Both labels and
    // getCurrentDivisions keep the last block's 64, and no callback fires.
    panel.clearActiveBlock();
    EXPECT_EQ (panel.getActiveBlockId(), -1);
    EXPECT_FLOAT_EQ (knob ("DivisionsKnob").getValue(), 0.0f);
    EXPECT_EQ (knob ("DivisionsKnob").getSuffix(), " (1)");
    EXPECT_FLOAT_EQ (knob ("TensionKnob").getValue(), 0.0f);
    EXPECT_FLOAT_EQ (knob ("RotationKnob").getValue(), 0.0f);
    EXPECT_EQ (findChild<juce::Label> (panel, "DivCount")->getText(), "64 divs");
    EXPECT_EQ (findChild<juce::Label> (panel, "TimingInfo")->getText(), timingText);
    EXPECT_EQ (panel.getCurrentDivisions(), 64);
    EXPECT_TRUE (calls.isEmpty());
    // With no block active, the tooltip explains how to form one.
    EXPECT_TRUE (panel.getTooltip().startsWith ("Shift + click consecutive steps"));
}

TEST_F (GroupedBlockControlPanelTest, UngroupActsOnlyOnAnActiveBlockWithAnOwnerToDoIt)
{
    auto& button = *findChild<juce::TextButton> (panel, "UngroupButton");
    const auto press = [&] {
        button.triggerClick(); // delivered through the message loop
        pumpMessages (20);
    };

    // With no active block the click reaches no callback.
    press();
    EXPECT_TRUE (calls.isEmpty());

    panel.setActiveBlock (1003);
    EXPECT_TRUE (panel.getTooltip().startsWith ("Grouped Block Controls"));
    press();
    EXPECT_EQ (calls, juce::StringArray ({ "ungroup 1003" }));
    // A handled ungroup also clears the panel's active block.
    EXPECT_EQ (panel.getActiveBlockId(), -1);

    // Without an owner's callback the block stays active.
    panel.onUngroup = nullptr;
    panel.setActiveBlock (1004);
    press();
    // With onUngroup unset the click is ignored, and block 1004 stays active.
    EXPECT_EQ (panel.getActiveBlockId(), 1004);
}

TEST_F (GroupedBlockControlPanelTest, ItDrawsThePlaceholderWithoutABlockAndTheCurveWithOne)
{
    // The knobs sit in 70-pixel squares at both ends, with the timing label under the left knob
    // and the Ungroup button right of the 10..230 preview.
    const auto layout = getGroupedBlockControlPanelLayout (400, 106);
    EXPECT_EQ (layout.divisionsKnob, juce::Rectangle<int> (5, 0, 70, 70));
    EXPECT_EQ (layout.rotationKnob, juce::Rectangle<int> (325, 0, 70, 70));
    EXPECT_EQ (layout.timingLabel, juce::Rectangle<int> (5, 88, 70, 18));
    EXPECT_EQ (layout.ungroupButton, juce::Rectangle<int> (242, 22, 66, 26));

    const auto backdrop = ThemeColours::surfaceDark;
    // The panel paints a faint background wash over the backdrop, so idle pixels should show only
    // that mix.
    const auto panelFill = backdrop.overlaidWith (ThemeColours::background.withAlpha ((juce::uint8) 8));
    const auto idle = renderOn (panel, backdrop, 400, 106);

    panel.setActiveBlock (1000);
    panel.setTimingContext (4, 120.0);
    panel.updateFromBlock (blockOf (0, 3, 4));
    const auto active = renderOn (panel, backdrop, 400, 106);

    // Bar 2 of 4 spans x 120..173 and y 53..91, clear of the knobs and labels.
    EXPECT_TRUE (pixelNear (idle, 140, 85, panelFill));
    // The bar is the accent colour at alpha 165 over the panel fill, matched within a tolerance of
    // 8.
    const auto barColour = panelFill.overlaidWith (ThemeColours::electricCyan.withAlpha ((juce::uint8) 165));
    EXPECT_TRUE (pixelNear (active, 140, 85, barColour, 8));
    // Above the bar the panel shows through.
    EXPECT_TRUE (pixelNear (active, 140, 49, panelFill));
    // Only bar 2's rectangle is compared for a change between the two renders.
    EXPECT_TRUE (rendersDiffer (idle, active, { 120, 53, 53, 38 }));
}
