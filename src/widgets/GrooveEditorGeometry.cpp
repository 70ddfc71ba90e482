/*
 * Computes the step grid's geometry from a size and the groove's data: where each control sits,
 * where each step's and block's bar goes and how big it is, the ruler's lit bars and glowing
 * ticks, and which step a host position plays. getGrooveEditorLayout produces gridArea, and the
 * other functions take it as input, so step bars, block bars and the ruler all come from one
 * rectangle. Step and block bars share barInset, getBarHeight and getStepBaseline, so a block's
 * bar lines up with its steps' bars. Apart from the constant nudge specs, nothing is kept between
 * calls.
 */
#include "widgets/GrooveEditorGeometry.h"

#include "widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int rulerHeight = 28;
    constexpr int nudgeRowHeight = 32;
    constexpr int nudgeButtonWidth = 40;
    constexpr int nudgeButtonHeight = 22;
    constexpr int nudgeButtonPitch = 45;
    // nudgeRowWidth is three pitches plus one button (3 × 45 + 40 = 175), so the four buttons fill
    // it exactly with 5-pixel gaps.
    constexpr int nudgeRowWidth = 175;

    // The cache's cells stand 15 pixels above the grid area's bottom and scale
    // 65 % of its height by the velocity; the drawn bars stand on the baseline.
    constexpr float cellBottomMargin = 15.0f;
    // Each cell is 3 pixels narrower than its step, which leaves a gap on its right.
    constexpr float cellGap = 3.0f;
    constexpr float velocityHeightShare = 0.65f;
    constexpr float maxTimingShift = 0.4f; // of a cell
    constexpr float barInset = 0.15f;      // of a cell, on each side

    // A linear scan with both ends inclusive: a block 4..7 covers steps 4, 5, 6 and 7. An empty
    // block list leaves every step ungrouped.
    bool isInAnyBlock (int step, const std::vector<GroupedBlock>& blocks)
    {
        for (const auto& block : blocks)
            if (step >= block.startStep && step <= block.endStep)
                return true;
        return false;
    }
}

//==============================================================================
GrooveEditorLayout getGrooveEditorLayout (int width, int height)
{
    GrooveEditorLayout layout;

    // Each strip is cut with std::min, so a window shorter than the ruler or nudge row gets zero
    // heights, not negative ones: height 20 gives top 20, rest 0 and available 0.
    const int top = std::min (height, rulerHeight);
    const int rest = height - top;
    const int available = rest - std::min (rest, nudgeRowHeight);
    // For 400 × 300: top 28, rest 272, available 240, so gridArea is {0, 28, 400, 264}.
    layout.gridArea = { 0, top, width, available + (int) (available * 0.1) };
    // The same rectangle getRulerDisplay builds from gridArea.
    layout.rulerStrip = { layout.gridArea.getX(), layout.gridArea.getY() - 25, layout.gridArea.getWidth(), 22 };

    layout.timingSelector = { width - 135, 34, 120, 22 };
    layout.timingInfoLabel = { width - 135, 60, 150, 18 };
    layout.dragTooltip = { 10, 33, 250, 60 };
    layout.lasso = { 0, 0, width, height - std::min (height, nudgeRowHeight) };
    // Its right edge sits 10 pixels left of the timing selector's x (width − 135).
    layout.lockIcon = { (float) (width - 135 - 24 - 10), 33.0f, 24.0f, 24.0f };

    // Centres the 175-pixel row: for width 400, x0 is 112 and the buttons start at 112, 157, 202
    // and 247, each at y = height − 32.
    const int x0 = (width - nudgeRowWidth) / 2;
    for (int i = 0; i < (int) layout.nudgeButtons.size(); ++i)
        layout.nudgeButtons[(size_t) i] = { x0 + nudgeButtonPitch * i, height - nudgeRowHeight, nudgeButtonWidth,
                                            nudgeButtonHeight };
    return layout;
}

int findNudgeButtonAt (const GrooveEditorLayout& layout, juce::Point<int> point)
{
    // The buttons never overlap, so at most one contains the point. A point in a 5-pixel gap gets
    // −1. The index follows getNudgeButtonSpecs's order.
    for (int i = 0; i < (int) layout.nudgeButtons.size(); ++i)
        if (layout.nudgeButtons[(size_t) i].contains (point))
            return i;
    return -1;
}

const std::array<NudgeButtonSpec, 4>& getNudgeButtonSpecs()
{
    // A function-local static: it is built on the first call, and the returned reference stays
    // valid for the rest of the program.
    static const std::array<NudgeButtonSpec, 4> specs { { { "<<", -10 }, { "<", -1 }, { ">", 1 }, { ">>", 10 } } };
    return specs;
}

