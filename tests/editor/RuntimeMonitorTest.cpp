/*
 * Checks the runtime monitor's trace output against a clock the test moves by hand, so every
 * duration in the trace is exact. The fixture installs fakeClock through RuntimeMonitor::setClock,
 * and each test moves fakeNanoseconds forward inside one or more MonitorScope objects while
 * traceOf captures what the scopes and printTrace write. A scope writes a thread line and a
 * critical-path line on entry and on exit. The outermost scope adds a warning when its span ran
 * past the limit.
 */
#include "editor/RuntimeMonitor.h"
#include "diagnostics/DeferredTrace.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace swingloom::test;

namespace
{
    // Read through fakeClock while it is installed. Tests only ever add to it, so a scope's
    // measured span is exactly what was added inside it.
    std::int64_t fakeNanoseconds = 0;
    std::int64_t fakeClock() noexcept { return fakeNanoseconds; }

    // One millisecond in nanoseconds, the fake clock's unit.
    constexpr std::int64_t ms = 1000000;

    /** The monitor on a clock the test moves, from a closed critical path. */
    class RuntimeMonitorTest : public ::testing::Test
    {
    protected:
        RuntimeMonitorTest()
        {
            // Each test starts the clock at 1000 ms, not zero, and moves it forward from there.
            fakeNanoseconds = 1000 * ms;
            RuntimeMonitor::setClock (&fakeClock);
        }
        // Removes the fake clock, so later tests do not read fakeNanoseconds.
        ~RuntimeMonitorTest() override { RuntimeMonitor::setClock (nullptr); }
    };
}

// Pins exact hash values for two ids. It also checks that the current thread's hash is the same on
// each call, since the trace prints it.
TEST (ThreadHash, IsFnv1aOverTheIdsFourBytesLowestFirst)
{
    EXPECT_EQ (hashThreadId (0x01020304u), 12917768894214892981ull);
    EXPECT_EQ (hashThreadId (0u), 5558979605539197941ull);
    EXPECT_EQ (currentThreadHash(), currentThreadHash());
}

TEST_F (RuntimeMonitorTest, ASectionBracketsItsCallWithThreadDurationAndDepth)
{
    // Depth must start at zero, or the expected depth 1 and remaining 0 lines would be off.
    ASSERT_EQ (RuntimeMonitor::criticalPathDepth.load(), 0);
    const auto trace = traceOf ([] {
        MonitorScope scope ("section");
        printTrace ("inside\n");
        // 1234567 ns is 1234.567 us, and the exit line shows 1234, with the fraction dropped.
        fakeNanoseconds += 1234567;
    });

    const auto expected = juce::String ("[THREAD] Enter: section (thread: ") + juce::String (currentThreadHash()) + ")\n"
                        + "[CRITICAL_PATH] Enter: section (depth: 1)\n"
                        + "inside\n"
                        + "[THREAD] Exit: section (1234 us)\n"
                        + "[CRITICAL_PATH] Exit: section (remaining: 0)\n";
    EXPECT_EQ (trace, expected);
    EXPECT_EQ (RuntimeMonitor::criticalPathDepth.load(), 0);
}

TEST_F (RuntimeMonitorTest, NestedSectionsCountDepthAndOnlyTheOutermostIsMeasuredAgainstTheLimit)
{
    const auto trace = traceOf ([] {
        MonitorScope outer ("outer");
        fakeNanoseconds += 3000 * ms;
        {
            MonitorScope inner ("inner");
            // The outer scope spans 3000 + 2001 = 5001 ms, over the limit, while the inner one's
            // 2001 ms alone is not. Only the outer exit warns, as the trace's last line.
            fakeNanoseconds += 2001 * ms; // the inner one alone is short
        }
    });

    EXPECT_TRUE (trace.contains ("[CRITICAL_PATH] Enter: inner (depth: 2)"));
    EXPECT_TRUE (trace.contains ("[CRITICAL_PATH] Exit: inner (remaining: 1)"));
    EXPECT_EQ (countOccurrences (trace, "WARNING: Long critical path"), 1);
    EXPECT_TRUE (trace.trimEnd().endsWith ("[CRITICAL_PATH] WARNING: Long critical path: 5001 ms"));
}

TEST_F (RuntimeMonitorTest, ACriticalPathOfExactlyTheLimitIsNotWarnedAbout)
{
    struct Case
    {
        std::int64_t duration;
        int warnings;
    };
    // 5000 ms and 5000.999999 ms both pass unwarned, so the check works in whole milliseconds past
    // 5000. 5001 ms warns once.
    for (const auto& c : { Case { 5000 * ms, 0 }, Case { 5000 * ms + 999999, 0 }, Case { 5001 * ms, 1 } })
    {
        SCOPED_TRACE (c.duration);
        const auto trace = traceOf ([&] {
            MonitorScope scope ("long");
            fakeNanoseconds += c.duration;
        });
        EXPECT_EQ (countOccurrences (trace, "[CRITICAL_PATH] WARNING: Long critical path"), c.warnings);
    }
}
