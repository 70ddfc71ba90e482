/*
 * Tests the grouped-block editing of LiveGrooveEditor: creating, reshaping, deleting, ungrouping
 * and clearing blocks, and how each keeps the editor's block store and the published groove alike.
 * Reshaping writes a block's subdivisions into step velocities and timings, and each change is one
 * undo step that posts a created, updated or deleted notification. RecordingListener copies each
 * posted block message into a Received value, and the fixture's deliver pumps the message loop and
 * takes those values. The fixture registers its listener in SetUp, and setVelocities stages step
 * velocities under the editor's lock before committing them.
 */
#include "model/LiveGrooveEditor.h"
#include "model/PlaybackTestSupport.h"
#include "model/PublishedGroove.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

using namespace swingloom::test;

namespace
{
    /** What a block notification carried, kept after JUCE has freed the message. */
    struct Received
    {
        BlockMessageType type;
        int blockId = -1;
        int subdivisions = 0;
        float tension = 0.0f, rotation = 0.0f;
        // Filled only for updated messages; created messages leave it empty, and deleted ones keep
        // only the type and id.
        std::vector<float> positions;
    };

    class RecordingListener : public juce::MessageListener
    {
    public:
        void handleMessage (const juce::Message& message) override
        {
            // The first matching class wins. Messages of any other class are dropped, so a test
            // that expects none sees an empty list.
            if (const auto* created = dynamic_cast<const BlockCreatedMessage*> (&message))
                received.push_back ({ created->type, created->blockId, created->subdivisions, created->tension,
                                      created->rotation, {} });
            else if (const auto* updated = dynamic_cast<const BlockUpdatedMessage*> (&message))
                received.push_back ({ updated->type, updated->blockId, updated->subdivisions, updated->tension,
                                      updated->rotation, updated->positions });
            else if (const auto* deleted = dynamic_cast<const BlockDeletedMessage*> (&message))
                received.push_back ({ deleted->type, deleted->blockId });
        }

        std::vector<Received> received;
    };

    std::vector<float> positionsOf (const GroupedBlock& block)
    {
        // If calculateSubdivisionPositions appended instead of replacing, this seed would remain
        // and the size checks would fail.
        std::vector<float> positions { 42.0f }; // emptied first
        LiveGrooveEditor::calculateSubdivisionPositions (block, positions);
        return positions;
    }

    // Sets only the shape fields; steps, id, velocity, gate and fade keep the block's defaults.
    GroupedBlock shapedBlock (int subdivisions, float tension, float rotation, int envelopeType)
    {
        GroupedBlock block;
        block.subdivisions = subdivisions;
        block.tension = tension;
        block.rotation = rotation;
        block.envelopeType = envelopeType;
        return block;
    }

    // Reads the blocks of the groove that plays, under that groove's lock, and returns a copy so
    // the lock is released before the caller compares it.
    std::vector<GroupedBlock> publishedBlocks (const LiveGrooveEditor& editor)
    {
        const auto& groove = *editor.getActiveGroove();
        const juce::ScopedLock sl (groove.getLock());
        return groove.getGroupedBlocks();
    }

    // Inclusive on both ends, so range (4, 7) gives four steps; first greater than last gives an
    // empty list.
    std::vector<int> range (int first, int last)
    {
        std::vector<int> steps;
        for (int step = first; step <= last; ++step)
            steps.push_back (step);
        return steps;
    }
}

class GroupedBlockEditingTest : public ::testing::Test
{
protected:
    // Declared first, so it is built before the editor and destroyed after it, and also captures
    // the editor's own output.
    StdoutCapture quiet; // every block operation traces
    LiveGrooveEditor editor;
    RecordingListener listener;

    // Registered before any test body runs, so the first operation's notification is already
    // recorded.
    void SetUp() override { editor.setBlockMessageListener (&listener); }

    /** Delivers the posted notifications and returns them. */
    std::vector<Received> deliver()
    {
        // std::exchange empties the list, so the next call returns only notifications posted after
        // this one.
        pumpMessages (20);
        return std::exchange (listener.received, {});
    }

    // Searches the editor's store; an unknown id yields a default-constructed block instead of
    // failing.
    GroupedBlock storedBlock (int id) const
    {
        GroupedBlock block;
        for (const auto& stored : editor.getGroupedBlocks())
            if (stored.id == id)
                block = stored;
        return block;
    }

    // The staged velocities are written and committed while the editor's lock is held, so the
    // editor reads them as one edit.
    void setVelocities (const std::vector<std::pair<int, float>>& values)
    {
        const juce::ScopedLock sl (editor.getLock());
        auto& staging = *editor.getTemplateManager().getStagingForWriting();
        for (const auto& [step, velocity] : values)
            staging.setStepVelocity (step, velocity);
        editor.commitEdit();
    }
};

