// The step grid's geometry as free functions: the layout, the display cache's
// cells and bars, the ruler and the step under the play position.
#include "widgets/GrooveEditorGeometry.h"
#include "widgets/Theme.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
    // The grid area getGrooveEditorLayout gives an 800 × 400 editor. It starts at y 28, below the
    // ruler strip that ends at 25, and its bottom edge at 402 is the point the 15-pixel and
    // 37.4-pixel offsets below are measured from.
    const juce::Rectangle<int> grid800x400 { 0, 28, 800, 374 };

    // Wraps buildStepDisplayCache, which fills an out-parameter, so a test gets the cache as one
    // value; selection and grouped blocks default to none.
    std::vector<StepDisplayInfo> cacheOf (juce::Rectangle<int> area, const std::vector<float>& velocities,
                                          const std::vector<float>& timings, int activeCount,
                                          const std::set<int>& selected = {},
                                          const std::vector<GroupedBlock>& blocks = {})
    {
        std::vector<StepDisplayInfo> cache;
        buildStepDisplayCache (area, activeCount, velocities, timings, selected, blocks, cache);
        return cache;
    }

    // Builds a grouped block over startStep to endStep inclusive: the cache test shows steps 4 to
    // 7 grouped for blockOver (4, 7, …).
    GroupedBlock blockOver (int start, int end, float velocity, int subdivisions = 1)
    {
        GroupedBlock block;
        block.startStep = start;
        block.endStep = end;
        block.velocity = velocity;
        block.subdivisions = subdivisions;
        block.id = 1000;
        return block;
    }
}

TEST (GrooveEditorGeometry, TheLayoutLeavesRoomForTheRulerAndTheNudgeButtons)
{
    // The ruler strip spans y 3 to 25 and the grid starts at 28; the lasso area ends at y 368,
    // where the row of nudge buttons begins.
    const auto layout = getGrooveEditorLayout (800, 400);
    EXPECT_EQ (layout.gridArea, grid800x400);
    EXPECT_EQ (layout.rulerStrip, juce::Rectangle<int> (0, 3, 800, 22));
    EXPECT_EQ (layout.timingSelector, juce::Rectangle<int> (665, 34, 120, 22));
    EXPECT_EQ (layout.timingInfoLabel, juce::Rectangle<int> (665, 60, 150, 18));
    EXPECT_EQ (layout.lockIcon, juce::Rectangle<float> (631.0f, 33.0f, 24.0f, 24.0f));
    EXPECT_EQ (layout.lasso, juce::Rectangle<int> (0, 0, 800, 368));
    // The four 40-pixel buttons start 45 pixels apart, leaving 5-pixel gaps, so the row runs from
    // x 312 to 487.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (layout.nudgeButtons[(size_t) i], juce::Rectangle<int> (312 + 45 * i, 368, 40, 22));

    // Right and bottom edges are outside; the gaps between the buttons hit nothing.
    struct Probe
    {
        int x, y, button;
    };
    // Each probe sits on an edge, and −1 means no button. 351, 389 is button 0's last pixel and
    // 352 the gap after it; 486 is button 3's last column and 487 is past it; y 390 is one row
    // below the buttons and y 367 one row above them.
    for (const auto& p : { Probe { 312, 368, 0 }, Probe { 351, 389, 0 }, Probe { 352, 370, -1 }, Probe { 357, 370, 1 },
                           Probe { 486, 370, 3 }, Probe { 487, 370, -1 }, Probe { 400, 390, -1 }, Probe { 400, 367, -1 } })
        EXPECT_EQ (findNudgeButtonAt (layout, { p.x, p.y }), p.button) << p.x << ", " << p.y;

    // A grid too small for its ruler keeps an empty grid area.
    EXPECT_EQ (getGrooveEditorLayout (300, 20).gridArea, juce::Rectangle<int> (0, 20, 300, 0));
}

