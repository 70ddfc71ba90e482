/*
 * Checks how GrooveCombination builds a new groove from two others, names it, and stores it in a
 * template library. Two shaped grooves, A and B, are combined with every method number from 0 to
 * 15 over several length pairings. Each result step is then recomputed here from the method's
 * rule: a weighted mix for the mix methods, and a per-step choice of A or B for the rest, with
 * timings clamped to ±0.45. Further tests cover what the result copies from A, the sample-rate and
 * tempo fallbacks in the log, the refusal of malformed grooves, name building and numbering, and
 * how combineFromLibrary stores its result or stops early.
 */
#include "processor/GrooveCombination.h"

#include "library/TemplateLibraryFixture.h"
#include "model/LoggerCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using swingloom::test::CallbackLog;
using swingloom::test::EmptyTemplateLibrary;
using swingloom::test::LoggerCapture;
using swingloom::test::snapshotOf;

namespace
{
    // The bound the result's rewritten timings are held to. clampedTiming applies it to the
    // expected values, so A's step 5 at 0.48 is expected as 0.45.
    constexpr float timingLimit = 0.45f;

    /** Groove A: every step has its own velocity and timing; step 5 lies
        beyond the ±0.45 a rewritten step may hold. */
    void shapeAsA (GrooveTemplate& groove, int stepsPerBar, int bars)
    {
        // The loop below writes stepsPerBar × bars entries by index (64 for 16 × 4), so the
        // vectors must already hold that many once these setters have run.
        groove.setStepsPerBar (stepsPerBar);
        groove.setNumBars (bars);
        const juce::ScopedLock sl (groove.getLock());
        for (int step = 0; step < stepsPerBar * bars; ++step)
        {
            // Velocities climb from 0.1 by 0.012 a step and reach 0.856 at step 63, so no two
            // steps of A share a velocity.
            groove.stepVelocities[(size_t) step] = 0.1f + 0.012f * (float) step;
            // Timings cycle through 0.1 × (−3..3), all inside the limit, except step 5, whose 0.48
            // lets the tests see clamping.
            groove.stepTimings[(size_t) step] = step == 5 ? 0.48f : 0.1f * (float) (step % 7 - 3);
        }
    }

    /** Groove B: other velocities and timings than A on every step. */
    void shapeAsB (GrooveTemplate& groove, int stepsPerBar, int bars)
    {
        groove.setStepsPerBar (stepsPerBar);
        groove.setNumBars (bars);
        const juce::ScopedLock sl (groove.getLock());
        for (int step = 0; step < stepsPerBar * bars; ++step)
        {
            // Velocities fall from 0.95 by 0.011 a step and reach 0.257 at step 63.
            groove.stepVelocities[(size_t) step] = 0.95f - 0.011f * (float) step;
            // Timings cycle through −0.3, −0.15, 0, 0.15 and 0.3 every five steps, all inside the
            // limit.
            groove.stepTimings[(size_t) step] = 0.15f * (float) (step % 5 - 2);
        }
    }

    float rawVelocity (const GrooveTemplate& groove, int step) { return groove.stepVelocities[(size_t) step]; }
    float rawTiming (const GrooveTemplate& groove, int step) { return groove.stepTimings[(size_t) step]; }
    // jlimit keeps the value within [−0.45, 0.45]: 0.48 becomes 0.45, while −0.3 stays as it is.
    float clampedTiming (float timing) { return juce::jlimit (-timingLimit, timingLimit, timing); }

    /** Which groove a pick method takes step i from, written from the step's bits and remainders. */
    bool picksB (int method, int i)
    {
        // Each case restates a rule by step index. Method 2 takes B on steps 2–3, 6–7 and so on,
        // and method 3 on steps 16–31 and 48–63. Methods 4 and 12 take the last two of each eight,
        // method 5 the second four of each eight, and method 14 steps 10–15 of each sixteen.
        switch (method)
        {
            case 2: return (i & 2) != 0;
            case 3: return (i & 16) != 0;
            case 4: case 12: return i % 8 >= 6;
            case 5: return (i & 4) != 0;
            case 9: return i % 6 >= 4;
            case 10: return i % 16 >= 14;
            case 11: return i % 32 >= 30;
            case 13: return i % 12 >= 10;
            case 14: return i % 16 >= 10;
            // Callers check isMix first, so a mix method reaching here fails the test.
            default: ADD_FAILURE() << "not a pick method: " << method; return false;
        }
    }

