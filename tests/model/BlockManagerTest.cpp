/*
 * These tests fix the block store's contract: the store hands out its own ids from 1000 upward and
 * never reuses one until a clear, keeps blocks in insertion order, and leaves everything as it was
 * when asked about an absent id. Updates store every value as given, except that the Power
 * envelope caps subdivisions at 128. Two helpers feed the tests: blockOver builds a record
 * covering a step range, and idsOf lists the stored ids in the order the store yields them.
 */
#include "model/BlockManager.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using swingloom::test::StdoutCapture;

namespace
{
    // Only the step range is set; every other field keeps its default, and the id is whatever the
    // store assigns.
    GroupedBlock blockOver (int start, int end)
    {
        GroupedBlock block;
        block.startStep = start;
        block.endStep = end;
        return block;
    }

    // Reads ids in getAllBlocks order, so comparing against a vector checks order as well as
    // membership.
    std::vector<int> idsOf (const BlockManager& store)
    {
        std::vector<int> ids;
        for (const auto& block : store.getAllBlocks())
            ids.push_back (block.id);
        return ids;
    }
}

TEST (BlockManager, IdsStartAt1000AreNeverReusedAndStartAgainAfterAClear)
{
    StdoutCapture quiet;
    BlockManager store;

    auto record = blockOver (0, 3);
    record.id = 42;
    EXPECT_EQ (store.addBlock (record), 1000);
    EXPECT_EQ (record.id, 42); // the caller's record is not changed
    EXPECT_EQ (store.addBlock (blockOver (4, 7)), 1001);

    // After removing 1000 the next id is 1002, not 1000: a freed id is not handed out again.
    store.removeBlock (1000);
    EXPECT_EQ (store.addBlock (blockOver (0, 1)), 1002);
    EXPECT_EQ (idsOf (store), (std::vector<int> { 1001, 1002 })); // insertion order kept

    // Clearing also resets the counter, so the next block gets 1000 again.
    store.clearAllBlocks();
    EXPECT_TRUE (store.getAllBlocks().empty());
    EXPECT_EQ (store.addBlock (blockOver (0, 3)), 1000);
}

TEST (BlockManager, AbsentIdsChangeNothing)
{
    BlockManager store;
    {
        StdoutCapture quiet;
        store.addBlock (blockOver (0, 3));
    }

    // Only removeBlock's trace is captured; the earlier add was traced inside its own quiet scope.
    StdoutCapture capture;
    store.removeBlock (1234);
    const auto output = capture.finish();
    EXPECT_TRUE (output.contains ("BlockManager::removeBlock - Removing block 1234\n"));
    EXPECT_TRUE (output.contains ("Block 1234 not found in collection\n"));
    EXPECT_EQ (idsOf (store), std::vector<int> { 1000 });

    auto untouched = blockOver (9, 9);
    // On a miss getBlock leaves the out-parameter untouched, so startStep keeps its 9.
    EXPECT_FALSE (store.getBlock (1234, untouched));
    EXPECT_EQ (untouched.startStep, 9);
    EXPECT_FALSE (store.updateBlock (1234, 4, 0.5f, 0.5f));
    EXPECT_FALSE (store.updateBlock (1234, 4, 0.5f, 0.5f, 50.0f, 10.0f, 1));

    GroupedBlock found;
    ASSERT_TRUE (store.getBlock (1000, found));
    EXPECT_EQ (found.startStep, 0);
    EXPECT_EQ (found.endStep, 3);
    // A block built with defaults is stored with 8 subdivisions.
    EXPECT_EQ (found.subdivisions, 8);
}

TEST (BlockManager, UpdatesStoreTheirValuesAndCapOnlyPowerCurveSubdivisions)
{
    struct Case
    {
        int envelopeType, subdivisions;
        int expectedSubdivisions;
    };
    // Power at 300 is capped to 128, SCurve at 300 is kept, and Power at 100 is below the cap.
    for (const auto& c : { Case { Power, 300, 128 }, Case { SCurve, 300, 300 }, Case { Power, 100, 100 } })
    {
        SCOPED_TRACE (testing::Message() << "envelope " << c.envelopeType << ", " << c.subdivisions << " subdivisions");
        BlockManager store;
        const int id = store.addBlock (blockOver (0, 3));

        // Tension -2, rotation 1.5, gate 5 and fade -150 lie outside any sensible range, to show
        // that the store stores them as they are.
        ASSERT_TRUE (store.updateBlock (id, c.subdivisions, -2.0f, 1.5f, 5.0f, -150.0f, c.envelopeType));
        GroupedBlock block;
        ASSERT_TRUE (store.getBlock (id, block));
        EXPECT_EQ (block.subdivisions, c.expectedSubdivisions);
        EXPECT_EQ (block.tension, -2.0f); // the store clamps nothing else
        EXPECT_EQ (block.rotation, 1.5f);
        EXPECT_EQ (block.gate, 5.0f);
        EXPECT_EQ (block.fade, -150.0f);
        EXPECT_EQ (block.envelopeType, c.envelopeType);
    }

    BlockManager store;
    const int id = store.addBlock (blockOver (0, 3));
    // The four-argument form sets only subdivisions, tension and rotation; 500 is kept since no
    // envelope cap applies.
    ASSERT_TRUE (store.updateBlock (id, 500, 0.25f, 0.75f));
    GroupedBlock block;
    ASSERT_TRUE (store.getBlock (id, block));
    EXPECT_EQ (block.subdivisions, 500);
    EXPECT_EQ (block.tension, 0.25f);
    EXPECT_EQ (block.rotation, 0.75f);
    EXPECT_EQ (block.gate, 100.0f); // the basic form leaves the rest
}
