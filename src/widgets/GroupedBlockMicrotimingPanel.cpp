/*
 * Lays out, draws and drives the microtiming editor for one grouped block. Free functions work out
 * the subdivision cap, where each part goes and the bar pieces built from the engine's positions;
 * the panel calls them from layoutControls() and paint(). setBlock() copies a block's values into
 * members and into the sliders. Each slider and the curve selector writes its own member and then
 * reports the whole set through notifyBlockChanged(). clearBlock() only hides the controls. The
 * controls must exist before the first resize, because layoutControls() reaches every one of them
 * through its pointer.
 */
#include "widgets/GroupedBlockMicrotimingPanel.h"

#include "widgets/Theme.h"

#include <algorithm>

namespace
{
    // A whole bar holds this many subdivisions, shared out equally among the grid's steps by
    // getMicrotimingDivisionsCap().
    constexpr int subdivisionsPerBar = 256;
    // No block is offered fewer than this, however short it is or however fine the grid.
    constexpr int smallestCap = 4;
    // More would be drawn here than the engine stores and plays.
    constexpr int largestCap = GroupedBlock::maxSubdivisions;

    // Builds one of the panel's knob-style sliders: no text box, theme cyan, range and step as
    // given. The starting value is written without notification.
    std::unique_ptr<juce::Slider> makeRotarySlider (const char* name, double minValue, double maxValue,
                                                    double interval, double initial)
    {
        auto slider = std::make_unique<juce::Slider> (name);
        slider->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider->setColour (juce::Slider::thumbColourId, ThemeColours::electricCyan);
        slider->setColour (juce::Slider::rotarySliderFillColourId, ThemeColours::electricCyan.withAlpha ((juce::uint8) 178));
        slider->setColour (juce::Slider::rotarySliderOutlineColourId, ThemeColours::electricCyan.withAlpha ((juce::uint8) 76));
        slider->setRange (minValue, maxValue, interval);
        slider->setValue (initial, juce::dontSendNotification);
        return slider;
    }

    /** The caption area above a control. */
    juce::Rectangle<int> captionAbove (const juce::Component& control)
    {
        // Ten pixels high and starting eight above the control, so the caption's lower two pixels
        // overlap the control's top edge.
        return { control.getX(), control.getY() - 8, control.getWidth(), 10 };
    }
}

int getMicrotimingDivisionsCap (int blockStepCount, int stepsPerBar)
{
    // The max(1, …) guards stop a zero or negative grid from dividing by zero and give a grid
    // finer than 256 steps one subdivision per step. With 16 steps a bar each step gets 16, so a
    // 4-step block gets 64 before the clamp, and an empty block (0 steps) is raised to 4.
    const int perStep = std::max (1, subdivisionsPerBar / std::max (1, stepsPerBar));
    return juce::jlimit (smallestCap, largestCap, perStep * blockStepCount);
}

GroupedBlockMicrotimingLayout getGroupedBlockMicrotimingLayout (juce::Rectangle<int> bounds)
{
    GroupedBlockMicrotimingLayout layout;
    // Two pixels of margin come off first. The control column then takes up to 260 pixels from the
    // right, a 10-pixel gutter follows, and the bars get what is left. For a 400 by 220 panel the
    // controls span x 138..398 and the bars x 2..128.
    auto inner = bounds.reduced (2);
    layout.controlArea = inner.removeFromRight (std::min (260, inner.getWidth()));
    inner.removeFromRight (10);
    layout.subdivisionArea = inner;

    const auto& controls = layout.controlArea;
    // The column's centre, less three pixels. The six controls sit in two rows of three, 82 pixels
    // apart, at 14 and 72 below the column top. In the 400 by 220 example cx is 138 + 254 / 2 =
    // 265, which puts the fade knob at x 166.
    const int cx = controls.getX() + std::max (controls.getWidth() - 6, 0) / 2;
    const int cy = controls.getY();
    layout.fadeSlider = { cx - 99, cy + 14, 40, 40 };
    // Centred where a 40-pixel box would sit, but wide enough for the default
    // look to show the chosen curve's name beside its arrow.
    layout.envelopeSelector = { cx - 29, cy + 26, 64, 17 };
    layout.gateSlider = { cx + 65, cy + 14, 40, 40 };
    layout.divisionsSlider = { cx - 99, cy + 72, 40, 40 };
    layout.tensionSlider = { cx - 17, cy + 72, 40, 40 };
    layout.rotationSlider = { cx + 65, cy + 72, 40, 40 };
    return layout;
}