TEST (GrooveEditorGeometry, TheCacheScalesCellsWithVelocityAndShiftsBarsByTiming)
{
    struct Case
    {
        const char* what;
        int stepsPerBar;
        float stepWidth;
    };
    // Both grids put 64 units of width over 800 pixels: 64 steps of 12.5 px, or 48 steps of 800 /
    // 48 ≈ 16.67 px.
    for (const auto& c : { Case { "16 steps per bar", 16, 12.5f }, Case { "12 steps per bar", 12, 800.0f / 48.0f } })
    {
        SCOPED_TRACE (c.what);
        const int total = 4 * c.stepsPerBar;
        std::vector<float> velocities ((size_t) total, 0.8f), timings ((size_t) total, 0.0f);
        // Step 0 at full velocity gets the tallest cell and step 1 at 0.005 the 6-pixel minimum.
        // Timing 0.3 shifts as it is, 0.45 is clamped to 0.4 of a cell, and 0.0005 gives no shift.
        velocities[0] = 1.0f;
        velocities[1] = 0.005f;
        timings[2] = 0.3f;
        timings[3] = 0.45f;
        timings[4] = 0.0005f;
        timings[(size_t) total - 1] = 0.3f;

        // With total − 2 active, the last two steps are inactive, so the 0.3 timing on the last
        // step must not shift it.
        const auto cache = cacheOf (grid800x400, velocities, timings, total - 2);
        ASSERT_EQ (cache.size(), (size_t) total);

        // The cells stand 15 pixels above the grid area's bottom.
        EXPECT_FLOAT_EQ (cache[0].bounds.getX(), 0.0f);
        // 243.1 is 0.65 of the grid's 374-pixel height, and 143.9 + 243.1 = 387, which is 402 −
        // 15.
        EXPECT_NEAR (cache[0].bounds.getHeight(), 243.1f, 1e-3f);
        EXPECT_NEAR (cache[0].bounds.getY(), 143.9f, 1e-3f);
        // The 3 pixels left out of each cell's width form the gap to its neighbour; the hit area
        // equals the drawn cell here.
        EXPECT_FLOAT_EQ (cache[0].bounds.getWidth(), c.stepWidth - 3.0f);
        EXPECT_EQ (cache[0].hitBounds, cache[0].bounds);
        EXPECT_FLOAT_EQ (cache[5].bounds.getX(), 5.0f * c.stepWidth);
        EXPECT_FLOAT_EQ (cache[1].bounds.getHeight(), 6.0f);

        // The drawn bar stands on the baseline, 37.4 pixels above the bottom, 70 % of the cell wide.
        EXPECT_NEAR (cache[0].barBounds.getY(), 121.5f, 1e-3f);
        EXPECT_NEAR (cache[0].barBounds.getWidth(), 0.7f * (c.stepWidth - 3.0f), 1e-4f);
        // The baseline 364.6 is 402 − 37.4, and 364.6 − 121.5 = 243.1, so a full-velocity bar is
        // as tall as its cell.
        EXPECT_NEAR (cache[0].barBounds.getBottom(), 364.6f, 1e-3f);
        EXPECT_FLOAT_EQ (cache[1].barBounds.getHeight(), 6.0f);

        // Timing shifts the bar (never the cell) by at most 0.4 of a cell.
        EXPECT_NEAR (cache[2].timingOffsetPx, 0.3f * c.stepWidth, 1e-4f);
        // 0.45 is held at 0.4 of a cell, and 0.0005 yields exactly zero rather than a tiny shift.
        EXPECT_NEAR (cache[3].timingOffsetPx, 0.4f * c.stepWidth, 1e-4f);
        EXPECT_EQ (cache[4].timingOffsetPx, 0.0f);
        EXPECT_FLOAT_EQ (cache[2].bounds.getX(), 2.0f * c.stepWidth);
        // A bar's x is its cell's x, plus the timing shift, plus an inset of 0.15 of the cell
        // width; with the bar at 0.7 of the width, this centres an unshifted bar in its cell.
        EXPECT_NEAR (cache[2].barBounds.getX(), cache[2].bounds.getX() + cache[2].timingOffsetPx
                                                    + 0.15f * cache[2].bounds.getWidth(), 1e-4f);

        // Steps beyond the active count: short, dark, never shifted.
        const auto& inactive = cache[(size_t) total - 1];
        EXPECT_FALSE (inactive.isActive);
        EXPECT_EQ (inactive.timingOffsetPx, 0.0f);
        // Inactive steps draw a 4-pixel cell and an 8-pixel bar whatever their velocity.
        EXPECT_FLOAT_EQ (inactive.bounds.getHeight(), 4.0f);
        EXPECT_FLOAT_EQ (inactive.barBounds.getHeight(), 8.0f);
        EXPECT_EQ (inactive.colour, ThemeColours::surfaceDark);
        EXPECT_FLOAT_EQ (inactive.alpha, 0.3f);
        EXPECT_EQ (cache[0].colour, ThemeColours::electricCyan);
        EXPECT_FLOAT_EQ (cache[0].alpha, 0.9f);
    }
}