//==============================================================================
TEST (SubdivisionPositions, FollowTheirCurve)
{
    StdoutCapture quiet;
    struct Case
    {
        const char* what;
        GroupedBlock block;
        std::vector<float> expected;
    };
    // Positions are fractions of the block. For example, LIN positive with 4 subdivisions gives
    // 0.25^1.5 = 0.125 and 0.5^1.5 = 0.353553. Rotation 0.5 shifts the even 0, 0.25, 0.5, 0.75 to
    // 0.5, 0.75, 1.0, 1.25, which wrap to 0.5, 0.75, 0, 0.25 without being sorted.
    const Case cases[] = {
        { "flat tension spaces evenly", shapedBlock (4, 0.0f, 0.0f, Exponential), { 0.0f, 0.25f, 0.5f, 0.75f } },
        { "below the flat threshold", shapedBlock (4, 0.0005f, 0.0f, Exponential), { 0.0f, 0.25f, 0.5f, 0.75f } },
        { "below the flat threshold, negative", shapedBlock (4, -0.0009f, 0.0f, Power), { 0.0f, 0.25f, 0.5f, 0.75f } },
        { "LIN positive: x^1.5", shapedBlock (4, 1.0f, 0.0f, Linear), { 0.0f, 0.125f, 0.353553f, 0.649519f } },
        { "LIN negative mirrors", shapedBlock (4, -1.0f, 0.0f, Linear), { 0.0f, 0.350481f, 0.646447f, 0.875f } },
        { "EXP positive: x^3 at 0.5", shapedBlock (4, 0.5f, 0.0f, Exponential), { 0.0f, 0.015625f, 0.125f, 0.421875f } },
        { "LOG positive: cube root", shapedBlock (4, 1.0f, 0.0f, Logarithmic), { 0.0f, 0.629961f, 0.793701f, 0.908560f } },
        { "S-C positive", shapedBlock (2, 1.0f, 0.0f, SCurve), { 0.25f, 0.5f } },
        // Negative S-C: 1 − s + x, clamped to 1, and a full 1 wraps to 0.
        { "S-C negative", shapedBlock (4, -1.0f, 0.0f, SCurve), { 0.75f, 0.751953f, 0.0f, 0.0f } },
        { "POW positive", shapedBlock (4, 1.0f, 0.0f, Power), { 0.0f, 0.683594f, 0.9375f, 0.996094f } },
        { "POW negative", shapedBlock (4, -1.0f, 0.0f, Power), { 0.0f, 0.707107f, 0.840896f, 0.930605f } },
        { "POW gentle: 1 + 3a²", shapedBlock (2, 0.5f, 0.0f, Power), { 0.0f, 0.702698f } },
        { "unknown envelope spaces evenly", shapedBlock (4, 1.0f, 0.0f, 7), { 0.0f, 0.25f, 0.5f, 0.75f } },
        { "rotation wraps, order kept", shapedBlock (4, 0.0f, 0.5f, Linear), { 0.5f, 0.75f, 0.0f, 0.25f } },
        { "rotation on a curve", shapedBlock (2, 0.5f, 0.25f, Exponential), { 0.25f, 0.375f } },
        { "no subdivisions", shapedBlock (0, 0.5f, 0.0f, Linear), {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto positions = positionsOf (c.block);
        // Asserted first so the element loop never indexes past either vector.
        ASSERT_EQ (positions.size(), c.expected.size());
        for (size_t i = 0; i < positions.size(); ++i)
            EXPECT_NEAR (positions[i], c.expected[i], 1.0e-5f) << "position " << i;
    }
}

//==============================================================================
TEST_F (GroupedBlockEditingTest, CreatingGroupsTheStepsInStoreAndGroove)
{
    // Step 5 at 0.005 is treated as silent in the block's mean, while 0.6 and 1.0 count.
    setVelocities ({ { 4, 0.6f }, { 5, 0.005f }, { 6, 1.0f } });
    int modified = 0;
    editor.onGrooveModified = [&] { ++modified; };

    // Steps are given out of order. The members keep that order, while startStep and endStep are
    // the lowest and highest.
    const int id = editor.createGroupedBlock ({ 6, 4, 5 });
    EXPECT_EQ (id, 1000);
    // Grouping does not call onGrooveModified, unlike ungrouping and clearing below.
    EXPECT_EQ (modified, 0);

    const auto block = storedBlock (id);
    EXPECT_EQ (block.startStep, 4);
    EXPECT_EQ (block.endStep, 6);
    EXPECT_EQ (block.stepIndices, (std::vector<int> { 6, 4, 5 }));
    EXPECT_EQ (block.subdivisions, 1);
    EXPECT_FLOAT_EQ (block.velocity, 0.8f); // the mean of 0.6 and 1.0; step 5 is silent
    EXPECT_EQ (idsOf (publishedBlocks (editor)), std::vector<int> { 1000 });
    // The steps take the block's shape at once: one subdivision on its first step.
    EXPECT_FLOAT_EQ (editor.getStepVelocity (4), 0.8f);
    EXPECT_EQ (editor.getStepVelocity (5), 0.0f);
    EXPECT_EQ (editor.getStepVelocity (6), 0.0f);

    const auto received = deliver();
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].type, BlockMessageType::created);
    EXPECT_EQ (received[0].blockId, 1000);
    EXPECT_EQ (received[0].subdivisions, 1);
    EXPECT_EQ (received[0].tension, 0.0f);
    EXPECT_EQ (received[0].rotation, 0.0f);

    // Neither 0.0 nor 0.01 counts as audible, so the block takes its fallback velocity instead of
    // a mean.
    setVelocities ({ { 20, 0.0f }, { 21, 0.01f } });
    EXPECT_EQ (editor.createGroupedBlock ({ 20, 21 }), 1001);
    EXPECT_FLOAT_EQ (storedBlock (1001).velocity, 0.7f); // no audible step
}