LockGlyph getLockGlyph (juce::Rectangle<float> icon, bool locked)
{
    // Measured on the 24-pixel icon and scaled with it.
    const float unit = icon.getWidth() / 24.0f;
    // Maps a point in 24-unit design coordinates onto the icon: on a 48-pixel icon at (100, 0),
    // design (6, 11) lands at (112, 22).
    const auto at = [&icon, unit] (float x, float y) { return icon.getTopLeft() + juce::Point<float> (x, y) * unit; };

    LockGlyph glyph;
    glyph.body = { at (6.0f, 11.0f), at (18.0f, 19.0f) };
    glyph.shackleThickness = 2.0f * unit;

    // A U of two legs and a half circle, its legs 7 apart inside the body's
    // width. Closed, both legs reach into the body; open, the shackle is
    // lifted and its right leg ends clear of the body.
    const float lift = locked ? 0.0f : 2.5f;
    // Only y is lifted, in design units: the arc's top is at 8 − 3.5 = 4.5 when closed and 2 when
    // open.
    const float arcCentreY = 8.0f - lift;
    const float radius = 3.5f * unit;
    const auto leftBottom = at (8.5f, 11.5f);
    const auto centre = at (12.0f, arcCentreY);
    // One continuous stroke: up the left leg at x 8.5 from 11.5 (just inside the body's top at
    // 11), over the arc, then down the right leg at 12 + 3.5 = 15.5.
    glyph.shackle.startNewSubPath (leftBottom);
    glyph.shackle.lineTo (at (8.5f, arcCentreY));
    // JUCE measures arc angles clockwise from 12 o'clock, so −π/2 to π/2 sweeps from the left leg
    // over the crown to the right. Passing false joins the arc to the leg instead of starting a
    // new sub-path.
    glyph.shackle.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, -juce::MathConstants<float>::halfPi,
                                 juce::MathConstants<float>::halfPi, false);
    // The right leg ends at 11.5, inside the body, when locked, and at 7.5, above the body's top
    // at 11, when open.
    glyph.shackle.lineTo (at (15.5f, locked ? 11.5f : 7.5f));
    return glyph;
}

//==============================================================================
float getStepBaseline (juce::Rectangle<int> gridArea)
{
    const auto height = (float) gridArea.getHeight();
    // For y 28 and height 264 the baseline is 28 + 237.6 = 265.6.
    return (float) gridArea.getY() + height - 0.1f * height;
}

float getBarHeight (float velocity, juce::Rectangle<int> gridArea)
{
    if (velocity < 0.01f)
        return 6.0f;
    // For height 264: velocity 0.5 gives 85.8; velocity 0.05 gives 8.58, which is raised to the
    // 12-pixel floor.
    return std::max (12.0f, velocityHeightShare * (float) gridArea.getHeight() * velocity);
}

