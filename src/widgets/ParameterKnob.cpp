/*
 * Draws a rotary value knob and turns vertical mouse drags into values, with the arithmetic kept
 * in free functions that paint() and the mouse handlers call. A press stores the value and the
 * screen Y, each drag recomputes a pending value from that start, and only mouse-up commits it to
 * value and calls onValueChange. setValue() from the owner is ignored while a drag is under way. A
 * Ctrl-press or double-click writes the default at once instead of dragging. Values from
 * setValue(), setRange() and drags go through constrainKnobValue(), which keeps them on the
 * interval grid inside the range.
 */
#include "widgets/ParameterKnob.h"

#include "diagnostics/DeferredTrace.h"
#include "widgets/Theme.h"

#include <cmath>

namespace
{
    // The caption and value strips are each 15 pixels tall, at the top and bottom of the
    // component.
    constexpr float captionHeight = 15.0f;
    constexpr float valueStripHeight = 15.0f;
    // Values within a thousandth count as unchanged, both for external writes and for deciding
    // whether a drag moved at all.
    constexpr float noChangeTolerance = 0.001f;

    juce::Rectangle<float> circleAt (juce::Point<float> centre, float diameter)
    {
        return juce::Rectangle<float> (diameter, diameter).withCentre (centre);
    }
}

ParameterKnobGeometry getParameterKnobGeometry (int width, int height)
{
    const auto w = (float) width;
    const auto h = (float) height;

    ParameterKnobGeometry geometry;
    geometry.captionStrip = { 0.0f, 0.0f, w, std::min (h, captionHeight) };
    // Below the caption, inset 10 pixels left and right and 5 top and bottom;
    // the area overlaps the value strip.
    geometry.knobArea = { 10.0f, 20.0f, std::max (w - 20.0f, 0.0f), std::max (h - 25.0f, 0.0f) };
    // For the default 80 by 120 knob: a knob area of 60 × 95 from (10, 20), a diameter of 0.7 × 60
    // = 42 round the centre (40, 67.5), and a value strip from y 105. A component 25 pixels high
    // or less gets an empty knob area and a zero diameter.
    geometry.diameter = 0.7f * std::min (geometry.knobArea.getWidth(), geometry.knobArea.getHeight());
    geometry.centre = geometry.knobArea.getCentre();
    geometry.knobSquare = circleAt (geometry.centre, geometry.diameter);
    geometry.valueStrip = { 0.0f, h - valueStripHeight, w, valueStripHeight };
    return geometry;
}

float constrainKnobValue (float value, float minValue, float maxValue, float interval)
{
    // Rounding snaps to multiples of the interval counted from zero, not from minValue, and it
    // comes before the clamp: 0.287 with a step of 0.01 becomes 0.29. An interval of zero or less
    // leaves the value continuous. The bounds may come in either order.
    if (interval > 0.0f)
        value = std::round (value / interval) * interval;

    const auto low = std::min (minValue, maxValue);
    const auto high = std::max (minValue, maxValue);
    return juce::jlimit (low, high, value);
}

float getKnobDragFactor (juce::ModifierKeys modifiers)
{
    // Shift with Ctrl gives 0.5 % of normal speed, Ctrl alone 1 % and Shift alone 10 %.
    const bool shift = modifiers.isShiftDown();
    const bool ctrl = modifiers.isCtrlDown();
    if (shift && ctrl)
        return 0.005f;
    if (ctrl)
        return 0.01f;
    if (shift)
        return 0.1f;
    return 1.0f;
}

float getKnobDragValue (float startValue, float minValue, float maxValue, float interval,
                        int deltaY, float factor, float pixelsPerFullRange)
{
    // The absolute span makes an upward drag (positive deltaY) raise the value even when the range
    // is given high to low. For a 0..1 range and a pixelsPerFullRange of 200, 50 pixels at full
    // speed moves 0.25, and with Shift only 0.025.
    const float range = std::abs (maxValue - minValue);
    const float moved = range * (float) deltaY * factor / pixelsPerFullRange;
    return constrainKnobValue (startValue + moved, minValue, maxValue, interval);
}

juce::String formatKnobValue (float value, float interval, const juce::String& suffix, float displayScale)
{
    if (displayScale != 1.0f && interval > 0.0f)
    {
        // Counted in steps, so that 0.29 shown at 100 reads 29 and not the
        // 28.999... a float product gives; a step of 0.01 at 100 is whole.
        const float steps = std::round (value / interval);
        interval *= displayScale;
        if (std::abs (interval - std::round (interval)) < 1.0e-4f)
            interval = std::round (interval);
        value = steps * interval;
    }
    else
    {
        value *= displayScale;
        interval *= displayScale;
    }

    juce::String text;
    // The decimals follow the scaled step. A step of 1 or more shows a whole number, cut toward
    // zero by the int conversion; a step of 0.1 or more shows one decimal; anything finer,
    // including a continuous 0, shows two.
    if (interval >= 1.0f)
        text = juce::String ((int) value);
    else if (interval >= 0.1f)
        text = juce::String::formatted ("%.1f", (double) value);
    else
        text = juce::String::formatted ("%.2f", (double) value);
    return text + suffix;
}

