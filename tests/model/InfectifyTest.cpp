/*
 * Exercises LiveGrooveEditor's humanising pass, applyEnhancedInfectify. Each test loads a small
 * groove, runs seeded passes and compares the published steps with expected values or with the
 * counts the pass prints. The anonymous-namespace helpers build the pass arguments from a Settings
 * value, fill 64 steps from two functions and read one count out of the printed trace. The fixture
 * captures stdout for the whole test, and again around a single pass when its trace is needed. The
 * cases cover which steps each zone moves, how offsets are clamped and bent towards a limit, how
 * velocities vary, that the seed fixes the result, and how a pass combines with live swing, depth
 * and undo.
 */
#include "model/LiveGrooveEditor.h"
#include "model/PublishedGroove.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace swingloom::test;

namespace
{
    // Mirrors the arguments of applyEnhancedInfectify: a spread in samples for each zone, the
    // chance that a downbeat or upbeat step is moved, the velocity variation and the intensity.
    // The defaults are the same literal values that the unseeded calls below pass.
    struct Settings
    {
        float swingSigma = 15.0f, downbeatSigma = 8.0f, upbeatSigma = 10.0f;
        float downbeatProbability = 0.15f, upbeatProbability = 0.2f;
        float velocityVariation = 0.15f, intensity = 0.4f;
    };

    /** A pass with every zone moving every step it holds, by spreads given in steps at 48 kHz and 16 steps per bar. */
    Settings everyZone (float swingSteps, float downbeatSteps, float upbeatSteps, float intensity, float variation = 0.0f)
    {
        // At 48000 Hz and 120 BPM in sixteenths a step is 6000 samples, so a spread of 0.01 step
        // becomes 60 samples. Both probabilities are set to 1, so every downbeat and upbeat step
        // is drawn.
        constexpr float samplesPerStep = 6000.0f;
        return { swingSteps * samplesPerStep, downbeatSteps * samplesPerStep, upbeatSteps * samplesPerStep,
                 1.0f, 1.0f, variation, intensity };
    }

    // The seed makes a pass repeatable; TheSeedDecidesTheResult relies on equal seeds giving equal
    // steps.
    void infectify (LiveGrooveEditor& editor, const Settings& s, std::uint32_t seed)
    {
        editor.applyEnhancedInfectify (s.swingSigma, s.downbeatSigma, s.upbeatSigma, s.downbeatProbability,
                                       s.upbeatProbability, s.velocityVariation, 0, s.intensity, seed);
    }

    std::unique_ptr<GrooveTemplate> makeGroove (const std::function<float (int)>& velocity,
                                                const std::function<float (int)>& timing)
    {
        auto groove = std::make_unique<GrooveTemplate>();
        // The lock is held while the step vectors are written directly; the loop needs the
        // template to hold at least 64 steps, treated below as four bars of 16.
        const juce::ScopedLock sl (groove->getLock());
        for (int i = 0; i < 64; ++i)
        {
            groove->stepVelocities[(size_t) i] = velocity (i);
            groove->stepTimings[(size_t) i] = timing (i);
        }
        return groove;
    }

    // Has a period of 7, so it drifts against the 16-step bar: a step with step % 7 equal to 6 is
    // silent, and the rest run from 0.3 to 0.8 (step 3 gives 0.6).
    float variedVelocity (int step) { return step % 7 == 6 ? 0.0f : 0.3f + 0.1f * static_cast<float> (step % 7); }
    // Multiples of 3 sit 0.03 late and all other steps sit 0.02 early.
    float smallTiming (int step) { return step % 3 == 0 ? 0.03f : -0.02f; }

    /** The number from a summary line of the trace, such as "  - Upbeats affected: 12 (...)". */
    int summaryCount (const juce::String& trace, const juce::String& label)
    {
        // fromFirstOccurrenceOf yields an empty string when the label is missing, and the -1 then
        // makes any count check fail instead of reading as 0. getIntValue reads only the leading
        // number, so "12 (...)" gives 12.
        const auto line = trace.fromFirstOccurrenceOf ("  - " + label + ": ", false, false);
        return line.isEmpty() ? -1 : line.getIntValue();
    }
}

