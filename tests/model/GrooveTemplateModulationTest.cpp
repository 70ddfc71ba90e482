/*
 * Checks how GrooveTemplate derives what it shows from stored bases: swing and magnetism move
 * timings from unmodulatedTimings, depth scales velocities around the baseline in
 * unmodulatedVelocities, basesShowing turns shown values back into bases, and sample offsets
 * become step timings. Each modulation call reads the stored bases and writes stepTimings or
 * stepVelocities, so calling it again replaces the earlier result instead of adding to it. Several
 * tests check this by calling the same method repeatedly. Expected numbers are worked out by hand
 * from a default groove, which has 64 steps at velocity 0.8. StdoutCapture either checks the
 * messages a method prints or keeps them out of the test output.
 */
#include "model/GrooveTemplate.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using swingloom::test::StdoutCapture;

namespace
{
    /** The timings of the first bar after a modulation. */
    std::vector<float> firstBar (const GrooveTemplate& groove)
    {
        // Needs at least 16 timings, which the 64 steps of a default groove provide.
        return { groove.stepTimings.begin(), groove.stepTimings.begin() + 16 };
    }

    void expectTimings (const std::vector<float>& actual, const std::vector<float>& expected)
    {
        // The assertion returns on a size mismatch, so the loop below never reads past the end of
        // either vector.
        ASSERT_EQ (actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i)
            EXPECT_NEAR (actual[i], expected[i], 1.0e-6f) << "step " << i;
    }

    // Only the first expected.size() steps are compared, so callers check any later step
    // themselves, as the depth test does for step 63.
    void expectVelocities (const GrooveTemplate& groove, const std::vector<float>& expected)
    {
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR (groove.stepVelocities[i], expected[i], 1.0e-5f) << "step " << i;
    }

    /** A groove whose first steps have the given baseline velocities and the rest are silent. */
    std::unique_ptr<GrooveTemplate> grooveWithBaseline (const std::vector<float>& velocities)
    {
        auto groove = std::make_unique<GrooveTemplate>();
        // Zeroing every step first means only the listed values are non-zero, and the tests show
        // silent steps take no part in the baseline's range.
        std::fill (groove->stepVelocities.begin(), groove->stepVelocities.end(), 0.0f);
        std::copy (velocities.begin(), velocities.end(), groove->stepVelocities.begin());
        // The baseline is saved after the copy, so it holds exactly the given values and depth
        // scaling starts from them.
        groove->saveCurrentVelocitiesAsBaseline();
        return groove;
    }
}

// Swing adds swing × 0.25 at every odd position of a bar. Magnetism adds magnetism × 0.15 at
// positions 1, 5, 9… and subtracts it at 3, 7, 11…. For example, swing 1 with magnetism −1 gives
// 0.25 − 0.15 = 0.1 at position 1 and 0.25 + 0.15 = 0.4 at position 3.
TEST (GrooveTemplateModulation, SwingAndMagnetismMoveTheirBarPositions)
{
    struct Case
    {
        const char* what;
        float swing, magnetism;
        std::vector<float> expected;
    };
    // The full-scale offsets of swing and magnetism, in fractions of a step.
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
        // Both forms must give the same result on a default groove, whose unmodulated timings
        // match its steps.
        groove.applyTimingModulation (c.swing, c.magnetism);
        expectTimings (firstBar (groove), c.expected);

        GrooveTemplate strict;
        strict.applyTimingModulationFromUnmodulated (c.swing, c.magnetism);
        expectTimings (firstBar (strict), c.expected);
    }
}

// Step 3 gets 0.25 + 0.15. Step 19 is position 3 of bar 2: 0.2 + 0.25 + 0.15 = 0.6, clamped to
// 0.49, while its base stays 0.2.
TEST (GrooveTemplateModulation, MagnetismSkipsSilentStepsAndResultsAreClamped)
{
    GrooveTemplate groove;
    // A silent step is skipped by magnetism but still swung.
    groove.setStepVelocity (1, 0.0f);
    groove.unmodulatedTimings[19] = 0.2f; // bar 2, position 3
    groove.applyTimingModulation (1.0f, -1.0f);

    EXPECT_FLOAT_EQ (groove.getStepTiming (1), 0.25f);  // swing only: the step is silent
    EXPECT_FLOAT_EQ (groove.getStepTiming (3), 0.4f);   // 0.25 + 0.15
    EXPECT_FLOAT_EQ (groove.getStepTiming (19), 0.49f); // 0.2 + 0.4, clamped
    EXPECT_FLOAT_EQ (groove.unmodulatedTimings[19], 0.2f);
}

