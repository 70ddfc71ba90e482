#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fuzzchecks
{
    /** Stops the fuzzer with a message when an invariant does not hold. */
    inline void require (bool condition, const char* target, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "%s: %s\n", target, what);
            std::abort();
        }
    }

    /** A finite value within lowest..highest. */
    inline bool within (float value, float lowest, float highest)
    {
        return std::isfinite (value) && value >= lowest && value <= highest;
    }
}
