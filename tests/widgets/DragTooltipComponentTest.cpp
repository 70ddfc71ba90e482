// The drag tooltip: what it says about a step or a block, and its two sizes.
#include "widgets/DragTooltipComponent.h"
#include "widgets/Theme.h"

#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

using namespace swingloom::test;

namespace
{
    // Lays the content out at the standard width and keeps only the primary lines, so tests
    // compare what the tooltip reads as.
    juce::StringArray textsOf (const DragTooltipContent& content)
    {
        juce::StringArray texts;
        for (const auto& line : getDragTooltipLines (content, dragTooltipWidth))
            if (! line.secondary)
                texts.add (line.text);
        return texts;
    }
}

TEST (DragTooltip, AStepReadsAsBarAndStepVelocityAndItsOffsetInThreeUnits)
{
    struct Case
    {
        int step;
        float velocity, timing;
        double sampleRate, bpm;
        std::vector<const char*> lines;
    };
    // A sixteenth at 120 bpm and 48000 Hz is 6000 samples, so a timing of 0.1 gives 600 samples
    // and 12.5 ms late. The ticks are 0.1 × 960 = 96. Velocity 0.8 × 127 = 101.6 is shown as 101,
    // and step 5 is bar 1, step 6.
    const Case cases[] = {
        { 5, 0.8f, 0.1f, 48000, 120,
          { "Step 1.6", "Velocity: 101/127 (80%)", "Timing: 12.50ms late (+600 samples)", "PPQ: +96.000 ticks",
            "Samples: +600" } },
        // 7350 samples a step; -367.5 truncates toward zero.
        { 20, 1.0f, -0.05f, 44100, 90,
          { "Step 2.5", "Velocity: 127/127 (100%)", "Timing: 8.32ms early (-367 samples)", "PPQ: -48.000 ticks",
            "Samples: -367" } },
        // 0.6 samples truncate to none: on the grid, though the ticks still show the offset.
        { 0, 0.5f, 0.0001f, 48000, 120,
          { "Step 1.1", "Velocity: 63/127 (50%)", "Timing: On grid (0 samples)", "PPQ: +0.096 ticks",
            "Samples: +0" } },
        // Bars always count 16 steps, whatever the division.
        { 64, 0.0f, 0.0f, 48000, 120,
          { "Step 5.1", "Velocity: 0/127 (0%)", "Timing: On grid (0 samples)", "PPQ: +0.000 ticks", "Samples: +0" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.step);
        // Step contents are not blocks, which is why textsOf shows step lines for them.
        const auto content = describeDragTooltipStep (c.step, c.velocity, c.timing, c.sampleRate, c.bpm);
        EXPECT_FALSE (content.isBlock());
        juce::StringArray expected;
        for (const auto* line : c.lines)
            expected.add (line);
        EXPECT_EQ (textsOf (content), expected);
    }

    // The milliseconds follow from the truncated samples.
    EXPECT_NEAR (describeDragTooltipStep (20, 1.0f, -0.05f, 44100, 90).milliseconds, -367.0 / 44.1, 1e-9);
}

TEST (DragTooltip, ABlockReadsAsItsRangeSubdivisionsAndVelocity)
{
    const auto step = describeDragTooltipStep (5, 0.8f, 0.1f, 48000, 120);

    // The range is given zero-based, 16 to 23, and shown one-based as 17-24.
    const auto block = describeDragTooltipBlock (step, 16, 23, 8, 4);
    EXPECT_TRUE (block.isBlock());
    EXPECT_EQ (textsOf (block), juce::StringArray ({ "Grouped Block", "Steps 17-24 (8 steps)", "Subdivisions: 4" }));

    // With a single subdivision the subdivisions line is left out.
    const auto single = describeDragTooltipBlock (step, 16, 23, 8, 1);
    EXPECT_EQ (textsOf (single), juce::StringArray ({ "Grouped Block", "Steps 17-24 (8 steps)" }));

    // With the block's velocity (its own, or where a drag of its bar puts it).
    EXPECT_EQ (textsOf (describeDragTooltipBlock (step, 16, 23, 8, 4, 0.9f)),
               juce::StringArray ({ "Grouped Block", "Steps 17-24 (8 steps)", "Subdivisions: 4", "Velocity: 114/127 (90%)" }));
    // With subdivisions 1 there is no subdivisions line, so velocity becomes the third line,
    // placed 26 px down.
    const auto lines = getDragTooltipLines (describeDragTooltipBlock (step, 16, 23, 8, 1, 0.5f), dragTooltipWidth);
    ASSERT_EQ (lines.size(), 3u);
    EXPECT_EQ (lines[2].text, "Velocity: 63/127 (50%)");
    EXPECT_EQ (lines[2].area.getY(), 26.0f);
}

// Step content takes 220 × 58 and a block with a velocity takes 220 × 88. The position set before
// showing is kept.
TEST (DragTooltip, TheBoxTakesTheHeightOfWhatItShowsAndNeverTheMouse)
{
    DragTooltipComponent tooltip;
    EXPECT_FALSE (tooltip.isVisible());
    EXPECT_TRUE (tooltip.isAlwaysOnTop());
    bool self = true, children = true;
    // Both flags come back false, so the tooltip never takes the mouse from the grid beneath it.
    tooltip.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);

    tooltip.setTopLeftPosition (10, 33);
    tooltip.showForStep (3, 0.5f, 0.0f, 48000, 120);
    EXPECT_TRUE (tooltip.isVisible());
    EXPECT_EQ (tooltip.getBounds(), juce::Rectangle<int> (10, 33, 220, 58));

    tooltip.showForGroupedBlock (0, 3, 4, 2);
    EXPECT_EQ (tooltip.getBounds(), juce::Rectangle<int> (10, 33, 220, 88));

    tooltip.showForStep (3, 0.5f, 0.0f, 48000, 120);
    EXPECT_EQ (tooltip.getHeight(), 58);

    // The owner's layout gives it another size; painting puts its own back.
    tooltip.setBounds (10, 33, 250, 60);
    render (tooltip);
    EXPECT_EQ (tooltip.getBounds(), juce::Rectangle<int> (10, 33, 220, 58));
}

TEST (DragTooltip, ItDrawsNothingBeforeItsFirstShowAndADarkBoxAfter)
{
    DragTooltipComponent tooltip;
    tooltip.setVisible (true);
    const auto empty = render (tooltip);
    // (110, 29) is the centre of a 220 × 58 box. It stays fully transparent, with zero tolerance,
    // while there is nothing to show.
    EXPECT_TRUE (pixelNear (empty, 110, 29, juce::Colours::transparentBlack, 0));

    const auto backdrop = ThemeColours::surfaceRaised;
    // The box fill is background at alpha 242, blended over the backdrop it is rendered on.
    const auto box = backdrop.overlaidWith (ThemeColours::background.withAlpha ((juce::uint8) 242));

    tooltip.showForStep (5, 0.8f, 0.1f, 48000, 120);
    const auto step = renderOn (tooltip, backdrop, tooltip.getWidth(), tooltip.getHeight());
    EXPECT_TRUE (pixelNear (step, 214, 54, box)); // right of the text, above the outline

    tooltip.showForGroupedBlock (16, 23, 8, 4, 0.9f);
    const auto block = renderOn (tooltip, backdrop, tooltip.getWidth(), tooltip.getHeight());
    EXPECT_EQ (block.getHeight(), 88);
    EXPECT_TRUE (pixelNear (block, 110, 70, box)); // below the block's lines, its velocity the last
}
