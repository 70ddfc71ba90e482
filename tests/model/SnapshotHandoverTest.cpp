#include "model/SnapshotHandover.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace
{
    /** A snapshot that records on which thread it was destroyed. */
    struct Tracked
    {
        Tracked (int v, std::vector<std::thread::id>& destroyedOn) : value (v), destructions (destroyedOn) {}
        ~Tracked() { destructions.push_back (std::this_thread::get_id()); }

        int value;
        std::vector<std::thread::id>& destructions;
    };
}

TEST (SnapshotHandover, TheReaderSeesTheLastPublishedSnapshotAndNothingOnceWithdrawn)
{
    std::vector<std::thread::id> destroyed;
    SnapshotHandover<Tracked> handover;
    EXPECT_FALSE (handover.read());

    handover.publish (std::make_unique<Tracked> (1, destroyed));
    handover.publish (std::make_unique<Tracked> (2, destroyed));
    {
        const auto pinned = handover.read();
        ASSERT_TRUE (pinned);
        EXPECT_EQ (pinned->value, 2);
    }
    EXPECT_EQ (destroyed.size(), 1u); // nobody read the first: it went at once

    handover.withdraw();
    EXPECT_FALSE (handover.read());
    EXPECT_EQ (destroyed.size(), 2u);
    EXPECT_EQ (handover.getNumRetired(), 0u);
}

// A snapshot the reader still plays survives its replacement, and is destroyed
// on the writer's thread once the reader has let go, never on the reader's.
TEST (SnapshotHandover, AReplacedSnapshotOutlivesTheReaderAndDiesOnTheWritersThread)
{
    std::vector<std::thread::id> destroyed;
    SnapshotHandover<Tracked> handover;
    handover.publish (std::make_unique<Tracked> (1, destroyed));

    std::promise<void> pinned, release;
    std::thread reader ([&]
    {
        const auto snapshot = handover.read();
        pinned.set_value();
        release.get_future().wait();
        EXPECT_EQ (snapshot->value, 1); // still whole
    });

    pinned.get_future().wait();
    handover.publish (std::make_unique<Tracked> (2, destroyed));
    handover.publish (std::make_unique<Tracked> (3, destroyed));
    EXPECT_EQ (destroyed.size(), 1u); // 2 went; 1 is still read
    EXPECT_EQ (handover.getNumRetired(), 1u);

    release.set_value();
    reader.join();
    EXPECT_EQ (destroyed.size(), 1u); // the reader freed nothing

    handover.collect();
    ASSERT_EQ (destroyed.size(), 2u);
    for (const auto thread : destroyed)
        EXPECT_EQ (thread, std::this_thread::get_id());
    EXPECT_EQ (handover.read()->value, 3);
}
