/*
 * Checks that CrashGuardScope reports once per process under contention. Eight threads each unwind
 * 50 exceptions through a guard, 400 in all, and the captured standard output must hold the report
 * line exactly once. The report flag is reset first so that an earlier test's report cannot hide
 * this one.
 */
#include "diagnostics/CrashGuardScope.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

TEST (CrashGuardScopeConcurrency, ManyThreadsUnwindingAtOnceReportOnce)
{
    CrashGuardScope::forgetReportForTests();
    swingloom::test::StdoutCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back ([]
        {
            for (int i = 0; i < 50; ++i)
            {
                try
                {
                    CrashGuardScope guard;
                    throw std::runtime_error ("unwind");
                }
                catch (const std::runtime_error&) {}
            }
        });
    }
    for (auto& t : threads)
        t.join();

    const auto text = capture.finish();
    const juce::String line ("[CrashGuardScope] Uncaught exception in destructor");
    EXPECT_TRUE (text.contains (line));
    EXPECT_EQ (text.indexOf (line), text.lastIndexOf (line));
}