float getKnobProportion (float value, float minValue, float maxValue)
{
    // A zero span maps every value to 0. Otherwise the result is clamped to 0..1, and a reversed
    // range still maps minValue to 0.
    const float span = maxValue - minValue;
    if (span == 0.0f)
        return 0.0f;
    return juce::jlimit (0.0f, 1.0f, (value - minValue) / span);
}

float getKnobIndicatorAngle (float proportion)
{
    // The sweep covers 270°, from 135° at proportion 0 (lower left, since screen y grows downward)
    // to 405° at 1 (lower right); 0.5 gives 270°, straight up.
    return 0.75f * juce::MathConstants<float>::pi + proportion * 1.5f * juce::MathConstants<float>::pi;
}

//==============================================================================
ParameterKnob::ParameterKnob()
{
    printTrace ("Creating ParameterKnob - stable precision version\n");
    setSize (80, 120);
    // The knob is driven by the mouse alone; keys stay with the window.
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    printTrace ("ParameterKnob created with enhanced stability\n");
}

ParameterKnob::~ParameterKnob() = default;

void ParameterKnob::setRange (float newMin, float newMax, float newInterval)
{
    // A new range re-snaps and clamps the current value and keeps the pending copy equal to it,
    // without notifying anyone.
    minValue = newMin;
    maxValue = newMax;
    interval = newInterval;
    value = constrainValue (value);
    pendingValue = value;
    repaint();
}

float ParameterKnob::constrainValue (float v) const
{
    return constrainKnobValue (v, minValue, maxValue, interval);
}

void ParameterKnob::setValue (float newValue, bool notify)
{
    // The value under the user's hand wins; the owner's next push after the drag applies.
    if (isDragging)
    {
        printTrace ("KNOB: Ignoring external setValue during drag\n");
        return;
    }

    const float v = constrainValue (newValue);
    // A write within the tolerance is dropped entirely, so no notification follows even when
    // notify is true.
    if (std::abs (v - value) <= noChangeTolerance)
        return;

    value = pendingValue = v;
    // The flag stays raised for the whole callback: a reset press arriving from inside it is
    // refused, and a drag commit is not reported.
    isUpdatingExternally = true;
    repaint();

    if (notify && onValueChange)
    {
        printTrace ("KNOB: External value change committed: %.3f\n", (double) value);
        onValueChange (value);
    }
    isUpdatingExternally = false;
}

void ParameterKnob::setDisplayScale (float newDisplayScale)
{
    displayScale = newDisplayScale;
    repaint();
}

juce::String ParameterKnob::getValueText() const
{
    return formatKnobValue (isDragging ? pendingValue : value, interval, suffix, displayScale);
}

void ParameterKnob::setSuffix (const juce::String& newSuffix)
{
    suffix = newSuffix;
    repaint();
}

void ParameterKnob::setLabel (const juce::String& newLabel)
{
    label = newLabel;
    repaint();
}

//==============================================================================
void ParameterKnob::mouseExit (const juce::MouseEvent&)
{
    if (! isDragging)
        setMouseCursor (juce::MouseCursor::NormalCursor);
}

void ParameterKnob::mouseDown (const juce::MouseEvent& e)
{
    // Ctrl-press and double-click share one reset gesture. When resets are off the gesture is
    // swallowed and starts no drag.
    const bool resetGesture = e.mods.isCtrlDown() || e.getNumberOfClicks() == 2;
    if (resetGesture)
    {
        if (! resetOnDoubleClick || isUpdatingExternally)
            return;

        // The default is written as it is, and announced even when nothing changes.
        value = pendingValue = defaultValue;
        repaint();
        if (onValueChange)
            onValueChange (defaultValue);
        return;
    }

    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    isDragging = true;
    // Screen coordinates keep the measured distance independent of where the component sits while
    // the mouse moves.
    dragStartValue = pendingValue = value;
    dragStartScreenY = e.getScreenY();
    printTrace ("KNOB: Starting drag from %.2f at Y:%d\n", (double) value, dragStartScreenY);
}

