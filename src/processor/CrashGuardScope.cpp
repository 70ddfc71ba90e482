/*
 * Reports, at most once per process, a CrashGuardScope destroyed while an exception unwinds the
 * stack; the flag can be read and, for tests, cleared.
 */
#include "processor/CrashGuardScope.h"

#include <cstdio>
#include <exception>

namespace
{
    std::atomic<bool> crashGuardReported { false };
}

CrashGuardScope::~CrashGuardScope() noexcept
{
    if (std::uncaught_exceptions() <= 0)
        return;

    if (! crashGuardReported.exchange (true))
    {
        std::printf ("[CrashGuardScope] Uncaught exception in destructor\n");
        std::fflush (stdout);
    }
}

bool CrashGuardScope::hasReported() noexcept
{
    return crashGuardReported.load();
}

void CrashGuardScope::forgetReportForTests() noexcept
{
    crashGuardReported = false;
}
