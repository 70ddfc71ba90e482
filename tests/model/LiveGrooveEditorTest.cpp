#include "model/LiveGrooveEditor.h"
#include "model/PlaybackTestSupport.h"
#include "model/PublishedGroove.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>

using namespace swingloom::test;

namespace
{
    struct GrooveSteps
    {
        std::vector<float> velocities, timings;
    };

    GrooveSteps stepsOf (const GrooveTemplate& groove)
    {
        const juce::ScopedLock sl (groove.getLock());
        return { groove.stepVelocities, groove.stepTimings };
    }

    GrooveSteps publishedSteps (const LiveGrooveEditor& editor)
    {
        return stepsOf (*editor.getActiveGroove());
    }

    void expectSameSteps (const GrooveSteps& actual, const GrooveSteps& expected)
    {
        ASSERT_EQ (actual.velocities.size(), expected.velocities.size());
        ASSERT_EQ (actual.timings.size(), expected.timings.size());
        for (size_t i = 0; i < actual.velocities.size(); ++i)
        {
            EXPECT_FLOAT_EQ (actual.velocities[i], expected.velocities[i]) << "velocity of step " << i;
            EXPECT_FLOAT_EQ (actual.timings[i], expected.timings[i]) << "timing of step " << i;
        }
    }

    /** A groove whose steps take the given velocities and timings. */
    std::unique_ptr<GrooveTemplate> makeGroove (int stepsPerBar, int bars, const std::function<float (int)>& velocity,
                                                const std::function<float (int)>& timing = [] (int) { return 0.0f; })
    {
        auto groove = std::make_unique<GrooveTemplate>();
        groove->setName ("Source");
        groove->setStepsPerBar (stepsPerBar);
        groove->setNumBars (bars);
        const juce::ScopedLock sl (groove->getLock());
        for (int i = 0; i < stepsPerBar * bars; ++i)
        {
            groove->stepVelocities[(size_t) i] = velocity (i);
            groove->stepTimings[(size_t) i] = timing (i);
        }
        return groove;
    }

    /** Velocities that vary from step to step, none silent: depth has a range to work on. */
    float variedVelocity (int step) { return 0.3f + 0.1f * static_cast<float> (step % 6); }
    float smallTiming (int step) { return step % 3 == 0 ? 0.05f : -0.02f; }

    /** Per bar of 16: step 2 at 1.0 (the one loudest step, whose own base cannot
        change without changing the range), steps 0, 4, 8 and 12 at 0.8, the other
        even steps at 0.6 and the odd ones at 0.25. */
    float accentedVelocity (int step)
    {
        const int position = step % 16;
        return position == 2 ? 1.0f : position % 4 == 0 ? 0.8f : position % 2 == 0 ? 0.6f : 0.25f;
    }

    GroupedBlock blockOver (int start, int end, int id)
    {
        GroupedBlock block;
        block.startStep = start;
        block.endStep = end;
        block.id = id;
        for (int step = start; step <= end; ++step)
            block.stepIndices.push_back (step);
        return block;
    }

    constexpr double sampleRate = 48000.0;
    constexpr double samplesPerSixteenth = 6000.0; // at 120 BPM
    constexpr int blockSize = 512;

    /** Swing, magnetism and depth, turned the way the processor's knobs turn them. */
    struct Knobs
    {
        float swing = 0.0f, magnetism = 0.0f, depth = 1.0f;

        void turn (LiveGrooveEditor& e) const
        {
            e.onSwingChanged (swing);
            e.onBeatMagnetismChanged (magnetism);
            e.onVelocityDepthChanged (depth);
        }
    };
}

namespace
{
    /** A live editor playing one bar of 16 steps of the velocities, shown at the depth as the knob sets it. */
    std::unique_ptr<LiveGrooveEditor> oneBarAtDepth (const std::function<float (int)>& velocities, float depth)
    {
        auto editor = std::make_unique<LiveGrooveEditor>();
        editor->loadTemplate (*makeGroove (16, 1, velocities));
        editor->onVelocityDepthChanged (depth);
        return editor;
    }

    /** The velocity an edit of the step to this velocity (its timing as it is) would leave it showing. */
    float velocityAnEditKeeps (const LiveGrooveEditor& e, int step, float velocity)
    {
        return e.getValuesEditsKeep ({ { step, velocity, e.getStepTiming (step) } }).front().velocity;
    }
}

class LiveGrooveEditorTest : public ::testing::Test
{
protected:
    StdoutCapture quiet; // the engine traces every operation
    LiveGrooveEditor editor;

    GrooveTemplate& staging() { return *editor.getTemplateManager().getStagingForWriting(); }

    std::vector<NoteEvent> render (double positionInSixteenths, int numSamples = blockSize)
    {
        juce::MidiBuffer buffer;
        editor.generateMidiGrooveFromProcessor (buffer, numSamples, 120.0, sampleRate, positionInSixteenths);
        return eventsOf (buffer);
    }
};

TEST_F (LiveGrooveEditorTest, ANewEditorPublishesTheDefaultGroove)
{
    EXPECT_EQ (editor.getStepsPerBar(), 16);
    EXPECT_EQ (editor.getNumBars(), 4);
    EXPECT_TRUE (editor.hasValidGroove());
    EXPECT_FALSE (editor.canUndo());
    EXPECT_FALSE (editor.canRedo());
    EXPECT_EQ (editor.getActiveStepCount(), 64);
    EXPECT_EQ (editor.getTimingParadigm(), Swingloom::Sixteenths);
    EXPECT_TRUE (editor.getGroupedBlocks().empty());
    EXPECT_EQ (editor.getSwingAmount(), 0.0f);
    EXPECT_EQ (editor.getVelocityDepth(), 1.0f);
    EXPECT_EQ (editor.getBeatMagnetism(), 0.0f);
    EXPECT_EQ (editor.getGrooveForSaving(), editor.getActiveGroove());
    expectSameSteps (publishedSteps (editor), { std::vector<float> (64, 0.8f), std::vector<float> (64, 0.0f) });
}