void buildStepDisplayCache (juce::Rectangle<int> gridArea, int activeCount,
                            const std::vector<float>& velocities, const std::vector<float>& timings,
                            const std::set<int>& selectedSteps, const std::vector<GroupedBlock>& blocks,
                            std::vector<StepDisplayInfo>& cache)
{
    // Entries beyond the shorter vector are ignored, so vectors of different lengths are never
    // read past either end.
    const int total = (int) std::min (velocities.size(), timings.size());
    if (activeCount <= 0)
        activeCount = total;

    cache.clear();
    cache.reserve ((size_t) total);

    // Zero steps give a zero width and no division by zero; the loop then doesn't run and the
    // cache stays empty.
    const float stepWidth = total > 0 ? (float) gridArea.getWidth() / (float) total : 0.0f;
    const float heightScale = (float) gridArea.getHeight() * velocityHeightShare;
    const float cellBottom = (float) gridArea.getBottom() - cellBottomMargin;
    const float baseline = getStepBaseline (gridArea);

    for (int i = 0; i < total; ++i)
    {
        StepDisplayInfo step;
        step.velocity = velocities[(size_t) i];
        step.timing = timings[(size_t) i];
        step.stepIndex = i;
        step.isActive = i < activeCount;
        // Entries of selectedSteps outside 0..total − 1 have no effect.
        step.isSelected = selectedSteps.count (i) > 0;
        step.isUngrouped = ! isInAnyBlock (i, blocks);

        // With 25-pixel steps, a timing of 0.2 shifts the bar 5 pixels, while 0.5 is clamped to
        // 10.
        if (step.isActive && std::abs (step.timing) > 0.001f)
            step.timingOffsetPx = juce::jlimit (-maxTimingShift * stepWidth, maxTimingShift * stepWidth,
                                                step.timing * stepWidth);

        // Cells are 4 pixels high when inactive, 6 when active and silent, and otherwise velocity
        // × 65 % of the height with a 10-pixel floor. The drawn bar uses getBarHeight instead,
        // whose floor is 12.
        float cellHeight = 4.0f;
        if (step.isActive)
            cellHeight = step.velocity < 0.01f ? 6.0f : std::max (10.0f, step.velocity * heightScale);

        // The cell starts at the unshifted step position, so hits ignore timing. It stands on
        // cellBottom, 15 pixels above the area's bottom.
        step.bounds = { (float) gridArea.getX() + (float) i * stepWidth, cellBottom - cellHeight,
                        stepWidth - cellGap, cellHeight };
        step.hitBounds = step.bounds;

        step.colour = step.isActive ? ThemeColours::electricCyan : ThemeColours::surfaceDark;
        step.alpha = step.isActive ? 0.9f : 0.3f;

        const float cellWidth = step.bounds.getWidth();
        // With 25-pixel steps the cell is 22 wide, the inset 3.3 and the bar 15.4 wide, so the bar
        // is centred in its cell before the timing shift.
        const float inset = barInset * cellWidth;
        const float barHeight = step.isActive ? getBarHeight (step.velocity, gridArea) : 8.0f;
        // In the clamp below, std::max keeps the upper limit from dropping under the lower one
        // when the bar is wider than the grid, as jlimit needs.
        step.barBounds = { step.bounds.getX() + step.timingOffsetPx + inset, baseline - barHeight,
                           cellWidth - 2.0f * inset, barHeight };
        // A late last step (or an early first one) would stick out of the
        // grid and be cut off at its edge: it stops at the edge instead.
        step.barBounds.setX (juce::jlimit ((float) gridArea.getX(),
                                           std::max ((float) gridArea.getX(),
                                                     (float) gridArea.getRight() - step.barBounds.getWidth()),
                                           step.barBounds.getX()));

        cache.push_back (step);
    }
}

juce::Rectangle<float> getTimingMarkBounds (juce::Rectangle<float> barBounds, float timing)
{
    // A timing of 0.1 gives 6 pixels, and any |timing| of 0.3 or more reaches the 10-pixel cap.
    // The mark is centred on the bar.
    const float size = std::min (10.0f, std::abs (timing) * 20.0f + 4.0f);
    return { barBounds.getCentreX() - size / 2.0f, barBounds.getCentreY() - size / 2.0f, size, size };
}

bool hasTimingMark (const StepDisplayInfo& step)
{
    // This threshold is 0.01, coarser than the 0.001 for timingOffsetPx, so a bar can be shifted
    // slightly without showing a mark.
    return step.isActive && std::abs (step.timing) > 0.01f;
}

juce::Rectangle<float> getLassoStepBounds (juce::Rectangle<int> gridArea, int totalSteps, int step,
                                           float velocity, float timing)
{
    // A totalSteps of 0 or less fails this check for every step, so the division below never
    // divides by zero.
    if (step < 0 || step >= totalSteps)
        return {};

    const float stepWidth = (float) gridArea.getWidth() / (float) totalSteps;
    const float height = (float) gridArea.getHeight() * 0.95f * velocity;
    // Unlike the display cache, this timing shift is not clamped, and the rectangle stands 2
    // pixels above the area's bottom, not on the baseline.
    return { (float) gridArea.getX() + (float) step * stepWidth + stepWidth * timing * 0.4f,
             (float) gridArea.getBottom() - height - 2.0f, stepWidth * 0.6f, height };
}

//==============================================================================
juce::Rectangle<float> getGroupedBlockBarBounds (const GroupedBlock& block, juce::Rectangle<int> gridArea,
                                                 int totalSteps)
{
    if (totalSteps <= 0)
        return {};

    const float stepWidth = (float) gridArea.getWidth() / (float) totalSteps;
    const float inset = barInset * stepWidth;
    // For steps 4..7 on a 400-wide, 16-step grid: left 100 + 3.75 and right 200 − 3.75, so the bar
    // is 92.5 wide.
    const float left = (float) gridArea.getX() + (float) block.startStep * stepWidth + inset;
    const float right = (float) gridArea.getX() + (float) (block.endStep + 1) * stepWidth - inset;
    const float height = getBarHeight (juce::jlimit (0.0f, 1.0f, block.velocity), gridArea);
    const float bottom = getStepBaseline (gridArea);
    return { left, bottom - height, right - left, height };
}