class InfectifyTest : public ::testing::Test
{
protected:
    // Swallows the output of every call in a test; infectifyTraced opens a second capture inside
    // it.
    StdoutCapture quiet;
    LiveGrooveEditor editor;

    /** Runs a pass and returns its trace. */
    juce::String infectifyTraced (const Settings& settings, std::uint32_t seed)
    {
        // The capture is opened just around the pass, so the summary lines searched later belong
        // to this pass alone and not to earlier loads.
        StdoutCapture capture;
        infectify (editor, settings, seed);
        return capture.finish();
    }
};

//==============================================================================
TEST_F (InfectifyTest, ZonesDecideWhichStepsMove)
{
    struct Case
    {
        const char* what;
        Swingloom::TimingDivision division;
        float probability; // downbeats and upbeats
        int downbeats, upbeats, swingSteps;
        std::vector<int> movingPositions; // within the bar
    };
    // Four bars of 16: the downbeat is position 0 (4 steps), upbeats are the other multiples of 4
    // (12 steps) and swing steps are the odd positions (32). Positions 2, 6, 10 and 14 are in no
    // zone and never move. With probability 0 only the swing steps move. At 12 steps per bar the
    // upbeats are positions 4 and 8 (8 steps), and the six odd positions give 24 swing steps.
    const Case cases[] = {
        { "sixteenths, probability 1", Swingloom::Sixteenths, 1.0f, 4, 12, 32,
          { 0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15 } },
        { "sixteenths, probability 0", Swingloom::Sixteenths, 0.0f, 0, 0, 32, { 1, 3, 5, 7, 9, 11, 13, 15 } },
        { "twelve per bar, probability 1", Swingloom::EighthTriplets, 1.0f, 4, 8, 24, { 0, 1, 3, 4, 5, 7, 8, 9, 11 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        editor.setTimingParadigm (c.division);
        const int stepsPerBar = Swingloom::getStepsPerBar (c.division);
        const PublishedSteps before (editor);

        // Spreads of 0.01 step (60 samples) at intensity 1; velocity variation stays 0, which is
        // why velocities are checked as unchanged.
        auto settings = everyZone (0.01f, 0.01f, 0.01f, 1.0f);
        settings.downbeatProbability = settings.upbeatProbability = c.probability;
        const auto trace = infectifyTraced (settings, 11);

        EXPECT_EQ (summaryCount (trace, "Downbeats affected"), c.downbeats);
        EXPECT_EQ (summaryCount (trace, "Upbeats affected"), c.upbeats);
        EXPECT_EQ (summaryCount (trace, "Swing steps affected"), c.swingSteps);
        // Every step of the four bars is counted as processed, whether or not it moves.
        EXPECT_EQ (summaryCount (trace, "Total steps processed"), 4 * stepsPerBar);

        const PublishedSteps after (editor);
        for (size_t step = 0; step < after.timings.size(); ++step)
        {
            const int position = static_cast<int> (step) % stepsPerBar;
            const bool moves = std::find (c.movingPositions.begin(), c.movingPositions.end(), position)
                               != c.movingPositions.end();
            // Only inequality is checked here: which steps move, not by how far.
            EXPECT_EQ (after.timings[step] != before.timings[step], moves) << "step " << step;
            EXPECT_EQ (after.velocities[step], before.velocities[step]) << "step " << step; // no variation asked for
        }
    }
}

TEST_F (InfectifyTest, WithoutIntensityMovedStepsOnlyBendTowardsTheirLimit)
{
    editor.loadTemplate (*makeGroove ([] (int step) { return step == 2 ? 0.05f : 0.5f; }, [] (int) { return 0.1f; }));

    // Limits of five spreads: swing 0.05, downbeats 0.025, upbeats 0.1 of a step.
    const auto trace = infectifyTraced (everyZone (0.01f, 0.005f, 0.02f, 0.0f, 0.15f), 3);

    const PublishedSteps after (editor);
    for (size_t step = 0; step < 64; ++step)
    {
        const int position = static_cast<int> (step) % 16;
        // With intensity 0 nothing is drawn, yet each zone step's timing t becomes
        // limit·tanh(t/limit). From 0.1, a downbeat with limit 0.025 gives 0.025·tanh(4) ≈ 0.025,
        // an upbeat 0.1·tanh(1) ≈ 0.076 and a swing step 0.05·tanh(2) ≈ 0.048. Positions in no
        // zone keep 0.1.
        const float expected = position % 16 == 0 ? 0.025f * std::tanh (4.0f)
                             : position % 4 == 0  ? 0.1f * std::tanh (1.0f)
                             : position % 2 == 1  ? 0.05f * std::tanh (2.0f)
                                                  : 0.1f;
        EXPECT_NEAR (after.timings[step], expected, 1.0e-6f) << "step " << step;
        // Variation times intensity is 0, so the steps at 0.5 stay at 0.5. The step at 0.05 is
        // still expected to come out at 0.1: a very quiet sounding step is raised even with no
        // variation.
        EXPECT_FLOAT_EQ (after.velocities[step], step == 2 ? 0.1f : 0.5f) << "step " << step;
    }
    // All 64 steps count as velocity modifications, although only one of them changes.
    EXPECT_EQ (summaryCount (trace, "Velocity modifications"), 64);
}

TEST_F (InfectifyTest, SilentStepsAndZonesWithoutSpreadStayAsTheyAre)
{
    // In each group of 8 steps, step 1 is silent and step 3 sits at 0.01; that makes 8 of each
    // kind in 64 steps.
    const auto silent = [] (int step) { return step % 8 == 1 ? 0.0f : step % 8 == 3 ? 0.01f : 0.6f; };
    editor.loadTemplate (*makeGroove (silent, [] (int) { return 0.1f; }));

    // Timing spreads of zero (no limit to bend towards) move nothing; velocities still vary.
    Settings noSpread { 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.15f, 1.0f };
    const auto trace = infectifyTraced (noSpread, 5);
    EXPECT_EQ (summaryCount (trace, "Swing steps affected"), 0);
    // 48 is 64 minus the 16 steps at 0 or 0.01, which the pass leaves out of velocity variation.
    EXPECT_EQ (summaryCount (trace, "Velocity modifications"), 48);

    PublishedSteps after (editor);
    int varied = 0;
    for (size_t step = 0; step < 64; ++step)
    {
        EXPECT_EQ (after.timings[step], 0.1f) << "step " << step;
        const float before = silent ((int) step);
        if (before <= 0.01f)
            EXPECT_EQ (after.velocities[step], before) << "step " << step;
        else
            varied += after.velocities[step] != before;
    }
    // The threshold lets a few of the 48 eligible steps come out unchanged instead of requiring
    // all of them to differ.
    EXPECT_GT (varied, 40);

    // With spreads, the silent steps still keep their timing.
    infectify (editor, everyZone (0.02f, 0.02f, 0.02f, 1.0f, 0.15f), 6);
    after = PublishedSteps (editor);
    for (size_t step = 0; step < 64; ++step)
    {
        if (silent ((int) step) <= 0.01f)
        {
            // The threshold is inclusive: a step at exactly 0.01 is treated like a silent one and
            // keeps both values, even with spreads of 0.02 and probability 1.
            EXPECT_EQ (after.timings[step], 0.1f) << "step " << step;
            EXPECT_EQ (after.velocities[step], silent ((int) step)) << "step " << step;
        }
    }
}

TEST_F (InfectifyTest, VelocitiesVaryWithinTheVariationTimesTheIntensity)
{
    editor.loadTemplate (*makeGroove (variedVelocity, smallTiming));
    const PublishedSteps before (editor);

    auto settings = Settings {};
    settings.velocityVariation = 0.0f;
    // Variation 0 gives zero velocity modifications and identical velocities, even though the
    // default probabilities still move timings.
    EXPECT_EQ (summaryCount (infectifyTraced (settings, 9), "Velocity modifications"), 0);
    EXPECT_EQ (PublishedSteps (editor).velocities, before.velocities);

    settings.velocityVariation = 0.15f; // at the interface's intensity 0.4: at most 0.06
    infectifyTraced (settings, 10);
    const PublishedSteps after (editor);
    int changed = 0;
    for (size_t step = 0; step < 64; ++step)
    {
        // 0.15 × 0.4 = 0.06 is the largest change allowed per step; the 1e-6 absorbs float
        // rounding.
        EXPECT_LE (std::abs (after.velocities[step] - before.velocities[step]), 0.06f + 1.0e-6f) << "step " << step;
        changed += after.velocities[step] != before.velocities[step];
    }
    EXPECT_GT (changed, 40);
}

TEST_F (InfectifyTest, TheSpreadIsInSamplesAtTheEditorsRate)
{
    editor.setSampleRate (44100.0);

    // 5512.5 samples per step: σ 15 is 0.00272 of a step, clamped to ±0.00816, limit 0.0136.
    auto settings = Settings {};
    settings.downbeatProbability = settings.upbeatProbability = 0.0f;
    settings.intensity = 1.0f;
    const auto trace = infectifyTraced (settings, 21);
    // The trace gives the step length at the editor's own rate: 44100 / 8 = 5512.5 samples.
    EXPECT_TRUE (trace.contains ("Timing: 5512.5 samples/step for 1/16 Notes paradigm\n"));
    EXPECT_TRUE (trace.contains ("Current Sample Rate: 44100 Hz\n"));

    // Both probabilities are 0, so only the swing steps move, starting from timing 0. A draw
    // clamped at three spreads is bent to 0.0136·tanh(3/5) ≈ 0.0073, the largest offset possible.
    const float largest = 0.0136054f * std::tanh (3.0f / 5.0f);
    float furthest = 0.0f;
    for (const float timing : PublishedSteps (editor).timings)
        furthest = std::max (furthest, std::abs (timing));
    EXPECT_LE (furthest, largest + 1.0e-6f);
    // A value above 0 shows that the swing steps did move.
    EXPECT_GT (furthest, 0.0f);
}

TEST_F (InfectifyTest, SwingOffsetsStopAtThreeSpreads)
{
    // Swing steps only, spread 0.02 of a step (limit 0.1): a draw beyond three
    // spreads moves its step by three spreads, bent by the limit, and no further.
    const auto zeroTiming = makeGroove ([] (int) { return 0.5f; }, [] (int) { return 0.0f; });
    auto settings = everyZone (0.02f, 0.0f, 0.0f, 1.0f);
    settings.downbeatProbability = settings.upbeatProbability = 0.0f;
    // Three spreads is 0.06; bent by the limit of 0.1 it lands at 0.1·tanh(0.6) ≈ 0.054.
    const float clamped = 0.1f * std::tanh (0.06f / 0.1f);

    // A hundred passes draw 3200 offsets: some of them (about nine) lie beyond three spreads.
    int atTheClamp = 0;
    for (std::uint32_t seed = 0; seed < 100; ++seed)
    {
        // Reloaded before each pass, so every pass starts from timing 0 instead of building on the
        // one before.
        editor.loadTemplate (*zeroTiming);
        infectify (editor, settings, seed);
        for (const float timing : PublishedSteps (editor).timings)
        {
            EXPECT_LE (std::abs (timing), clamped + 1.0e-6f) << "seed " << seed;
            // Counts offsets within 1e-6 of the clamp value; requiring at least one shows the
            // clamp is actually reached, not only respected.
            atTheClamp += std::abs (std::abs (timing) - clamped) < 1.0e-6f ? 1 : 0;
        }
    }
    EXPECT_GT (atTheClamp, 0);
}

TEST_F (InfectifyTest, LateDownbeatsMoveAFifthAsFarAsEarlyOnes)
{
    // One zone at a time, every step of it moved, over many passes from timing 0:
    // a downbeat drawn late keeps a fifth of its offset, an upbeat all of it.
    struct Case
    {
        const char* zone;
        Settings settings;
        int position;
        float lowestRatio, highestRatio;
    };
    // The ratio of mean late magnitude to mean early magnitude should be about 0.2 for downbeats
    // and about 1 for upbeats. The bounds 0.1–0.35 and 0.7–1.4 leave room for random draws.
    const Case cases[] = {
        { "downbeats", everyZone (0.0f, 0.02f, 0.0f, 1.0f), 0, 0.1f, 0.35f },
        { "upbeats", everyZone (0.0f, 0.0f, 0.02f, 1.0f), 4, 0.7f, 1.4f },
    };
    const auto zeroTiming = makeGroove ([] (int) { return 0.5f; }, [] (int) { return 0.0f; });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.zone);
        double early = 0.0, late = 0.0;
        int earlyCount = 0, lateCount = 0;
        for (std::uint32_t seed = 0; seed < 60; ++seed)
        {
            editor.loadTemplate (*zeroTiming);
            infectify (editor, c.settings, seed);
            const PublishedSteps after (editor);
            // Position 0 or 4 in each of four bars gives four samples per seed, 240 over 60 seeds.
            for (size_t step = (size_t) c.position; step < 64; step += 16)
            {
                // Steps are sorted by sign; an offset of exactly 0 would count as late.
                const float timing = after.timings[step];
                (timing < 0.0f ? early : late) += std::abs (timing);
                (timing < 0.0f ? earlyCount : lateCount) += 1;
            }
        }

        // ASSERT ends the test before the ratio is computed from too few samples on either side.
        ASSERT_GT (earlyCount, 40);
        ASSERT_GT (lateCount, 40);
        const double ratio = (late / lateCount) / (early / earlyCount);
        EXPECT_GT (ratio, c.lowestRatio);
        EXPECT_LT (ratio, c.highestRatio);
    }
}