void ParameterKnob::mouseDrag (const juce::MouseEvent& e)
{
    if (! isDragging)
        return;

    // Positive when the mouse is above where the drag began.
    const int deltaY = dragStartScreenY - e.getScreenY();
    const float factor = getKnobDragFactor (e.mods);
    if (e.mods.isShiftDown() && e.mods.isCtrlDown())
        printTrace ("KNOB: Ultra-fine control mode (0.5%% sensitivity)\n");
    else if (e.mods.isCtrlDown())
        printTrace ("KNOB: Very fine control mode (1%% sensitivity)\n");
    else if (e.mods.isShiftDown())
        printTrace ("KNOB: Fine control mode (10%% sensitivity)\n");

    // Always measured from the drag's start, so a modifier pressed mid-drag
    // rescales the whole distance travelled so far.
    pendingValue = getKnobDragValue (dragStartValue, minValue, maxValue, interval, deltaY, factor, pixelsPerFullRange);
    repaint();

    // Shared by every knob: one line per ten drag events keeps the trace readable.
    static int dragEventCount = 0;
    if (++dragEventCount % 10 == 0)
        printTrace ("KNOB: Drag - deltaY:%d, pending:%.2f (from %.2f)\n", deltaY, (double) pendingValue,
                    (double) dragStartValue);
}

void ParameterKnob::mouseUp (const juce::MouseEvent&)
{
    if (! isDragging)
        return;

    isDragging = false;
    setMouseCursor (juce::MouseCursor::NormalCursor);

    // A drag that ends within the tolerance of its start leaves value untouched and reports
    // nothing. Otherwise the pending value is committed and reported once, unless an external
    // write is under way.
    if (std::abs (pendingValue - dragStartValue) > noChangeTolerance)
    {
        value = pendingValue;
        if (onValueChange && ! isUpdatingExternally)
        {
            printTrace ("KNOB: Final value committed: %.2f (was %.2f)\n", (double) value, (double) dragStartValue);
            onValueChange (value);
        }
    }
    else
    {
        printTrace ("KNOB: No change during drag, value remains %.2f\n", (double) value);
    }
    repaint();
}

//==============================================================================
void ParameterKnob::paint (juce::Graphics& g)
{
    const auto geometry = getParameterKnobGeometry (getWidth(), getHeight());
    // While dragging, the knob shows the uncommitted value; after release, value and pendingValue
    // agree.
    const float shown = isDragging ? pendingValue : value;
    const float d = geometry.diameter;
    const auto centre = geometry.centre;

    g.setColour (ThemeColours::textSecondary.withAlpha ((juce::uint8) 204));
    g.setFont (getThemeFont (10.0f));
    g.drawText (label, geometry.captionStrip, juce::Justification::centred, true);

    g.setColour (ThemeColours::shadow.withAlpha ((juce::uint8) 38));
    // A soft shadow: the body circle moved 2 pixels down and grown by 2 on each side.
    g.fillEllipse (geometry.knobSquare.translated (0.0f, 2.0f).expanded (2.0f));

    g.setGradientFill (juce::ColourGradient (ThemeColours::surfaceRaised, centre.x, geometry.knobSquare.getY(),
                                             ThemeColours::surface.withAlpha ((juce::uint8) 230), centre.x,
                                             geometry.knobSquare.getBottom(), false));
    g.fillEllipse (geometry.knobSquare);

    g.setColour (ThemeColours::surface.withAlpha ((juce::uint8) 242));
    // An inner disc at 70 % of the diameter, then a faint highlight of 30 % raised by a tenth of
    // the diameter.
    g.fillEllipse (circleAt (centre, 0.7f * d));

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 20));
    g.fillEllipse (circleAt (centre.translated (0.0f, -0.1f * d), 0.3f * d));

    if (isDragging)
    {
        g.setColour (ThemeColours::electricCyan.withAlpha ((juce::uint8) 102));
        g.drawEllipse (geometry.knobSquare, 1.0f);
    }

    const float angle = getKnobIndicatorAngle (getKnobProportion (shown, minValue, maxValue));
    // The indicator dot sits 0.35 × d from the centre, on the rim of the inner disc: 14.7 pixels
    // for d = 42.
    const juce::Point<float> dot (centre.x + std::cos (angle) * 0.35f * d, centre.y + std::sin (angle) * 0.35f * d);
    if (isDragging)
    {
        g.setColour (ThemeColours::electricCyan.withAlpha ((juce::uint8) 51));
        g.fillEllipse (circleAt (dot, 10.0f));
    }
    g.setColour (ThemeColours::electricCyan.withAlpha ((juce::uint8) (isDragging ? 255 : 230)));
    g.fillEllipse (circleAt (dot, 6.0f));
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 128));
    g.fillEllipse (circleAt (dot, 2.0f));

    g.setColour (ThemeColours::textPrimary.withAlpha ((juce::uint8) (isDragging ? 255 : 217)));
    g.setFont (getThemeFont (10.0f));
    g.drawText (getValueText(), geometry.valueStrip, juce::Justification::centred, true);
}
