/*
 * Pins down CrashGuardScope on a single thread. A guard that leaves its scope normally, or one
 * built and destroyed inside a catch block, prints nothing and sets no report. A guard destroyed
 * while an exception unwinds through it prints the report line and sets hasReported, and the
 * exception still reaches the caller. The fixture resets the report before each test, and
 * throwThroughTwoGuards unwinds two nested guards with one throw.
 */
#include "diagnostics/CrashGuardScope.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <stdexcept>

using swingloom::test::StdoutCapture;

namespace
{
    const char* const reportLine = "[CrashGuardScope] Uncaught exception in destructor";

    void throwThroughTwoGuards()
    {
        CrashGuardScope outer;
        {
            CrashGuardScope inner;
            throw std::runtime_error ("boom");
        }
    }
}

// Each test starts as a fresh process would: nothing reported yet.
class CrashGuardScopeTest : public ::testing::Test
{
protected:
    void SetUp() override { CrashGuardScope::forgetReportForTests(); }
};

TEST_F (CrashGuardScopeTest, NormalExitPrintsNothing)
{
    StdoutCapture capture;
    {
        CrashGuardScope guard;
    }
    EXPECT_FALSE (capture.finish().contains (reportLine));
    EXPECT_FALSE (CrashGuardScope::hasReported());
}

TEST_F (CrashGuardScopeTest, ReportsOncePerProcessAndNeverSwallowsTheException)
{
    StdoutCapture capture;
    EXPECT_THROW (throwThroughTwoGuards(), std::runtime_error);
    EXPECT_THROW (throwThroughTwoGuards(), std::runtime_error);

    const auto text = capture.finish();
    // Four guards unwind across the two calls above, yet the first and last positions of the line
    // must coincide, so it appears once.
    EXPECT_EQ (text.indexOf (reportLine), text.lastIndexOf (reportLine));
    EXPECT_TRUE (text.contains (reportLine));
    EXPECT_TRUE (CrashGuardScope::hasReported());
}

TEST_F (CrashGuardScopeTest, AGuardInsideACatchBlockDoesNotReport)
{
    StdoutCapture capture;
    try
    {
        throw std::runtime_error ("handled");
    }
    catch (const std::exception&)
    {
        // The exception is caught: nothing is unwinding through this scope.
        CrashGuardScope guard;
    }
    EXPECT_FALSE (capture.finish().contains (reportLine));
    EXPECT_FALSE (CrashGuardScope::hasReported());
}
