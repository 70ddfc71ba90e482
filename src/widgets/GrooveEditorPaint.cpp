// The step grid's drawing: background, bar bands, the ruler with the play
// position, the lock, the nudge buttons, the step bars, the selection and the
// grouped blocks, all from the display cache.
#include "widgets/GrooveEditor.h"

#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"
#include "model/GrooveTemplate.h"
#include "widgets/Theme.h"

namespace
{
    // Corner radius of every step bar; blockCorner below is the radius used for grouped blocks'
    // fills and outlines.
    constexpr float barCorner = 3.0f;
    constexpr float blockCorner = 2.0f;

    // A bar narrower than its two corners shows no rounding: it is drawn as a
    // plain rectangle, which costs a fraction of a rounded path (on fine grids
    // the bars are a pixel or two wide, and there are hundreds of them).
    bool showsRounding (juce::Rectangle<float> bar, float corner)
    {
        // With barCorner at 3, a bar 5.9 pixels wide is drawn square and one 6 pixels wide is
        // rounded; fillBar and outlineBar share this test, so a bar's fill and outline always take
        // the same shape.
        return bar.getWidth() >= 2.0f * corner;
    }

    void fillBar (juce::Graphics& g, juce::Rectangle<float> bar, float corner)
    {
        if (showsRounding (bar, corner))
            g.fillRoundedRectangle (bar, corner);
        else
            g.fillRect (bar);
    }

    void outlineBar (juce::Graphics& g, juce::Rectangle<float> bar, float corner, float thickness)
    {
        if (showsRounding (bar, corner))
            g.drawRoundedRectangle (bar, corner, thickness);
        else
            g.drawRect (bar, thickness);
    }
}

// Paints in two layers: a cached picture at device resolution holding everything but the ruler,
// then the ruler drawn live over it. The cache is refreshed first so both layers read current
// data.
void GrooveEditor::paint (juce::Graphics& g)
{
    CrashGuardScope guard;

    // Most paints find nothing changed but the play position: they copy the
    // picture and draw the ruler over it.
    if (displayCacheIsStale())
        refreshDisplayCache();
    else if (rulerIsStale())
        refreshRuler();

    // The state is in physical pixels: a 400 by 100 component at scale factor 2 gives 800 by 200,
    // so moving to a screen of another density redraws the picture. A zero-sized component paints
    // nothing and allocates no image.
    const auto state = currentPictureState (g.getInternalContext().getPhysicalPixelScaleFactor());
    if (state.width <= 0 || state.height <= 0)
        return;

    // Besides the stale flag and a missing image, any change in size, scale, lock state, lock
    // hover or hovered nudge button forces a redraw, since all of them are drawn into the picture.
    if (pictureStale || picture.isNull() || ! (state == pictured))
    {
        drawPicture (state.width, state.height);
        pictured = state;
        pictureStale = false;
    }

    {
        // Drawn at the screen's own resolution: the copy is a plain blit.
        const juce::Graphics::ScopedSaveState saved (g);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        // The picture has physical size and goes into logical bounds, so at scale 2 an 800-pixel
        // image covers 400 logical pixels, one image pixel per device pixel.
        g.drawImage (picture, getLocalBounds().toFloat());
    }

    // The ruler's strip lies above everything else the picture holds.
    const std::lock_guard<std::mutex> lock (displayCacheMutex);
    // The ruler is read under displayCacheMutex, the same lock drawPicture holds while reading the
    // cache; it is held until paint returns.
    drawRuler (g);
}

// Gathers everything the picture depends on apart from the cache. Sizes are scaled and rounded, so
// 300 logical pixels at 1.5 give 450; the hovered nudge button is -1 with no mouse position or no
// button under it.
GrooveEditor::PictureState GrooveEditor::currentPictureState (float scale) const
{
    PictureState state;
    state.width = juce::roundToInt ((float) getWidth() * scale);
    state.height = juce::roundToInt ((float) getHeight() * scale);
    state.locked = locked;
    state.lockHovered = lastMousePosition.has_value() && layout.lockIcon.contains (lastMousePosition->toFloat());
    state.hoveredNudgeButton = lastMousePosition.has_value() ? findNudgeButtonAt (layout, *lastMousePosition) : -1;
    return state;
}