TEST (GrooveEditorGeometry, EveryBarStaysInsideTheGridHoweverLateOrEarlyItsStep)
{
    // Wide cells, where a shift of 0.4 of a cell carries an edge bar past the grid's edge.
    const juce::Rectangle<int> area (30, 28, 1140, 300);
    struct Case
    {
        int stepsPerBar;
        float firstTiming, lastTiming;
    };
    // Cell widths are 1140 / 64 = 17.8125 px and 1140 / 16 = 71.25 px. A shift of 0.4 of a cell
    // early (−7.1 px) outruns the first bar's inset of 0.15 × 14.8 ≈ 2.2 px, so the bar must be
    // held at the area's left edge. In the third case, the last bar, 0.2 late, still fits inside
    // the grid.
    for (const auto& c : { Case { 16, -0.45f, 0.45f }, Case { 4, -0.3f, 0.3f }, Case { 16, 0.0f, 0.2f } })
    {
        SCOPED_TRACE (juce::String (c.stepsPerBar) + " steps per bar, last step late by " + juce::String (c.lastTiming));
        const int total = 4 * c.stepsPerBar;
        std::vector<float> velocities ((size_t) total, 0.8f), timings ((size_t) total, 0.0f);
        timings.front() = c.firstTiming;
        timings.back() = c.lastTiming;

        const auto cache = cacheOf (area, velocities, timings, total);
        for (const auto& step : cache)
        {
            EXPECT_GE (step.barBounds.getX(), (float) area.getX()) << step.stepIndex;
            // The small tolerance absorbs float rounding where a bar ends exactly on the area's
            // right edge.
            EXPECT_LE (step.barBounds.getRight(), (float) area.getRight() + 1.0e-3f) << step.stepIndex;
        }
        // Still drawn late: right of where an unshifted last bar stands, and just as wide.
        const auto& last = cache.back();
        const float unshifted = last.bounds.getX() + 0.15f * last.bounds.getWidth();
        // Holding a bar inside the grid may shorten its shift, but it must stay later than
        // unshifted and keep its 0.7 width, so the bar is moved rather than narrowed.
        if (c.lastTiming > 0.0f)
            EXPECT_GT (last.barBounds.getX(), unshifted);
        EXPECT_NEAR (last.barBounds.getWidth(), 0.7f * last.bounds.getWidth(), 1e-4f);
    }
}

TEST (GrooveEditorGeometry, TheLocksShackleStandsWellAboveItsBodyOpenAsWellAsClosed)
{
    // The same icon rectangle the layout test expects for an 800 × 400 editor; the disc around its
    // centre has a radius of 12.
    const juce::Rectangle<float> icon (631.0f, 33.0f, 24.0f, 24.0f);
    const juce::Point<float> discCentre = icon.getCentre();
    for (const bool locked : { true, false })
    {
        SCOPED_TRACE (locked ? "locked" : "unlocked");
        const auto glyph = getLockGlyph (icon, locked);
        juce::Path stroke;
        // The shackle is a stroked line, so its bounds come from the outline stroked at the
        // glyph's own thickness, not from the centre line.
        juce::PathStrokeType (glyph.shackleThickness).createStrokedPath (stroke, glyph.shackle);
        const auto shackle = stroke.getBounds();
        const auto& body = glyph.body;

        // The body sits on the disc's lower half; the shackle rises at least
        // 6 pixels above it and stays on the disc.
        EXPECT_GT (body.getY(), discCentre.y - 2.0f);
        EXPECT_LE (shackle.getY(), body.getY() - 6.0f);
        // Both bottom corners of the body and both top corners of the shackle must lie within the
        // disc's 12-pixel radius.
        for (const auto corner : { body.getBottomLeft(), body.getBottomRight(), shackle.getTopLeft(), shackle.getTopRight() })
            EXPECT_LT (corner.getDistanceFrom (discCentre), 12.0f) << corner.toString();

        // Both legs stand inside the body's width; the left one reaches into it,
        // the right one only when the lock is closed.
        const float leftLeg = body.getX() + 2.5f, rightLeg = body.getRight() - 2.5f;
        EXPECT_GE (shackle.getX(), body.getX());
        EXPECT_LE (shackle.getRight(), body.getRight());
        // The leg centres lie 2.5 px inside the body's sides. The left leg is probed just inside
        // the body's top and 4 px above it.
        EXPECT_TRUE (stroke.contains ({ leftLeg, body.getY() + 0.25f }));
        EXPECT_TRUE (stroke.contains ({ leftLeg, body.getY() - 4.0f }));
        // 1.5 px above the body, the right leg is stroked only when the lock is closed, so an open
        // shackle lifts clear on its right side.
        EXPECT_EQ (stroke.contains ({ rightLeg, body.getY() - 1.5f }), locked);
    }
}

