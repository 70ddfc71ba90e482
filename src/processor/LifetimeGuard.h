#pragma once

#include <memory>
#include <mutex>
#include <utility>

/** Lets calls that run later on another thread (posted calls, one-shot timers)
    reach an object that a different thread may destroy at any moment.

    A posted call captures a Reference and, when it runs, pins the object for
    as long as it uses it:

        juce::MessageManager::callAsync ([weak = guard.reference()]
        {
            if (const auto object = weak.lock())
                object->doSomething();
        });

    The object owns the guard and calls revoke() first thing in its destructor:
    revoke() waits for a pinned call to finish, and from then on lock() finds
    nothing. (JUCE's WeakReference only clears a pointer: a call that has just
    read it would go on using an object that is being destroyed.)

    The lock is recursive, so a pinned call may pin the object again on its own
    thread (a call that runs the message loop, say). Nothing done while the
    object is pinned may wait for the thread that destroys it. */
template <typename Object>
class LifetimeGuard
{
    struct Shared
    {
        explicit Shared (Object& o) : object (&o) {}

        std::recursive_mutex lock;
        Object* object; // null once revoked; guarded by lock
    };

public:
    /** The object, held alive by a lock until this goes out of scope. */
    class Pin
    {
    public:
        explicit operator bool() const noexcept { return object != nullptr; }
        Object* operator->() const noexcept { return object; }
        Object& operator*() const noexcept { return *object; }

    private:
        friend class LifetimeGuard;
        Pin (std::unique_lock<std::recursive_mutex> heldLock, Object* pinned)
            : held (std::move (heldLock)), object (pinned) {}

        std::unique_lock<std::recursive_mutex> held;
        Object* object;
    };

    /** What a posted call keeps: cheap to copy, safe to use on any thread. */
    class Reference
    {
    public:
        /** The object, pinned; empty once the object's destructor has begun. */
        Pin lock() const
        {
            std::unique_lock<std::recursive_mutex> held (shared->lock);
            auto* object = shared->object;
            if (object == nullptr)
                held.unlock();
            return Pin (std::move (held), object);
        }

    private:
        friend class LifetimeGuard;
        explicit Reference (std::shared_ptr<Shared> s) : shared (std::move (s)) {}

        std::shared_ptr<Shared> shared;
    };

    explicit LifetimeGuard (Object& object) : shared (std::make_shared<Shared> (object)) {}
    ~LifetimeGuard() { revoke(); }

    /** Waits for the calls that have the object pinned, then makes every later
        lock() come back empty. Called first by the object's destructor. */
    void revoke()
    {
        const std::lock_guard<std::recursive_mutex> held (shared->lock);
        shared->object = nullptr;
    }

    Reference reference() const { return Reference (shared); }

    LifetimeGuard (const LifetimeGuard&) = delete;
    LifetimeGuard& operator= (const LifetimeGuard&) = delete;

private:
    const std::shared_ptr<Shared> shared;
};