// Tells whether a paint would change the picture or ruler without painting. The computed size is
// replaced by the pictured one, so the scale passed does not matter and only the lock and hover
// fields are compared.
bool GrooveEditor::pictureIsOutOfDate() const
{
    if (pictureStale || picture.isNull() || displayCacheIsStale() || rulerIsStale())
        return true;

    // The size is the one the picture was drawn at: a resize repaints by itself.
    auto state = currentPictureState (1.0f);
    state.width = pictured.width;
    state.height = pictured.height;
    return ! (state == pictured);
}

void GrooveEditor::drawPicture (int width, int height)
{
    // The gradients under everything change only with the size and the step
    // count; filling them costs more than all the rest of a picture.
    const auto key = std::make_tuple (getWidth(), getHeight(), viewStartStep, viewStepCount);
    // The background is drawn at logical size, so its key uses getWidth and getHeight; a change of
    // scale alone reuses it and the transform below stretches it.
    if (backgroundImage.isNull() || key != backgroundKey)
    {
        backgroundKey = key;
        backgroundImage = {};
        if (getWidth() > 0 && getHeight() > 0)
        {
            backgroundImage = juce::Image (juce::Image::RGB, getWidth(), getHeight(), false, juce::SoftwareImageType());
            juce::Graphics background (backgroundImage);
            drawBackground (background);
            drawBarBands (background);
        }
    }

    // Reallocated only when the physical size changes; otherwise the old pixels are overdrawn,
    // starting with the background blit that covers the whole picture.
    if (picture.isNull() || picture.getWidth() != width || picture.getHeight() != height)
        picture = juce::Image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());

    juce::Graphics g (picture);
    // Everything below uses component coordinates; at scale 2 the transform is a scale by 2, so a
    // bar at x 10 lands on device pixel 20.
    if (width != getWidth() || height != getHeight())
        g.addTransform (juce::AffineTransform::scale ((float) width / (float) getWidth(),
                                                      (float) height / (float) getHeight()));
    g.drawImageAt (backgroundImage, 0, 0);

    // The lock icon, nudge buttons and cache-driven layers are drawn under the cache mutex,
    // released when drawPicture returns.
    const std::lock_guard<std::mutex> lock (displayCacheMutex);
    drawLockIcon (g);
    drawNudgeButtons (g);
    // Without a usable display only the lock icon and nudge buttons appear. Order matters:
    // selection glows go over step bars, and grouped blocks over both.
    if (displayUsable)
    {
        drawSteps (g);
        drawSelection (g);
        drawGroupedBlocks (g);
    }
}

// Four layers in order: the theme gradient, a radial cyan glow, a faint rounded frame inset by one
// pixel, and faint lines on the grid area's top and bottom edges.
void GrooveEditor::drawBackground (juce::Graphics& g) const
{
    const auto bounds = getLocalBounds().toFloat();
    const auto w = bounds.getWidth();
    const auto h = bounds.getHeight();

    g.setGradientFill (makeThemeBackgroundGradient (bounds));
    g.fillAll();

    // The final true makes this radial, centred at the top middle with the distance to the second
    // point as radius: a 200-pixel-high component gets a glow of radius 160.
    g.setGradientFill (juce::ColourGradient (ThemeColours::glow.withAlpha ((juce::uint8) 102), w / 2.0f, 20.0f,
                                             juce::Colours::transparentBlack, w / 2.0f, h - 20.0f, true));
    g.fillAll();

    g.setColour (ThemeColours::textSecondary.withAlpha ((juce::uint8) 31));
    g.drawRoundedRectangle (1.0f, 1.0f, std::max (0.0f, w - 2.0f), std::max (0.0f, h - 2.0f), 3.0f, 0.5f);

    const auto& area = layout.gridArea;
    if (area.getWidth() > 0 && area.getHeight() > 0)
    {
        g.setColour (ThemeColours::electricCyan.withAlpha ((juce::uint8) 15));
        g.drawHorizontalLine (area.getBottom() - 1, (float) area.getX(), (float) area.getRight());
        g.setColour (ThemeColours::electricCyan.withAlpha ((juce::uint8) 10));
        g.drawHorizontalLine (area.getY(), (float) area.getX(), (float) area.getRight());
    }
}