// With 5 steps per bar, steps 5 to 9 are positions 0 to 4 again, so swing falls on steps 1, 3, 6
// and 8, not on every odd step.
TEST (GrooveTemplateModulation, PositionsRestartInEveryBarOfAnOddGrid)
{
    GrooveTemplate groove;
    groove.setStepsPerBar (5);
    groove.applyTimingModulation (1.0f, 0.0f);
    expectTimings ({ groove.stepTimings.begin(), groove.stepTimings.begin() + 10 },
                   { 0, 0.25f, 0, 0.25f, 0, 0, 0.25f, 0, 0.25f, 0 });
}

// Step 5 is position 1: −0.2 + 0.5 × 0.25 + 0.3 × 0.15 = −0.03, the same after two calls because
// each starts from unmodulatedTimings.
TEST (GrooveTemplateModulation, ModulationNeverAccumulates)
{
    GrooveTemplate groove;
    groove.unmodulatedTimings[2] = 0.1f;
    groove.unmodulatedTimings[5] = -0.2f;
    const auto unmodulated = groove.unmodulatedTimings;

    groove.applyTimingModulation (0.5f, 0.3f);
    groove.applyTimingModulation (0.5f, 0.3f);
    EXPECT_FLOAT_EQ (groove.getStepTiming (5), -0.2f + 0.125f + 0.045f);

    // Zero swing and magnetism must give back the bases exactly, with the bases themselves
    // unchanged.
    groove.applyTimingModulation (0.0f, 0.0f);
    EXPECT_EQ (groove.stepTimings, unmodulated);
    EXPECT_EQ (groove.unmodulatedTimings, unmodulated);
}

// Unmodulated timings one short of the 64 steps make the strict form print a message and change
// nothing. Step 1 is not swung and the vector stays at 63.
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
    // The lenient form rebuilds all 64 bases from the shown timings, so step 2 keeps 0.3 as its
    // base. Step 2 is at an even position, so swing leaves it there.
    lenient.applyTimingModulation (1.0f, 0.0f);
    EXPECT_EQ (lenient.unmodulatedTimings.size(), 64u);
    EXPECT_FLOAT_EQ (lenient.unmodulatedTimings[2], 0.3f);
    EXPECT_FLOAT_EQ (lenient.getStepTiming (2), 0.3f);
    EXPECT_FLOAT_EQ (lenient.getStepTiming (1), 0.25f);
}

// Each non-zero base v becomes mid + (v − mid) × depth, clamped to 0..1, where mid is halfway
// between the smallest and largest non-zero bases. For example, 0.5 at depth 2 gives 0.7 − 0.4 =
// 0.3. When all non-zero bases are equal, the cases show the level is multiplied instead: 0.8 ×
// 0.5 = 0.4, and 0.8 × 1.5 is clamped to 1.0.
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
        // Step 63 lies beyond the given bases, so it is zero and stays silent at every depth.
        EXPECT_FLOAT_EQ (groove->stepVelocities[63], 0.0f);
    }
}

// Each call starts again from the baseline, so depth 1 restores the bases after depth 0 and depth
// 2.
TEST (GrooveTemplateModulation, DepthIsAlwaysComputedFromTheBaseline)
{
    auto groove = grooveWithBaseline ({ 0.5f, 0.7f, 0.9f });
    groove->applyDepthScaling (0.0f);
    groove->applyDepthScaling (2.0f);
    groove->applyDepthScaling (1.0f);
    expectVelocities (*groove, { 0.5f, 0.7f, 0.9f });
}

// With no baseline, applyDepthScaling first saves the current velocities and says so. The range
// then runs from step 0's 0.4 to the other steps' default 0.8.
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

// A pattern ID only names the velocities. Depth still works from whatever baseline was saved
// before it.
TEST (GrooveTemplateModulation, APatternsVelocitiesAreABaseLikeAnyOther)
{
    GrooveTemplate groove;
    groove.setStepVelocity (0, 0.3f);
    groove.saveCurrentVelocitiesAsBaseline(); // the caller takes the baseline from the pattern's velocities
    groove.setVelocityPatternID ("Hat_Sixteenths_Acc");
    EXPECT_EQ (groove.velocityPatternID, "Hat_Sixteenths_Acc");
    EXPECT_EQ (groove.unmodulatedVelocities, groove.stepVelocities); // naming it leaves them alone

    groove.applyDepthScaling (2.0f); // range 0.3..0.8, middle 0.55
    // 0.55 + (0.3 − 0.55) × 2 = 0.05, while step 1 gives 0.55 + 0.25 × 2 = 1.05, clamped to 1.0.
    EXPECT_NEAR (groove.stepVelocities[0], 0.05f, 1.0e-5f);
    EXPECT_FLOAT_EQ (groove.stepVelocities[1], 1.0f);
    groove.applyDepthScaling (1.0f); // from the baseline again, not compounded
    EXPECT_NEAR (groove.stepVelocities[0], 0.3f, 1.0e-5f);
    EXPECT_NEAR (groove.stepVelocities[1], 0.8f, 1.0e-5f);
}

