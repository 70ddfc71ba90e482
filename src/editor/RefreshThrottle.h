#pragma once

#include <chrono>
#include <optional>

/** Lets at most one refresh through per interval: the first request always
    goes, a later one only once the interval has passed since the last that
    went. The clock can be replaced, so that tests decide how much time passes.
    Message thread only. */
class RefreshThrottle
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = TimePoint (*)();

    explicit RefreshThrottle (std::chrono::nanoseconds minimumInterval) noexcept : interval (minimumInterval) {}

    /** The one throttle of the step grid's refresh from the live editor: one
        refresh per 33 ms for the whole process, whichever panel asks. */
    static RefreshThrottle& forGrooveDisplay();

    /** Whether a refresh may run now; when it may, now becomes the time of
        the last refresh. When it may not, sinceLast (if given) receives the
        time since the last one. */
    bool tryRefresh (std::chrono::nanoseconds* sinceLast = nullptr);

    /** Reads another clock; nullptr puts the steady clock back. */
    void setClock (Clock newClock) noexcept { clock = newClock != nullptr ? newClock : &std::chrono::steady_clock::now; }
    /** Forgets the last refresh: the next request goes. */
    void reset() noexcept { lastRefresh.reset(); }

private:
    const std::chrono::nanoseconds interval;
    Clock clock = &std::chrono::steady_clock::now;
    std::optional<TimePoint> lastRefresh;
};
