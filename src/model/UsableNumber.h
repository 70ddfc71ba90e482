#pragma once

#include <cmath>

namespace Swingloom
{
    /** True for a number that can stand for a tempo, a sample rate or a length
        in samples: finite and above zero. Hosts and files may report anything. */
    inline bool isUsable (double value) noexcept
    {
        return std::isfinite (value) && value > 0.0;
    }
}
