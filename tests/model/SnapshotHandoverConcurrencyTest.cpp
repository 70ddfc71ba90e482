#include "model/SnapshotHandover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace
{
    /** A snapshot that stops checking out once destroyed. */
    struct Tiny
    {
        explicit Tiny (std::uint64_t v) : value (v), check (~v) {}
        // Written through volatile so that the store is not dropped as dead before the free.
        ~Tiny() { *const_cast<volatile std::uint64_t*> (&check) = value; }

        bool whole() const { return check == ~value; }

        std::uint64_t value, check;
    };
}

// The tightest hand-over there is: a reader that does nothing but pin the
// current snapshot, look at it and let go, against a writer publishing tiny
// snapshots as fast as it can and destroying each replaced one as soon as the
// reader no longer names it. A reader that used a snapshot the writer had
// already destroyed (say, without its re-check after marking the snapshot in
// use) would read freed memory: AddressSanitizer and ThreadSanitizer stop
// there (./test.sh runs this under both), and without them the snapshot no
// longer checks out. Every snapshot read is also no older than the one before.
TEST (SnapshotHandoverConcurrency, AReaderSpinningAgainstMillionsOfPublishesOnlyEverSeesLiveSnapshots)
{
    constexpr std::uint64_t publishes = 2000000;

    SnapshotHandover<Tiny> handover;
    handover.publish (std::make_unique<Tiny> (0));

    std::atomic<bool> reading { false }, writing { true };
    std::uint64_t reads = 0, destroyedSeen = 0, backwards = 0;
    std::thread reader ([&]
    {
        std::uint64_t last = 0;
        while (writing.load (std::memory_order_relaxed))
        {
            const auto snapshot = handover.read();
            ++reads;
            destroyedSeen += snapshot->whole() ? 0 : 1;
            backwards += snapshot->value < last ? 1 : 0;
            last = snapshot->value;
            reading.store (true, std::memory_order_relaxed);
        }
    });

    while (! reading.load())
        std::this_thread::yield();
    for (std::uint64_t i = 1; i <= publishes; ++i)
        handover.publish (std::make_unique<Tiny> (i));
    writing = false;
    reader.join();

    EXPECT_EQ (destroyedSeen, 0u);
    EXPECT_EQ (backwards, 0u);
    EXPECT_GT (reads, 0u);
    handover.collect();
    EXPECT_EQ (handover.getNumRetired(), 0u); // the reader let go of everything
    EXPECT_EQ (handover.read()->value, publishes);
}