TEST_F (GroupedBlockEditingTest, RefusedRequestsChangeNothingAndPostNothing)
{
    // Block 1000 has members 3 and 9 only, but its range covers 3 to 9, which the overlap cases
    // rely on.
    ASSERT_EQ (editor.createGroupedBlock ({ 3, 9 }), 1000);
    deliver();

    struct Case
    {
        const char* what;
        std::vector<int> steps;
        const char* line;
    };
    const Case cases[] = {
        { "no steps", {}, "LiveGrooveEditor::createGroupedBlock - No steps provided\n" },
        { "a member of another block", { 8, 9 },
          "LiveGrooveEditor::createGroupedBlock - Step 9 is already in block 1000. Blocks must be exclusive.\n" },
        { "past the end of the groove", { 62, 64 }, "LiveGrooveEditor::createGroupedBlock - Invalid block bounds\n" },
        { "before the start", { -1, 1 }, "LiveGrooveEditor::createGroupedBlock - Invalid block bounds\n" },
        // Not members of block 1000, but inside its range: the groove would not play it.
        { "inside another block's range", { 5, 6 }, "overlap a block of the groove template\n" },
        { "spanning another block", { 1, 10 }, "overlap a block of the groove template\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh capture per case, so a line traced by an earlier case cannot satisfy this case's
        // check.
        StdoutCapture capture;
        EXPECT_EQ (editor.createGroupedBlock (c.steps), -1);
        EXPECT_TRUE (capture.finish().contains (c.line));

        EXPECT_EQ (idsOf (editor.getGroupedBlocks()), std::vector<int> { 1000 });
        EXPECT_EQ (idsOf (publishedBlocks (editor)), std::vector<int> { 1000 });
        // A refused request must post no notification, or a panel would show a block that does not
        // exist.
        EXPECT_TRUE (deliver().empty());
    }

    EXPECT_EQ (editor.createGroupedBlock ({ 10, 11 }), 1001); // a refusal takes no id
}

TEST_F (GroupedBlockEditingTest, UpdatesClampReshapeBothCopiesAndPostThePositions)
{
    const int id = editor.createGroupedBlock ({ 0, 1, 2, 3 });
    deliver();

    // Out-of-range values are clamped, not wrapped: subdivisions 0 become 1, tension 2 becomes 1,
    // and rotation 1.5 becomes 1.
    editor.updateGroupedBlock (id, 0, 2.0f, 1.5f, 0.3f);
    auto block = storedBlock (id);
    EXPECT_EQ (block.subdivisions, 1);
    EXPECT_EQ (block.tension, 1.0f);
    EXPECT_EQ (block.rotation, 1.0f);
    EXPECT_FLOAT_EQ (block.velocity, 0.3f); // a velocity of 0 or more is the block's new level
    EXPECT_FLOAT_EQ (publishedBlocks (editor)[0].velocity, 0.3f);

    // Upper and lower bounds: subdivisions go to 128, tension to −1, rotation to 0, gate to 10,
    // fade to −100, and envelope 7 to Power.
    editor.updateGroupedBlock (id, 500, -2.0f, -0.5f, 5.0f, -150.0f, 7);
    block = storedBlock (id);
    EXPECT_EQ (block.subdivisions, 128);
    EXPECT_EQ (block.tension, -1.0f);
    EXPECT_EQ (block.rotation, 0.0f);
    EXPECT_EQ (block.gate, 10.0f);
    EXPECT_EQ (block.fade, -100.0f);
    EXPECT_EQ (block.envelopeType, Power);

    // An envelope of −1 goes to Linear, the low end. The store and the published groove are both
    // checked to hold the same values.
    editor.updateGroupedBlock (id, 6, 0.5f, 0.25f, 60.0f, 20.0f, -1);
    block = storedBlock (id);
    EXPECT_EQ (block.envelopeType, Linear);
    const auto played = publishedBlocks (editor);
    ASSERT_EQ (played.size(), 1u);
    EXPECT_EQ (played[0].subdivisions, 6);
    EXPECT_EQ (played[0].tension, 0.5f);
    EXPECT_EQ (played[0].rotation, 0.25f);
    EXPECT_EQ (played[0].gate, 60.0f);
    EXPECT_EQ (played[0].fade, 20.0f);
    EXPECT_EQ (played[0].envelopeType, Linear);

    // The basic form leaves gate, fade and envelope alone in both copies, and
    // the velocity too when it is given as −1.
    editor.updateGroupedBlock (id, 4, 0.0f, 0.5f, -1.0f);
    EXPECT_EQ (publishedBlocks (editor)[0].gate, 60.0f);
    EXPECT_EQ (storedBlock (id).fade, 20.0f);
    EXPECT_FLOAT_EQ (storedBlock (id).velocity, 0.3f);
    EXPECT_FLOAT_EQ (publishedBlocks (editor)[0].velocity, 0.3f);

    const auto received = deliver();
    // Each of the four updates posts one message, even the basic form that left gate, fade and
    // velocity alone.
    ASSERT_EQ (received.size(), 4u);
    for (const auto& message : received)
    {
        EXPECT_EQ (message.type, BlockMessageType::updated);
        EXPECT_EQ (message.blockId, id);
        EXPECT_EQ (message.positions.size(), (size_t) message.subdivisions);
    }
    EXPECT_EQ (received[1].subdivisions, 128);
    // Four subdivisions with tension 0 and rotation 0.5: the even 0, 0.25, 0.5, 0.75 shifted by
    // 0.5 and wrapped.
    EXPECT_EQ (received[3].positions, (std::vector<float> { 0.5f, 0.75f, 0.0f, 0.25f }));
    EXPECT_EQ (received[3].rotation, 0.5f);

    // A velocity above 1 is clamped; one that is not a number changes nothing.
    editor.updateGroupedBlock (id, 4, 0.0f, 0.5f, 1.7f);
    EXPECT_FLOAT_EQ (storedBlock (id).velocity, 1.0f);
    // A NaN velocity is ignored, so the clamped 1.0 from the previous call remains.
    editor.updateGroupedBlock (id, 4, 0.0f, 0.5f, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ (publishedBlocks (editor)[0].velocity, 1.0f);
}

TEST_F (GroupedBlockEditingTest, ShapeValuesThatAreNotNumbersTakeANewBlocksValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const int id = editor.createGroupedBlock ({ 0, 1, 2, 3 });

    const auto expectFiniteSteps = [&]
    {
        // Every published step is checked, so a NaN that leaked from a block's shape into any
        // timing or velocity fails.
        const auto steps = PublishedSteps (editor);
        for (size_t i = 0; i < steps.timings.size(); ++i)
        {
            EXPECT_TRUE (std::isfinite (steps.timings[i])) << "timing of step " << i;
            EXPECT_TRUE (std::isfinite (steps.velocities[i])) << "velocity of step " << i;
        }
    };

    // NaN tension and rotation take the value a new block has, 0, in both copies.
    editor.updateGroupedBlock (id, 4, nan, nan, -1.0f);
    for (const auto& block : { storedBlock (id), publishedBlocks (editor)[0] })
    {
        EXPECT_EQ (block.tension, 0.0f);
        EXPECT_EQ (block.rotation, 0.0f);
    }
    expectFiniteSteps();

    // Infinite tension and rotation also go to 0, not to a clamped ±1; NaN gate and fade take 100
    // and 0.
    editor.updateGroupedBlock (id, 4, -inf, inf, nan, nan, 2);
    for (const auto& block : { storedBlock (id), publishedBlocks (editor)[0] })
    {
        EXPECT_EQ (block.tension, 0.0f);
        EXPECT_EQ (block.rotation, 0.0f);
        EXPECT_EQ (block.gate, 100.0f);
        EXPECT_EQ (block.fade, 0.0f);
    }
    expectFiniteSteps();

    const auto received = deliver();
    // One created message from the grouping and one updated message per update; received[2] is the
    // update with infinities.
    ASSERT_EQ (received.size(), 3u);
    for (const float position : received[2].positions)
        EXPECT_TRUE (std::isfinite (position));
}

// Every operation with an unknown id must leave blocks, the published groove, the modified
// callback and the message queue untouched.
TEST_F (GroupedBlockEditingTest, UnknownIdsOnlyTrace)
{
    editor.createGroupedBlock ({ 0, 1 });
    deliver();
    const auto before = editor.getGroupedBlocks();
    int modified = 0;
    editor.onGrooveModified = [&] { ++modified; };

    StdoutCapture capture;
    editor.updateGroupedBlock (77, 4, 0.5f, 0.0f, 0.5f);
    editor.updateGroupedBlock (77, 4, 0.5f, 0.0f, 50.0f, 0.0f, 1);
    editor.deleteGroupedBlock (77);
    editor.ungroupBlock (77);
    const auto output = capture.finish();

    EXPECT_TRUE (output.contains ("LiveGrooveEditor::updateGroupedBlock - Block 77 not found\n"));
    EXPECT_TRUE (output.contains ("LiveGrooveEditor::updateGroupedBlock (extended) - Block 77 not found\n"));
    EXPECT_TRUE (output.contains ("LiveGrooveEditor::deleteGroupedBlock - Block 77 not found\n"));
    EXPECT_TRUE (output.contains ("Block 77 not found for ungrouping\n"));
    EXPECT_FALSE (output.contains ("PUBLISH"));
    EXPECT_EQ (idsOf (editor.getGroupedBlocks()), idsOf (before));
    EXPECT_EQ (modified, 0);
    EXPECT_TRUE (deliver().empty());
}

//==============================================================================
TEST_F (GroupedBlockEditingTest, QuantisationWritesTheSubdivisionsIntoTheSteps)
{
    struct Case
    {
        const char* what;
        int first, last;
        int subdivisions;
        float fade;
        std::vector<float> velocities, timings; // of the block's steps afterwards
    };
    // The smallest nonzero MIDI velocity as a fraction of 127, which a full fade reaches.
    constexpr float floor = 1.0f / 127.0f;
    // Four subdivisions with a full fade step down in three equal parts from 0.8 to floor.
    const float third = (0.8f - floor) / 3.0f;
    // In the first case, eight even positions times four steps give 0, 0.5, 1, ..., 3.5. These
    // round to steps 0, 1, 1, 2, 2, 3, 3 and 4, and the 4 is clamped to step 3. In the last case,
    // 0.8 − 1.5·third is halfway between 0.8 and floor.
    const Case cases[] = {
        // Half-step positions round away from zero; the last lands past the end and is clamped back.
        { "eight on four steps", 0, 3, 8, 0.0f, { 0.8f, 0.8f, 0.8f, 0.8f }, { 0.0f, 0.0f, 0.0f, 0.49f } },
        { "unreached steps fall silent", 8, 15, 2, 0.0f,
          { 0.8f, 0.0f, 0.0f, 0.0f, 0.8f, 0.0f, 0.0f, 0.0f }, std::vector<float> (8, 0.0f) },
        { "fade 100 falls to the floor", 16, 19, 4, 100.0f,
          { 0.8f, 0.8f - third, 0.8f - 2.0f * third, floor }, std::vector<float> (4, 0.0f) },
        { "fade -100 rises from the floor", 20, 23, 4, -100.0f,
          { floor, floor + third, floor + 2.0f * third, 0.8f }, std::vector<float> (4, 0.0f) },
        { "a single subdivision ramps half way", 24, 25, 1, 100.0f,
          { 0.8f - 1.5f * third, 0.0f }, { 0.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        {
            const juce::ScopedLock sl (editor.getLock());
            auto& staging = *editor.getTemplateManager().getStagingForWriting();
            // Nonzero on purpose: if a reshape did not rewrite timings, the 0.3 would show.
            for (int step = c.first; step <= c.last; ++step)
                staging.setStepTiming (step, 0.3f); // overwritten by the block
        }
        const int id = editor.createGroupedBlock (range (c.first, c.last));
        ASSERT_GT (id, 0);
        // Tension 0 with Linear spaces the subdivisions evenly, so only subdivisions and fade
        // differ between cases.
        editor.updateGroupedBlock (id, c.subdivisions, 0.0f, 0.0f, 100.0f, c.fade, Linear);

        for (int i = 0; i <= c.last - c.first; ++i)
        {
            EXPECT_NEAR (editor.getStepVelocity (c.first + i), c.velocities[(size_t) i], 1.0e-6f) << "step " << c.first + i;
            EXPECT_NEAR (editor.getStepTiming (c.first + i), c.timings[(size_t) i], 1.0e-6f) << "step " << c.first + i;
        }
        // The step after the block keeps the default velocity; for all but the last case it is the
        // next case's first step, checked before that case stages anything.
        EXPECT_FLOAT_EQ (editor.getStepVelocity (c.last + 1), 0.8f); // outside the block
    }
}

TEST_F (GroupedBlockEditingTest, QuantisationFollowsTheCurveAndKeepsTheOffset)
{
    const int id = editor.createGroupedBlock (range (0, 7));
    // Power with tension 1 puts the second of two subdivisions at 0.9375 of the block.
    editor.updateGroupedBlock (id, 2, 1.0f, 0.0f, 100.0f, 0.0f, Power); // positions 0 and 0.9375

    // 8 × 0.9375 = 7.5 rounds to 8, clamped to step 7: offset +0.49 after the clamp.
    EXPECT_FLOAT_EQ (editor.getStepVelocity (0), 0.8f);
    EXPECT_FLOAT_EQ (editor.getStepVelocity (7), 0.8f);
    EXPECT_FLOAT_EQ (editor.getStepTiming (7), 0.49f);
    for (int step = 1; step < 7; ++step)
        EXPECT_EQ (editor.getStepVelocity (step), 0.0f) << "step " << step;

    // With 8 steps, 8 × 0.217638 = 1.741 rounds to step 2 and leaves a timing offset of 1.741 − 2
    // = −0.259.
    editor.updateGroupedBlock (id, 2, 0.3f, 0.0f, 100.0f, 0.0f, Exponential); // 0.5^2.2 = 0.2176
    EXPECT_FLOAT_EQ (editor.getStepVelocity (2), 0.8f);
    EXPECT_NEAR (editor.getStepTiming (2), 8.0f * 0.217638f - 2.0f, 1.0e-5f);
    // The second subdivision moved to step 2, so step 7 now falls silent.
    EXPECT_EQ (editor.getStepVelocity (7), 0.0f);
}

//==============================================================================
TEST_F (GroupedBlockEditingTest, DeletingRestoresAsManyStepsAsTheBlockHadMembers)
{
    // The block has two members, 3 and 9. Deleting it gives values back to two steps from its
    // start, 3 and 4, not to the members themselves.
    setVelocities ({ { 5, 0.2f }, { 9, 0.3f } });
    const int id = editor.createGroupedBlock ({ 3, 9 });
    deliver();

    editor.deleteGroupedBlock (id);

    // The other steps keep what the block made of them: silence.
    EXPECT_FLOAT_EQ (editor.getStepVelocity (3), 0.7f);
    // Step 4 was never a member but is restored as the block's second step; steps 5 and 9 don't
    // get their own 0.2 and 0.3 back.
    EXPECT_FLOAT_EQ (editor.getStepVelocity (4), 0.5f);
    EXPECT_EQ (editor.getStepVelocity (5), 0.0f);
    EXPECT_EQ (editor.getStepVelocity (9), 0.0f);
    EXPECT_TRUE (editor.getGroupedBlocks().empty());
    EXPECT_TRUE (publishedBlocks (editor).empty());

    const auto received = deliver();
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].type, BlockMessageType::deleted);
    EXPECT_EQ (received[0].blockId, id);
}

// Unlike deleting, ungrouping resets every step from start to end, members or not, and clears
// their timing offsets.
TEST_F (GroupedBlockEditingTest, UngroupingRestoresTheWholeRange)
{
    const int first = editor.createGroupedBlock ({ 3, 9 });
    const int second = editor.createGroupedBlock ({ 12, 13 });
    editor.updateGroupedBlock (first, 3, 0.4f, 0.1f, -1.0f);
    deliver();
    int modified = 0;
    editor.onGrooveModified = [&] { ++modified; };

    editor.ungroupBlock (first);

    for (int step = 3; step <= 9; ++step)
    {
        EXPECT_FLOAT_EQ (editor.getStepVelocity (step), 0.787f) << "step " << step;
        EXPECT_EQ (editor.getStepTiming (step), 0.0f) << "step " << step;
    }
    EXPECT_EQ (idsOf (editor.getGroupedBlocks()), std::vector<int> { second });
    EXPECT_EQ (idsOf (publishedBlocks (editor)), std::vector<int> { second });
    // Ungrouping calls onGrooveModified once, while grouping does not call it (see the creation
    // test).
    EXPECT_EQ (modified, 1);

    const auto received = deliver();
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].type, BlockMessageType::deleted);
    EXPECT_EQ (received[0].blockId, first);
}