juce::Rectangle<float> getPlayingBlockBarBounds (const GroupedBlock& block, juce::Rectangle<int> gridArea,
                                                 int totalSteps, int activeSteps)
{
    // A block with a nonnegative start also gets an empty result whenever activeSteps is 0 or
    // less.
    if (block.startStep >= activeSteps)
        return {};

    auto playing = block;
    // For block 12..15 with 14 active steps, the copy ends at 13. The caller's block is not
    // changed.
    playing.endStep = std::min (block.endStep, activeSteps - 1);
    return getGroupedBlockBarBounds (playing, gridArea, totalSteps);
}

std::vector<juce::Rectangle<float>> getSubdivisionDots (const GroupedBlockDisplayInfo& block)
{
    std::vector<juce::Rectangle<float>> dots;
    const auto& bar = block.bar;
    // Places subdivisions − 1 dots, one at each inner boundary: 4 subdivisions give dots at 1/4,
    // 1/2 and 3/4 of the bar, and 1 or fewer give none.
    for (int k = 1; k < block.subdivisions; ++k)
        dots.emplace_back (bar.getX() + (float) k * bar.getWidth() / (float) block.subdivisions - 1.5f,
                           bar.getCentreY() - 1.5f, 3.0f, 3.0f);
    return dots;
}

//==============================================================================
RulerDisplay getRulerDisplay (juce::Rectangle<int> gridArea, int numBars, bool isPlaying, int currentPlayStep,
                              int activeCount)
{
    RulerDisplay ruler;
    ruler.visible = gridArea.getWidth() > 0 && gridArea.getHeight() > 0 && numBars > 0;
    if (! ruler.visible)
        return ruler;

    ruler.strip = { gridArea.getX(), gridArea.getY() - 25, gridArea.getWidth(), 22 };
    // A negative play step counts as not playing, so no bar lights.
    const bool playing = isPlaying && currentPlayStep >= 0;
    // Requiring activeCount ≥ 1 avoids a division by zero: step 6 of 16 active steps gives 0.375.
    ruler.playFraction = playing && activeCount >= 1 ? (float) currentPlayStep / (float) activeCount : 0.0f;
    const float p = ruler.playFraction;

    const float barWidth = (float) gridArea.getWidth() / (float) numBars;
    for (int b = 0; b < numBars; ++b)
    {
        RulerBarDisplay bar;
        bar.x = (float) gridArea.getX() + (float) b * barWidth;
        const float start = (float) b / (float) numBars;
        const float end = (float) (b + 1) / (float) numBars;
        // With 2 bars, bar 0 covers [0, 0.5) and lights for p = 0.375. The ranges are half-open
        // and don't overlap, so at most one bar lights.
        bar.lit = playing && start <= p && p < end;

        const float quarter = 0.25f * (end - start);
        for (int k = 1; k <= 3; ++k)
        {
            bar.tickX[(size_t) k - 1] = bar.x + (float) k * barWidth * 0.25f;
            const float tickAt = start + (float) k * quarter;
            // A tick glows fully once p reaches it and fades linearly to 0 a quarter bar later.
            // For p = 0.375 in bar 0, the ticks at 0.125, 0.25 and 0.375 glow 0, 0 and 1.
            if (isPlaying && tickAt <= p && p < end)
                bar.tickGlow[(size_t) k - 1] = std::max (0.0f, 1.0f - (p - tickAt) / quarter);
        }
        ruler.bars.push_back (bar);
    }
    ruler.closingX = (float) gridArea.getRight();
    return ruler;
}

//==============================================================================
int getPlayStep (double positionInSixteenths, int activeSteps, int stepsPerBar)
{
    if (activeSteps <= 0)
        return -1;
    if (! std::isfinite (positionInSixteenths))
        positionInSixteenths = 0.0;
    if (stepsPerBar <= 0)
        stepsPerBar = 16;

    // Playback plays step k at k × 16 / stepsPerBar sixteenths and loops the active steps.
    const double loopLength = activeSteps * 16.0 / stepsPerBar;
    // std::fmod keeps the sign of its argument, so a negative position is moved into [0,
    // loopLength): with 16 steps per bar and 12 active steps, −1 becomes 11 and plays step 11.
    double r = std::fmod (positionInSixteenths, loopLength);
    if (r < 0.0)
        r += loopLength;
    // A position a hair before a step's start, as its start computes to on a tuplet grid, is that step.
    constexpr double tolerance = 1.0e-9;
    // With 12 steps per bar a step lasts 4/3 sixteenths, and step 3 starts at 4. A position of
    // 3.9999999999 still gives step 3.
    const auto step = (int) (r * stepsPerBar / 16.0 + tolerance);
    // The clamp stops a position within the tolerance of the loop's end from giving activeSteps.
    return juce::jlimit (0, activeSteps - 1, step);
}