// Tints one band per bar, each a numBars-th of the grid width, from the grid top to the
// component's bottom. A bar is tinted only when its first step is in view: with 16 steps per bar
// and 32 steps shown from step 16, bars 1 and 2 are tinted, bars 0 and 3 are not.
void GrooveEditor::drawBarBands (juce::Graphics& g) const
{
    const auto& area = layout.gridArea;
    const float barWidth = (float) area.getWidth() / (float) numBars;
    for (int bar = 0; bar < numBars; ++bar)
    {
        const int firstStep = bar * stepsPerBar;
        if (firstStep < viewStartStep || firstStep >= viewStartStep + viewStepCount)
            continue;

        g.setColour (getThemeBarColour (bar).withAlpha ((juce::uint8) 13));
        g.fillRect ((float) area.getX() + (float) bar * barWidth, (float) area.getY(), barWidth,
                    (float) (getHeight() - area.getY()));
    }
}

// Draws from the precomputed ruler data, so it costs no cache work. Each bar line runs from the
// strip top to three pixels above the grid; lit bars are brighter and four pixels thick with two
// thin side lines, and bars are numbered from one just above the grid.
void GrooveEditor::drawRuler (juce::Graphics& g) const
{
    if (! ruler.visible)
        return;

    const auto strip = ruler.strip.toFloat();
    g.setColour (ThemeColours::controlBackground.withAlpha (0.3f));
    g.fillRect (ruler.strip);
    g.setColour (ThemeColours::electricCyan.withAlpha (0.15f));
    g.drawRect (ruler.strip, 1);

    const float top = strip.getY();
    const float bottom = (float) layout.gridArea.getY() - 3.0f;
    g.setFont (getThemeFontAlt (10.0f));
    for (size_t b = 0; b < ruler.bars.size(); ++b)
    {
        const auto& bar = ruler.bars[b];
        g.setColour (ThemeColours::electricCyan.withAlpha (bar.lit ? 0.9f : 0.4f));
        g.drawLine (bar.x, top, bar.x, bottom, bar.lit ? 4.0f : 2.0f);
        if (bar.lit)
        {
            g.setColour (ThemeColours::electricCyan.withAlpha (0.3f));
            g.drawLine (bar.x - 1.0f, top, bar.x - 1.0f, bottom, 1.0f);
            g.drawLine (bar.x + 1.0f, top, bar.x + 1.0f, bottom, 1.0f);
        }

        g.setColour (ThemeColours::textSecondary.withAlpha (bar.lit ? 1.0f : 0.6f));
        g.drawText (juce::String ((int) b + 1), (int) bar.x + 3, layout.gridArea.getY() - 24, 30, 22,
                    juce::Justification::centredLeft, true);

        // tickGlow is read with tickX's index, so it needs at least as many entries; a glow of 1
        // gives alpha 0.5, a glow of 0 gives 0.2.
        for (size_t k = 0; k < bar.tickX.size(); ++k)
        {
            g.setColour (ThemeColours::electricCyan.withAlpha (0.2f + 0.3f * bar.tickGlow[k]));
            g.drawLine (bar.tickX[k], top, bar.tickX[k], bottom, 1.0f);
        }
    }

    g.setColour (ThemeColours::electricCyan.withAlpha (0.4f));
    g.drawLine (ruler.closingX, top, ruler.closingX, top + 22.0f, 2.0f);
}

