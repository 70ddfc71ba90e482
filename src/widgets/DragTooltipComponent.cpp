/*
 * Turns a hovered step's values, or a grouped block's range, into the lines of a small floating
 * tooltip, and draws them. describeDragTooltipStep and describeDragTooltipBlock fill a
 * DragTooltipContent, getDragTooltipLines lays out its text for a width, and the component stores
 * the latest content, sizes itself with getDragTooltipHeight and paints those lines. Block mode is
 * marked by a negative velocity and keeps its values in the step fields.
 */
#include "widgets/DragTooltipComponent.h"

#include "widgets/Theme.h"

#include <cmath>

namespace
{
    constexpr int stepsPerDisplayBar = 16;
    constexpr double ticksPerStep = 960.0;
    constexpr int stepBoxHeight = 58;
    constexpr int blockBoxHeight = 88;

    juce::String velocityText (int velocity127, float velocity)
    {
        return juce::String::formatted ("Velocity: %d/127 (%.0f%%)", velocity127, (double) velocity * 100.0);
    }

    // Zero-based step to one-based bar and position: step 17 gives bar 2, step 2.
    void placeStep (DragTooltipContent& content, int step)
    {
        content.step = step;
        content.stepInBar = step % stepsPerDisplayBar + 1;
        content.bar = step / stepsPerDisplayBar + 1;
    }
}

DragTooltipContent describeDragTooltipStep (int step, float velocity, float timing, double sampleRate, double bpm)
{
    DragTooltipContent content;
    placeStep (content, step);
    content.velocity = velocity;
    content.timing = timing;
    // Truncates: velocity 0.5 gives 63, and only 1.0 reaches 127.
    content.velocity127 = (int) (velocity * 127.0f);

    // A sixteenth note of the tempo: at 48000 Hz and 120 bpm that is 6000 samples, so timing 0.1
    // gives 600 samples, 12.5 ms and 96 ticks.
    const double samplesPerStep = sampleRate * 60.0 / bpm * 0.25;
    const double exactSamples = samplesPerStep * (double) timing;
    // A zero bpm makes the step infinite, so the product is infinite or, with zero timing, NaN;
    // both come out as 0 samples instead of going through an undefined cast.
    content.samples = std::isfinite (exactSamples) ? (int) exactSamples : 0;
    content.ticks = (double) timing * ticksPerStep;
    // Taken from the truncated samples so the milliseconds and samples shown agree; a non-positive
    // sample rate gives 0 ms.
    content.milliseconds = sampleRate > 0.0 ? (double) content.samples / sampleRate * 1000.0 : 0.0;
    return content;
}

DragTooltipContent describeDragTooltipBlock (const DragTooltipContent& previous, int startStep, int endStep,
                                             int stepCount, int subdivisions, float velocity)
{
    DragTooltipContent content = previous;
    placeStep (content, startStep);
    // This -1 is what makes isBlock true, which is why a block's own velocity goes in
    // blockVelocity instead.
    content.velocity = -1.0f;
    content.timing = 0.0f;
    content.velocity127 = stepCount;
    content.samples = subdivisions;
    content.milliseconds = endStep;
    content.blockVelocity = velocity;
    return content;
}

int getDragTooltipHeight (const DragTooltipContent& content)
{
    return content.isBlock() ? blockBoxHeight : stepBoxHeight;
}

