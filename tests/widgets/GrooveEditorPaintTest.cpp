// The step grid's drawing at 1200 × 450 against the real engine: bars as tall
// as their velocities, a block's tint, the lock and the play position's bar
// line. Probes stay well inside shapes and ask only whether a pixel shows the
// accent colour (cyan on the dark background).
#include "widgets/GrooveEditorFixture.h"

using namespace swingloom::test;

namespace
{
    constexpr int width = 1200;
    constexpr int height = 450;

    /** The grid at 1200 × 450: its grid area is (0, 28, 1200, 429), bars stand on
        y = 414.1, and step s's bar is centred on x = 18.75 s + 7.875. */
    int barCentre (int step) { return (int) (18.75f * (float) step + 7.875f); }

    ::testing::AssertionResult showsAccent (const juce::Image& image, int x, int y, bool expected)
    {
        const auto pixel = image.getPixelAt (x, y);
        const bool accent = pixel.getRed() < 90 && pixel.getGreen() > 120 && pixel.getBlue() > 120;
        if (accent == expected)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << pixel.toDisplayString (true)
                                             << (expected ? ", not the accent" : ", the accent")
                                             << "; render kept as " << saveFailedRender (image).getFullPathName();
    }
}

TEST_F (GrooveEditorTest, BarsAreAsTallAsTheirVelocities)
{
    loadGroove ([] (int step) { return step == 0 ? 1.0f : step == 1 ? 0.25f : 0.5f; });
    const auto image = render (*grid, width, height);

    // Velocity 1.0: 278.9 pixels high, from y 135.3; velocity 0.25: 69.7 high, from y 344.4.
    EXPECT_TRUE (showsAccent (image, barCentre (0), 150, true));
    EXPECT_TRUE (showsAccent (image, barCentre (0), 130, false));
    EXPECT_TRUE (showsAccent (image, barCentre (1), 150, false));
    EXPECT_TRUE (showsAccent (image, barCentre (1), 400, true));
    EXPECT_TRUE (showsAccent (image, barCentre (1), 340, false));
}

TEST_F (GrooveEditorTest, OnTheFinestGridTheNarrowBarsStillFollowTheirVelocities)
{
    // 256 steps in 1200 pixels: bars about 1.2 pixels wide, four to a 19-pixel span.
    loadGroove ([] (int step) { return step < 128 ? 1.0f : 0.1f; }, [] (int) { return 0.0f; },
                Swingloom::SixtyFourths);
    ASSERT_EQ (grid->getDisplayCache().size(), 256u);
    const auto image = render (*grid, width, height);

    const auto litIn = [&image] (int x0, int y)
    {
        int lit = 0;
        for (int x = x0; x < x0 + 19; ++x)
            lit += showsAccent (image, x, y, true) ? 1 : 0;
        return lit;
    };
    EXPECT_GE (litIn (100, 200), 4);  // velocity 1.0 reaches y 135
    EXPECT_EQ (litIn (700, 200), 0);  // velocity 0.1 stands 27.9 high
    EXPECT_GE (litIn (700, 400), 4);
}

TEST_F (GrooveEditorTest, APlayableBlockIsTintedAndOneBeyondTheActiveStepsIsDimmed)
{
    loadGroove ([] (int) { return 0.5f; });
    ASSERT_GE (groupSteps ({ 8, 9, 10, 11 }), 1000);
    ASSERT_GE (groupSteps ({ 40, 41, 42, 43 }), 1000);
    processor.setActiveSteps (32);
    const auto image = render (*grid, width, height);

    // Both bars are 139.4 high on the baseline; the block's own steps are not drawn.
    EXPECT_TRUE (showsAccent (image, 187, 350, true));
    EXPECT_TRUE (showsAccent (image, 187, 260, false));
    EXPECT_TRUE (showsAccent (image, 787, 350, false));
}