std::vector<MicrotimingBarPiece> getMicrotimingBars (juce::Rectangle<int> area, const std::vector<float>& positions,
                                                     int subdivisions, float gate)
{
    std::vector<MicrotimingBarPiece> pieces;
    // No more bars than the engine plays.
    const int n = std::min (subdivisions, GroupedBlock::maxSubdivisions);
    // A zero or negative count gives no pieces.
    if (n <= 0)
        return pieces;

    // A list shorter than the subdivisions is stale, and one for more than the engine plays
    // lays out notes it never plays: spread them evenly instead.
    const bool usePositions = (int) positions.size() >= n && subdivisions <= GroupedBlock::maxSubdivisions;
    // Only the first n positions are used, and they are sorted, so the order the engine gave them
    // in does not matter. Even spacing is i / n: 0, 0.25, 0.5 and 0.75 for four.
    std::vector<float> sorted;
    sorted.reserve ((size_t) n);
    for (int i = 0; i < n; ++i)
        sorted.push_back (usePositions ? positions[(size_t) i] : (float) i / (float) n);
    std::sort (sorted.begin(), sorted.end());

    // An 8-pixel inset on every side; positions 0..1 map across the inner width.
    const auto x0 = (float) area.getX() + 8.0f;
    const auto y0 = (float) area.getY() + 8.0f;
    const auto width = (float) area.getWidth() - 16.0f;
    const auto height = (float) area.getHeight() - 16.0f;
    // gate is a percentage (the slider runs 20..100), so 100 lets a bar fill its whole span. The
    // 2-pixel gap shifts each bar right and is taken off its width twice, leaving a space between
    // neighbours; a single bar needs none.
    const float gateFraction = gate / 100.0f;
    const float gap = n > 1 ? 2.0f : 0.0f;

    for (int i = 0; i < n; ++i)
    {
        const float p = sorted[(size_t) i];
        const bool last = i == n - 1;
        // Sorting makes next - p non-negative for every bar but the last, whose successor is the
        // first position again.
        const float next = last ? sorted.front() : sorted[(size_t) i + 1];
        // The last subdivision's note runs to the end of the block and round to the first.
        const float span = last ? 1.0f - p + next : next - p;
        const float x = x0 + p * width + gap;
        // Opacity rises with position, from 70 % at 0 to 100 % at 1: p = 0.5 gives 0.85 × 255,
        // rounded to 217.
        const auto alpha = (juce::uint8) juce::roundToInt ((p * 0.3f + 0.7f) * 255.0f);

        // Here the last note crosses the block's end, so it is split into a tail from p to the
        // right edge and a head from the left edge to the first position. With four even positions
        // the first is 0, so the head width is -4 and only the tail is drawn; a piece 2 pixels
        // wide or less is dropped rather than widened.
        if (last && next < p)
        {
            const float tailWidth = (1.0f - p) * width * gateFraction - 2.0f * gap;
            if (tailWidth > 2.0f)
                pieces.push_back ({ i, { x, y0, tailWidth, height }, alpha });
            const float headWidth = next * width * gateFraction - 2.0f * gap;
            if (headWidth > 2.0f)
                pieces.push_back ({ i, { x0 + gap, y0, headWidth, height }, (juce::uint8) 178 });
        }
        else
        {
            // A single subdivision also lands here, because its next is itself: span becomes 1 - p
            // + p = 1, a bar the gate's share of the whole width. Four even bars at gate 100 in a
            // 110-pixel width are 0.25 × 110 - 4 = 23.5 wide. Bars in this branch are never
            // narrower than 2 pixels, so duplicate positions still show.
            const float barWidth = std::max (2.0f, gateFraction * span * width - 2.0f * gap);
            pieces.push_back ({ i, { x, y0, barWidth, height }, alpha });
        }
    }
    return pieces;
}

//==============================================================================
GroupedBlockMicrotimingPanel::GroupedBlockMicrotimingPanel()
    : blockColour (ThemeColours::electricCyan)
{
    // The controls are created before setSize(), because the size change calls resized() and so
    // layoutControls(), which uses every control through its pointer.
    createControls();
    setSize (400, 220);
    layoutControls();
}

GroupedBlockMicrotimingPanel::~GroupedBlockMicrotimingPanel() = default;