TEST_F (GroupedBlockEditingTest, ClearingRemovesTheBlocksFromWhatPlaysAndFreesTheIds)
{
    const int id = editor.createGroupedBlock (range (0, 3));
    editor.updateGroupedBlock (id, 8, 0.0f, 0.0f, -1.0f);
    editor.createGroupedBlock ({ 8, 9 });
    int modified = 0;
    editor.onGrooveModified = [&] { ++modified; };

    editor.clearAllBlocks();

    EXPECT_TRUE (editor.getGroupedBlocks().empty());
    EXPECT_TRUE (publishedBlocks (editor).empty());
    // The staging copy is checked too, so the next commit cannot publish the cleared blocks again.
    EXPECT_TRUE (editor.getTemplateManager().getStagingForWriting()->getGroupedBlocks().empty());
    EXPECT_EQ (modified, 1);

    // The first step now plays one note, not the block's eight subdivisions in its first step.
    juce::MidiBuffer buffer;
    // At 120 bpm and 48 kHz a beat lasts 24000 samples, so 6000 samples is one sixteenth: exactly
    // the first step.
    editor.generateMidiGrooveFromProcessor (buffer, 6000, 120.0, 48000.0, 0.0);
    const auto notes = pairNotes (eventsOf (buffer), false);
    EXPECT_EQ (notes.size(), 1u);

    // A new block takes id 1000 again and is the only one with it.
    EXPECT_EQ (editor.createGroupedBlock ({ 20, 21 }), 1000);
    EXPECT_EQ (idsOf (publishedBlocks (editor)), std::vector<int> { 1000 });
    // If clearing had left a stale block 1000 in the groove, ungrouping the new one would leave it
    // behind.
    editor.ungroupBlock (1000);
    EXPECT_TRUE (publishedBlocks (editor).empty());
}