TEST (GrooveEditorGeometry, TheCacheMarksActiveSelectedAndGroupedSteps)
{
    const std::vector<float> velocities (64, 0.8f), timings (64, 0.0f);

    // Zero, a negative count and a count past the 64 steps all leave every step active.
    for (const int activeCount : { 0, -3, 80 })
    {
        const auto cache = cacheOf (grid800x400, velocities, timings, activeCount);
        EXPECT_TRUE (std::all_of (cache.begin(), cache.end(), [] (const auto& s) { return s.isActive; })) << activeCount;
    }

    // 16 active steps, steps 2 and 20 selected, and one block over steps 4 to 7.
    const auto cache = cacheOf (grid800x400, velocities, timings, 16, { 2, 20 }, { blockOver (4, 7, 0.5f) });
    EXPECT_TRUE (cache[15].isActive);
    EXPECT_FALSE (cache[16].isActive);
    EXPECT_TRUE (cache[2].isSelected);
    // Step 20 stays selected although it is past the active count.
    EXPECT_TRUE (cache[20].isSelected);
    EXPECT_FALSE (cache[3].isSelected);
    // The block's end is inclusive: steps 4 to 7 are grouped, while 3 and 8 are not.
    for (int step = 0; step < 10; ++step)
        EXPECT_EQ (cache[(size_t) step].isUngrouped, step < 4 || step > 7) << step;
}