TEST_F (InfectifyTest, RepeatedPassesStayWithinEachZonesLimit)
{
    editor.loadTemplate (*makeGroove (variedVelocity, [] (int) { return 0.0f; }));

    // Limits: swing 0.25, downbeats and upbeats 0.125 of a step.
    for (std::uint32_t pass = 0; pass < 40; ++pass)
    {
        infectify (editor, everyZone (0.05f, 0.025f, 0.025f, 1.0f, 0.15f), pass);
        const PublishedSteps after (editor);
        for (size_t step = 0; step < 64; ++step)
        {
            const int position = static_cast<int> (step) % 16;
            // Five spreads give the limits: 0.05 → 0.25 for odd positions and 0.025 → 0.125 for
            // multiples of 4. Other even positions are in no zone and must stay at 0. The forty
            // passes build on one another without a reload, so the bending must keep the
            // accumulated offsets inside each limit.
            const float limit = position % 2 == 1 ? 0.25f : position % 4 == 0 ? 0.125f : 0.0f;
            EXPECT_LE (std::abs (after.timings[step]), limit) << "step " << step << ", pass " << pass;
        }
    }
}

TEST_F (InfectifyTest, TheSeedDecidesTheResult)
{
    const auto source = makeGroove (variedVelocity, smallTiming);
    const auto humanised = [&] (std::uint32_t seed)
    {
        // A fresh editor for each call, so no earlier pass or live setting affects the result.
        LiveGrooveEditor fresh;
        fresh.loadTemplate (*source);
        infectify (fresh, Settings {}, seed);
        return PublishedSteps (fresh);
    };

    EXPECT_TRUE (humanised (1234) == humanised (1234));
    EXPECT_FALSE (humanised (1234) == humanised (4321));

    // Without a seed every pass is a new one.
    LiveGrooveEditor first, second;
    // Called without the seed argument. Two such editors are expected to differ, so each unseeded
    // pass draws anew.
    first.applyEnhancedInfectify (15.0f, 8.0f, 10.0f, 0.15f, 0.2f, 0.15f, 0, 0.4f);
    second.applyEnhancedInfectify (15.0f, 8.0f, 10.0f, 0.15f, 0.2f, 0.15f, 0, 0.4f);
    EXPECT_FALSE (PublishedSteps (first) == PublishedSteps (second));
}