TEST_F (GroupedBlockEditingTest, ANewDivisionTakesTheBlocksWithTheOldGridAndAnUndoBringsThemBack)
{
    // A block past the 64th step of a quintuplet grid: sixteenths have no such step.
    editor.setTimingParadigm (Swingloom::SixteenthQuintuplets);
    // Steps 69 to 71 exist only on a grid longer than 64 steps, here four 20-step bars, so the
    // change of grid below cannot keep them.
    const int id = editor.createGroupedBlock (range (69, 71));
    ASSERT_GE (id, 1000);
    deliver();

    // The block is removed from the store, the published groove and the staging copy, and a
    // deleted message is posted.
    editor.setTimingParadigm (Swingloom::Sixteenths);
    EXPECT_TRUE (editor.getGroupedBlocks().empty());
    EXPECT_TRUE (publishedBlocks (editor).empty());
    EXPECT_TRUE (editor.getTemplateManager().getStagingForWriting()->getGroupedBlocks().empty());
    auto received = deliver();
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].type, BlockMessageType::deleted);
    EXPECT_EQ (received[0].blockId, id);

    // One undo restores the old grid and the block together, and announces the block as created
    // again.
    editor.undo();
    EXPECT_EQ (editor.getStepsPerBar(), 20);
    EXPECT_EQ (idsOf (editor.getGroupedBlocks()), std::vector<int> { id });
    EXPECT_EQ (idsOf (publishedBlocks (editor)), std::vector<int> { id });
    received = deliver();
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].type, BlockMessageType::created);
    EXPECT_EQ (received[0].blockId, id);
}

