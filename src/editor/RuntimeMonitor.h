#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <cstdint>

/** The process-wide counters of the runtime trace: how many traced sections
    are open right now, across all threads, and when the outermost of them
    began. MonitorScope is their only writer; nothing in the program reads
    them back. Never reset. */
struct RuntimeMonitor
{
    /** Steady-clock nanoseconds. Tests replace the clock to drive durations. */
    using Clock = std::int64_t (*)() noexcept;

    static std::atomic<std::int32_t> criticalPathDepth;
    static std::atomic<std::int64_t> criticalPathStart;

    /** An outermost section that takes longer than this is warned about. */
    static constexpr std::int64_t longCriticalPathMs = 5000;

    /** The monotonic clock, in nanoseconds. */
    static std::int64_t now() noexcept;
    static std::int64_t steadyClockNanoseconds() noexcept;
    /** Makes now() read another clock; nullptr puts the steady clock back. */
    static void setClock (Clock clock) noexcept;
};

/** 64-bit FNV-1a over the four bytes of a 32-bit thread id, lowest byte first:
    how the trace names a thread. */
std::uint64_t hashThreadId (std::uint32_t threadId) noexcept;

/** The hash of the calling thread's kernel id (gettid): JUCE's thread id is a
    pointer on Linux, which would hash differently on every run. */
std::uint64_t currentThreadHash() noexcept;

/** A traced section: from its construction to its destruction the trace shows
    the section's name, the calling thread, its duration and the nesting depth
    of the sections open in the process. Built as the first statement of a
    function, it brackets the function's own trace (also when an exception
    leaves the function). Prints through printTrace and warns once an
    outermost section has lasted longer than RuntimeMonitor::longCriticalPathMs.
    Any thread; the interface uses it on the message thread. */
class MonitorScope
{
public:
    /** The name must outlive the scope: a string literal. */
    explicit MonitorScope (const char* sectionName) noexcept;
    ~MonitorScope() noexcept;

    MonitorScope (const MonitorScope&) = delete;
    MonitorScope& operator= (const MonitorScope&) = delete;

private:
    const char* name;
    std::int64_t startTime;
};