    /** The A and B weights of a mix method (any number outside 1..14 mixes equally). */
    std::pair<float, float> mixWeights (int method)
    {
        // Methods 6 and 7 weight the mix three to one toward A or toward B. Method 1 and any
        // unknown number weigh both grooves equally.
        switch (method)
        {
            case 6: return { 0.75f, 0.25f };
            case 7: return { 0.25f, 0.75f };
            default: return { 0.5f, 0.5f };
        }
    }

    // Counts 0, 15 and negative numbers as mixes, since combine treats an unknown method as the
    // 50/50 mix.
    bool isMix (int method) { return method == 1 || method == 6 || method == 7 || method < 1 || method > 14; }

    struct Shape
    {
        const char* what;
        int stepsPerBarA, barsA, stepsPerBarB, barsB;
    };

    // Seeds both the Random passed to combine and the test's own coin sequence, so the two draw
    // the same values.
    constexpr int seed = 1234;
}

TEST (GrooveCombination, EveryMethodRewritesEveryStepByItsRule)
{
    // The pairings are equal lengths, B shorter, A shorter, and B on a twelve-step grid, where
    // steps are compared by flat index rather than by position in the bar.
    const Shape shapes[] = {
        { "equal grooves", 16, 4, 16, 4 },
        { "B of two bars", 16, 4, 16, 2 },
        { "A of two bars", 16, 2, 16, 4 },
        { "B of twelve steps per bar, matched by index", 16, 4, 12, 4 },
    };

    for (const auto& shape : shapes)
    {
        GrooveTemplate a, b;
        shapeAsA (a, shape.stepsPerBarA, shape.barsA);
        shapeAsB (b, shape.stepsPerBarB, shape.barsB);
        const int totalA = shape.stepsPerBarA * shape.barsA;
        const int totalB = shape.stepsPerBarB * shape.barsB;

        // Covers each method from 1 to 14, plus 0 and 15, which must fall back to the equal mix.
        for (int method = 0; method <= 15; ++method)
        {
            SCOPED_TRACE (juce::String (shape.what) + ", method " + juce::String (method));
            // A fresh pair for each method keeps the coin draws in step with combine's. For method
            // 8 the test expects one nextBool per step, in step order.
            juce::Random random (seed), coins (seed);
            const auto result = GrooveCombination::combine (a, b, method, "Result", 48000.0, 120.0, random);
            ASSERT_NE (result, nullptr);
            // The result always has A's step count, whichever groove is longer.
            ASSERT_EQ (result->stepVelocities.size(), (size_t) totalA);

            for (int i = 0; i < totalA; ++i)
            {
                SCOPED_TRACE ("step " + juce::String (i));
                const float vA = rawVelocity (a, i), tA = rawTiming (a, i);
                if (isMix (method))
                {
                    const auto [weightA, weightB] = mixWeights (method);
                    // Where B lacks the step, the mix weighs in zero. For "B of two bars", step 40
                    // under method 6 expects 0.75 × vA.
                    const float vB = i < totalB ? rawVelocity (b, i) : 0.0f;
                    const float tB = i < totalB ? rawTiming (b, i) : 0.0f;
                    EXPECT_NEAR (result->getStepVelocity (i), weightA * vA + weightB * vB, 1e-6);
                    // The mix is clamped after weighting. Step 5 mixed equally gives 0.5 × 0.48 +
                    // 0.5 × −0.3 = 0.09, which lies inside the limit.
                    EXPECT_NEAR (result->getStepTiming (i), clampedTiming (weightA * tA + weightB * tB), 1e-6);
                    continue;
                }

                // Method 8 picks B when the coin comes up false; the other pick methods follow
                // picksB.
                const bool fromB = method == 8 ? ! coins.nextBool() : picksB (method, i);
                // A step picked from B that B has takes B's velocity and B's timing, clamped.
                if (fromB && i < totalB)
                {
                    EXPECT_EQ (result->getStepVelocity (i), rawVelocity (b, i));
                    EXPECT_EQ (result->getStepTiming (i), clampedTiming (rawTiming (b, i)));
                }
                else if (fromB)
                {
                    // B has no such step: A's values stay as the copy holds them, unclamped.
                    EXPECT_EQ (result->getStepVelocity (i), vA);
                    EXPECT_EQ (result->getStepTiming (i), tA);
                }
                else
                {
                    // Steps kept from A still get their timing clamped, unlike the fallback above,
                    // so step 5 reads 0.45.
                    EXPECT_EQ (result->getStepVelocity (i), vA);
                    EXPECT_EQ (result->getStepTiming (i), clampedTiming (tA));
                }
            }
        }
    }
}