// The hover halo uses the same containment test as currentPictureState, so a hover change both
// alters this drawing and marks the picture out of date.
void GrooveEditor::drawLockIcon (juce::Graphics& g) const
{
    const auto icon = layout.lockIcon;
    g.setColour (locked ? ThemeColours::electricCyan.withAlpha (0.2f) : ThemeColours::controlBackground.withAlpha (0.5f));
    g.fillEllipse (icon);

    g.setColour (locked ? ThemeColours::electricCyan : ThemeColours::textSecondary);
    const auto glyph = getLockGlyph (icon, locked);
    g.fillRoundedRectangle (glyph.body, 2.0f);
    g.strokePath (glyph.shackle, juce::PathStrokeType (glyph.shackleThickness, juce::PathStrokeType::curved,
                                                       juce::PathStrokeType::butt));

    if (lastMousePosition.has_value() && icon.contains (lastMousePosition->toFloat()))
    {
        g.setColour (ThemeColours::electricCyan.withAlpha (0.1f));
        g.fillEllipse (icon.expanded (2.0f));
    }
}

// The hovered index comes from the same findNudgeButtonAt call as currentPictureState.
// layout.nudgeButtons is indexed by spec position, so it must hold at least as many rectangles as
// there are specs.
void GrooveEditor::drawNudgeButtons (juce::Graphics& g) const
{
    const int hovered = lastMousePosition.has_value() ? findNudgeButtonAt (layout, *lastMousePosition) : -1;
    const auto& specs = getNudgeButtonSpecs();
    for (size_t i = 0; i < specs.size(); ++i)
    {
        const auto button = layout.nudgeButtons[i];
        const bool isHovered = (int) i == hovered;
        const auto area = button.toFloat();

        g.setColour (isHovered ? ThemeColours::electricCyan.withAlpha ((juce::uint8) 20)
                               : ThemeColours::surface.withAlpha ((juce::uint8) 31));
        g.fillRoundedRectangle (area, 2.0f);
        if (isHovered)
        {
            g.setColour (ThemeColours::electricCyan.withAlpha ((juce::uint8) 76));
            g.drawRoundedRectangle (area, 2.0f, 0.5f);
        }

        g.setFont (getThemeFontAlt (10.0f));
        g.setColour (isHovered ? ThemeColours::electricCyan : ThemeColours::textSecondary);
        g.drawText (specs[i].label, button, juce::Justification::centred, true);

        if (isHovered)
        {
            g.setFont (getThemeFontAlt (8.0f));
            g.setColour (ThemeColours::textSecondary.withAlpha ((juce::uint8) 102));
            // The caption drops the sign, so -32 and 32 both read 32s.
            g.drawText (juce::String (std::abs (specs[i].samples)) + "s", button.getX(), button.getY() + 14, 40, 8,
                        juce::Justification::centred, true);
        }
    }
}

// Draws only ungrouped steps with non-empty hit bounds. A sounding step, active and above
// silentVelocity, gets a top-to-bottom gradient from 95% to 75% of its alpha and, unless selected,
// an outline; selected steps get their glow from drawSelection instead.
void GrooveEditor::drawSteps (juce::Graphics& g) const
{
    for (const auto& step : displayCache)
    {
        if (step.hitBounds.getWidth() <= 0.0f || step.hitBounds.getHeight() <= 0.0f || ! step.isUngrouped)
            continue; // a block draws its own steps

        const auto bar = step.barBounds;
        const bool sounding = step.isActive && step.velocity > GrooveTemplate::silentVelocity;
        if (sounding)
        {
            g.setGradientFill (juce::ColourGradient (step.colour.withAlpha (step.alpha * 0.95f), bar.getCentreX(),
                                                     bar.getY(), step.colour.withAlpha (step.alpha * 0.75f),
                                                     bar.getCentreX(), bar.getBottom(), false));
        }
        else
        {
            g.setColour (step.colour.withAlpha (step.alpha));
        }
        fillBar (g, bar, barCorner);

        if (sounding && ! step.isSelected)
        {
            g.setColour (step.colour.withAlpha (step.alpha * 0.4f));
            outlineBar (g, bar, barCorner, 0.8f);
        }

        // Ellipses grown by 2, 1 and 0 pixels with rising alpha make a soft-edged dot; negative
        // timing is blue, any other orange.
        if (hasTimingMark (step))
        {
            const auto colour = step.timing < 0.0f ? ThemeColours::electricBlue : ThemeColours::electricOrange;
            const auto mark = getTimingMarkBounds (bar, step.timing);
            g.setColour (colour.withAlpha (0.3f));
            g.fillEllipse (mark.expanded (2.0f));
            g.setColour (colour.withAlpha (0.6f));
            g.fillEllipse (mark.expanded (1.0f));
            g.setColour (colour.withAlpha (0.8f));
            g.fillEllipse (mark);
        }

        // Inactive steps are crossed out with both diagonals of the bar.
        if (! step.isActive)
        {
            g.setColour (ThemeColours::background.withAlpha (0.5f));
            g.drawLine (bar.getX(), bar.getY(), bar.getRight(), bar.getBottom(), 1.0f);
            g.drawLine (bar.getRight(), bar.getY(), bar.getX(), bar.getBottom(), 1.0f);
        }
    }
}