TEST_F (GrooveEditorTest, TheLockIconShowsAPadlockClosedOrOpen)
{
    // The icon is at (1031, 33, 24, 24) in a grid 1200 wide: the padlock's
    // body at (1037, 44, 12, 8), the legs of its shackle at x 1039.5 and 1046.5.
    const auto unlocked = render (*grid, width, height);
    click (*grid, grid->getLayout().lockIcon.getCentre());
    ASSERT_TRUE (grid->isLocked());
    const auto locked = render (*grid, width, height);

    /** The unlocked glyph's light grey, on the dark disc. */
    const auto showsGlyph = [] (const juce::Image& image, int x, int y)
    { return image.getPixelAt (x, y).getBrightness() > 0.5f; };

    // Closed, in the accent colour: the body, and the shackle standing well
    // above it, its top and both legs.
    EXPECT_TRUE (showsAccent (locked, 1043, 47, true));
    EXPECT_TRUE (showsAccent (locked, 1043, 37, true));
    EXPECT_TRUE (showsAccent (locked, 1039, 42, true));
    EXPECT_TRUE (showsAccent (locked, 1046, 42, true));

    // Open, in grey: the shackle lifted, its right leg stopping short of the body.
    EXPECT_TRUE (showsAccent (unlocked, 1043, 47, false));
    EXPECT_TRUE (showsGlyph (unlocked, 1043, 47));
    EXPECT_TRUE (showsGlyph (unlocked, 1043, 35));
    EXPECT_TRUE (showsGlyph (unlocked, 1039, 42));
    EXPECT_FALSE (showsGlyph (unlocked, 1046, 42)) << "render kept as " << saveFailedRender (unlocked).getFullPathName();

    EXPECT_TRUE (rendersDiffer (unlocked, locked, { 1031, 33, 24, 24 }));
    EXPECT_EQ (countDifferingPixels (unlocked, locked, 3, { 0, 60, width, height - 60 }), 0);
}

TEST_F (GrooveEditorTest, TheRulerLightsTheBarLineOfThePlayPosition)
{
    grid->setBounds (0, 0, width, height);
    grid->setPlaybackPosition (40.0, true); // step 40 of 64: the third bar, whose line is at x 600
    ASSERT_EQ (grid->getCurrentPlayStep(), 40);
    const auto playing = render (*grid);

    grid->setPlaybackPosition (40.0, false);
    const auto stopped = render (*grid);

    EXPECT_TRUE (showsAccent (playing, 601, 13, true));
    EXPECT_TRUE (showsAccent (stopped, 601, 13, false));
    EXPECT_TRUE (showsAccent (playing, 301, 13, false));
}

TEST_F (GrooveEditorTest, TheDefaultGrooveAndABlockWithASelectionAreDrawn)
{
    // The groove the processor starts with.
    const auto plain = render (*grid, width, height);
    EXPECT_TRUE (showsAccent (plain, barCentre (4), 380, true));

    const int id = groupSteps ({ 8, 9, 10, 11 });
    ASSERT_GE (id, 1000);
    clickStep (2);
    clickStep (5, MouseOptions::withShift());
    grid->setPlaybackPosition (21.0, true);
    const auto shaped = render (*grid, width, height);

    // A selected step wears a glow 4 pixels above its bar, which an unselected one lacks.
    const auto cache = grid->getDisplayCache();
    const int glowY = (int) cache[3].barBounds.getY() - 5;
    EXPECT_TRUE (rendersDiffer (plain, shaped, { barCentre (3) - 2, glowY - 2, 4, 4 }));
    EXPECT_EQ (countDifferingPixels (plain, shaped, 3, { barCentre (14) - 4, glowY - 2, 8, 4 }), 0);
}

//==============================================================================
// The picture kept between paints: the window paints the grid again for
// reasons of its own (something above it changed, it was uncovered), and such
// a paint must not redo the work (nor the trace) of one whose picture changed.

TEST_F (GrooveEditorTest, APaintThatFindsNothingChangedOnlyCopiesThePicture)
{
    const auto first = render (*grid, width, height);

    juce::Image second;
    const auto trace = traceOf ([&] { second = render (*grid, width, height); });

    EXPECT_FALSE (trace.contains ("refreshDisplayCache")) << trace;
    EXPECT_FALSE (trace.contains ("drawSelection called")) << trace;
    EXPECT_EQ (countDifferingPixels (first, second, 0), 0);
}

TEST_F (GrooveEditorTest, WhateverChangesThePictureIsShownByTheNextPaint)
{
    // Nothing below tells the grid: each change must be found by the paint itself.
    const struct
    {
        const char* what;
        std::function<void()> change;
        juce::Rectangle<int> shows;
    } cases[] = {
        { "a step edited in the engine", [this] { processor.editStep (0, 0.25f, 0.0f); },
          { barCentre (0) - 2, 150, 4, 100 } },
        { "the active steps", [this] { processor.setActiveSteps (32); }, { barCentre (40) - 2, 300, 4, 100 } },
        { "the selection", [this] { clickStep (3); }, { barCentre (3) - 6, 200, 12, 220 } },
        { "the play position", [this] { grid->setPlaybackPosition (40.0, true); }, { 596, 5, 10, 20 } },
    };

    for (const auto& c : cases)
    {
        makeGrid();
        const auto before = render (*grid, width, height);
        c.change();
        const auto after = render (*grid, width, height);
        EXPECT_TRUE (rendersDiffer (before, after, c.shows)) << c.what;
        processor.setActiveSteps (64);
        processor.editStep (0, 0.8f, 0.0f);
    }
}