//==============================================================================
TEST_F (GroupedBlockEditingTest, EveryBlockChangeIsOneUndoStepThatBringsBackStepsAndBlocks)
{
    struct Change
    {
        const char* what;
        std::function<void (LiveGrooveEditor&)> run;
    };
    // Block 1000 spans 4..7 with four subdivisions; block 1001 spans 10..11.
    const Change changes[] = {
        { "grouping", [] (LiveGrooveEditor& e) { e.createGroupedBlock ({ 20, 21, 22 }); } },
        { "subdivisions", [] (LiveGrooveEditor& e) { e.updateGroupedBlock (1000, 2, 0.0f, 0.0f, -1.0f); } },
        { "tension and rotation", [] (LiveGrooveEditor& e) { e.updateGroupedBlock (1000, 4, 0.6f, 0.25f, -1.0f); } },
        { "velocity", [] (LiveGrooveEditor& e) { e.updateGroupedBlock (1000, 4, 0.0f, 0.0f, 0.9f); } },
        { "gate, fade and curve", [] (LiveGrooveEditor& e) { e.updateGroupedBlock (1000, 4, 0.3f, 0.0f, 50.0f, -60.0f, SCurve); } },
        { "ungrouping", [] (LiveGrooveEditor& e) { e.ungroupBlock (1000); } },
        { "deleting", [] (LiveGrooveEditor& e) { e.deleteGroupedBlock (1001); } },
        { "clearing", [] (LiveGrooveEditor& e) { e.clearAllBlocks(); } },
        { "a new timing division", [] (LiveGrooveEditor& e) { e.setTimingParadigm (Swingloom::EighthTriplets); } },
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        // A fresh editor per change, each with block 1000 spanning 4..7 in four subdivisions,
        // block 1001 on 10..11, and a step edit to step 2.
        LiveGrooveEditor e;
        e.createGroupedBlock (range (4, 7));
        e.updateGroupedBlock (1000, 4, 0.0f, 0.0f, -1.0f);
        e.createGroupedBlock ({ 10, 11 });
        e.editStepWithUndo (2, 0.4f, 0.1f);
        e.commitEdit();
        const PublishedSteps stepsBefore (e);
        const auto storeBefore = e.getGroupedBlocks();
        const auto grooveBefore = publishedBlocks (e);

        change.run (e);
        const PublishedSteps stepsAfter (e);
        const auto storeAfter = e.getGroupedBlocks();
        const auto grooveAfter = publishedBlocks (e);
        // Guards against a change that does nothing, which would make the undo checks pass without
        // testing anything.
        ASSERT_FALSE (stepsAfter == stepsBefore && storeAfter == storeBefore) << "the change changed nothing";

        // Two rounds show that the undo and redo states stay the same when they are repeated.
        for (int round = 0; round < 2; ++round)
        {
            e.undo();
            EXPECT_TRUE (PublishedSteps (e) == stepsBefore);
            EXPECT_EQ (e.getGroupedBlocks(), storeBefore);
            EXPECT_EQ (publishedBlocks (e), grooveBefore);
            e.redo();
            EXPECT_TRUE (PublishedSteps (e) == stepsAfter);
            EXPECT_EQ (e.getGroupedBlocks(), storeAfter);
            EXPECT_EQ (publishedBlocks (e), grooveAfter);
        }

        // The step edit before it is a step of its own.
        e.undo();
        e.undo();
        EXPECT_FLOAT_EQ (e.getStepVelocity (2), 0.8f);
        EXPECT_EQ (idsOf (e.getGroupedBlocks()), (std::vector<int> { 1000, 1001 }));
    }
}