TEST_F (LiveGrooveEditorTest, LiveParametersAreHeldInTheKnobsRanges)
{
    struct Case
    {
        const char* what;
        std::function<void (LiveGrooveEditor&)> action;
        float swing, magnetism, depth;
        float oddStepTiming; // published timing of step 1
    };
    const Case cases[] = {
        { "setSwingAmount 3", [] (LiveGrooveEditor& e) { e.setSwingAmount (3.0f); }, 1.0f, 0.0f, 1.0f, 0.25f },
        { "setSwingAmount -3", [] (LiveGrooveEditor& e) { e.setSwingAmount (-3.0f); }, -1.0f, 0.0f, 1.0f, -0.25f },
        { "onSwingChanged 3", [] (LiveGrooveEditor& e) { e.onSwingChanged (3.0f); }, 1.0f, 0.0f, 1.0f, 0.25f },
        { "setBeatMagnetism 3", [] (LiveGrooveEditor& e) { e.setBeatMagnetism (3.0f); }, 0.0f, 1.0f, 1.0f, 0.15f },
        { "onBeatMagnetismChanged -3", [] (LiveGrooveEditor& e) { e.onBeatMagnetismChanged (-3.0f); }, 0.0f, -1.0f, 1.0f, -0.15f },
        { "setVelocityDepth 5", [] (LiveGrooveEditor& e) { e.setVelocityDepth (5.0f); }, 0.0f, 0.0f, 2.0f, 0.0f },
        { "setVelocityDepth -1", [] (LiveGrooveEditor& e) { e.setVelocityDepth (-1.0f); }, 0.0f, 0.0f, 0.0f, 0.0f },
        { "onVelocityDepthChanged 5", [] (LiveGrooveEditor& e) { e.onVelocityDepthChanged (5.0f); }, 0.0f, 0.0f, 2.0f, 0.0f },
        { "onVelocityDepthChanged -1", [] (LiveGrooveEditor& e) { e.onVelocityDepthChanged (-1.0f); }, 0.0f, 0.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LiveGrooveEditor fresh;
        int modified = 0;
        fresh.onGrooveModified = [&] { ++modified; };

        c.action (fresh);

        EXPECT_EQ (fresh.getSwingAmount(), c.swing);
        EXPECT_EQ (fresh.getBeatMagnetism(), c.magnetism);
        EXPECT_EQ (fresh.getVelocityDepth(), c.depth);
        EXPECT_FLOAT_EQ (fresh.getStepTiming (1), c.oddStepTiming);
        EXPECT_FLOAT_EQ (fresh.getStepTiming (0), 0.0f);
        EXPECT_EQ (modified, 1);
    }
}

TEST_F (LiveGrooveEditorTest, VelocityDepthScalesFromTheBaseline)
{
    struct Case
    {
        const char* what;
        std::vector<float> velocities; // the first steps; the others are silent
        std::vector<float> depths;     // applied one after the other
        std::vector<float> expected;
        bool throughSetter = false;    // setVelocityDepth instead of the knob handler
    };
    const Case cases[] = {
        { "depth 0 flattens, silent stays silent", { 0.4f, 0.8f, 0.0f }, { 0.0f }, { 0.6f, 0.6f, 0.0f } },
        { "depth 2 widens", { 0.4f, 0.8f }, { 2.0f }, { 0.2f, 1.0f } },
        { "uniform groove scales its level", std::vector<float> (64, 0.8f), { 0.5f }, std::vector<float> (64, 0.4f) },
        { "changes do not accumulate", { 0.4f, 0.8f }, { 0.5f, 0.5f }, { 0.5f, 0.7f } },
        { "the setter uses the same formula", { 0.4f, 0.8f, 0.0f }, { 0.0f }, { 0.6f, 0.6f, 0.0f }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto source = makeGroove (16, 4, [&] (int step) {
            return static_cast<size_t> (step) < c.velocities.size() ? c.velocities[(size_t) step] : 0.0f;
        });
        editor.loadTemplate (*source);

        for (const float depth : c.depths)
            c.throughSetter ? editor.setVelocityDepth (depth) : editor.onVelocityDepthChanged (depth);

        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR (editor.getStepVelocity ((int) i), c.expected[i], 1.0e-6f) << "step " << i;
        EXPECT_EQ (editor.getStepVelocity (63), c.velocities.size() == 64 ? c.expected[63] : 0.0f);
    }
}

TEST_F (LiveGrooveEditorTest, TheKnobAndTheSetterScaleDepthByOneRule)
{
    // Moved to and fro, the knob ends where the setter puts the groove: scaled
    // from its base, never from what it shows, a velocity pattern's too.
    const auto source = makeGroove (16, 4, [] (int step) { return step == 0 ? 0.4f : step == 1 ? 0.8f : 0.0f; });
    for (const bool pattern : { false, true })
    {
        SCOPED_TRACE (pattern ? "a velocity pattern" : "a groove of its own");
        LiveGrooveEditor byKnob, bySetter;
        for (auto* e : { &byKnob, &bySetter })
        {
            e->loadTemplate (*source);
            if (pattern)
            {
                // Chosen at 70 %, the pattern is shown as it is and the depth returns to 1.
                e->onVelocityDepthChanged (0.7f);
                e->applyVelocityPattern ("Accent Pattern", stepsOf (*source).velocities);
                EXPECT_FLOAT_EQ (e->getVelocityDepth(), 1.0f);
                EXPECT_FLOAT_EQ (e->getStepVelocity (0), 0.4f);
            }
        }

        for (const float depth : { 0.5f, 1.5f, 0.5f, 0.5f })
            byKnob.onVelocityDepthChanged (depth);
        bySetter.setVelocityDepth (0.5f);

        for (auto* e : { &byKnob, &bySetter })
        {
            EXPECT_NEAR (e->getStepVelocity (0), 0.5f, 1.0e-6f);
            EXPECT_NEAR (e->getStepVelocity (1), 0.7f, 1.0e-6f);
            EXPECT_FLOAT_EQ (e->getStepVelocity (2), 0.0f);
        }
    }
}

TEST_F (LiveGrooveEditorTest, APatternAtAnyDepthIsOneUndoStepThatBringsTheDepthBack)
{
    // Chosen at a depth that scales, a pattern is shown as it is with the depth at
    // 1; the undo brings back the velocities, bases and depth before it, the redo
    // the pattern, and the history before it stays.
    const std::vector<float> pattern (64, 0.5f);
    for (const float depth : { 0.6f, 1.0f, 1.8f })
    {
        SCOPED_TRACE (juce::String (depth));
        LiveGrooveEditor e;
        e.loadTemplate (*makeGroove (16, 4, variedVelocity));
        e.onVelocityDepthChanged (depth);
        const PublishedSteps loaded (e);
        e.editStepWithUndo (3, e.getStepVelocity (3), 0.1f);
        e.commitEdit();
        const PublishedSteps before (e);

        e.applyVelocityPattern ("Flat Half", pattern);
        const PublishedSteps patterned (e);
        EXPECT_EQ (patterned.velocities, pattern);
        EXPECT_FLOAT_EQ (e.getVelocityDepth(), 1.0f);

        e.undo();
        EXPECT_TRUE (PublishedSteps (e) == before);
        EXPECT_FLOAT_EQ (e.getVelocityDepth(), depth);
        e.redo();
        EXPECT_TRUE (PublishedSteps (e) == patterned);
        EXPECT_FLOAT_EQ (e.getVelocityDepth(), 1.0f);

        e.undo();
        e.undo(); // the edit before the pattern
        EXPECT_TRUE (PublishedSteps (e) == loaded);
        EXPECT_FALSE (e.canUndo());
    }
}

TEST_F (LiveGrooveEditorTest, CommitEditKeepsHandEditsAndCommitTemplateChangeReappliesSwing)
{
    editor.onSwingChanged (0.5f);
    EXPECT_FLOAT_EQ (editor.getStepTiming (1), 0.125f);

    {
        const juce::ScopedLock sl (editor.getLock());
        staging().assignStepTiming (1, 0.3f); // its unmodulated timing stays 0
        editor.commitEdit();
    }
    EXPECT_FLOAT_EQ (editor.getStepTiming (1), 0.3f);

    editor.commitTemplateChange();
    EXPECT_FLOAT_EQ (editor.getStepTiming (1), 0.125f);
}

TEST_F (LiveGrooveEditorTest, ApplyingNeutralLiveParametersChangesNothing)
{
    {
        const juce::ScopedLock sl (editor.getLock());
        staging().assignStepTiming (1, 0.3f);
        staging().assignStepVelocity (2, 0.1f);
    }
    const auto before = stepsOf (staging());

    const juce::ScopedLock sl (editor.getLock());
    editor.applyLiveParameters();
    expectSameSteps (stepsOf (staging()), before);
}

TEST_F (LiveGrooveEditorTest, ActiveStepCountIsClampedToTheGroove)
{
    for (const auto& [requested, expected] : std::initializer_list<std::pair<int, int>> { { 0, 1 }, { 200, 64 }, { 10, 10 }, { -5, 1 } })
    {
        editor.setActiveStepCount (requested);
        EXPECT_EQ (editor.getActiveStepCount(), expected) << "requested " << requested;
    }

    // A published count that is not positive plays the whole groove.
    auto* active = editor.getActiveGroove();
    {
        const juce::ScopedLock sl (active->getLock());
        active->activeStepCount = 0;
    }
    EXPECT_EQ (editor.getActiveStepCount(), 64);
}

//==============================================================================
TEST_F (LiveGrooveEditorTest, LoadingPublishesTheClampedSourceWithNeutralLiveParameters)
{
    editor.setSwingAmount (0.5f);
    editor.setBeatMagnetism (0.4f);
    editor.setVelocityDepth (1.5f);
    int modified = 0;
    editor.onGrooveModified = [&] { ++modified; };

    const auto source = makeGroove (16, 4, [] (int step) { return step % 4 == 0 ? 1.0f : 0.5f; },
                                    [] (int) { return 0.5f; });
    source->setName ("Quarters");
    editor.loadTemplate (*source);

    EXPECT_EQ (editor.getSwingAmount(), 0.0f);
    EXPECT_EQ (editor.getBeatMagnetism(), 0.0f);
    EXPECT_EQ (editor.getVelocityDepth(), 1.0f);
    EXPECT_EQ (modified, 1);

    auto expected = stepsOf (*source);
    std::fill (expected.timings.begin(), expected.timings.end(), 0.45f);
    expectSameSteps (publishedSteps (editor), expected);

    const auto* active = editor.getActiveGroove();
    EXPECT_EQ (active->getName(), "Quarters");
    const juce::ScopedLock sl (active->getLock());
    EXPECT_EQ (active->unmodulatedTimings, expected.timings);
    EXPECT_EQ (active->unmodulatedVelocities, expected.velocities);
}

TEST_F (LiveGrooveEditorTest, LoadingTakesTheSourceSizesAndLimitsItsActiveSteps)
{
    struct Case
    {
        int stepsPerBar, bars, activeSteps;
        int expectedActive;
    };
    for (const auto& c : { Case { 16, 4, 0, 1 }, Case { 16, 4, 100, 64 }, Case { 12, 2, 20, 20 }, Case { 12, 2, 30, 24 } })
    {
        SCOPED_TRACE (testing::Message() << c.stepsPerBar << " x " << c.bars << ", " << c.activeSteps << " active");
        const auto source = makeGroove (c.stepsPerBar, c.bars, variedVelocity, smallTiming);
        {
            const juce::ScopedLock sl (source->getLock());
            source->activeStepCount = c.activeSteps;
        }

        editor.loadTemplate (*source);

        EXPECT_EQ (editor.getStepsPerBar(), c.stepsPerBar);
        EXPECT_EQ (editor.getNumBars(), c.bars);
        EXPECT_EQ (editor.getActiveStepCount(), c.expectedActive);
        expectSameSteps (publishedSteps (editor), stepsOf (*source));
    }
}

TEST_F (LiveGrooveEditorTest, LoadingPlaysTheGrooveOnTheDivisionOfItsSteps)
{
    struct Case
    {
        const char* what;
        int stepsPerBar;
        int division;                             // the source's own
        Swingloom::TimingDivision expected;
    };
    const Case cases[] = {
        { "its own division", 12, Swingloom::Polyrhythm3Over2, Swingloom::Polyrhythm3Over2 },
        { "a division of another size", 24, Swingloom::EighthTriplets, Swingloom::SixteenthTriplets },
        { "a size without a division", 3, Swingloom::Sixteenths, Swingloom::Sixteenths },
        { "back to sixteenths", 16, Swingloom::Sixteenths, Swingloom::Sixteenths },
    };

    editor.setTimingParadigm (Swingloom::QuarterQuintuplets);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto source = makeGroove (c.stepsPerBar, 4, variedVelocity, smallTiming);
        {
            const juce::ScopedLock sl (source->getLock());
            source->timingDivision = static_cast<Swingloom::TimingDivision> (c.division);
        }

        editor.loadTemplate (*source);

        EXPECT_EQ (editor.getTimingParadigm(), (int) c.expected);
        EXPECT_EQ (editor.getCurrentDivision(), (int) c.expected);
        EXPECT_EQ (editor.getActiveGroove()->getTimingDivision(), c.expected);
        EXPECT_EQ (editor.getStepsPerBar(), c.stepsPerBar);
        expectSameSteps (publishedSteps (editor), stepsOf (*source));
    }
}

TEST_F (LiveGrooveEditorTest, LoadingNumbersTheBlocksFrom1000InStoreAndTemplate)
{
    auto source = makeGroove (16, 4, variedVelocity);
    source->addGroupedBlock (blockOver (0, 3, 7));
    source->addGroupedBlock (blockOver (8, 11, 9));

    editor.loadTemplate (*source);
    EXPECT_EQ (idsOf (editor.getGroupedBlocks()), (std::vector<int> { 1000, 1001 }));
    EXPECT_EQ (idsOf (editor.getActiveGroove()->getGroupedBlocks()), (std::vector<int> { 1000, 1001 }));
    EXPECT_EQ (editor.getGroupedBlocks()[1].startStep, 8);

    // Loading again numbers from 1000 again; a block overlapping an earlier one would not
    // play, so it is left out of the store too and the ids stay consecutive.
    auto overlapping = makeGroove (16, 4, variedVelocity);
    {
        const juce::ScopedLock sl (overlapping->getLock());
        overlapping->groupedBlocks = { blockOver (0, 5, 3), blockOver (4, 7, 4), blockOver (8, 9, 5) };
    }
    editor.loadTemplate (*overlapping);
    EXPECT_EQ (idsOf (editor.getGroupedBlocks()), (std::vector<int> { 1000, 1001 }));
    EXPECT_EQ (idsOf (editor.getActiveGroove()->getGroupedBlocks()), (std::vector<int> { 1000, 1001 }));
    EXPECT_EQ (editor.getGroupedBlocks()[1].startStep, 8);
}

TEST_F (LiveGrooveEditorTest, LoadingKeepsThePatternIdAndDurationsOfThePreviousGroove)
{
    {
        const juce::ScopedLock sl (editor.getLock());
        staging().setVelocityPatternID ("Backbeat");
        staging().setStepDuration (2, 0.9f);
        editor.commitEdit();
    }

    editor.loadTemplate (*makeGroove (16, 4, variedVelocity));

    EXPECT_EQ (editor.getActiveGroove()->velocityPatternID, "Backbeat");
    EXPECT_FLOAT_EQ (editor.getActiveGroove()->getStepDuration (2), 0.9f);
}

TEST_F (LiveGrooveEditorTest, LoadingTheEditorsOwnTemplatesKeepsTheirStepsAndBlocks)
{
    const std::function<GrooveTemplate&(LiveGrooveEditor&)> sources[] = {
        [] (LiveGrooveEditor& e) -> GrooveTemplate& { return *e.getTemplateManager().getStagingForWriting(); },
        [] (LiveGrooveEditor& e) -> GrooveTemplate& { return *e.getActiveGroove(); },
    };

    for (const auto& sourceOf : sources)
    {
        auto original = makeGroove (12, 2, variedVelocity, smallTiming);
        original->addGroupedBlock (blockOver (4, 7, 42));
        editor.loadTemplate (*original);

        editor.loadTemplate (sourceOf (editor));

        expectSameSteps (publishedSteps (editor), stepsOf (*original));
        EXPECT_EQ (idsOf (editor.getGroupedBlocks()), (std::vector<int> { 1000 }));
        EXPECT_EQ (idsOf (editor.getActiveGroove()->getGroupedBlocks()), (std::vector<int> { 1000 }));
        EXPECT_EQ (editor.getActiveGroove()->getName(), "Source");
    }
}

//==============================================================================
TEST_F (LiveGrooveEditorTest, UndoAndRedoRestoreTheStepsUnderTheLiveParametersOfNow)
{
    const auto turn = [] (LiveGrooveEditor& e, Knobs k) { k.turn (e); };
    // Step 3 is swung and pulled by magnetism; step 6 is not. Step 3 is edited twice. One gesture.
    // The velocities lie within what every depth below shows, so none folds the depth into
    // the groove (which an undo takes back with the edit: a test of its own).
    const auto edit = [] (LiveGrooveEditor& e)
    {
        {
            const LiveGrooveEditor::UndoGesture gesture (e);
            e.editStepWithUndo (3, 0.6f, 0.2f);
            e.editStepWithUndo (6, 0.45f, -0.3f);
            e.editStepWithUndo (3, 0.5f, 0.25f);
        }
        e.commitEdit();
    };

    struct Case
    {
        const char* what;
        Knobs atEdit, atUndo;
    };
    const Case cases[] = {
        { "neutral throughout", { 0.0f, 0.0f, 1.0f }, { 0.0f, 0.0f, 1.0f } },
        { "unchanged", { 0.5f, -0.6f, 1.5f }, { 0.5f, -0.6f, 1.5f } },
        { "swing turned after the edit", { 0.0f, 0.0f, 1.0f }, { 0.4f, 0.0f, 1.0f } },
        { "magnetism turned after the edit", { 0.0f, 0.0f, 1.0f }, { 0.0f, 0.6f, 1.0f } },
        { "depth turned after the edit", { 0.0f, 0.0f, 1.0f }, { 0.0f, 0.0f, 0.5f } },
        { "everything turned after the edit", { 0.2f, 0.3f, 0.7f }, { -0.3f, 0.5f, 1.7f } },
        { "back to neutral", { 0.4f, 0.6f, 0.5f }, { 0.0f, 0.0f, 1.0f } },
    };

    const auto groove = makeGroove (16, 4, variedVelocity, smallTiming);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LiveGrooveEditor edited;
        edited.loadTemplate (*groove);
        turn (edited, c.atEdit);
        edit (edited);
        turn (edited, c.atUndo);
        const auto beforeUndo = publishedSteps (edited);

        // Undone: as if the edits had never been made. Redone: what the undo took away.
        LiveGrooveEditor neverEdited;
        neverEdited.loadTemplate (*groove);
        turn (neverEdited, c.atUndo);

        for (int round = 0; round < 2; ++round)
        {
            edited.undo();
            expectSameSteps (publishedSteps (edited), publishedSteps (neverEdited));
            edited.redo();
            expectSameSteps (publishedSteps (edited), beforeUndo);
        }
    }
}