TEST (GrooveEditorGeometry, BarsMarksAndLassoRectangles)
{
    // Velocity 1 gives the full 243.1 px, but small velocities are not proportional: 0.005 and
    // 0.01 give 6 and 12 px rather than 1.2 and 2.4 px.
    EXPECT_FLOAT_EQ (getBarHeight (1.0f, grid800x400), 243.1f);
    EXPECT_FLOAT_EQ (getBarHeight (0.005f, grid800x400), 6.0f);
    EXPECT_FLOAT_EQ (getBarHeight (0.01f, grid800x400), 12.0f);
    EXPECT_FLOAT_EQ (getStepBaseline (grid800x400), 364.6f);

    const juce::Rectangle<float> bar { 10.0f, 100.0f, 6.0f, 40.0f };
    // The mark is a square centred on the bar's centre (13, 120): 8 px across at timing −0.2 and
    // 10 px at 0.5.
    EXPECT_EQ (getTimingMarkBounds (bar, -0.2f), juce::Rectangle<float> (9.0f, 116.0f, 8.0f, 8.0f));
    EXPECT_FLOAT_EQ (getTimingMarkBounds (bar, 0.5f).getWidth(), 10.0f);

    StepDisplayInfo step;
    step.isActive = true;
    // Timing 0.005 is too small to mark, while 0.011 and −0.2 are marked; an inactive step gets no
    // mark even at 0.3.
    for (const auto& [timing, marked] : { std::pair { 0.005f, false }, std::pair { -0.2f, true }, std::pair { 0.011f, true } })
    {
        step.timing = timing;
        EXPECT_EQ (hasTimingMark (step), marked) << timing;
    }
    step.isActive = false;
    step.timing = 0.3f;
    EXPECT_FALSE (hasTimingMark (step));

    // The lasso's rectangles: narrower, shifted by the unclamped timing, as tall as 95 % × velocity.
    const auto lassoBounds = getLassoStepBounds (grid800x400, 64, 2, 1.0f, 0.5f);
    EXPECT_FLOAT_EQ (lassoBounds.getX(), 25.0f + 2.5f);
    EXPECT_FLOAT_EQ (lassoBounds.getWidth(), 7.5f);
    // 355.3 is 0.95 × 374 at velocity 1.
    EXPECT_FLOAT_EQ (lassoBounds.getHeight(), 355.3f);
    EXPECT_FLOAT_EQ (lassoBounds.getBottom(), 400.0f);
    // Indices 64 and −1 fall outside the 64 steps and give empty rectangles.
    EXPECT_TRUE (getLassoStepBounds (grid800x400, 64, 64, 1.0f, 0.0f).isEmpty());
    EXPECT_TRUE (getLassoStepBounds (grid800x400, 64, -1, 1.0f, 0.0f).isEmpty());

    // A block's bar spans its steps less 15 % of a step on each side.
    const auto blockBar = getGroupedBlockBarBounds (blockOver (4, 7, 0.5f), grid800x400, 64);
    // At 12.5 px a step, steps 4 to 7 span x 50 to 100, and 15 % of a step is 1.875 px; the height
    // at velocity 0.5 is 0.5 × 243.1 = 121.55.
    EXPECT_FLOAT_EQ (blockBar.getX(), 50.0f + 1.875f);
    EXPECT_FLOAT_EQ (blockBar.getRight(), 100.0f - 1.875f);
    EXPECT_FLOAT_EQ (blockBar.getBottom(), 364.6f);
    EXPECT_FLOAT_EQ (blockBar.getHeight(), 121.55f);
    // Velocity 0 still gets the 6-pixel minimum, and 3.0 is capped at the full-velocity 243.1 px.
    EXPECT_FLOAT_EQ (getGroupedBlockBarBounds (blockOver (4, 7, 0.0f), grid800x400, 64).getHeight(), 6.0f);
    EXPECT_FLOAT_EQ (getGroupedBlockBarBounds (blockOver (4, 7, 3.0f), grid800x400, 64).getHeight(), 243.1f);

    // The part of the bar that plays ends with the active steps, as the loop ends there.
    struct Playing { int start, end, activeSteps; float right; };
    // With 64 or 8 active steps the whole block plays. With 6 it ends at step 6's left edge, 75
    // px, less the inset; with 5 it ends at 62.5 px less the inset. With 4 the block starts where
    // the loop ends, and 50 to 53 lies wholly past 32 active steps, so both give an empty
    // rectangle.
    for (const auto& c : { Playing { 4, 7, 64, 100.0f - 1.875f }, Playing { 4, 7, 8, 100.0f - 1.875f },
                           Playing { 4, 7, 6, 75.0f - 1.875f }, Playing { 4, 7, 5, 62.5f - 1.875f },
                           Playing { 4, 7, 4, 0.0f }, Playing { 50, 53, 32, 0.0f } })
    {
        SCOPED_TRACE (testing::Message() << c.start << "-" << c.end << " of " << c.activeSteps << " active steps");
        const auto block = blockOver (c.start, c.end, 0.5f);
        const auto playing = getPlayingBlockBarBounds (block, grid800x400, 64, c.activeSteps);
        if (c.right == 0.0f)
        {
            EXPECT_TRUE (playing.isEmpty());
            continue;
        }
        const auto whole = getGroupedBlockBarBounds (block, grid800x400, 64);
        // Only the right edge may differ between the playing part and the whole bar.
        EXPECT_EQ (playing.withRight (whole.getRight()), whole);
        EXPECT_FLOAT_EQ (playing.getRight(), c.right);
    }

    GroupedBlockDisplayInfo shown;
    shown.bar = { 0.0f, 0.0f, 40.0f, 10.0f };
    // A block of n subdivisions gets n − 1 dots, one on each inner boundary.
    for (const auto& [subdivisions, dots] : { std::pair { 1, 0u }, std::pair { 4, 3u } })
    {
        shown.subdivisions = subdivisions;
        EXPECT_EQ (getSubdivisionDots (shown).size(), dots);
    }
    shown.subdivisions = 4;
    // Four parts of a 40-pixel bar put the first boundary at x 10; a 3-pixel dot centred there, at
    // the bar's mid-height of 5, gives (8.5, 3.5).
    EXPECT_EQ (getSubdivisionDots (shown)[0], juce::Rectangle<float> (8.5f, 3.5f, 3.0f, 3.0f));
}

