#pragma once

#include <atomic>

/** A scope guard placed at the top of an operation. When the scope is left
    because an exception is propagating through it, the guard prints one line,
    at most once per process. It never catches or stops the exception. */
class CrashGuardScope
{
public:
    CrashGuardScope() noexcept = default;
    ~CrashGuardScope() noexcept;

    CrashGuardScope (const CrashGuardScope&) = delete;
    CrashGuardScope& operator= (const CrashGuardScope&) = delete;

    /** True once some guard in this process has reported an exception. */
    static bool hasReported() noexcept;

    /** Tests only: forgets the report, as if the process had just started, so
        that a test does not depend on what the tests before it threw. */
    static void forgetReportForTests() noexcept;
};
