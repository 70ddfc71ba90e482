#pragma once

#include <JuceHeader.h>

#include <functional>

/** Where a knob of the given size draws its parts: the caption strip at the
    top, the round body (a square of side `diameter` centred in the area below
    the caption) and the value strip at the bottom. */
struct ParameterKnobGeometry
{
    juce::Rectangle<float> captionStrip;
    juce::Rectangle<float> knobArea;
    juce::Rectangle<float> knobSquare;
    juce::Point<float> centre;
    float diameter = 0.0f;
    juce::Rectangle<float> valueStrip;
};

ParameterKnobGeometry getParameterKnobGeometry (int width, int height);

/** A value snapped to the nearest multiple of interval (halves away from
    zero; none for an interval of 0 or less), then clamped between the two
    ends, which may come in either order. */
float constrainKnobValue (float value, float minValue, float maxValue, float interval);

/** How far a drag moves the value for the held modifiers: 1 plain, 0.1 with
    Shift, 0.01 with Ctrl, 0.005 with both. */
float getKnobDragFactor (juce::ModifierKeys modifiers);

/** The pending value of a drag that started at startValue and has moved
    deltaY pixels up (negative: down): pixelsPerFullRange pixels at factor 1
    cross the whole range. Constrained like constrainKnobValue. */
float getKnobDragValue (float startValue, float minValue, float maxValue, float interval,
                        int deltaY, float factor, float pixelsPerFullRange);

/** The value as the knob prints it: whole (truncated) for an interval of 1 or
    more, one decimal from 0.1, else two; then the suffix. With a display
    scale the value and its interval are shown multiplied by it (100 shows a
    −1..1 value in percent), the value counted in whole steps of the interval. */
juce::String formatKnobValue (float value, float interval, const juce::String& suffix, float displayScale = 1.0f);

/** Where the value sits in the range, 0..1 (0 for an empty range). */
float getKnobProportion (float value, float minValue, float maxValue);

/** The indicator's angle in radians, y growing downwards: 135 degrees (lower
    left) at proportion 0 through the top to 405 degrees (lower right) at 1. */
float getKnobIndicatorAngle (float proportion);

/** The rotary value control: a caption, a round body whose indicator sweeps
    270 degrees, and the value with its suffix. The user drags vertically; only
    a pending value moves while the button is held, and the value is committed
    once, on mouse-up, through onValueChange. Ctrl-click or a double-click puts
    it back to its default. Owners push values in with setValue(), which a drag
    in progress refuses. It never takes keyboard focus. Message thread only. */
class ParameterKnob : public juce::Component,
                      public juce::SettableTooltipClient
{
public:
    ParameterKnob();
    ~ParameterKnob() override;

    /** Receives the committed value: after a drag, after a reset, and from
        setValue with notify set. */
    std::function<void (float)> onValueChange;

    /** Stores the range and re-constrains the value; sends nothing. */
    void setRange (float newMin, float newMax, float newInterval);
    /** A value on the knob's interval and inside its range. */
    float constrainValue (float v) const;

    /** Pushes a value in from outside. Refused during a drag; a value within
        0.001 of the current one changes nothing. With notify set the new value
        is passed to onValueChange. */
    void setValue (float newValue, bool notify);
    void setDefaultValue (float newDefault) { defaultValue = newDefault; }
    void setSuffix (const juce::String& newSuffix);
    void setLabel (const juce::String& newLabel);
    /** What the value text multiplies the value by (1 at first): 100 shows a
        −1..1 value in percent. The value itself, and what onValueChange
        receives, stay in the knob's own range. */
    void setDisplayScale (float newDisplayScale);
    /** The value text under the knob: the value drawn (the pending one during
        a drag), shown at the display scale, with the suffix. */
    juce::String getValueText() const;

    float getValue() const noexcept { return value; }
    /** The value drawn while the user drags; equal to getValue() otherwise. */
    float getPendingValue() const noexcept { return pendingValue; }
    bool isBeingDragged() const noexcept { return isDragging; }
    const juce::String& getSuffix() const noexcept { return suffix; }
    const juce::String& getLabel() const noexcept { return label; }

    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    float value = 0.0f;
    float pendingValue = 0.0f;
    float minValue = 0.0f;
    float maxValue = 100.0f;
    float interval = 0.1f;
    float defaultValue = 0.0f;
    bool resetOnDoubleClick = true;
    bool isDragging = false;
    float dragStartValue = 0.0f;
    float pixelsPerFullRange = 200.0f;
    int dragStartScreenY = 0;
    bool isUpdatingExternally = false;
    juce::String label;
    juce::String suffix;
    float displayScale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterKnob)
};