TEST_F (LiveGrooveEditorTest, AnEditUnderTheKnobsIsShapedOnceByTheNextKnobMove)
{
    // Step 5 is where swing (an odd position) and magnetism (1 mod 4) both move a
    // step. The groove's sounding base velocities run from 0.3 to 0.8 (middle 0.55);
    // step 5's base is 0.8 and its timing base -0.02.
    constexpr int edited = 5;
    constexpr float middle = 0.55f;
    constexpr float chosenVelocity = 0.6f, chosenTiming = 0.1f;
    const auto offsetOfStep5 = [] (const Knobs& k) { return 0.25f * k.swing + 0.15f * k.magnetism; };

    const Knobs settings[] = { {}, { 0.4f, 0.0f, 1.0f }, { 0.0f, 0.5f, 1.0f }, { 0.0f, 0.0f, 0.5f },
                               { 0.0f, 0.0f, 1.5f }, { 0.3f, -0.4f, 0.7f } };
    struct Edit
    {
        const char* what;
        bool velocity, timing;
    };
    const Edit edits[] = { { "velocity only", true, false }, { "timing only", false, true }, { "both", true, true } };

    const auto groove = makeGroove (16, 4, variedVelocity, smallTiming);
    for (const auto& before : settings)
    {
        // Then every knob moves a little.
        const Knobs after { before.swing + 0.05f, before.magnetism - 0.2f, before.depth * 0.8f };
        for (const auto& edit : edits)
        {
            SCOPED_TRACE (juce::String::formatted ("%s at swing %.2f, magnetism %.2f, depth %.2f", edit.what,
                                                   before.swing, before.magnetism, before.depth));
            LiveGrooveEditor e;
            e.loadTemplate (*groove);
            before.turn (e);
            const float velocity = edit.velocity ? chosenVelocity : e.getStepVelocity (edited);
            const float timing = edit.timing ? chosenTiming : e.getStepTiming (edited);
            e.editStepWithUndo (edited, velocity, timing);
            e.commitEdit();
            EXPECT_FLOAT_EQ (e.getStepVelocity (edited), velocity);
            EXPECT_FLOAT_EQ (e.getStepTiming (edited), timing);
            after.turn (e);

            // Every other step is where it would be without the edit...
            LiveGrooveEditor untouched;
            untouched.loadTemplate (*groove);
            before.turn (untouched);
            after.turn (untouched);
            const auto steps = publishedSteps (e), expected = publishedSteps (untouched);
            for (size_t i = 0; i < steps.velocities.size(); ++i)
            {
                if (i == edited)
                    continue;
                EXPECT_FLOAT_EQ (steps.velocities[i], expected.velocities[i]) << "velocity of step " << i;
                EXPECT_FLOAT_EQ (steps.timings[i], expected.timings[i]) << "timing of step " << i;
            }

            // ...and the edited one follows the same rule from what was chosen: its
            // distance from the middle scales with the depth, its offsets change with the knobs.
            const float expectedVelocity = edit.velocity ? middle + (chosenVelocity - middle) * after.depth / before.depth
                                                         : expected.velocities[edited];
            const float expectedTiming = edit.timing ? chosenTiming - offsetOfStep5 (before) + offsetOfStep5 (after)
                                                     : expected.timings[edited];
            EXPECT_NEAR (steps.velocities[edited], expectedVelocity, 1.0e-5f);
            EXPECT_NEAR (steps.timings[edited], expectedTiming, 1.0e-5f);
        }
    }
}

