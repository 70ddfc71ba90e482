#pragma once

#include <JuceHeader.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

/** Hands complete, immutable snapshots from the thread that makes them (the
    message thread) to one reading thread (the audio thread) without either
    ever waiting for the other.

    The writer builds a snapshot outside any lock the reader takes and
    publishes it with one atomic store. The reader pins the current snapshot
    for as long as it uses it (one audio block) with an atomic "in use" mark,
    the one hazard pointer it needs. Snapshots that have been replaced stay
    with the writer and are destroyed on the writer's thread once the reader's
    mark no longer names them: the reader never frees, allocates or waits.

    Writer side (publish, withdraw, collect): one thread at a time; callers
    serialise it themselves. Reader side (read): one thread at a time. The
    reader's pin is lock-free: it loads the current snapshot, marks it, and
    loads once more to confirm that the snapshot was still current when marked;
    it retries only when a publish fell between the two loads. */
template <typename Snapshot>
class SnapshotHandover
{
public:
    SnapshotHandover() = default;

    /** Withdraws the current snapshot and waits for the reader to let go. */
    ~SnapshotHandover()
    {
        withdraw();
        waitUntilUnread();
    }

    //==============================================================================
    // Writer

    /** Makes the snapshot the current one; the one it replaces is destroyed
        here, or on a later call, once the reader has let go of it. */
    void publish (std::unique_ptr<const Snapshot> snapshot)
    {
        jassert (snapshot != nullptr);
        retire();
        owned = std::move (snapshot);
        current.store (owned.get(), std::memory_order_seq_cst);
        collect();
    }

    /** The reader finds nothing from now on; the last snapshot is destroyed
        once the reader has let go of it. */
    void withdraw()
    {
        current.store (nullptr, std::memory_order_seq_cst);
        retire();
        collect();
    }

    /** Destroys the replaced snapshots the reader no longer uses. */
    void collect()
    {
        const auto* inUse = reading.load (std::memory_order_seq_cst);
        retired.erase (std::remove_if (retired.begin(), retired.end(),
                                       [inUse] (const auto& s) { return s.get() != inUse; }),
                       retired.end());
    }

    /** Replaced snapshots still waiting for the reader to let go (at most one
        once collect() has run). */
    size_t getNumRetired() const noexcept { return retired.size(); }

    /** The current snapshot as the writer last published it, or null. */
    const Snapshot* getCurrent() const noexcept { return owned.get(); }

    //==============================================================================
    // Reader

    /** The current snapshot, pinned until this goes out of scope. */
    class ReadScope
    {
    public:
        ~ReadScope() { owner.reading.store (nullptr, std::memory_order_release); }

        const Snapshot* get() const noexcept { return snapshot; }
        const Snapshot* operator->() const noexcept { return snapshot; }
        explicit operator bool() const noexcept { return snapshot != nullptr; }

        ReadScope (const ReadScope&) = delete;
        ReadScope& operator= (const ReadScope&) = delete;

    private:
        friend class SnapshotHandover;

        explicit ReadScope (const SnapshotHandover& h) noexcept : owner (h)
        {
            for (;;)
            {
                const auto* candidate = owner.current.load (std::memory_order_seq_cst);
                owner.reading.store (candidate, std::memory_order_seq_cst);
                if (owner.current.load (std::memory_order_seq_cst) == candidate)
                {
                    snapshot = candidate;
                    return;
                }
            }
        }

        const SnapshotHandover& owner;
        const Snapshot* snapshot = nullptr;
    };

    /** Pins the current snapshot (null when none) for one use. Never blocks. */
    ReadScope read() const noexcept { return ReadScope (*this); }

private:
    void retire()
    {
        if (owned != nullptr)
            retired.push_back (std::move (owned));
    }

    void waitUntilUnread()
    {
        while (! retired.empty())
        {
            collect();
            if (! retired.empty())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    std::atomic<const Snapshot*> current { nullptr };
    mutable std::atomic<const Snapshot*> reading { nullptr };

    // The writer's: the current snapshot and the replaced ones the reader may still use.
    std::unique_ptr<const Snapshot> owned;
    std::vector<std::unique_ptr<const Snapshot>> retired;

    JUCE_DECLARE_NON_COPYABLE (SnapshotHandover)
};
