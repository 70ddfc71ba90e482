#pragma once

#include <JuceHeader.h>

#include <functional>

/** The word a remainder of steps is called by on a timing division: the
    tuplet family's (" triplets", " quintuplets", " septuplets", " nonuplets")
    or " steps" (the 1/32 triplets, plain, per-bar and polyrhythm divisions). */
const char* getActiveStepsRemainderWord (int division);

/** A step count as bars and the remaining steps: "0 bars + 8 steps", "1 bar",
    "2 bars + 6 triplets". totalSteps is four bars of the division. */
juce::String describeActiveSteps (int steps, int totalSteps, int division);

/** The slider's tooltip for its range: "Active Steps - Controls how many
    steps in the groove are active (1-64). ..." with the lowest and highest
    count it offers. */
juce::String getActiveStepsTooltip (int lowest, int highest);

/** The horizontal slider that sets how many steps of the groove play, from 1
    to four bars of the timing division. It reports whole step counts through
    onStepCountChanged whenever the user moves it (setting it without
    notification reports nothing), describes its value as bars and steps,
    re-ranges itself for a new division without reporting, and names its range
    in its tooltip. Message thread only. */
class ActiveStepsSlider : public juce::Slider
{
public:
    ActiveStepsSlider();
    ~ActiveStepsSlider() override;

    /** Receives the active-step count on every notified value change. */
    std::function<void (int)> onStepCountChanged;

    /** Re-ranges the slider to 1..four bars of the division. The slider keeps
        its value inside the new range silently: the owner pushes the active
        step count afterwards. The current step count becomes the slider's
        value, which the owner may have set without notification. */
    void updateFromTimingParadigm (int division);

    /** The value's description (describeActiveSteps); also remembers the
        value as the current step count. */
    juce::String getTextFromValue (double value) override;

    int getTotalSteps() const noexcept { return totalSteps; }
    int getCurrentActiveSteps() const noexcept { return currentActiveSteps; }
    int getTimingDivision() const noexcept { return timingDivision; }

    /** Remembers the value as a whole step count and reports it. */
    void valueChanged() override;

    /** Names the range the slider has now (getActiveStepsTooltip), whatever
        division or groove it was last ranged for. */
    juce::String getTooltip() override;

private:

    int totalSteps = 64;
    int currentActiveSteps = 64;
    int timingDivision = 3;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ActiveStepsSlider)
};