TEST_F (GroupedBlockEditingTest, ABlockChangeThatChangesNothingIsNotRecorded)
{
    const int id = editor.createGroupedBlock (range (4, 7));
    // Recorded as a reshape; the two identical calls after it must add no undo step.
    editor.updateGroupedBlock (id, 4, 0.2f, 0.0f, 60.0f, 10.0f, Linear);
    const auto reshaped = PublishedSteps (editor);

    // A panel loading the block reports its values back: nothing to undo there.
    editor.updateGroupedBlock (id, 4, 0.2f, 0.0f, 60.0f, 10.0f, Linear);
    editor.updateGroupedBlock (id, 4, 0.2f, 0.0f, -1.0f);
    // A single undo already returns to the block as created, with one subdivision, so neither
    // repeated call was recorded.
    editor.undo();
    EXPECT_EQ (storedBlock (id).subdivisions, 1);
    EXPECT_FALSE (reshaped == PublishedSteps (editor));
    editor.undo();
    EXPECT_TRUE (editor.getGroupedBlocks().empty());
    EXPECT_FALSE (editor.canUndo());
}

TEST_F (GroupedBlockEditingTest, TheChangesOfOneGestureAreOneUndoStep)
{
    const int id = editor.createGroupedBlock (range (4, 7));
    const PublishedSteps grouped (editor);
    const auto block = storedBlock (id);

    // A control dragged through several values, with a step edit in between.
    {
        // Every update and step edit made while the gesture lives joins one undo step, ending when
        // it leaves this scope.
        const LiveGrooveEditor::UndoGesture gesture (editor);
        for (int subdivisions = 2; subdivisions <= 6; ++subdivisions)
            editor.updateGroupedBlock (id, subdivisions, 0.1f * (float) subdivisions, 0.0f, 80.0f, 0.0f, Linear);
        editor.editStepWithUndo (0, 0.3f, 0.0f);
        editor.updateGroupedBlock (id, 7, 0.7f, 0.0f, 80.0f, 0.0f, Exponential);
    }
    // The step edit inside the gesture is committed so the dragged state includes it in what
    // plays.
    editor.commitEdit();
    const PublishedSteps dragged (editor);
    const auto draggedBlock = storedBlock (id);

    editor.undo();
    EXPECT_TRUE (PublishedSteps (editor) == grouped);
    // A single undo takes back all six reshapes and the step edit, back to the block as grouped.
    EXPECT_EQ (storedBlock (id), block);
    editor.redo();
    EXPECT_TRUE (PublishedSteps (editor) == dragged);
    EXPECT_EQ (storedBlock (id), draggedBlock);
    EXPECT_EQ (draggedBlock.subdivisions, 7);

    editor.undo();
    editor.undo(); // the grouping
    EXPECT_TRUE (editor.getGroupedBlocks().empty());
    EXPECT_FALSE (editor.canUndo());
}