TEST (GrooveTemplateModulation, TheFlatNoneIsNamedAndLeavesTheVelocitiesAsTheyAre)
{
    // "None" names the flat groove its caller wrote: nothing else changes, and
    // the selector can name it again after an undo.
    for (const juce::String leave : { "None", "" })
    {
        GrooveTemplate groove;
        groove.setVelocityPatternID ("Accents");
        groove.setStepVelocity (0, 0.3f);
        const auto baseline = groove.unmodulatedVelocities;

        // "None" and the empty string are stored as given, so the selector can show them again
        // after an undo.
        groove.setVelocityPatternID (leave);
        EXPECT_EQ (groove.velocityPatternID, leave);
        EXPECT_FLOAT_EQ (groove.stepVelocities[0], 0.3f);
        EXPECT_EQ (groove.unmodulatedVelocities, baseline);
    }
}

// basesShowing looks for the bases a Shaping (swing, magnetism, depth) would turn into the given
// shown values. It drops steps outside the groove, and shownFor goes the other way. Step 1 shows
// 0.1 and is pulled +0.075, so its base is 0.025. Step 5 is silenced, so its shown 0.1 is its
// base.
TEST (GrooveTemplateModulation, ValuesSetAsShownTakeTheBasesTheShapingTurnsIntoThem)
{
    StdoutCapture quiet;
    const GrooveTemplate::Shaping magnetism { 0.0f, 0.5f, 1.0f }; // pulls position 1 of a beat by +0.075

    GrooveTemplate groove;
    groove.saveUnmodulatedTimings();
    groove.setStepVelocity (1, 0.0f);
    const auto bases = groove.basesShowing ({ { 1, 0.6f, 0.1f },  // a silent step given a velocity is pulled from now on
                                              { 5, 0.0f, 0.1f },  // silenced, it is pulled no more
                                              { 9, groove.stepVelocities[9], groove.stepTimings[9] }, // as shown: its own base
                                              { 64, 0.3f, 0.1f } }, // outside the groove: left out
                                            magnetism);
    ASSERT_TRUE (bases.has_value());
    ASSERT_EQ (bases->size(), 3u);
    // A value equal to what step 9 shows now keeps its stored base of 0.
    const GrooveTemplate::StepValues expected[] = { { 1, 0.6f, 0.025f }, { 5, 0.0f, 0.1f }, { 9, 0.8f, 0.0f } };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ ((*bases)[i].step, expected[i].step);
        EXPECT_FLOAT_EQ ((*bases)[i].velocity, expected[i].velocity) << expected[i].step;
        EXPECT_FLOAT_EQ ((*bases)[i].timing, expected[i].timing) << expected[i].step;
    }

    // Written, they are the steps' bases and what the steps show until the groove is shaped again.
    groove.setBases (*bases);
    EXPECT_FLOAT_EQ (groove.unmodulatedTimings[1], 0.025f);
    EXPECT_FLOAT_EQ (groove.unmodulatedVelocities[1], 0.6f);
    EXPECT_FLOAT_EQ (groove.stepTimings[1], 0.025f);
    // What the shaping then shows of them: the values set.
    const auto shown = groove.shownFor (*bases, magnetism);
    EXPECT_FLOAT_EQ (shown[0].timing, 0.1f);
    EXPECT_FLOAT_EQ (shown[1].timing, 0.1f);

    // Without unmodulated timings, the shown ones are taken for the other steps' bases.
    GrooveTemplate bare;
    bare.setStepTiming (2, 0.2f);
    bare.unmodulatedTimings.clear();
    bare.setBases (*bare.basesShowing ({ { 3, 0.8f, 0.3f } }, { 0.4f, 0.0f, 1.0f }));
    ASSERT_EQ (bare.unmodulatedTimings.size(), 64u);
    EXPECT_FLOAT_EQ (bare.unmodulatedTimings[2], 0.2f);
    EXPECT_FLOAT_EQ (bare.unmodulatedTimings[3], 0.2f);

    // A timing beyond what a base can give under swing gets the nearest base.
    EXPECT_FLOAT_EQ (bare.basesShowing ({ { 5, 0.8f, -0.3f } }, { 1.0f, 0.0f, 1.0f })->front().timing, -0.49f);
}

