#include "diagnostics/DeferredTrace.h"
#include "diagnostics/TraceWriter.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Several audio threads queue lines as fast as they can while the background
// writer and the message thread empty the queue into standard output, and
// the message thread writes lines of its own. Every queued line arrives
// whole, each thread's in the order it queued them, or is counted as dropped.
// Run under ThreadSanitizer and AddressSanitizer by ./test.sh.
TEST (TraceWriterConcurrency, ProducersAndWritersShareTheQueueWithoutLosingTrackOfALine)
{
    constexpr int producers = 3;
    constexpr int linesEach = 5000;

    swingloom::test::StdoutCapture capture;
    std::atomic<int> running { producers };
    std::vector<std::thread> audioThreads;
    for (int p = 0; p < producers; ++p)
        audioThreads.emplace_back ([p, &running]
        {
            for (int i = 0; i < linesEach; ++i)
                printTraceFromAudioThread ("audio %d line %d of this thread's\n", p, i);
            --running;
        });

    for (int i = 0; running.load() > 0; ++i)
    {
        printTrace ("message line %d\n", i);
        if (i % 16 == 0)
            flushTrace();
        std::this_thread::yield();
    }
    for (auto& thread : audioThreads)
        thread.join();
    flushTrace();
    const auto trace = capture.finish();

    juce::StringArray lines;
    lines.addLines (trace);
    std::vector<int> previous (producers, -1), arrived (producers, 0);
    int dropped = 0, malformed = 0;
    for (const auto& line : lines)
    {
        if (line.startsWith ("audio "))
        {
            const int p = line.fromFirstOccurrenceOf ("audio ", false, false).getIntValue();
            const int number = line.fromFirstOccurrenceOf (" line ", false, false).getIntValue();
            if (p < 0 || p >= producers || ! line.endsWith (" of this thread's"))
            {
                ++malformed;
                continue;
            }
            EXPECT_GT (number, previous[(size_t) p]) << line;
            previous[(size_t) p] = number;
            ++arrived[(size_t) p];
        }
        else if (line.startsWith ("[trace] "))
        {
            dropped += line.fromFirstOccurrenceOf ("[trace] ", false, false).getIntValue();
        }
        else if (! line.startsWith ("message line ") && line.isNotEmpty())
        {
            ++malformed;
        }
    }

    EXPECT_EQ (malformed, 0);
    int total = 0;
    for (const int count : arrived)
        total += count;
    EXPECT_GT (total, 0);
    EXPECT_EQ (total + dropped, producers * linesEach);
}