// The result takes the given name and copies A's category, description, grid, timing division and
// grouped blocks. Its unmodulated baselines must equal the combined step values rather than A's
// originals.
TEST (GrooveCombination, ResultIsACopyOfAWithItsCombinedStepsAsBaseline)
{
    GrooveTemplate a, b;
    a.setTimingDivision (Swingloom::Polyrhythm3Over2); // 12 steps per bar, not the first division of 12
    shapeAsA (a, 12, 4);
    a.setCategory ("Funk");
    a.setDescription ("from A");
    GroupedBlock block;
    block.startStep = 0;
    block.endStep = 3;
    a.addGroupedBlock (block);
    shapeAsB (b, 16, 4);

    juce::Random random;
    // Method 3 is run with A on twelve steps per bar and B on sixteen; only A's shape may reach
    // the result.
    const auto result = GrooveCombination::combine (a, b, 3, "A+B_Bar", 44100.0, 100.0, random);
    ASSERT_NE (result, nullptr);

    const juce::ScopedLock sl (result->getLock());
    EXPECT_EQ (result->name, "A+B_Bar");
    EXPECT_EQ (result->category, "Funk");
    EXPECT_EQ (result->description, "from A");
    EXPECT_EQ (result->numSteps, 12);
    EXPECT_EQ (result->timingDivision, Swingloom::Polyrhythm3Over2);
    EXPECT_EQ (result->groupedBlocks.size(), 1u);
    EXPECT_EQ (result->unmodulatedTimings, result->stepTimings);
    EXPECT_EQ (result->unmodulatedVelocities, result->stepVelocities);
}

// Zero, negative and NaN rates and tempos fall back to 48000 Hz and 120 BPM, each value on its
// own, as the infinite-tempo case shows by keeping 96000 Hz. The logged figure is rate × 15 ÷
// tempo, for example 44100 × 15 ÷ 100 = 6615.
TEST (GrooveCombination, MixesOnTheSampleGridOfTheRateAndTempoOrOfTheFallbacks)
{
    struct Case
    {
        double sampleRate, bpm;
        const char* logged;
    };
    const double nan = std::nan ("");
    const Case cases[] = {
        { 44100.0, 100.0, "SR=44100Hz, BPM=100.00, samples/PPQ=6615.0000" },
        { 48000.0, 120.0, "SR=48000Hz, BPM=120.00, samples/PPQ=6000.0000" },
        { 0.0, 0.0, "SR=48000Hz, BPM=120.00, samples/PPQ=6000.0000" },
        { -44100.0, -90.0, "SR=48000Hz, BPM=120.00, samples/PPQ=6000.0000" },
        { nan, nan, "SR=48000Hz, BPM=120.00, samples/PPQ=6000.0000" },
        { 96000.0, std::numeric_limits<double>::infinity(), "SR=96000Hz, BPM=120.00, samples/PPQ=12000.0000" },
    };

    GrooveTemplate a, b;
    shapeAsA (a, 16, 4);
    shapeAsB (b, 16, 4);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, " + juce::String (c.bpm) + " BPM");
        LoggerCapture logger;
        juce::Random random;
        const auto result = GrooveCombination::combine (a, b, 1, "Mixed", c.sampleRate, c.bpm, random);
        ASSERT_NE (result, nullptr);

        EXPECT_TRUE (logger.getText().contains (c.logged)) << logger.getText();
        // Whatever the grid, the equal mix must come out as the clamped mean of the two timings
        // and stay finite.
        for (int step = 0; step < 64; ++step)
        {
            const float mean = clampedTiming (0.5f * rawTiming (a, step) + 0.5f * rawTiming (b, step));
            ASSERT_TRUE (std::isfinite (result->getStepTiming (step)));
            EXPECT_NEAR (result->getStepTiming (step), mean, 1e-6);
        }
    }
}