void GroupedBlockMicrotimingPanel::createControls()
{
    gateSlider = makeRotarySlider ("GateSlider", 20.0, 100.0, 0.1, 100.0);
    // Each slider writes its member, reports the whole set and repaints the bars, and it does so
    // on every value step of a drag.
    gateSlider->onValueChange = [this] { gate = (float) gateSlider->getValue(); notifyBlockChanged(); repaint(); };
    addAndMakeVisible (*gateSlider);

    fadeSlider = makeRotarySlider ("FadeSlider", -100.0, 100.0, 0.1, 0.0);
    fadeSlider->onValueChange = [this] { fade = (float) fadeSlider->getValue(); notifyBlockChanged(); repaint(); };
    addAndMakeVisible (*fadeSlider);

    // The 1..32 range stands only until setBlock() replaces its top with the block's cap.
    divisionsSlider = makeRotarySlider ("DivisionsSlider", 1.0, 32.0, 1.0, 8.0);
    divisionsSlider->onValueChange = [this] {
        subdivisions = (int) divisionsSlider->getValue();
        notifyBlockChanged();
        repaint();
    };
    addAndMakeVisible (*divisionsSlider);

    tensionSlider = makeRotarySlider ("TensionSlider", -1.0, 1.0, 0.01, 0.0);
    tensionSlider->onValueChange = [this] { tension = (float) tensionSlider->getValue(); notifyBlockChanged(); repaint(); };
    addAndMakeVisible (*tensionSlider);

    rotationSlider = makeRotarySlider ("RotationSlider", 0.0, 1.0, 0.01, 0.0);
    rotationSlider->onValueChange = [this] { rotation = (float) rotationSlider->getValue(); notifyBlockChanged(); repaint(); };
    addAndMakeVisible (*rotationSlider);

    // A drag of any control is one gesture of the user's, however many changes it reports.
    for (auto* slider :
         { gateSlider.get(), fadeSlider.get(), divisionsSlider.get(), tensionSlider.get(), rotationSlider.get() })
    {
        slider->onDragStart = [this] { if (onGestureStarted) onGestureStarted(); };
        slider->onDragEnd = [this] { if (onGestureEnded) onGestureEnded(); };
    }

    envelopeSelector = std::make_unique<juce::ComboBox> ("EnvelopeSelector");
    // Item ids start at 1 because a ComboBox reserves 0 for no selection; envelopeType is the id
    // less one, so LIN is type 0.
    int id = 1;
    for (const auto* name : { "LIN", "EXP", "LOG", "S-C", "POW" })
        envelopeSelector->addItem (name, id++);
    envelopeSelector->setSelectedId (1, juce::dontSendNotification);
    envelopeSelector->setColour (juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
    envelopeSelector->setColour (juce::ComboBox::textColourId, ThemeColours::textPrimary.withAlpha ((juce::uint8) 242));
    envelopeSelector->setColour (juce::ComboBox::outlineColourId, ThemeColours::textSecondary.withAlpha ((juce::uint8) 38));
    envelopeSelector->setColour (juce::ComboBox::arrowColourId, ThemeColours::textSecondary.withAlpha ((juce::uint8) 153));
    envelopeSelector->setJustificationType (juce::Justification::centred);
    envelopeSelector->setTextWhenNothingSelected ("LIN");
    envelopeSelector->setTextWhenNoChoicesAvailable ("--");
    envelopeSelector->onChange = [this] { envelopeChanged(); };
    addAndMakeVisible (*envelopeSelector);
}

void GroupedBlockMicrotimingPanel::setBlock (const GroupedBlock& block)
{
    // The id is set first, because layoutControls() and notifyBlockChanged() below only show
    // controls and report values when hasActiveBlock() sees it. An id of 0 or less counts as no
    // block.
    activeBlockId = block.id;
    subdivisions = block.subdivisions;
    tension = block.tension;
    rotation = block.rotation;
    gate = block.gate;
    fade = block.fade;
    envelopeType = block.envelopeType;

    // The block's length is its number of step indices. With 16 steps a bar, a 3-step block gets
    // 16 × 3 = 48 before the clamp.
    blockStepCount = (int) block.stepIndices.size();
    maxDivisions = getMicrotimingDivisionsCap (blockStepCount, stepsPerBar);

    // The range changes first so the value written next is not held to the old top. A count above
    // the cap puts the slider at its end, while subdivisions keeps the block's count.
    divisionsSlider->setRange (1.0, (double) maxDivisions, 1.0);
    divisionsSlider->setValue ((double) subdivisions, juce::dontSendNotification);
    tensionSlider->setValue ((double) tension, juce::dontSendNotification);
    rotationSlider->setValue ((double) rotation, juce::dontSendNotification);
    gateSlider->setValue ((double) gate, juce::dontSendNotification);
    fadeSlider->setValue ((double) fade, juce::dontSendNotification);
    // Type 0 selects item 1, matching the ids given in createControls().
    envelopeSelector->setSelectedId (envelopeType + 1, juce::dontSendNotification);

    // Show the controls even when the owner's layout leaves the panel's size as it was.
    layoutControls();
    // The owner hears of the new state before the values are reported, so it can re-lay itself out
    // first.
    if (onActiveBlockStateChanged)
        onActiveBlockStateChanged (true);

    // Loading reports the values back even though the user changed nothing.
    notifyBlockChanged();
    repaint();
}

void GroupedBlockMicrotimingPanel::clearBlock()
{
    // Only the id is reset. The copied values, positions and slider settings stay as they were,
    // and nothing is reported.
    activeBlockId = -1;
    layoutControls();
    if (onActiveBlockStateChanged)
        onActiveBlockStateChanged (false);
    repaint();
}

void GroupedBlockMicrotimingPanel::updateMicrotimingData (const std::vector<float>& positions)
{
    // Stored as given; getMicrotimingBars() uses them only when there is at least one per
    // subdivision.
    subdivisionPositions = positions;
    repaint();
}

void GroupedBlockMicrotimingPanel::envelopeChanged()
{
    envelopeType = envelopeSelector->getSelectedId() - 1;

    // A loaded block may hold more subdivisions than the panel offers: a new curve takes the cap.
    if (subdivisions > maxDivisions)
    {
        subdivisions = maxDivisions;
        // The slider is written silently so its own callback does not send a second report ahead
        // of the one below.
        divisionsSlider->setValue ((double) subdivisions, juce::dontSendNotification);
    }

    notifyBlockChanged();
    repaint();
}

void GroupedBlockMicrotimingPanel::notifyBlockChanged()
{
    // Nothing is reported without a block, so slider moves made while the panel is cleared reach
    // no one.
    if (! hasActiveBlock())
        return;

    // Only one callback fires. The full one wins when it is set; otherwise the four-value one
    // stands in, without gate, fade and curve.
    if (onAllParametersChanged)
        onAllParametersChanged (activeBlockId, subdivisions, tension, rotation, gate, fade, envelopeType);
    else if (onParametersChanged)
        onParametersChanged (activeBlockId, subdivisions, tension, rotation);
}

//==============================================================================
void GroupedBlockMicrotimingPanel::mouseDown (const juce::MouseEvent& e)
{
    // Presses on the controls go to the controls; this sees the empty space round them.
    if (hasActiveBlock() && layout.controlArea.contains (e.getPosition()))
        isDragging = true;
}

void GroupedBlockMicrotimingPanel::mouseDrag (const juce::MouseEvent&)
{
    // Only a press that mouseDown() accepted inside the control area gets past this.
    if (! isDragging || ! hasActiveBlock())
        return;

    // Dragging the empty space sends the block's values again, through both callbacks.
    notifyBlockChanged();
    if (onParametersChanged)
        onParametersChanged (activeBlockId, subdivisions, tension, rotation);
    repaint();
}

void GroupedBlockMicrotimingPanel::mouseUp (const juce::MouseEvent&)
{
    // Released anywhere, so the next drag needs a fresh press.
    isDragging = false;
}

//==============================================================================
void GroupedBlockMicrotimingPanel::resized()
{
    layoutControls();
}

void GroupedBlockMicrotimingPanel::layoutControls()
{
    // The layout is kept in a member because mouseDown() and paint() read its areas.
    layout = getGroupedBlockMicrotimingLayout (getLocalBounds());

    const std::pair<juce::Component*, juce::Rectangle<int>> controls[] = {
        { fadeSlider.get(), layout.fadeSlider },           { envelopeSelector.get(), layout.envelopeSelector },
        { gateSlider.get(), layout.gateSlider },           { divisionsSlider.get(), layout.divisionsSlider },
        { tensionSlider.get(), layout.tensionSlider },     { rotationSlider.get(), layout.rotationSlider },
    };
    for (const auto& [control, area] : controls)
    {
        // Visibility follows the block state every time. Bounds are set only when the controls are
        // shown and the column has width, so a panel too narrow for a column leaves them where
        // they were.
        control->setVisible (hasActiveBlock());
        if (hasActiveBlock() && ! layout.controlArea.isEmpty())
            control->setBounds (area);
    }
}

void GroupedBlockMicrotimingPanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    // A near-transparent base is always drawn; with no block only the prompt follows it.
    g.setColour (ThemeColours::background.withAlpha ((juce::uint8) 5));
    g.fillRoundedRectangle (bounds, 4.0f);

    if (! hasActiveBlock())
    {
        g.setColour (ThemeColours::textSecondary.withAlpha ((juce::uint8) 76));
        g.setFont (getThemeFont (10.0f));
        g.drawText ("Select a grouped block to edit microtiming", getLocalBounds(), juce::Justification::centred, true);
        return;
    }

    g.setColour (blockColour.withAlpha ((juce::uint8) 38));
    g.drawRoundedRectangle (bounds, 4.0f, 1.0f);
    g.setColour (blockColour.withAlpha ((juce::uint8) 13));
    g.fillRoundedRectangle (bounds.reduced (1.0f), 3.0f);
    g.setColour (ThemeColours::surface);
    g.fillRoundedRectangle (layout.subdivisionArea.toFloat(), 3.0f);

    {
        // The clip keeps bars that spill past the area, such as a gap-shifted bar at the right
        // edge, out of the control column. The saved state lifts the clip again before the
        // captions are drawn.
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (layout.subdivisionArea);
        drawSubdivisions (g);
    }
    drawControlCaptions (g);
}