TEST_F (GroupedBlockEditingTest, UndoAndRedoAnnounceTheBlocksTheyChangeAndKeepIdsUnique)
{
    // Ids 1000 and 1001. The reshape and ungrouping after them make three more undo steps to walk
    // back one by one.
    const int kept = editor.createGroupedBlock ({ 0, 1 });
    const int removed = editor.createGroupedBlock (range (4, 7));
    editor.updateGroupedBlock (kept, 3, 0.5f, 0.0f, -1.0f);
    editor.ungroupBlock (removed);
    deliver();

    editor.undo(); // the ungrouping: block 1001 is back
    auto received = deliver();
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].type, BlockMessageType::created);
    EXPECT_EQ (received[0].blockId, removed);

    editor.undo(); // the reshape of 1000
    received = deliver();
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].type, BlockMessageType::updated);
    EXPECT_EQ (received[0].blockId, kept);
    EXPECT_EQ (received[0].subdivisions, 1);
    // The positions posted on undo match those computed from the restored block, not the reshaped
    // one.
    EXPECT_EQ (received[0].positions, positionsOf (storedBlock (kept)));

    editor.undo(); // the grouping of 1001
    received = deliver();
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].type, BlockMessageType::deleted);
    EXPECT_EQ (received[0].blockId, removed);

    // Cleared, then the clearing undone: the next block takes an id none of the restored ones has.
    editor.redo();
    editor.clearAllBlocks();
    editor.undo();
    EXPECT_EQ (idsOf (editor.getGroupedBlocks()), (std::vector<int> { kept, removed }));
    // Both restored ids are taken, so the next id is 1002, not the 1000 a clear without undo would
    // hand out.
    EXPECT_EQ (editor.createGroupedBlock ({ 20, 21 }), removed + 1);
}

//==============================================================================
TEST_F (GroupedBlockEditingTest, RequestsAreDispatchedByTypeAndMismatchesIgnored)
{
    editor.handleBlockMessage (CreateBlockMessage ({ 0, 1, 2, 3 }));
    ASSERT_EQ (idsOf (editor.getGroupedBlocks()), std::vector<int> { 1000 });

    // A request to update block 1000 to four subdivisions with rotation 0.5.
    editor.handleBlockMessage (UpdateBlockMessage (1000, 4, 0.0f, 0.5f));
    EXPECT_EQ (storedBlock (1000).subdivisions, 4);
    EXPECT_EQ (storedBlock (1000).rotation, 0.5f);

    // A class that does not match its type, and notifications, are ignored.
    struct Mismatched : BlockMessage
    {
        Mismatched() : BlockMessage (BlockMessageType::deleteRequest) {}
    };
    editor.handleBlockMessage (Mismatched());
    editor.handleBlockMessage (BlockDeletedMessage (1000));
    // Notifications coming back to the editor must not create or delete blocks.
    editor.handleBlockMessage (BlockCreatedMessage (1000, 1, 0.0f, 0.0f));
    EXPECT_EQ (idsOf (editor.getGroupedBlocks()), std::vector<int> { 1000 });

    editor.handleBlockMessage (DeleteBlockMessage (1000));
    EXPECT_TRUE (editor.getGroupedBlocks().empty());

    const auto received = deliver();
    // Only the three real requests posted anything; the ignored messages posted nothing.
    ASSERT_EQ (received.size(), 3u);
    EXPECT_EQ (received[0].type, BlockMessageType::created);
    EXPECT_EQ (received[1].type, BlockMessageType::updated);
    EXPECT_EQ (received[2].type, BlockMessageType::deleted);
}

//==============================================================================
TEST_F (GroupedBlockEditingTest, NotificationsArriveThroughTheMessageLoopAfterTheOperation)
{
    const int id = editor.createGroupedBlock ({ 0, 1 });
    // Empty right after the call: the notification is posted to the message loop, not sent to the
    // listener directly.
    EXPECT_TRUE (listener.received.empty()); // posted, not called

    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! listener.received.empty(); }, 1000));
    EXPECT_EQ (listener.received[0].blockId, id);
}

TEST_F (GroupedBlockEditingTest, ADestroyedListenerIsNeverCalled)
{
    {
        auto panel = std::make_unique<RecordingListener>();
        editor.setBlockMessageListener (panel.get());
        // The notification is queued here and pumped only after the panel is destroyed, so
        // delivering it must not reach the freed listener.
        editor.createGroupedBlock ({ 0, 1 }); // posted while the panel lives, delivered after it is gone
    }
    pumpMessages (20);

    StdoutCapture capture;
    editor.createGroupedBlock ({ 4, 5 });
    // The warning shows the editor no longer has a listener once the panel is destroyed.
    EXPECT_TRUE (capture.finish().contains ("  WARNING: No block message listener registered!\n"));
    pumpMessages (20);
    EXPECT_EQ (editor.getGroupedBlocks().size(), 2u);
}

TEST_F (GroupedBlockEditingTest, AListenerUnregistersOnlyItself)
{
    RecordingListener newer;
    editor.setBlockMessageListener (&newer);
    // Removing a listener that is no longer registered must leave the newer one in place.
    editor.removeBlockMessageListener (&listener); // an older panel closing
    editor.createGroupedBlock ({ 0, 1 });
    pumpMessages (20);
    EXPECT_EQ (newer.received.size(), 1u);
    EXPECT_TRUE (listener.received.empty());

    editor.removeBlockMessageListener (&newer);
    editor.createGroupedBlock ({ 4, 5 });
    pumpMessages (20);
    // Once the current listener is removed, the second block's notification no longer reaches it.
    EXPECT_EQ (newer.received.size(), 1u);
}