TEST_F (LiveGrooveEditorTest, AVelocityNoBaseOfTheStepsOwnGivesFoldsTheDepthIntoTheGroove)
{
    // A velocity the step's own base can give keeps the depth; any other makes every
    // step's base the velocity it shows and returns the depth to 1, so the groove
    // stays as it sounds, edit included. At depth 0 the velocity is not taken.
    const auto varied = variedVelocity; // 0.3 to 0.8, step 5 at 0.8
    const auto uniform = [] (int) { return 0.8f; };
    struct Case
    {
        const char* what;
        std::function<float (int)> velocities;
        float depth, chosen;
        bool folds;
        float shown; // what step 5 shows after the edit
    };
    const Case cases[] = {
        { "within the range of the bases", varied, 0.5f, 0.6f, false, 0.6f },
        { "silence", varied, 0.5f, 0.0f, false, 0.0f },
        { "silence at depth 0", uniform, 0.0f, 0.0f, false, 0.0f },
        { "below the quietest sounding base", varied, 0.5f, 0.3f, true, 0.3f },
        { "beyond what a base of 1 gives", varied, 0.5f, 0.95f, true, 0.95f },
        { "a uniform groove made louder", uniform, 0.8f, 0.74f, true, 0.74f },
        { "a uniform groove made quieter", uniform, 0.5f, 0.3f, true, 0.3f },
        { "a uniform groove at full velocity", uniform, 1.5f, 0.74f, true, 0.74f },
        { "depth 0 on a uniform groove", uniform, 0.0f, 0.6f, false, 0.0f },
        { "depth 0 on a varied groove", varied, 0.0f, 0.6f, false, 0.55f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto groove = makeGroove (16, 4, c.velocities);
        LiveGrooveEditor e, untouched;
        for (auto* editor : { &e, &untouched })
        {
            editor->loadTemplate (*groove);
            editor->onVelocityDepthChanged (c.depth);
        }
        e.editStepWithUndo (5, c.chosen, 0.1f);
        e.commitEdit();

        const auto steps = publishedSteps (e), others = publishedSteps (untouched);
        EXPECT_NEAR (steps.velocities[5], c.shown, 1.0e-6f);
        EXPECT_FLOAT_EQ (steps.timings[5], 0.1f); // the timing is always taken
        EXPECT_FLOAT_EQ (e.getVelocityDepth(), c.folds ? 1.0f : c.depth);
        for (size_t step = 0; step < 64; ++step)
            if (step != 5)
                EXPECT_FLOAT_EQ (steps.velocities[step], others.velocities[step]) << "step " << step;

        // Folded, every base is what its step shows.
        if (c.folds)
            EXPECT_EQ (PublishedSteps (e).baselineVelocities, steps.velocities);
    }
}

TEST_F (LiveGrooveEditorTest, AFoldedEditKeepsWhatTheUserSetThroughWhateverComesNext)
{
    // A groove of one level, as the stock grooves are, with step 3 made louder than
    // the depth shows the others. Whatever follows treats the groove as if the user
    // had loaded it as it then sounds.
    constexpr int edited = 3;
    const auto anotherGesture = [] (LiveGrooveEditor& e)
    {
        e.editStepWithUndo (9, e.getStepVelocity (9), 0.2f);
        e.commitEdit();
    };
    struct FollowUp
    {
        const char* what;
        std::function<void (LiveGrooveEditor&)> apply;
    };
    const FollowUp followUps[] = {
        { "nothing", [] (LiveGrooveEditor&) {} },
        { "depth moved", [] (LiveGrooveEditor& e) { e.onVelocityDepthChanged (0.6f); } },
        { "depth touched without a change", [] (LiveGrooveEditor& e) { e.onVelocityDepthChanged (e.getVelocityDepth()); } },
        { "another gesture undone and redone", [&] (LiveGrooveEditor& e) { anotherGesture (e); e.undo(); e.redo(); } },
        { "another gesture undone", [&] (LiveGrooveEditor& e) { anotherGesture (e); e.undo(); } },
        { "Infectify", [] (LiveGrooveEditor& e) { e.applyEnhancedInfectify (15.0f, 8.0f, 10.0f, 1.0f, 1.0f, 0.15f, 0, 0.4f, 11u); } },
        { "swing turned", [] (LiveGrooveEditor& e) { e.onSwingChanged (0.5f); } },
    };

    const auto groove = makeGroove (16, 4, [] (int) { return 0.8f; });
    for (const float depth : { 0.5f, 0.8f, 1.5f })
    {
        for (const auto& followUp : followUps)
        {
            SCOPED_TRACE (juce::String::formatted ("depth %.1f, then %s", depth, followUp.what));
            LiveGrooveEditor e;
            e.loadTemplate (*groove);
            e.onVelocityDepthChanged (depth);
            const float chosen = e.getStepVelocity (edited) - 0.1f;
            e.editStepWithUndo (edited, chosen, 0.0f);
            e.commitEdit();
            ASSERT_FLOAT_EQ (e.getStepVelocity (edited), chosen);

            GrooveTemplate shown;
            shown = *e.getActiveGroove();
            LiveGrooveEditor loadedAsShown;
            loadedAsShown.loadTemplate (shown);

            followUp.apply (e);
            followUp.apply (loadedAsShown);
            expectSameSteps (publishedSteps (e), publishedSteps (loadedAsShown));
            EXPECT_FLOAT_EQ (e.getVelocityDepth(), loadedAsShown.getVelocityDepth());
        }
    }
}

TEST_F (LiveGrooveEditorTest, AFoldIsUndoneAndRedoneWithItsEdit)
{
    // Depth 80 % on a groove of one level: every step shows 0.64.
    editor.loadTemplate (*makeGroove (16, 4, [] (int) { return 0.8f; }));
    editor.onVelocityDepthChanged (0.8f);
    const auto original = PublishedSteps (editor);

    editor.editStepWithUndo (3, 0.74f, 0.0f); // folds: the depth returns to 1
    editor.commitEdit();
    const auto afterFirst = PublishedSteps (editor);
    editor.editStepWithUndo (9, 0.5f, 0.0f); // at depth 1 a base of its own gives it
    editor.commitEdit();
    const auto afterSecond = PublishedSteps (editor);
    EXPECT_FLOAT_EQ (afterSecond.velocities[3], 0.74f);
    EXPECT_FLOAT_EQ (afterSecond.velocities[9], 0.5f);
    EXPECT_FLOAT_EQ (afterSecond.velocities[0], 0.64f);

    for (int round = 0; round < 2; ++round)
    {
        // One undo takes back the second edit alone.
        editor.undo();
        EXPECT_TRUE (PublishedSteps (editor) == afterFirst);
        EXPECT_FLOAT_EQ (editor.getVelocityDepth(), 1.0f);

        // The next takes back the edit, the bases and the depth.
        editor.undo();
        EXPECT_TRUE (PublishedSteps (editor) == original);
        EXPECT_FLOAT_EQ (editor.getVelocityDepth(), 0.8f);
        EXPECT_FALSE (editor.canUndo());

        // Redo brings back what the user saw, one edit at a time.
        editor.redo();
        EXPECT_TRUE (PublishedSteps (editor) == afterFirst);
        EXPECT_FLOAT_EQ (editor.getVelocityDepth(), 1.0f);
        editor.redo();
        EXPECT_TRUE (PublishedSteps (editor) == afterSecond);
        EXPECT_FALSE (editor.canRedo());
    }
}

TEST_F (LiveGrooveEditorTest, AFoldNeverSilencesAStepThatTheDepthOnlyHides)
{
    // One bar of accentedVelocity (sounding range 0.25..1, middle 0.625): a new
    // velocity of step 2's own changes the range and folds the depth. At 150 % the
    // odd steps show 0.0625 and the fold keeps them; at 200 % they show 0, a fold
    // would make 0 their base, so the edit's velocity is not taken and the groove
    // stays as it was. A depth of 80 % afterwards must never leave them at 0.
    const auto narrow = [] (int step) { return step % 16 == 2 ? 0.6f : step % 2 == 0 ? 0.5f : 0.4f; };
    struct Case
    {
        const char* what;
        std::function<float (int)> velocities;
        float depth;
        bool folds;
        float step2Shown;        // step 2 after the edit
        std::vector<float> at80; // steps 0..3 at 80 % afterwards
    };
    const Case cases[] = {
        // Folded: the bases are what the steps showed at 150 % (0.8875, 0.0625, 0.9, 0.0625).
        { "150 %: the quiet steps still sound", accentedVelocity, 1.5f, true, 0.9f, { 0.80625f, 0.14625f, 0.81625f, 0.14625f } },
        // Not folded: 80 % of the groove as it was loaded.
        { "200 %: the quiet steps show 0", accentedVelocity, 2.0f, false, 1.0f, { 0.765f, 0.325f, 0.925f, 0.325f } },
        // Nothing clipped at the bottom (the odd steps show 0.3): the fold is taken.
        { "200 % on a narrow groove", narrow, 2.0f, true, 0.9f, { 0.52f, 0.36f, 0.84f, 0.36f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto editorAtDepth = oneBarAtDepth (c.velocities, c.depth);
        auto& e = *editorAtDepth;
        const PublishedSteps before (e);

        EXPECT_NEAR (velocityAnEditKeeps (e, 2, 0.9f), c.step2Shown, 1.0e-6f);
        e.editStepWithUndo (2, 0.9f, 0.0f);
        e.commitEdit();
        EXPECT_NEAR (e.getStepVelocity (2), c.step2Shown, 1.0e-6f);
        EXPECT_FLOAT_EQ (e.getVelocityDepth(), c.folds ? 1.0f : c.depth);
        EXPECT_EQ (e.canUndo(), c.folds); // an edit that changes nothing records nothing

        e.onVelocityDepthChanged (0.8f);
        for (size_t step = 0; step < c.at80.size(); ++step)
            EXPECT_NEAR (e.getStepVelocity ((int) step), c.at80[step], 1.0e-5f) << "step " << step;

        if (c.folds)
        {
            // One undo brings back the groove, its bases and its depth before the edit.
            e.undo();
            EXPECT_TRUE (PublishedSteps (e) == before);
            EXPECT_FLOAT_EQ (e.getVelocityDepth(), c.depth);
        }
    }
}

TEST_F (LiveGrooveEditorTest, AnEditThatChangesNothingRecordsNoUndoStep)
{
    // Step 3's timing edited first; then an edit that leaves its step as it shows.
    // One undo must take back the timing edit, not a step that changed nothing.
    struct Case
    {
        const char* what;
        std::function<float (int)> velocities;
        float depth;
        int step;
        std::function<void (LiveGrooveEditor&, int)> edit;
        bool takesAnotherVelocity; // what the grid is told for the step while a drag moves it
    };
    const Case cases[] = {
        { "a velocity at depth 0", variedVelocity, 0.0f, 5,
          [] (LiveGrooveEditor& e, int step) { e.editStepWithUndo (step, 0.2f, e.getStepTiming (step)); }, false },
        { "a reset at depth 0", variedVelocity, 0.0f, 5,
          [] (LiveGrooveEditor& e, int step) { e.editStepWithUndo (step, 0.8f, 0.0f); }, false },
        { "the values the step shows", variedVelocity, 0.5f, 5,
          [] (LiveGrooveEditor& e, int step) { e.editStepWithUndo (step, e.getStepVelocity (step), e.getStepTiming (step)); },
          true },
        { "a velocity whose fold would silence the quiet steps at 200 %", accentedVelocity, 2.0f, 2,
          [] (LiveGrooveEditor& e, int step) { e.editStepWithUndo (step, 0.9f, e.getStepTiming (step)); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto editorAtDepth = oneBarAtDepth (c.velocities, c.depth);
        auto& e = *editorAtDepth;
        const PublishedSteps original (e);
        e.editStepWithUndo (3, e.getStepVelocity (3), 0.2f);
        e.commitEdit();
        const PublishedSteps timed (e);
        int undoStateChanges = 0;
        e.onUndoStateChanged = [&] { ++undoStateChanges; };

        EXPECT_NEAR (velocityAnEditKeeps (e, c.step, 0.2f), c.takesAnotherVelocity ? 0.2f : e.getStepVelocity (c.step),
                     1.0e-6f);
        c.edit (e, c.step);
        e.commitEdit();
        EXPECT_TRUE (PublishedSteps (e) == timed);
        EXPECT_EQ (undoStateChanges, 0);

        e.undo();
        EXPECT_TRUE (PublishedSteps (e) == original);
        EXPECT_FALSE (e.canUndo());
    }
}

TEST_F (LiveGrooveEditorTest, ALoadClearsTheUndoHistory)
{
    editor.loadTemplate (*makeGroove (16, 4, variedVelocity, smallTiming));
    editor.editStepWithUndo (3, 1.0f, 0.2f);
    editor.commitEdit();
    editor.editStepWithUndo (4, 0.1f, 0.1f);
    editor.commitEdit();
    editor.undo(); // one to redo as well
    ASSERT_TRUE (editor.canUndo() && editor.canRedo());

    int historyNotices = 0;
    editor.onUndoStateChanged = [&] { ++historyNotices; };
    editor.loadTemplate (*makeGroove (12, 4, [] (int) { return 0.5f; }));
    const auto loaded = PublishedSteps (editor);
    EXPECT_FALSE (editor.canUndo());
    EXPECT_FALSE (editor.canRedo());
    EXPECT_EQ (historyNotices, 1);

    editor.undo();
    editor.redo();
    EXPECT_TRUE (PublishedSteps (editor) == loaded);
}

TEST_F (LiveGrooveEditorTest, ATimingBeyondWhatABaseCanGiveTakesTheNearestBase)
{
    // Swing 1 moves step 5 by a quarter step: -0.3 would need a base of -0.55.
    // The step shows at once where it stays: the nearest base, swung.
    editor.loadTemplate (*makeGroove (16, 4, variedVelocity));
    editor.onSwingChanged (1.0f);
    EXPECT_FLOAT_EQ (editor.getValuesEditsKeep ({ { 5, editor.getStepVelocity (5), -0.3f } }).front().timing, -0.24f);
    editor.editStepWithUndo (5, editor.getStepVelocity (5), -0.3f);
    editor.commitEdit();
    EXPECT_FLOAT_EQ (editor.getStepTiming (5), -0.24f);

    editor.onSwingChanged (0.0f);
    EXPECT_FLOAT_EQ (editor.getStepTiming (5), -0.49f);
}

TEST_F (LiveGrooveEditorTest, EditsAndBlockChangesAreWhatTheKnobsStartFrom)
{
    // Whatever an edit or a block operation leaves in the steps, the knobs turned
    // afterwards apply to it, as if that groove had been loaded as it is.
    const auto grouped = [] (LiveGrooveEditor& e)
    {
        const int id = e.createGroupedBlock ({ 4, 5, 6, 7 });
        e.updateGroupedBlock (id, 3, 0.5f, 0.0f, -1.0f);
        return id;
    };
    struct Case
    {
        const char* what;
        std::function<void (LiveGrooveEditor&)> change;
    };
    const Case cases[] = {
        { "hand edit", [] (LiveGrooveEditor& e) { e.editStepWithUndo (3, 1.0f, 0.2f); e.commitEdit(); } },
        { "block reshaped", [&] (LiveGrooveEditor& e) { grouped (e); } },
        { "block deleted", [&] (LiveGrooveEditor& e) { e.deleteGroupedBlock (grouped (e)); } },
        { "block ungrouped", [&] (LiveGrooveEditor& e) { e.ungroupBlock (grouped (e)); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LiveGrooveEditor changed;
        changed.loadTemplate (*makeGroove (16, 4, variedVelocity, smallTiming));
        c.change (changed);

        LiveGrooveEditor loadedAsShown;
        GrooveTemplate shown;
        shown = *changed.getActiveGroove();
        loadedAsShown.loadTemplate (shown);

        for (auto* e : { &changed, &loadedAsShown })
        {
            e->onVelocityDepthChanged (0.5f);
            e->onSwingChanged (0.4f);
            e->onBeatMagnetismChanged (0.3f);
        }
        expectSameSteps (publishedSteps (changed), publishedSteps (loadedAsShown));
    }
}

TEST_F (LiveGrooveEditorTest, AnUndoneEditFollowsLaterSwingFromItsOldUnmodulatedTiming)
{
    editor.setSwingAmount (0.5f);
    editor.editStepWithUndo (3, 1.0f, 0.3f);
    editor.commitEdit();
    editor.undo();
    EXPECT_FLOAT_EQ (editor.getStepTiming (3), 0.125f);

    editor.onSwingChanged (0.2f);
    EXPECT_FLOAT_EQ (editor.getStepTiming (3), 0.05f);
}

TEST_F (LiveGrooveEditorTest, EachEditIsOneUndoStepAndAGestureMakesItsEditsOne)
{
    const auto original = publishedSteps (editor);
    editor.editStepWithUndo (1, 0.2f, 0.1f);
    editor.commitEdit();
    const auto oneEdit = publishedSteps (editor);
    editor.editStepWithUndo (2, 0.3f, -0.1f);
    editor.commitEdit();
    const auto twoEdits = publishedSteps (editor);

    editor.undo(); // step 2 only
    expectSameSteps (publishedSteps (editor), oneEdit);
    editor.undo();
    expectSameSteps (publishedSteps (editor), original);
    EXPECT_FALSE (editor.canUndo());
    editor.redo();
    editor.redo();
    expectSameSteps (publishedSteps (editor), twoEdits);

    // Gestures nest: the outermost one is the step of the history.
    {
        const LiveGrooveEditor::UndoGesture gesture (editor);
        editor.editStepWithUndo (5, 1.0f, 0.0f);
        {
            const LiveGrooveEditor::UndoGesture inner (editor);
            editor.editStepWithUndo (6, 0.1f, 0.2f);
        }
        editor.editStepWithUndo (7, 0.5f, -0.2f);
    }
    editor.commitEdit();
    const auto gestureDone = publishedSteps (editor);

    editor.undo(); // steps 5, 6 and 7
    expectSameSteps (publishedSteps (editor), twoEdits);
    EXPECT_TRUE (editor.canUndo());
    editor.redo();
    expectSameSteps (publishedSteps (editor), gestureDone);
}

TEST_F (LiveGrooveEditorTest, OneUndoTakesBackOnlyTheLastGesture)
{
    struct Gesture
    {
        const char* what;
        std::function<void (LiveGrooveEditor&)> run;
    };
    const Gesture gestures[] = {
        { "step edit", [] (LiveGrooveEditor& e) { e.editStepWithUndo (3, 0.2f, 0.1f); e.commitEdit(); } },
        { "another step edit", [] (LiveGrooveEditor& e) { e.editStepWithUndo (9, 1.0f, -0.2f); e.commitEdit(); } },
        { "Infectify", [] (LiveGrooveEditor& e) { e.applyEnhancedInfectify (15.0f, 8.0f, 10.0f, 1.0f, 1.0f, 0.15f, 0, 1.0f, 7u); } },
        { "grouping", [] (LiveGrooveEditor& e) { e.createGroupedBlock ({ 12, 13, 14 }); } },
        { "new division", [] (LiveGrooveEditor& e) { e.setTimingParadigm (Swingloom::EighthTriplets); } },
    };

    for (const auto& first : gestures)
        for (const auto& second : gestures)
        {
            if (&first == &second)
                continue;
            SCOPED_TRACE (juce::String (first.what) + " then " + second.what);
            LiveGrooveEditor e;
            e.loadTemplate (*makeGroove (16, 4, variedVelocity, smallTiming));
            first.run (e);
            const PublishedSteps afterFirst (e);
            const auto blocksAfterFirst = e.getGroupedBlocks();
            second.run (e);

            e.undo();
            EXPECT_TRUE (PublishedSteps (e) == afterFirst);
            EXPECT_EQ (e.getGroupedBlocks(), blocksAfterFirst);
            EXPECT_TRUE (e.canUndo());
        }
}

TEST_F (LiveGrooveEditorTest, StepEditsClampAndIgnoreStepsOutsideTheGroove)
{
    std::vector<int> changedSteps;
    int undoStateChanges = 0;
    editor.onStepChanged = [&] (int step) { changedSteps.push_back (step); };
    editor.onUndoStateChanged = [&] { ++undoStateChanges; };

    editor.editStepWithUndo (-1, 0.5f, 0.0f);
    editor.editStepWithUndo (64, 0.5f, 0.0f);
    EXPECT_FALSE (editor.canUndo());
    EXPECT_TRUE (changedSteps.empty());

    editor.editStepWithUndo (3, 1.5f, 0.7f);
    editor.commitEdit();
    EXPECT_FLOAT_EQ (editor.getStepVelocity (3), 1.0f);
    EXPECT_FLOAT_EQ (editor.getStepTiming (3), 0.49f);
    EXPECT_EQ (changedSteps, std::vector<int> { 3 });
    EXPECT_EQ (undoStateChanges, 1);

    editor.undo();
    editor.redo();
    EXPECT_EQ (undoStateChanges, 3);
    EXPECT_FLOAT_EQ (editor.getStepTiming (3), 0.49f);
}

TEST_F (LiveGrooveEditorTest, UndoAndRedoWithNothingToDoPublishNothing)
{
    auto* active = editor.getActiveGroove();
    int modified = 0;
    editor.onGrooveModified = [&] { ++modified; };

    StdoutCapture capture;
    editor.undo();
    editor.redo();
    const auto output = capture.finish();

    EXPECT_TRUE (output.contains ("Undo: No operations to undo\n"));
    EXPECT_TRUE (output.contains ("Redo: No operations to redo\n"));
    EXPECT_FALSE (output.contains ("PUBLISH"));
    EXPECT_EQ (editor.getActiveGroove(), active);
    EXPECT_EQ (modified, 0);
}

//==============================================================================
TEST_F (LiveGrooveEditorTest, GenerationPlaysThePublishedGroove)
{
    auto notes = render (0.0);
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_TRUE (notes[0].isNoteOn);
    EXPECT_EQ (notes[0].sample, 0);
    EXPECT_EQ (notes[0].velocity, 101); // 0.8 × 127
    EXPECT_EQ (notes[0].channel, 1);
    EXPECT_EQ (notes[0].noteNumber, 36);

    editor.editStepWithUndo (0, 1.0f, 0.0f);
    editor.setActiveStepCount (4);
    editor.commitEdit();

    // Four active steps loop every 4 sixteenths: position 4 is step 0 again.
    notes = render (4.0);
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_FALSE (notes[0].isNoteOn); // the earlier note ends where its key sounds again
    EXPECT_TRUE (notes[1].isNoteOn);
    EXPECT_EQ (notes[1].velocity, 127);

    juce::MidiBuffer buffer;
    editor.generateMidiGrooveFromProcessor (buffer, 64, 120.0, 44100.0, 0.0);
    EXPECT_EQ (editor.getSampleRate(), 44100.0);
}

TEST_F (LiveGrooveEditorTest, FlushingEndsTheNotesStillSounding)
{
    render (0.0); // step 0 sounds for 5400 samples, beyond the block

    juce::MidiBuffer buffer;
    editor.flushPendingNoteOffs (buffer, 100);
    const auto flushed = eventsOf (buffer);
    ASSERT_EQ (flushed.size(), 1u);
    EXPECT_FALSE (flushed[0].isNoteOn);
    EXPECT_EQ (flushed[0].sample, 100);
    EXPECT_EQ (flushed[0].noteNumber, 36);
    EXPECT_EQ (flushed[0].channel, 1);

    buffer.clear();
    editor.flushPendingNoteOffs (buffer, 0);
    EXPECT_TRUE (buffer.isEmpty());

    // The note would have ended at sample 5399; nothing is ended twice before step 1 sounds at 6000.
    for (int start = blockSize; start + blockSize <= 6000; start += blockSize)
        EXPECT_TRUE (render (start / samplesPerSixteenth).empty()) << "block at " << start;
}

TEST_F (LiveGrooveEditorTest, BlocksWithoutGenerationKeepTheirEventsAndEndEarlierNotesOnTime)
{
    auto events = render (0.0); // step 0 sounds until sample 5399

    // Blocks that carry host MIDI instead of groove notes: the host's events stay, the note still ends.
    const auto hostNote = juce::MidiMessage::noteOn (2, 60, (juce::uint8) 90);
    int hostEventsKept = 0;
    for (juce::int64 start = blockSize; start < 6000; start += blockSize)
    {
        juce::MidiBuffer buffer;
        buffer.addEvent (hostNote, 7);
        editor.renderPendingNoteOffs (buffer, blockSize);

        for (const auto metadata : buffer)
        {
            const auto message = metadata.getMessage();
            if (message.getChannel() == 2)
            {
                EXPECT_EQ (metadata.samplePosition, 7);
                ++hostEventsKept;
            }
            else
            {
                events.push_back ({ start + metadata.samplePosition, message.isNoteOn(), message.getVelocity(),
                                    message.getChannel(), message.getNoteNumber() });
            }
        }
    }
    EXPECT_EQ (hostEventsKept, 11);

    const auto notes = pairNotes (events);
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_EQ (notes[0].noteOff, 5399);

    // The note ended once: generation resumes with nothing left over.
    const auto next = render (6000 / samplesPerSixteenth);
    ASSERT_EQ (next.size(), 1u);
    EXPECT_TRUE (next[0].isNoteOn);
}

TEST_F (LiveGrooveEditorTest, WithoutAPlayableGrooveEarlierNotesStillEnd)
{
    auto events = render (0.0);
    editor.getTemplateManager().withdrawFromReaders(); // as the live editor's destruction begins

    juce::int64 start = blockSize;
    for (; start < 6000; start += blockSize)
        appendEvents ([&] {
            juce::MidiBuffer buffer;
            editor.generateMidiGrooveFromProcessor (buffer, blockSize, 120.0, sampleRate, start / samplesPerSixteenth);
            return buffer;
        }(), start, events);

    const auto notes = pairNotes (events);
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_EQ (notes[0].noteOff, 5399);
}

TEST_F (LiveGrooveEditorTest, GenerationTracesEveryThousandthBlock)
{
    editor.loadTemplate (*makeGroove (16, 4, variedVelocity));

    // Whatever the process-wide count is, 2000 calls include exactly two multiples of 1000.
    StdoutCapture capture;
    juce::MidiBuffer buffer;
    for (int i = 0; i < 2000; ++i)
        editor.generateMidiGrooveFromProcessor (buffer, blockSize, 120.0, sampleRate, i * blockSize / samplesPerSixteenth);
    const auto output = capture.finish();

    juce::StringArray lines;
    lines.addLines (output);
    int headers = 0, names = 0;
    for (const auto& line : lines)
    {
        headers += line == "LiveGrooveEditor::generateMidiGrooveFromProcessor:";
        names += line == "  Template: 'Source'";
    }
    EXPECT_EQ (headers, 2);
    EXPECT_EQ (names, 2);
    EXPECT_TRUE (output.contains ("  Active Steps: 64\n"));
    EXPECT_TRUE (output.contains ("  Generated: "));
}
