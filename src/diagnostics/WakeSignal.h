#pragma once

#include <atomic>
#include <cerrno>

#include <semaphore.h>

/** Wakes a thread of ours that sleeps until there is work, from any thread,
    the audio thread included.

    wake() never waits, allocates or takes a lock: an atomic exchange and, when
    the sleeper has not been woken already, one semaphore post (which only
    wakes a thread that waits; it never waits itself). A thread that would
    otherwise look for work on a clock sleeps in wait() and costs nothing
    while no work comes.

    One thread sleeps in wait(); any number of threads may call wake(). Wakes
    that come while one is pending merge into it, so the sleeper must do all
    the work there is each time wait() returns; a wake that comes after wait()
    returned, while that work is being done, wakes it once more. What a waker
    wrote before its wake() is visible to the sleeper once wait() returns. */
class WakeSignal
{
public:
    WakeSignal() noexcept { ::sem_init (&semaphore, 0, 0); }
    ~WakeSignal() { ::sem_destroy (&semaphore); }

    void wake() noexcept
    {
        if (! pending.exchange (true, std::memory_order_acq_rel))
            ::sem_post (&semaphore);
    }

    /** Sleeps until wake() has been called since the last return from here. */
    void wait() noexcept
    {
        while (::sem_wait (&semaphore) != 0 && errno == EINTR)
        {
        }
        // Cleared before the work is done: a wake from now on posts again. The
        // exchange reads every earlier waker's exchange, so their writes are seen.
        pending.exchange (false, std::memory_order_acq_rel);
    }

    WakeSignal (const WakeSignal&) = delete;
    WakeSignal& operator= (const WakeSignal&) = delete;

private:
    sem_t semaphore;
    std::atomic<bool> pending { false };
};