//==============================================================================
TEST_F (InfectifyTest, TheGrooveIsHumanisedNotItsSwungAndScaledImage)
{
    const auto source = makeGroove (variedVelocity, smallTiming);
    // A neutral editor (no swing, depth 1) run with the same seed gives the expected baseline.
    LiveGrooveEditor neutral;
    neutral.loadTemplate (*source);
    infectify (neutral, Settings {}, 77);
    const PublishedSteps expectedBaseline (neutral);

    editor.loadTemplate (*source);
    editor.setSwingAmount (0.5f);
    editor.setVelocityDepth (0.5f);
    infectify (editor, Settings {}, 77);

    // The same draws on the same groove: the baseline is what a neutral pass makes of it.
    const PublishedSteps shown (editor);
    // unmodulatedTimings and baselineVelocities hold the pass result before live swing and depth
    // are applied.
    EXPECT_EQ (shown.unmodulatedTimings, expectedBaseline.timings);
    EXPECT_EQ (shown.baselineVelocities, expectedBaseline.velocities);

    // And the live values are applied to it once.
    float minimum = 1.0f, maximum = 0.0f;
    // Range of the sounding baselines, which depthScaledVelocity scales within; silent steps are
    // left out so they do not pull the minimum to 0.
    for (const float velocity : shown.baselineVelocities)
        if (velocity > 0.0f)
            minimum = std::min (minimum, velocity), maximum = std::max (maximum, velocity);
    for (size_t step = 0; step < 64; ++step)
    {
        const float base = shown.unmodulatedTimings[step];
        // Swing 0.5 adds 0.25 × 0.5 = 0.125 to odd steps, and the result is clamped to ±0.49; even
        // steps show their baseline.
        EXPECT_FLOAT_EQ (shown.timings[step], juce::jlimit (-0.49f, 0.49f, step % 2 == 1 ? base + 0.125f : base))
            << "step " << step;
        const float baseline = shown.baselineVelocities[step];
        EXPECT_FLOAT_EQ (shown.velocities[step],
                         baseline > 0.0f ? GrooveTemplate::depthScaledVelocity (baseline, 0.5f, minimum, maximum) : 0.0f)
            << "step " << step;
    }

    // A pass that changes nothing leaves the groove as it was, however often it runs.
    const Settings stillness { 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f };
    // Zero spreads and zero variation at intensity 1: three more passes must leave the groove
    // equal to what was shown, so swing and depth end up applied once, not once per pass.
    for (std::uint32_t pass = 0; pass < 3; ++pass)
        infectify (editor, stillness, pass);
    EXPECT_TRUE (PublishedSteps (editor) == shown);
}

