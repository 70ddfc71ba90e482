/*
 * Refuses refresh requests that arrive within the interval after the last allowed one.
 */
#include "editor/RefreshThrottle.h"

RefreshThrottle& RefreshThrottle::forGrooveDisplay()
{
    static RefreshThrottle throttle { std::chrono::milliseconds (33) };
    return throttle;
}

bool RefreshThrottle::tryRefresh (std::chrono::nanoseconds* sinceLast)
{
    const auto now = clock();
    // With a 33 ms interval, a request 10 ms later is refused and one 40 ms later passes.
    if (lastRefresh.has_value() && now - *lastRefresh < interval)
    {
        if (sinceLast != nullptr)
            *sinceLast = now - *lastRefresh;
        return false;
    }
    lastRefresh = now;
    return true;
}
