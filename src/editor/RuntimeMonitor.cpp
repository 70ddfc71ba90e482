/*
 * Traces named sections with enter and exit lines, timing each with a replaceable nanosecond clock
 * and keeping a process-wide nesting depth so that a long outermost span is warned about.
 * MonitorScope's constructor raises the shared depth and, at depth one, records the start; its
 * destructor lowers the depth and, on reaching zero, measures from that start.
 */
#include "editor/RuntimeMonitor.h"

#include "diagnostics/DeferredTrace.h"

#include <chrono>

#include <sys/syscall.h>
#include <unistd.h>

std::atomic<std::int32_t> RuntimeMonitor::criticalPathDepth { 0 };
std::atomic<std::int64_t> RuntimeMonitor::criticalPathStart { 0 };

namespace
{
    // The pointer is atomic, so tests can swap the clock while other threads call now().
    std::atomic<RuntimeMonitor::Clock> monitorClock { &RuntimeMonitor::steadyClockNanoseconds };

    constexpr std::int64_t nanosecondsPerMicrosecond = 1000;
    constexpr std::int64_t nanosecondsPerMillisecond = 1000000;
}

std::int64_t RuntimeMonitor::steadyClockNanoseconds() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t RuntimeMonitor::now() noexcept
{
    return monitorClock.load()();
}

void RuntimeMonitor::setClock (Clock clock) noexcept
{
    monitorClock = clock != nullptr ? clock : &RuntimeMonitor::steadyClockNanoseconds;
}

std::uint64_t hashThreadId (std::uint32_t threadId) noexcept
{
    constexpr std::uint64_t offsetBasis = 14695981039346656037ull;
    constexpr std::uint64_t prime = 1099511628211ull;

    std::uint64_t hash = offsetBasis;
    // Folds in the id's four bytes, lowest first, each XORed into the hash and then multiplied by
    // the prime.
    for (int byte = 0; byte < 4; ++byte)
    {
        hash ^= (threadId >> (8 * byte)) & 0xffu;
        hash *= prime;
    }
    return hash;
}

std::uint64_t currentThreadHash() noexcept
{
    return hashThreadId (static_cast<std::uint32_t> (::syscall (SYS_gettid)));
}

MonitorScope::MonitorScope (const char* sectionName) noexcept
    : name (sectionName), startTime (RuntimeMonitor::now())
{
    printTrace ("[THREAD] Enter: %s (thread: %llu)\n", name, (unsigned long long) currentThreadHash());

    // fetch_add returns the old count, so adding 1 gives this section's depth; sections on every
    // thread share this one count.
    const int depth = RuntimeMonitor::criticalPathDepth.fetch_add (1) + 1;
    if (depth == 1)
        RuntimeMonitor::criticalPathStart = startTime;
    printTrace ("[CRITICAL_PATH] Enter: %s (depth: %d)\n", name, depth);
}

MonitorScope::~MonitorScope() noexcept
{
    const auto end = RuntimeMonitor::now();
    printTrace ("[THREAD] Exit: %s (%lld us)\n", name, (long long) ((end - startTime) / nanosecondsPerMicrosecond));

    const int remaining = RuntimeMonitor::criticalPathDepth.fetch_sub (1) - 1;
    printTrace ("[CRITICAL_PATH] Exit: %s (remaining: %d)\n", name, remaining);

    if (remaining == 0)
    {
        const auto pathMs = (end - RuntimeMonitor::criticalPathStart.load()) / nanosecondsPerMillisecond;
        // The test is strictly greater: a 5000 ms path stays quiet and 5001 ms warns, and because
        // the division truncates, 5000.9 ms counts as 5000.
        if (pathMs > RuntimeMonitor::longCriticalPathMs)
            printTrace ("[CRITICAL_PATH] WARNING: Long critical path: %lld ms\n", (long long) pathMs);
    }
}