void GroupedBlockMicrotimingPanel::drawSubdivisions (juce::Graphics& g) const
{
    // Each piece is filled at its own opacity and outlined at a fixed, stronger one.
    for (const auto& piece : getMicrotimingBars (layout.subdivisionArea, subdivisionPositions, subdivisions, gate))
    {
        g.setColour (blockColour.withAlpha (piece.alpha));
        g.fillRoundedRectangle (piece.area, 2.0f);
        g.setColour (blockColour.withAlpha ((juce::uint8) 230));
        g.drawRoundedRectangle (piece.area, 2.0f, 0.5f);
    }
}

void GroupedBlockMicrotimingPanel::drawControlCaptions (juce::Graphics& g) const
{
    const auto captionColour = ThemeColours::textPrimary.withAlpha ((juce::uint8) 230);
    const auto caption = [&] (const juce::Component& control, const char* text) {
        // Hidden controls get no caption, so a cleared panel draws none.
        if (! control.isVisible())
            return;
        g.setColour (captionColour);
        g.setFont (getThemeFont (9.0f));
        g.drawText (text, captionAbove (control), juce::Justification::centred, true);
    };

    if (fadeSlider->isVisible() && fadeSlider->isMouseButtonDown())
    {
        // While the fade is held, a small ramp shows its direction instead of the word.
        g.setColour (ThemeColours::electricCyan);
        for (int k = 0; k < 5; ++k)
        {
            // Five bars, 4 pixels apart, starting 10 pixels left of the knob's centre and standing
            // on a line one pixel below its top. Their heights rise from 0.2 to 1.0 of 8 pixels
            // for a negative fade, fall from 1.0 to 0.2 for a positive one, and stay at 0.6 for
            // zero.
            const float f = fade < 0.0f ? 0.2f + 0.2f * (float) k : (fade > 0.0f ? 1.0f - 0.2f * (float) k : 0.6f);
            const auto x = (float) (fadeSlider->getX() + fadeSlider->getWidth() / 2 - 10 + 4 * k);
            const auto bottom = (float) fadeSlider->getY() + 1.0f;
            g.fillRect (x, bottom - 8.0f * f, 3.0f, 8.0f * f);
        }
    }
    else
    {
        caption (*fadeSlider, "FADE");
    }

    if (envelopeSelector->isVisible() && fadeSlider->isVisible())
    {
        g.setColour (captionColour);
        g.setFont (getThemeFont (9.0f));
        // The caption goes at the fade knob's caption height rather than above the selector, which
        // sits 12 pixels lower, so the top row's three captions line up.
        g.drawText ("ENVELOPE", juce::Rectangle<int> (envelopeSelector->getX(), fadeSlider->getY() - 8,
                                                      envelopeSelector->getWidth(), 10),
                    juce::Justification::centred, true);
    }

    caption (*gateSlider, "GATE");

    if (divisionsSlider->isVisible() && divisionsSlider->isMouseButtonDown())
    {
        g.setColour (ThemeColours::electricCyan);
        g.setFont (getThemeFontAlt (11.0f));
        // While the divisions knob is held, its caption becomes the live count in the alternate
        // font.
        g.drawText (juce::String (subdivisions), captionAbove (*divisionsSlider), juce::Justification::centred, true);
    }
    else
    {
        caption (*divisionsSlider, "DIVISIONS");
    }

    caption (*tensionSlider, "TENSION");
    caption (*rotationSlider, "ROTATION");
}