TEST (GrooveCombination, LogsTheMethodItApplies)
{
    // Default-constructed grooves are valid inputs. Each combine must log exactly two lines: the
    // grid line, then the method applied, with unknown numbers reported as falling back.
    GrooveTemplate a, b;
    for (const auto& [method, line] : { std::pair (1, "Applying SAMPLE-ACCURATE 50/50 MIX"),
                                        std::pair (3, "Applying ALTERNATE BARS"),
                                        std::pair (8, "Applying RANDOM MIX"),
                                        std::pair (12, "Applying 6+2 PATTERN (Alt)"),
                                        std::pair (14, "Applying 10+6 PATTERN"),
                                        std::pair (0, "Unknown method 0, defaulting to SAMPLE-ACCURATE MIX"),
                                        std::pair (15, "Unknown method 15, defaulting to SAMPLE-ACCURATE MIX") })
    {
        LoggerCapture logger;
        juce::Random random;
        ASSERT_NE (GrooveCombination::combine (a, b, method, "X", 48000.0, 120.0, random), nullptr);
        EXPECT_EQ (logger.getLines(), juce::StringArray ("Sample-accurate mixing: SR=48000Hz, BPM=120.00, samples/PPQ=6000.0000",
                                                         juce::String ("TactwrightAudioProcessor::combineGrooves: ") + line));
    }
}

TEST (GrooveCombination, RefusesAGrooveWithoutAValidPattern)
{
    // A velocity vector one entry short of 64, or a bar count of zero, makes a groove invalid on
    // either side. Combine then returns null and logs only the refusal, with no grid line before
    // it.
    GrooveTemplate valid, shortVelocities, noBars;
    {
        const juce::ScopedLock sl (shortVelocities.getLock());
        shortVelocities.stepVelocities.resize (63);
    }
    {
        const juce::ScopedLock sl (noBars.getLock());
        noBars.numBars = 0;
    }

    for (const auto& [a, b] : { std::pair (&shortVelocities, &valid), std::pair (&valid, &noBars) })
    {
        LoggerCapture logger;
        juce::Random random;
        EXPECT_EQ (GrooveCombination::combine (*a, *b, 1, "X", 48000.0, 120.0, random), nullptr);
        EXPECT_EQ (logger.getLines(),
                   juce::StringArray ("TactwrightAudioProcessor::combineGrooves: One or both templates have invalid patterns"));
    }
}