std::vector<DragTooltipLine> getDragTooltipLines (const DragTooltipContent& content, int width)
{
    // Six pixels of margin on each side, truncated to whole pixels: width 220 leaves 208.
    const auto textWidth = (float) (int) ((float) width - 12.0f);
    const auto at = [textWidth] (float y, float height) { return juce::Rectangle<float> (6.0f, y, textWidth, height); };

    std::vector<DragTooltipLine> lines;
    if (content.isBlock())
    {
        lines.push_back ({ "Grouped Block", at (2.0f, 11.0f), 10.0f });
        // Shown one-based: start 4, end 7 and count 4 read "Steps 5-8 (4 steps)".
        lines.push_back ({ juce::String::formatted ("Steps %d-%d (%d steps)", content.step + 1,
                                                    (int) content.milliseconds + 1, content.velocity127),
                           at (15.0f, 11.0f), 10.0f });
        float y = 26.0f;
        // A single subdivision gets no line; each optional line moves the next down 11 pixels, so
        // with both the last ends at y 48, inside the 88-pixel box.
        if (content.samples > 1)
        {
            lines.push_back ({ juce::String::formatted ("Subdivisions: %d", content.samples), at (y, 11.0f), 10.0f });
            y += 11.0f;
        }
        if (content.blockVelocity >= 0.0f)
            lines.push_back ({ velocityText ((int) (content.blockVelocity * 127.0f), content.blockVelocity),
                               at (y, 11.0f), 10.0f });
        // A block has no timing of its own to show: the step view's timing lines are left out.
        return lines;
    }

    lines.push_back ({ juce::String::formatted ("Step %d.%d", content.bar, content.stepInBar), at (2.0f, 9.0f), 9.0f });
    lines.push_back ({ velocityText (content.velocity127, content.velocity), at (11.0f, 11.0f), 9.0f });

    juce::String timingText;
    // Any whole-sample offset counts as off the grid: 600 samples read "12.50ms late (+600
    // samples)", and -600 reads early with the minus printed by %d; offsets under one sample were
    // truncated to 0 and read as on grid.
    if (std::abs (content.samples) >= 1)
        timingText = juce::String::formatted ("Timing: %.2fms %s (%s%d samples)", std::abs (content.milliseconds),
                                              content.timing > 0.0f ? "late" : "early", content.samples > 0 ? "+" : "",
                                              content.samples);
    else
        timingText = "Timing: On grid (0 samples)";
    lines.push_back ({ timingText, at (22.0f, 11.0f), 9.0f });

    // The + flag always prints a sign, so a zero offset shows +0.000 ticks and +0 samples.
    lines.push_back ({ juce::String::formatted ("PPQ: %+.3f ticks", content.ticks), at (33.0f, 11.0f), 9.0f });
    lines.push_back ({ juce::String::formatted ("Samples: %+d", content.samples), at (44.0f, 11.0f), 9.0f });
    lines.push_back ({ "Ctrl-Click: multi-select  Shift-Click: range", at (58.0f, 11.0f), 8.0f, true });
    return lines;
}

//==============================================================================
DragTooltipComponent::DragTooltipComponent()
{
    setSize (dragTooltipWidth, stepBoxHeight);
    setVisible (false);
    setAlwaysOnTop (true);
    // Neither the box nor any child takes clicks, so presses reach the grid beneath it.
    setInterceptsMouseClicks (false, false);
    setOpaque (false);
}

DragTooltipComponent::~DragTooltipComponent() = default;

void DragTooltipComponent::showForStep (int step, float velocity, float timing, double sampleRate, double bpm)
{
    content = describeDragTooltipStep (step, velocity, timing, sampleRate, bpm);
    contentShown = true;
    fitToContent();
    setVisible (true);
    repaint();
}

void DragTooltipComponent::showForGroupedBlock (int startStep, int endStep, int stepCount, int subdivisions,
                                                float velocity)
{
    // Passes the current content so its ticks carry over into block mode.
    content = describeDragTooltipBlock (content, startStep, endStep, stepCount, subdivisions, velocity);
    contentShown = true;
    fitToContent();
    setVisible (true);
    repaint();
}

void DragTooltipComponent::fitToContent()
{
    // setSize keeps the top left corner; comparing first avoids a resize on every show and paint.
    if (getHeight() != getDragTooltipHeight (content))
        setSize (dragTooltipWidth, getDragTooltipHeight (content));
}

void DragTooltipComponent::resized() {}

void DragTooltipComponent::paint (juce::Graphics& g)
{
    if (! contentShown)
        return;

    // The owner's layout may have given the box another size since the last show.
    fitToContent();

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    g.setColour (ThemeColours::background.withAlpha ((juce::uint8) 242));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 3.0f);
    g.setColour (borderColour.withAlpha ((juce::uint8) 128));
    // Inset half a pixel so the one-pixel line lies inside the box; max keeps the sizes from going
    // negative on a box narrower than a pixel.
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f), 3.0f, 1.0f);

    for (const auto& line : getDragTooltipLines (content, getWidth()))
    {
        g.setColour (line.secondary ? ThemeColours::textSecondary.withAlpha ((juce::uint8) 178) : juce::Colours::white);
        g.setFont (getThemeFont (line.fontHeight));
        g.drawText (line.text, line.area, juce::Justification::centredLeft, true);
    }
}