TEST_F (InfectifyTest, AtNeutralSettingsAHandEditIsWhereThePassStarts)
{
    // The edit changes the step but not its baseline velocity; at depth 1 what is shown counts.
    editor.loadTemplate (*makeGroove (variedVelocity, smallTiming));
    // Edited at depth 1 with no swing, the values shown are also the step's baseline, so a still
    // pass starts from them.
    editor.editStepWithUndo (2, 0.95f, 0.2f);
    editor.commitEdit();

    infectify (editor, { 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f }, 1);
    EXPECT_FLOAT_EQ (editor.getStepVelocity (2), 0.95f);
    EXPECT_FLOAT_EQ (editor.getStepTiming (2), 0.2f);
}

TEST_F (InfectifyTest, UndoAndRedoRestoreWhatWasShown)
{
    editor.loadTemplate (*makeGroove (variedVelocity, smallTiming));
    editor.setSwingAmount (-0.3f);
    editor.setBeatMagnetism (0.4f);
    editor.setVelocityDepth (1.5f);
    int modified = 0;
    editor.onGrooveModified = [&] { ++modified; };

    const PublishedSteps before (editor);
    infectify (editor, Settings {}, 2024);
    const PublishedSteps after (editor);
    EXPECT_FALSE (after == before);
    // One pass fires onGrooveModified exactly once.
    EXPECT_EQ (modified, 1);
    EXPECT_TRUE (editor.canUndo());

    // Two rounds check that undo and redo can be repeated and keep landing on the same states.
    for (int round = 0; round < 2; ++round)
    {
        editor.undo();
        EXPECT_TRUE (PublishedSteps (editor) == before) << "round " << round;
        editor.redo();
        EXPECT_TRUE (PublishedSteps (editor) == after) << "round " << round;
    }

    // A second pass is its own transaction after an undo or redo.
    infectify (editor, Settings {}, 2025);
    // Only the second pass (seed 2025) is taken back, which leaves the first pass's result.
    editor.undo();
    EXPECT_TRUE (PublishedSteps (editor) == after);
}