// Each selected ungrouped step gets a glow around its bar stretched four pixels up and down, drawn
// from the outside in: expanded by 6, 4 and 2 pixels with alpha 0.13, 0.2 and 0.4 and thickness 3,
// 2 and 1.
void GrooveEditor::drawSelection (juce::Graphics& g) const
{
    printTrace ("drawSelection called: selectedSteps.size()=%zu\n", selectedSteps.size());
    for (const auto& step : displayCache)
    {
        // A selected step in a block marks its block instead.
        if (! step.isSelected || ! step.isUngrouped || step.hitBounds.getWidth() <= 0.0f
            || step.hitBounds.getHeight() <= 0.0f)
            continue;

        const auto glow = step.barBounds.withY (step.barBounds.getY() - 4.0f)
                              .withHeight (step.barBounds.getHeight() + 8.0f);
        for (int n = 3; n >= 1; --n)
        {
            g.setColour (ThemeColours::electricCyan.withAlpha (0.4f / (float) n));
            g.drawRoundedRectangle (glow.expanded (2.0f * (float) n), 2.0f, (float) n);
        }
    }
}

void GrooveEditor::drawGroupedBlocks (juce::Graphics& g) const
{
    if (blockDisplay.empty())
        return;

    // A function-local static is shared by every editor instance, so a second editor prints no
    // context.
    static bool contextTraced = false; // once per process
    if (! contextTraced)
    {
        contextTraced = true;
        const auto& area = layout.gridArea;
        printTrace ("=== GROUPED BLOCKS DRAW CONTEXT ===\n");
        printTrace ("  GrooveEditor bounds: x=%d, y=%d, w=%d, h=%d\n", getX(), getY(), getWidth(), getHeight());
        printTrace ("  gridArea: x=%d, y=%d, w=%d, h=%d, bottom=%d\n", area.getX(), area.getY(), area.getWidth(),
                    area.getHeight(), area.getBottom());
    }

    // Each block gets a dark base unless its playing part covers it whole, the playing part in
    // bright cyan, an outline that turns cyan while playing, a wider outline when selected, and
    // its subdivision dots; an empty playingBar means not playing.
    for (const auto& block : blockDisplay)
    {
        const bool plays = ! block.playingBar.isEmpty();
        if (block.playingBar != block.bar)
        {
            g.setColour (ThemeColours::surfaceDark.withAlpha ((juce::uint8) 76));
            g.fillRoundedRectangle (block.bar, blockCorner);
        }
        if (plays)
        {
            g.setColour (ThemeColours::electricCyan.withAlpha ((juce::uint8) 230));
            g.fillRoundedRectangle (block.playingBar, blockCorner);
        }
        g.setColour (plays ? ThemeColours::electricCyan.withAlpha ((juce::uint8) 76)
                           : ThemeColours::surfaceDark.withAlpha ((juce::uint8) 51));
        g.drawRoundedRectangle (block.bar, blockCorner, 0.5f);

        if (block.isSelected)
        {
            g.setColour (ThemeColours::electricCyan.withAlpha ((juce::uint8) 204));
            g.drawRoundedRectangle (block.bar.expanded (2.0f), 3.0f, 1.0f);
        }

        g.setColour (ThemeColours::electricCyan.withAlpha ((juce::uint8) 51));
        for (const auto& dot : getSubdivisionDots (block))
            g.fillEllipse (dot);
    }
}
