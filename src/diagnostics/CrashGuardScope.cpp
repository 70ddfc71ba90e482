/*
 * Prints one trace line, at most once per process, when a guard's scope is left while an exception
 * propagates, flushing it at once.
 */
#include "diagnostics/CrashGuardScope.h"

#include "diagnostics/DeferredTrace.h"
#include "diagnostics/TraceWriter.h"

#include <exception>

namespace
{
    std::atomic<bool> crashGuardReported { false };
}

CrashGuardScope::~CrashGuardScope() noexcept
{
    // A count of zero means no exception is propagating on this thread, so a normal scope exit
    // prints nothing.
    if (std::uncaught_exceptions() <= 0)
        return;

    if (! crashGuardReported.exchange (true))
    {
        printTrace ("[CrashGuardScope] Uncaught exception in destructor\n");
        flushTrace(); // the process may not live to the writer's next round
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