//==============================================================================
TEST (GrooveCombination, NamesJoinShortenedNamesAndTheMethodsCode)
{
    EmptyTemplateLibrary library;
    // Each method has a three-letter code, and 9 through 14 share "Cmb" with any unknown number.
    // Names are cut to eight characters with spaces turned into underscores, so "Deep Pocket
    // Groove" becomes "Deep_Poc". The accented name is cut by characters, not by UTF-8 bytes.
    const std::pair<int, const char*> codes[] = {
        { 1, "Mix" }, { 2, "Alt" }, { 3, "Bar" }, { 4, "6+2" }, { 5, "4+4" }, { 6, "A75" }, { 7, "B75" },
        { 8, "Rnd" }, { 9, "Cmb" }, { 12, "Cmb" }, { 14, "Cmb" }, { 0, "Cmb" }, { 15, "Cmb" }, { -3, "Cmb" },
    };
    for (const auto& [method, code] : codes)
        EXPECT_EQ (GrooveCombination::makeCombinedGrooveName (*library, "Swing55", "Straight", method),
                   juce::String ("Swing55+Straight_") + code);

    EXPECT_EQ (GrooveCombination::makeCombinedGrooveName (*library, "Deep Pocket Groove", "Laid back", 1),
               "Deep_Poc+Laid_bac_Mix");
    EXPECT_EQ (GrooveCombination::makeCombinedGrooveName (*library, juce::CharPointer_UTF8 ("Caf\xc3\xa9 Br\xc3\xbc" "cke"), "B", 2),
               juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9_Br\xc3\xbc+B_Alt")));
}

TEST (GrooveCombination, NamesCountOnPastEveryNameTheLibraryHolds)
{
    EmptyTemplateLibrary library;
    GrooveTemplate groove;
    // Once the plain name is taken, numbering starts at _1.
    library->saveTemplate ("A+B_Mix", groove);
    EXPECT_EQ (GrooveCombination::makeCombinedGrooveName (*library, "A", "B", 1), "A+B_Mix_1");

    for (int n = 1; n <= 120; ++n)
        library->saveTemplate ("A+B_Mix_" + juce::String (n), groove);
    // Numbering has no cap: with _1 to _120 taken, the next name is _121.
    EXPECT_EQ (GrooveCombination::makeCombinedGrooveName (*library, "A", "B", 1), "A+B_Mix_121");
}

//==============================================================================
TEST (GrooveCombination, CombiningFromTheLibraryStoresTheResultUnderAFreeName)
{
    // combineFromLibrary loads both grooves, combines them, and saves the result under the next
    // free name, leaving an existing template with the base name untouched.
    EmptyTemplateLibrary library;
    GrooveTemplate a, b;
    shapeAsA (a, 16, 4);
    shapeAsB (b, 16, 2);
    library->saveTemplate ("Groove A", a);
    library->saveTemplate ("Groove B", b);
    library->saveTemplate ("Groove_A+Groove_B_Bar", a); // a groove of the user's that must survive
    // Kept as a pointer so the test can check at the end that the same object still sits under
    // that name.
    const auto* usersGroove = library->findTemplate ("Groove_A+Groove_B_Bar");

    CallbackLog callbacks (*library);
    juce::StringArray names;
    for (int run = 0; run < 3; ++run)
    {
        LoggerCapture logger;
        juce::Random random;
        const auto combined = GrooveCombination::combineFromLibrary (*library, "Groove A", "Groove B", 3, 48000.0, 120.0, random);
        ASSERT_NE (combined, nullptr);
        names.add (combined->getName());
        EXPECT_EQ (logger.getLines()[0], "TactwrightAudioProcessor::combineGrooves: Starting SAMPLE-ACCURATE combination - "
                                         "Groove A + Groove B (method 3)");

        const auto* stored = library->findTemplate (combined->getName());
        ASSERT_NE (stored, nullptr);
        EXPECT_EQ (stored->stepVelocities, combined->stepVelocities);
        EXPECT_EQ (stored->stepTimings, combined->stepTimings);
    }

    // With the base name taken, three runs are numbered _1 to _3.
    EXPECT_EQ (names, juce::StringArray ("Groove_A+Groove_B_Bar_1", "Groove_A+Groove_B_Bar_2", "Groove_A+Groove_B_Bar_3"));
    EXPECT_EQ (library->findTemplate ("Groove_A+Groove_B_Bar"), usersGroove);
    // The callbacks run in order: both loads, then one change. The total of 9 events means three
    // per run.
    EXPECT_EQ (callbacks.events[0], "loaded Groove A");
    EXPECT_EQ (callbacks.events[1], "loaded Groove B");
    EXPECT_EQ (callbacks.events[2], "changed");
    EXPECT_EQ (callbacks.events.size(), 9);
}

TEST (GrooveCombination, CombiningFromTheLibraryStopsAtTheFirstFailure)
{
    EmptyTemplateLibrary library;
    GrooveTemplate valid, invalid;
    {
        const juce::ScopedLock sl (invalid.getLock());
        invalid.stepTimings.resize (10);
    }
    library->saveTemplate ("Valid", valid);
    library->saveTemplate ("Invalid", invalid);

    struct Case
    {
        const char* a;
        const char* b;
        juce::StringArray lines;
    };
    // Each failure returns null, logs exactly its lines, and leaves the library as it was. Empty
    // names are refused before the start line, and a missing A stops the run before B is looked
    // up.
    const juce::String prefix ("TactwrightAudioProcessor::combineGrooves: ");
    const Case cases[] = {
        { "", "Valid", { prefix + "Empty groove names provided" } },
        { "Valid", "", { prefix + "Empty groove names provided" } },
        { "Missing", "Valid", { prefix + "Starting SAMPLE-ACCURATE combination - Missing + Valid (method 2)",
                                prefix + "Failed to load groove A: Missing" } },
        { "Valid", "Missing", { prefix + "Starting SAMPLE-ACCURATE combination - Valid + Missing (method 2)",
                                prefix + "Failed to load groove B: Missing" } },
        { "Invalid", "Valid", { prefix + "Starting SAMPLE-ACCURATE combination - Invalid + Valid (method 2)",
                                prefix + "One or both templates have invalid patterns" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.a) + " + " + c.b);
        const auto before = snapshotOf (*library);
        LoggerCapture logger;
        juce::Random random;
        EXPECT_EQ (GrooveCombination::combineFromLibrary (*library, c.a, c.b, 2, 48000.0, 120.0, random), nullptr);
        EXPECT_EQ (logger.getLines(), c.lines);
        // The library snapshot must not change, so no partial result is saved.
        EXPECT_EQ (snapshotOf (*library), before);
    }
}
