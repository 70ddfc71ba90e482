#include "model/GrooveTemplate.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using swingloom::test::StdoutCapture;

namespace
{
    /** The timings of the first bar after a modulation. */
    std::vector<float> firstBar (const GrooveTemplate& groove)
    {
        return { groove.stepTimings.begin(), groove.stepTimings.begin() + 16 };
    }

    void expectTimings (const std::vector<float>& actual, const std::vector<float>& expected)
    {
        ASSERT_EQ (actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i)
            EXPECT_NEAR (actual[i], expected[i], 1.0e-6f) << "step " << i;
    }

    void expectVelocities (const GrooveTemplate& groove, const std::vector<float>& expected)
    {
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR (groove.stepVelocities[i], expected[i], 1.0e-5f) << "step " << i;
    }

    /** A groove whose first steps have the given baseline velocities and the rest are silent. */
    std::unique_ptr<GrooveTemplate> grooveWithBaseline (const std::vector<float>& velocities)
    {
        auto groove = std::make_unique<GrooveTemplate>();
        std::fill (groove->stepVelocities.begin(), groove->stepVelocities.end(), 0.0f);
        std::copy (velocities.begin(), velocities.end(), groove->stepVelocities.begin());
        groove->saveCurrentVelocitiesAsBaseline();
        return groove;
    }
}