TEST (GrooveEditorGeometry, TheRulerLightsTheBarOfThePlayStepAndFlaresItsTicks)
{
    struct Case
    {
        const char* what;
        bool playing;
        int step, active;
        int litBar;     // −1: none
        int glowingTick; // bar × 3 + tick, −1: none
        float glow;
    };
    // With 64 active steps over 4 bars, each bar holds 16 steps and its three ticks fall every 4
    // steps. Step 40 is bar 2's ninth step and lands on its second tick (index 2 × 3 + 1 = 7) at
    // full glow; step 41, one step later, keeps 0.75 of that glow. With 32 active steps, step 16
    // starts bar 2 and lies on no tick.
    const Case cases[] = {
        { "step 40 of 64", true, 40, 64, 2, 7, 1.0f },
        { "step 41 of 64", true, 41, 64, 2, 7, 0.75f },
        { "step 16 of 32", true, 16, 32, 2, -1, 0.0f },
        { "stopped", false, -1, 64, -1, -1, 0.0f },
        { "no active steps", true, 3, 0, 0, -1, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto ruler = getRulerDisplay (grid800x400, 4, c.playing, c.step, c.active);
        ASSERT_TRUE (ruler.visible);
        EXPECT_EQ (ruler.strip, juce::Rectangle<int> (0, 3, 800, 22));
        ASSERT_EQ (ruler.bars.size(), 4u);
        EXPECT_FLOAT_EQ (ruler.closingX, 800.0f);
        for (int b = 0; b < 4; ++b)
        {
            const auto& bar = ruler.bars[(size_t) b];
            // Bars start 200 px apart, and their ticks sit 50, 100 and 150 px into each bar.
            EXPECT_FLOAT_EQ (bar.x, 200.0f * (float) b);
            EXPECT_EQ (bar.lit, b == c.litBar) << b;
            for (int k = 0; k < 3; ++k)
            {
                EXPECT_FLOAT_EQ (bar.tickX[(size_t) k], bar.x + 50.0f * (float) (k + 1));
                EXPECT_FLOAT_EQ (bar.tickGlow[(size_t) k], b * 3 + k == c.glowingTick ? c.glow : 0.0f) << b << "/" << k;
            }
        }
    }

    // An empty grid area, as a 20-pixel-high editor gets, hides the ruler.
    EXPECT_FALSE (getRulerDisplay ({ 0, 20, 300, 0 }, 4, true, 3, 16).visible);
}

TEST (GrooveEditorGeometry, ThePlayStepFollowsPlaybackOnEveryGrid)
{
    struct Case
    {
        double position;
        int active, stepsPerBar, expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The position counts in units of which 16 make a bar. At 16 steps per bar, 37.5 wraps to 5.5
    // and floors to step 5, and −1 wraps to 15. At 12 steps per bar each step lasts 16 / 12 units,
    // so 4.0 is step 3, 3.9 is 2.925 and floors to 2, and 64 wraps to step 0 of 48. Non-finite
    // positions give 0, 0 steps per bar gives the same step as 16, and no active steps gives −1.
    const Case cases[] = {
        { 37.5, 16, 16, 5 },   { -1.0, 16, 16, 15 }, { 64.0, 64, 16, 0 },  { 63.99, 64, 16, 63 },
        { nan, 16, 16, 0 },    { infinity, 16, 16, 0 }, { -infinity, 16, 16, 0 },
        { 4.0, 48, 12, 3 },    { 3.9, 48, 12, 2 },   { 64.0, 48, 12, 0 },  { 10.0, 16, 0, 10 },
        { 5.0, 0, 16, -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (getPlayStep (c.position, c.active, c.stepsPerBar), c.expected)
            << c.position << " with " << c.active << " steps of " << c.stepsPerBar;

    // On a triplet grid the play position is on step k exactly while playback plays it.
    for (int step = 0; step < 48; ++step)
        EXPECT_EQ (getPlayStep (step * 16.0 / 12.0, 48, 12), step) << step;
}
