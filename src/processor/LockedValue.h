#pragma once

#include <mutex>
#include <utility>

/** A value that one thread writes while another reads it, for types that
    cannot be std::atomic (a juce::String above all). Every read returns a copy
    and every write replaces the value whole, each under the value's own lock,
    which is held only for the copy. Not for the audio thread. */
template <typename Value>
class LockedValue
{
public:
    LockedValue() = default;
    explicit LockedValue (Value initial) : value (std::move (initial)) {}

    Value get() const
    {
        const std::lock_guard<std::mutex> held (lock);
        return value;
    }

    void set (Value newValue)
    {
        // The old value is destroyed after the lock is released.
        {
            const std::lock_guard<std::mutex> held (lock);
            std::swap (value, newValue);
        }
    }

    LockedValue (const LockedValue&) = delete;
    LockedValue& operator= (const LockedValue&) = delete;

private:
    mutable std::mutex lock;
    Value value {};
};
