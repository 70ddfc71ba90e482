#include "diagnostics/TraceWriter.h"

#include "diagnostics/WakeSignal.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

namespace
{
    /** A bounded multi-producer queue of text entries in fixed slots (after
        Dmitry Vyukov's bounded queue): producers claim a slot with one
        compare-and-swap and publish it with its sequence number, so they never
        wait for each other or for the consumer. Consumers take entries in
        order under a mutex of their own. */
    class AudioTraceQueue
    {
    public:
        static constexpr size_t capacity = 256; // a power of two
        static constexpr size_t textSize = 512;

        AudioTraceQueue()
        {
            for (size_t i = 0; i < capacity; ++i)
                slots[i].sequence.store (i, std::memory_order_relaxed);
        }

        void push (const char* format, va_list args) noexcept
        {
            auto position = enqueuePosition.load (std::memory_order_relaxed);
            Slot* slot = nullptr;
            for (;;)
            {
                slot = &slots[position & (capacity - 1)];
                const auto sequence = slot->sequence.load (std::memory_order_acquire);
                const auto difference = (std::ptrdiff_t) sequence - (std::ptrdiff_t) position;
                if (difference == 0)
                {
                    if (enqueuePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                        break;
                }
                else if (difference < 0)
                {
                    dropped.fetch_add (1, std::memory_order_relaxed);
                    return;
                }
                else
                {
                    position = enqueuePosition.load (std::memory_order_relaxed);
                }
            }

            std::vsnprintf (slot->text.data(), textSize, format, args);
            slot->sequence.store (position + 1, std::memory_order_release);
        }

        /** Writes every entry queued so far, in order, and reports drops;
            whether anything was written. */
        bool writeTo (std::FILE* out)
        {
            const std::lock_guard<std::mutex> consuming (consumerLock);
            bool wrote = false;
            for (;;)
            {
                auto& slot = slots[dequeuePosition & (capacity - 1)];
                if (slot.sequence.load (std::memory_order_acquire) != dequeuePosition + 1)
                    break; // empty, or the next entry is still being written

                std::fputs (slot.text.data(), out);
                slot.sequence.store (dequeuePosition + capacity, std::memory_order_release);
                ++dequeuePosition;
                wrote = true;
            }

            if (const auto lost = dropped.exchange (0, std::memory_order_relaxed); lost > 0)
            {
                std::fprintf (out, "[trace] %d lines of the audio thread's trace were dropped (queue full)\n", lost);
                wrote = true;
            }
            return wrote;
        }

    private:
        struct Slot
        {
            std::atomic<size_t> sequence { 0 };
            std::array<char, textSize> text {};
        };

        std::array<Slot, capacity> slots;
        alignas (64) std::atomic<size_t> enqueuePosition { 0 };
        alignas (64) std::atomic<int> dropped { 0 };
        std::mutex consumerLock;
        size_t dequeuePosition = 0; // guarded by consumerLock
    };

    AudioTraceQueue audioQueue; // static storage: the audio thread never allocates for it

    /** Wakes the background writer when text waits to be written. At namespace
        scope, so that the audio thread reaches it without a first-use guard. */
    WakeSignal textWaiting;

    /** The background thread that empties the queue and flushes standard
        output. It sleeps while nothing is written. */
    class TraceWriterThread
    {
    public:
        static constexpr auto period = std::chrono::milliseconds (100);

        ~TraceWriterThread()
        {
            {
                const std::lock_guard<std::mutex> held (lock);
                stopping = true;
            }
            pause.notify_all();
            textWaiting.wake();
            if (thread.joinable())
                thread.join();
            writeOut();
        }

        void ensureRunning()
        {
            if (running.load (std::memory_order_acquire))
                return;

            const std::lock_guard<std::mutex> held (lock);
            if (! thread.joinable() && ! stopping)
            {
                thread = std::thread ([this] { run(); });
                running.store (true, std::memory_order_release);
            }
        }

        /** Writes the queued text; flushes when something was written (or always). */
        void writeOut (bool alwaysFlush = false)
        {
            // One write-out at a time: a caller of flushTrace() knows that none
            // is still using the stream standard output was when it returns.
            const std::lock_guard<std::mutex> writing (writeLock);
            const bool queued = audioQueue.writeTo (stdout);
            // Only the trace's own stream: flushing every stream of the process
            // would wait for the lock of each, which the host's threads may hold.
            if (written.exchange (false, std::memory_order_relaxed) || queued || alwaysFlush)
                std::fflush (stdout);
        }

        std::atomic<bool> written { false };

    private:
        void run()
        {
            for (;;)
            {
                textWaiting.wait();
                if (isStopping())
                    return;
                writeOut();

                // Ten write-outs a second at most: what comes meanwhile waits for the next.
                std::unique_lock<std::mutex> held (lock);
                if (pause.wait_for (held, period, [this] { return stopping; }))
                    return;
            }
        }

        bool isStopping()
        {
            const std::lock_guard<std::mutex> held (lock);
            return stopping;
        }

        std::mutex lock, writeLock;
        std::condition_variable pause;
        bool stopping = false; // guarded by lock
        std::atomic<bool> running { false };
        std::thread thread;
    };

    TraceWriterThread& writerThread()
    {
        static TraceWriterThread writer;
        return writer;
    }
}

void printTraceFromAudioThread (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    audioQueue.push (format, args);
    va_end (args);
    textWaiting.wake();
}

void flushTrace()
{
    writerThread().writeOut (true);
}

void noteTraceWritten()
{
    auto& writer = writerThread();
    writer.written.store (true, std::memory_order_relaxed);
    writer.ensureRunning();
    textWaiting.wake();
}