TEST (GrooveTemplateModulation, SwingAndMagnetismMoveTheirBarPositions)
{
    struct Case
    {
        const char* what;
        float swing, magnetism;
        std::vector<float> expected;
    };
    const float s = 0.25f, m = 0.15f;
    const Case cases[] = {
        { "swing 1", 1.0f, 0.0f, { 0, s, 0, s, 0, s, 0, s, 0, s, 0, s, 0, s, 0, s } },
        { "swing -1", -1.0f, 0.0f, { 0, -s, 0, -s, 0, -s, 0, -s, 0, -s, 0, -s, 0, -s, 0, -s } },
        { "magnetism 1", 0.0f, 1.0f, { 0, m, 0, -m, 0, m, 0, -m, 0, m, 0, -m, 0, m, 0, -m } },
        { "swing 1 and magnetism -1", 1.0f, -1.0f, { 0, s - m, 0, s + m, 0, s - m, 0, s + m, 0, s - m, 0, s + m, 0, s - m, 0, s + m } },
        { "swing below the threshold", 0.0005f, 0.0f, std::vector<float> (16, 0.0f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GrooveTemplate groove;
        groove.applyTimingModulation (c.swing, c.magnetism);
        expectTimings (firstBar (groove), c.expected);

        GrooveTemplate strict;
        strict.applyTimingModulationFromUnmodulated (c.swing, c.magnetism);
        expectTimings (firstBar (strict), c.expected);
    }
}

TEST (GrooveTemplateModulation, MagnetismSkipsSilentStepsAndResultsAreClamped)
{
    GrooveTemplate groove;
    groove.setStepVelocity (1, 0.0f);
    groove.setUnmodulatedTiming (19, 0.2f); // bar 2, position 3
    groove.applyTimingModulation (1.0f, -1.0f);

    EXPECT_FLOAT_EQ (groove.getStepTiming (1), 0.25f);  // swing only: the step is silent
    EXPECT_FLOAT_EQ (groove.getStepTiming (3), 0.4f);   // 0.25 + 0.15
    EXPECT_FLOAT_EQ (groove.getStepTiming (19), 0.49f); // 0.2 + 0.4, clamped
    EXPECT_FLOAT_EQ (groove.unmodulatedTimings[19], 0.2f);
}

TEST (GrooveTemplateModulation, PositionsRestartInEveryBarOfAnOddGrid)
{
    GrooveTemplate groove;
    groove.setStepsPerBar (5);
    groove.applyTimingModulation (1.0f, 0.0f);
    expectTimings ({ groove.stepTimings.begin(), groove.stepTimings.begin() + 10 },
                   { 0, 0.25f, 0, 0.25f, 0, 0, 0.25f, 0, 0.25f, 0 });
}

TEST (GrooveTemplateModulation, ModulationNeverAccumulates)
{
    GrooveTemplate groove;
    groove.setUnmodulatedTiming (2, 0.1f);
    groove.setUnmodulatedTiming (5, -0.2f);
    const auto unmodulated = groove.unmodulatedTimings;

    groove.applyTimingModulation (0.5f, 0.3f);
    groove.applyTimingModulation (0.5f, 0.3f);
    EXPECT_FLOAT_EQ (groove.getStepTiming (5), -0.2f + 0.125f + 0.045f);

    groove.applyTimingModulation (0.0f, 0.0f);
    EXPECT_EQ (groove.stepTimings, unmodulated);
    EXPECT_EQ (groove.unmodulatedTimings, unmodulated);
}

TEST (GrooveTemplateModulation, TheStrictFormNeedsMatchingUnmodulatedTimings)
{
    GrooveTemplate strict;
    strict.setStepTiming (2, 0.3f);
    strict.unmodulatedTimings.pop_back();

    StdoutCapture capture;
    strict.applyTimingModulationFromUnmodulated (1.0f, 0.0f);
    EXPECT_TRUE (capture.finish().contains ("GrooveTemplate::applyTimingModulationFromUnmodulated: No unmodulated timings available\n"));
    EXPECT_FLOAT_EQ (strict.getStepTiming (1), 0.0f);
    EXPECT_EQ (strict.unmodulatedTimings.size(), 63u);

    GrooveTemplate lenient;
    lenient.setStepTiming (2, 0.3f);
    lenient.unmodulatedTimings.pop_back();
    lenient.applyTimingModulation (1.0f, 0.0f);
    EXPECT_EQ (lenient.unmodulatedTimings.size(), 64u);
    EXPECT_FLOAT_EQ (lenient.unmodulatedTimings[2], 0.3f);
    EXPECT_FLOAT_EQ (lenient.getStepTiming (2), 0.3f);
    EXPECT_FLOAT_EQ (lenient.getStepTiming (1), 0.25f);
}

TEST (GrooveTemplateModulation, DepthScalesAroundTheMiddleOfTheBaselineRange)
{
    struct Case
    {
        std::vector<float> baseline;
        float depth;
        std::vector<float> expected;
    };
    const Case cases[] = {
        { { 0.5f, 0.7f, 0.9f, 0.0f }, 0.0f, { 0.7f, 0.7f, 0.7f, 0.0f } },
        { { 0.5f, 0.7f, 0.9f, 0.0f }, 2.0f, { 0.3f, 0.7f, 1.0f, 0.0f } },
        { { 0.5f, 0.7f, 0.9f, 0.0f }, 1.0f, { 0.5f, 0.7f, 0.9f, 0.0f } },
        { { 0.8f, 0.8f, 0.8f, 0.8f }, 0.5f, { 0.4f, 0.4f, 0.4f, 0.4f } },
        { { 0.8f, 0.8f, 0.8f, 0.8f }, 1.5f, { 1.0f, 1.0f, 1.0f, 1.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.depth);
        auto groove = grooveWithBaseline (c.baseline);
        groove->applyDepthScaling (c.depth);
        expectVelocities (*groove, c.expected);
        EXPECT_FLOAT_EQ (groove->stepVelocities[63], 0.0f);
    }
}

TEST (GrooveTemplateModulation, DepthIsAlwaysComputedFromTheBaseline)
{
    auto groove = grooveWithBaseline ({ 0.5f, 0.7f, 0.9f });
    groove->applyDepthScaling (0.0f);
    groove->applyDepthScaling (2.0f);
    groove->applyDepthScaling (1.0f);
    expectVelocities (*groove, { 0.5f, 0.7f, 0.9f });
}

TEST (GrooveTemplateModulation, DepthTakesTheCurrentVelocitiesWhenTheBaselineIsMissing)
{
    GrooveTemplate groove;
    groove.unmodulatedVelocities.clear();
    groove.setStepVelocity (0, 0.4f);

    StdoutCapture capture;
    groove.applyDepthScaling (0.5f);
    EXPECT_TRUE (capture.finish().contains ("GrooveTemplate::applyDepthScaling: Saving baseline velocities\n"));
    EXPECT_TRUE (groove.hasValidBaseline());
    EXPECT_FLOAT_EQ (groove.unmodulatedVelocities[0], 0.4f);
    EXPECT_NEAR (groove.stepVelocities[0], 0.5f, 1.0e-5f); // mid 0.6 + (0.4 − 0.6) × 0.5
}

TEST (GrooveTemplateModulation, APatternsVelocitiesAreABaseLikeAnyOther)
{
    GrooveTemplate groove;
    groove.setStepVelocity (0, 0.3f);
    groove.setVelocityPatternID ("Hat_Sixteenths_Acc");
    EXPECT_TRUE (groove.isVelocityPatternActive());
    EXPECT_TRUE (groove.unmodulatedVelocities.empty()); // the caller takes the baseline from the pattern

    groove.saveCurrentVelocitiesAsBaseline();
    EXPECT_EQ (groove.unmodulatedVelocities, groove.stepVelocities);
    groove.applyDepthScaling (2.0f); // range 0.3..0.8, middle 0.55
    EXPECT_NEAR (groove.stepVelocities[0], 0.05f, 1.0e-5f);
    EXPECT_FLOAT_EQ (groove.stepVelocities[1], 1.0f);
    groove.applyDepthScaling (1.0f); // from the baseline again, not compounded
    EXPECT_NEAR (groove.stepVelocities[0], 0.3f, 1.0e-5f);
    EXPECT_NEAR (groove.stepVelocities[1], 0.8f, 1.0e-5f);
}

TEST (GrooveTemplateModulation, LeavingThePatternResetsTheVelocities)
{
    for (const juce::String leave : { "None", "" })
    {
        GrooveTemplate groove;
        groove.setVelocityPatternID ("Accents");
        groove.setStepVelocity (0, 0.3f);

        StdoutCapture capture;
        groove.setVelocityPatternID (leave);
        const auto text = capture.finish();

        EXPECT_FALSE (groove.isVelocityPatternActive());
        EXPECT_TRUE (groove.velocityPatternID.isEmpty());
        EXPECT_FLOAT_EQ (groove.stepVelocities[0], 0.8f);
        EXPECT_TRUE (groove.unmodulatedVelocities.empty());
        EXPECT_LT (text.indexOf ("Setting pattern from 'Accents' to '" + leave + "'"),
                   text.indexOf ("GrooveTemplate::clearVelocityPattern: Clearing pattern 'Accents'\n"));
    }

    GrooveTemplate none;
    none.velocityPatternID = "None";
    EXPECT_FALSE (none.isVelocityPatternActive());
    none.setStepVelocity (0, 0.3f);
    none.setVelocityPatternID ("None"); // not active: nothing to clear
    EXPECT_FLOAT_EQ (none.stepVelocities[0], 0.3f);
}

TEST (GrooveTemplateModulation, StepEditsKeepTheUnmodulatedTimingFreeOfTheGroovesSwing)
{
    GrooveTemplate groove;
    groove.swingAmount = 0.4f;
    groove.setStepVelocityAndTiming (3, 0.6f, 0.3f);  // odd position
    groove.setStepVelocityAndTiming (4, 0.5f, 0.2f);  // even position
    groove.setStepVelocityAndTiming (64, 0.5f, 0.2f); // outside: nothing

    EXPECT_FLOAT_EQ (groove.stepVelocities[3], 0.6f);
    EXPECT_FLOAT_EQ (groove.stepTimings[3], 0.3f);
    EXPECT_FLOAT_EQ (groove.unmodulatedTimings[3], 0.2f);
    EXPECT_FLOAT_EQ (groove.unmodulatedTimings[4], 0.2f);
    EXPECT_EQ (groove.stepVelocities.size(), 64u);

    groove.setUnmodulatedTiming (7, 0.8f);
    EXPECT_FLOAT_EQ (groove.unmodulatedTimings[7], 0.49f);
}

TEST (GrooveTemplateModulation, AStepSetAsShownTakesItsBaseThroughTheShapingOfItsNewValues)
{
    StdoutCapture quiet;
    const GrooveTemplate::Shaping magnetism { 0.0f, 0.5f, 1.0f }; // pulls position 1 of a beat by +0.075

    // A silent step given a velocity is pulled from now on: its timing base leaves the pull out.
    GrooveTemplate groove;
    groove.saveUnmodulatedTimings();
    groove.setStepVelocity (1, 0.0f);
    groove.setStepAsShown (1, 0.6f, 0.1f, magnetism);
    EXPECT_FLOAT_EQ (groove.unmodulatedTimings[1], 0.025f);
    EXPECT_FLOAT_EQ (groove.unmodulatedVelocities[1], 0.6f);
    // Silenced, it is pulled no more: the base is the timing itself.
    groove.setStepAsShown (5, 0.0f, 0.1f, magnetism);
    EXPECT_FLOAT_EQ (groove.unmodulatedTimings[5], 0.1f);
    EXPECT_FLOAT_EQ (groove.unmodulatedVelocities[5], 0.0f);

    // Values equal to the shown ones keep their bases, whatever the shaping would make of them.
    groove.setStepAsShown (9, groove.stepVelocities[9], groove.stepTimings[9], { 0.8f, 1.0f, 0.3f });
    EXPECT_FLOAT_EQ (groove.unmodulatedTimings[9], 0.0f);
    EXPECT_FLOAT_EQ (groove.unmodulatedVelocities[9], 0.8f);

    // Without unmodulated timings, the shown ones are taken for the other steps' bases.
    GrooveTemplate bare;
    bare.setStepTiming (2, 0.2f);
    bare.unmodulatedTimings.clear();
    bare.setStepAsShown (3, 0.8f, 0.3f, { 0.4f, 0.0f, 1.0f });
    ASSERT_EQ (bare.unmodulatedTimings.size(), 64u);
    EXPECT_FLOAT_EQ (bare.unmodulatedTimings[2], 0.2f);
    EXPECT_FLOAT_EQ (bare.unmodulatedTimings[3], 0.2f);
    EXPECT_FLOAT_EQ (bare.stepTimings[3], 0.3f);

    // Under a velocity pattern the velocity is its own base; outside the groove nothing changes.
    bare.setVelocityPatternID ("Accents");
    bare.setStepAsShown (4, 0.3f, 0.0f, { 0.0f, 0.0f, 0.5f });
    EXPECT_FLOAT_EQ (bare.stepVelocities[4], 0.3f);
    EXPECT_TRUE (bare.unmodulatedVelocities.empty());
    bare.setStepAsShown (64, 0.3f, 0.1f, {});
    EXPECT_EQ (bare.stepVelocities.size(), 64u);
}

TEST (GrooveTemplateModulation, TimingFromSamplesIsInSixteenthNotes)
{
    struct Case { double offset, rate, bpm; float expected; };
    const Case cases[] = {
        { 600.0, 48000.0, 120.0, 0.1f },
        { 9000.0, 48000.0, 120.0, 1.0f },
        { -3000.0, 48000.0, 120.0, -0.5f },
        { 1102.5, 44100.0, 120.0, 0.2f },
    };
    for (const auto& c : cases)
    {
        GrooveTemplate groove;
        groove.setStepTimingFromSamples (2, c.offset, c.rate, c.bpm);
        EXPECT_NEAR (groove.stepTimings[2], c.expected, 1.0e-6f) << c.offset;
        EXPECT_NEAR (groove.unmodulatedTimings[2], c.expected, 1.0e-6f) << c.offset;
    }

    // A rate or tempo that gives no step length changes nothing.
    for (const auto& [rate, bpm] : { std::pair { 0.0, 120.0 }, { 48000.0, 0.0 }, { -48000.0, 120.0 },
                                     { std::numeric_limits<double>::quiet_NaN(), 120.0 } })
    {
        GrooveTemplate groove;
        groove.setStepTimingFromSamples (2, 0.0, rate, bpm);
        EXPECT_EQ (groove.stepTimings[2], 0.0f);
    }
}
