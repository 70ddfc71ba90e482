/*
 * Provides a horizontal slider, with no text box, for choosing how many steps of the groove play,
 * plus helpers that describe a step count as bars and leftover steps named after the timing
 * division. updateFromTimingParadigm() sets the division and totalSteps (four bars of that
 * division) and resizes the range to 1..totalSteps. getTextFromValue() describes values using
 * those two fields, so its text fits the division only after that call has run. User changes reach
 * the owner through onStepCountChanged.
 */
#include "widgets/ActiveStepsSlider.h"

#include "diagnostics/DeferredTrace.h"
#include "model/TimingDivision.h"

// Tuplet divisions of every note length share one word; any other value, straight divisions
// included, reads as steps. The leading space lets the word follow the number directly.
const char* getActiveStepsRemainderWord (int division)
{
    switch (division)
    {
        case Swingloom::QuarterTriplets:
        case Swingloom::EighthTriplets:
        case Swingloom::SixteenthTriplets:
            return " triplets";
        case Swingloom::QuarterQuintuplets:
        case Swingloom::EighthQuintuplets:
        case Swingloom::SixteenthQuintuplets:
            return " quintuplets";
        case Swingloom::QuarterSeptuplets:
        case Swingloom::EighthSeptuplets:
        case Swingloom::SixteenthSeptuplets:
            return " septuplets";
        case Swingloom::QuarterNonuplets:
        case Swingloom::EighthNonuplets:
        case Swingloom::SixteenthNonuplets:
            return " nonuplets";
        default:
            return " steps";
    }
}

juce::String describeActiveSteps (int steps, int totalSteps, int division)
{
    // A bar is a quarter of totalSteps, with a floor of one so that a total under four cannot
    // divide by zero. With totalSteps 48 and 30 steps on eighth triplets: 12 steps per bar, 2
    // bars, 6 left over, giving "2 bars + 6 triplets". A count of 12 gives "1 bar".
    const int stepsPerBar = std::max (1, totalSteps / 4);
    const int bars = steps / stepsPerBar;
    const int rest = steps % stepsPerBar;

    juce::String text = juce::String (bars) + " bar";
    if (bars != 1)
        text << "s";
    if (rest > 0)
        text << " + " << rest << getActiveStepsRemainderWord (division);
    return text;
}

juce::String getActiveStepsTooltip (int lowest, int highest)
{
    return "Active Steps - Controls how many steps in the groove are active (" + juce::String (lowest) + "-"
           + juce::String (highest)
           + "). Adjust this to create patterns of different lengths or odd time signatures.";
}

ActiveStepsSlider::ActiveStepsSlider()
{
    setSliderStyle (juce::Slider::LinearHorizontal);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
}

ActiveStepsSlider::~ActiveStepsSlider() = default;

void ActiveStepsSlider::valueChanged()
{
    // Keeps the stored count in step with the slider before the owner hears of the change; an
    // empty callback is skipped.
    currentActiveSteps = (int) getValue();
    if (onStepCountChanged)
        onStepCountChanged (currentActiveSteps);
}

juce::String ActiveStepsSlider::getTooltip()
{
    return getActiveStepsTooltip ((int) getMinimum(), (int) getMaximum());
}

juce::String ActiveStepsSlider::getTextFromValue (double value)
{
    // Formatting the value also records it as the current count.
    currentActiveSteps = (int) value;
    return describeActiveSteps (currentActiveSteps, totalSteps, timingDivision);
}

void ActiveStepsSlider::updateFromTimingParadigm (int division)
{
    const auto typed = static_cast<Swingloom::TimingDivision> (division);
    printTrace ("=== ActiveStepsSlider::updateFromTimingParadigm ===\n");
    printTrace ("Division: %s\n", Swingloom::getTimingDivisionName (typed));

    timingDivision = division;
    // Four bars of the division, e.g. 16 steps per bar gives 64.
    totalSteps = 4 * Swingloom::getStepsPerBar (typed);

    printTrace ("Steps per bar: %d, Total steps for paradigm: %d\n", totalSteps / 4, totalSteps);
    printTrace ("Current slider range: %.1f - %.1f\n", getMinimum(), getMaximum());
    printTrace ("Current slider value: %.1f\n", getValue());

    // The slider keeps its value inside the new range without notifying anyone.
    setRange (1.0, (double) totalSteps, 1.0);
    printTrace ("New slider range: %.1f - %.1f\n", getMinimum(), getMaximum());

    // JUCE calls valueChanged() only for notified changes, and the owner sets the
    // slider silently: the count the slider holds is its own value.
    currentActiveSteps = (int) getValue();
    // A value of 0 or below becomes 1, and a value above the total is cut down to it, e.g. 70 with
    // a total of 48 gives 48.
    currentActiveSteps = currentActiveSteps > 0 ? std::min (totalSteps, currentActiveSteps) : 1;

    printTrace ("Final slider value: %.1f, currentActiveSteps: %d\n", getValue(), currentActiveSteps);
    printTrace ("=== ActiveStepsSlider::updateFromTimingParadigm complete ===\n");
    repaint();
}
