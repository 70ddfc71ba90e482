// The active-steps slider: its description of a step count, what it reports
// and when, and its range for each timing division.
#include "widgets/ActiveStepsSlider.h"

#include "support/GuiTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace swingloom::test;

TEST (ActiveStepsSliderText, CountsBarsAndNamesTheRemainderAfterTheDivisionsFamily)
{
    struct Case
    {
        int steps, totalSteps, division;
        const char* expected;
    };
    const Case cases[] = {
        { 64, 64, 3, "4 bars" },
        { 16, 64, 3, "1 bar" },
        { 20, 64, 3, "1 bar + 4 steps" },
        { 8, 64, 3, "0 bars + 8 steps" },
        { 30, 48, 7, "2 bars + 6 triplets" },
        { 24, 48, 7, "2 bars" },
        // The 1/32 triplets are no triplet family of the selector: their remainder is plain steps.
        { 50, 192, 9, "1 bar + 2 steps" },
        { 7, 20, 10, "1 bar + 2 quintuplets" },
        { 15, 56, 14, "1 bar + 1 septuplets" },
        { 40, 72, 17, "2 bars + 4 nonuplets" },
        { 22, 80, 25, "1 bar + 2 steps" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (describeActiveSteps (c.steps, c.totalSteps, c.division), juce::String (c.expected))
            << c.steps << " of " << c.totalSteps << " on division " << c.division;
}

namespace
{
    class ActiveStepsSliderTest : public ::testing::Test
    {
    protected:
        ActiveStepsSliderTest()
        {
            slider.setBounds (0, 0, 300, 24);
            slider.setRange (1.0, 64.0, 1.0);
            slider.setValue (64.0, juce::dontSendNotification);
            slider.onStepCountChanged = [this] (int steps) { reported.push_back (steps); };
        }

        StdoutCapture quiet; // re-ranging traces
        ActiveStepsSlider slider;
        std::vector<int> reported;
    };
}

TEST_F (ActiveStepsSliderTest, UserChangesAreReportedAsWholeStepsAndSilentOnesAreNot)
{
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);

    slider.setValue (20.0, juce::dontSendNotification);
    EXPECT_TRUE (reported.empty());

    slider.setValue (33.0, juce::sendNotificationSync);
    slider.setValue (12.0, juce::sendNotificationAsync);
    EXPECT_TRUE (pumpMessagesUntil ([this] { return reported.size() == 2; }, 1000));
    EXPECT_EQ (reported, (std::vector<int> { 33, 12 }));
    EXPECT_EQ (slider.getCurrentActiveSteps(), 12);

    // A drag on the track reports every whole step it passes.
    reported.clear();
    MouseGesture (slider, { 150.0f, 12.0f }).dragInSteps ({ 290.0f, 12.0f }, 5).release();
    ASSERT_FALSE (reported.empty());
    EXPECT_EQ (reported.back(), 64);
    EXPECT_EQ (slider.getCurrentActiveSteps(), 64);
}

TEST_F (ActiveStepsSliderTest, ReRangingForADivisionKeepsTheValueInsideSilently)
{
    // Shrinking below the value leaves the slider at the new maximum without a report.
    slider.updateFromTimingParadigm (7);
    pumpMessages (20);
    EXPECT_EQ (slider.getMinimum(), 1.0);
    EXPECT_EQ (slider.getMaximum(), 48.0);
    EXPECT_EQ (slider.getInterval(), 1.0);
    EXPECT_EQ (slider.getValue(), 48.0);
    EXPECT_EQ (slider.getTotalSteps(), 48);
    EXPECT_EQ (slider.getCurrentActiveSteps(), 48);
    EXPECT_TRUE (reported.empty());
    EXPECT_EQ (slider.getTextFromValue (30.0), "2 bars + 6 triplets");
    EXPECT_EQ (slider.getCurrentActiveSteps(), 30);

    // The 1/32 triplets: 48 steps a bar, four bars.
    slider.updateFromTimingParadigm (9);
    pumpMessages (20);
    EXPECT_EQ (slider.getMaximum(), 192.0);
    EXPECT_EQ (slider.getValue(), 48.0);
    EXPECT_EQ (slider.getTextFromValue (50.0), "1 bar + 2 steps");
    EXPECT_TRUE (reported.empty());

    slider.updateFromTimingParadigm (3);
    EXPECT_EQ (slider.getTextFromValue (64.0), "4 bars");

    // A count the owner set silently is the one the slider keeps.
    slider.setValue (20.0, juce::dontSendNotification);
    slider.updateFromTimingParadigm (7);
    EXPECT_EQ (slider.getValue(), 20.0);
    EXPECT_EQ (slider.getCurrentActiveSteps(), 20);
    EXPECT_TRUE (reported.empty());
}

TEST_F (ActiveStepsSliderTest, TheTooltipNamesTheRangeTheSliderHas)
{
    const juce::String rest = "). Adjust this to create patterns of different lengths or odd time signatures.";
    EXPECT_EQ (slider.getTooltip(), "Active Steps - Controls how many steps in the groove are active (1-64" + rest);

    slider.updateFromTimingParadigm (7); // four bars of eighth-note triplets
    EXPECT_EQ (slider.getTooltip(), "Active Steps - Controls how many steps in the groove are active (1-48" + rest);
    slider.updateFromTimingParadigm (9);
    EXPECT_TRUE (slider.getTooltip().contains ("(1-192)"));

    // Also a range its owner sets for a groove of its own length.
    slider.setRange (1.0, 24.0, 1.0);
    EXPECT_TRUE (slider.getTooltip().contains ("(1-24)"));
}