// basesShowing gives no result when a velocity has no base under this depth, or when finding one
// would change the range and so move the other steps. At 60 % the range is 0.4 to 1.0 with mid
// 0.7, so step 0 shows 0.7 − 0.3 × 0.6 = 0.52. Setting step 3 to 0.95 would need a base of 0.7 +
// 0.25 / 0.6 ≈ 1.12, which is beyond the range.
TEST (GrooveTemplateModulation, AVelocityHasABaseOnlyWhereTheDepthScalesTheOtherStepsAsBefore)
{
    StdoutCapture quiet;
    // Bases 0.4 to 1.0 (step 2 the loudest, step 0 the quietest); the rest 0.6 and 0.8.
    const auto groove = grooveWithBaseline ({ 0.4f, 0.6f, 1.0f, 0.8f });
    const auto depthShows = [&groove] (std::vector<GrooveTemplate::StepValues> values, float depth)
    {
        // Each step keeps the timing it shows now, so only its velocity is asked for.
        for (auto& value : values)
            value.timing = groove->stepTimings[(size_t) value.step];
        return groove->basesShowing (values, { 0.0f, 0.0f, depth }).has_value();
    };

    struct Case
    {
        const char* what;
        std::vector<GrooveTemplate::StepValues> values;
        float depth;
        bool shown;
    };
    // At 60 % the steps show 0.52, 0.64, 0.88 and 0.76.
    const Case cases[] = {
        { "inside the range", { { 1, 0.7f } }, 0.6f, true },
        { "silencing a middle step", { { 1, 0.0f } }, 0.6f, true },
        { "silencing the loudest step", { { 2, 0.0f } }, 0.6f, false },
        { "silencing the quietest step", { { 0, 0.0f } }, 0.6f, false },
        { "beyond the loudest", { { 3, 0.95f } }, 0.6f, false },
        { "the loudest and a step rising to its level together", { { 2, 0.76f }, { 3, 0.88f } }, 0.6f, true },
        { "the loudest lowered alone", { { 2, 0.76f } }, 0.6f, false },
        { "at depth 1 anything", { { 2, 0.0f }, { 3, 0.95f } }, 1.0f, true },
        { "at depth 0 a new level", { { 1, 0.5f } }, 0.0f, false },
        { "a silent step given a level within the range", { { 5, 0.7f } }, 0.6f, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (depthShows (c.values, c.depth), c.shown) << c.what;
}

// Folding is allowed when the depth-scaled levels, taken as new bases, keep every distinct base
// level distinct. At depth 2 the bases 0.6 to 1.0 have mid 0.8: 0.9 becomes 1.0 and 1.0 becomes
// 1.2, also clamped to 1.0, so two levels merge. At 1.2 only the single level 1.0 reaches full.
TEST (GrooveTemplateModulation, TheDepthFoldsIntoTheGrooveOnlyWhereNoLevelItHidesIsLost)
{
    StdoutCapture quiet;
    struct Case
    {
        const char* what;
        std::vector<float> bases;
        float depth;
        bool folds;
    };
    const Case cases[] = {
        { "below 100 % nothing is hidden", { 0.25f, 0.6f, 1.0f }, 0.6f, true },
        { "at 0 every level is one", { 0.25f, 0.6f, 1.0f }, 0.0f, false },
        { "above 100 % the quietest pushed to silence", { 0.25f, 0.6f, 1.0f }, 2.0f, false },
        { "above 100 % two levels clipped at full", { 0.6f, 0.7f, 0.9f, 1.0f }, 2.0f, false },
        { "above 100 % one level clipped at full", { 0.6f, 0.7f, 0.8f, 1.0f, 1.0f }, 1.2f, true },
        { "a groove of one level at full", { 0.8f, 0.8f }, 1.5f, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (grooveWithBaseline (c.bases)->foldsDepthWithoutLosing (c.depth), c.folds) << c.what;
}

// A sixteenth at 120 BPM is 6000 samples at 48000 Hz and 5512.5 at 44100 Hz, so 600 gives 0.1 and
// 1102.5 gives 0.2. The 9000-sample case is 1.5 steps but gives 1.0. Both the shown timing and its
// base are set.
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
