#include "diagnostics/DeferredTrace.h"
#include "diagnostics/TraceWriter.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <thread>

using swingloom::test::StdoutCapture;

// The audio thread's lines come out whole and in the order they were queued,
// after what other threads wrote before them; a full queue drops lines and
// says how many.
TEST (TraceWriter, AudioThreadLinesArriveInOrderAndDropsAreCounted)
{
    constexpr int lines = 300; // more than the queue holds, queued faster than it is emptied

    StdoutCapture capture;
    printTrace ("before\n");
    std::thread audio ([]
    {
        for (int i = 0; i < lines; ++i)
            printTraceFromAudioThread ("audio line %d of %d\n", i, lines);
    });
    audio.join();
    flushTrace();
    const auto trace = capture.finish();

    juce::StringArray written;
    written.addLines (trace);
    written.removeEmptyStrings();
    ASSERT_FALSE (written.isEmpty());
    EXPECT_EQ (written[0], "before");

    int previous = -1, arrived = 0, dropped = 0;
    for (const auto& line : written)
    {
        if (line.startsWith ("audio line "))
        {
            const int number = line.fromFirstOccurrenceOf ("audio line ", false, false).getIntValue();
            EXPECT_GT (number, previous) << line;
            previous = number;
            ++arrived;
        }
        else if (line.startsWith ("[trace] "))
        {
            dropped += line.fromFirstOccurrenceOf ("[trace] ", false, false).getIntValue();
            EXPECT_TRUE (line.endsWith (" lines of the audio thread's trace were dropped (queue full)")) << line;
        }
    }
    EXPECT_GT (arrived, 0);
    EXPECT_EQ (arrived + dropped, lines);
}

// A host thread may hold the lock of a stream of its own for as long as it
// likes (writing a file, or inside fopen and fclose): the trace is written
// and flushed regardless, the audio thread's lines included.
TEST (TraceWriter, TheTraceNeverWaitsForAnotherStreamOfTheProcess)
{
    StdoutCapture capture;
    auto* hostsFile = std::tmpfile();
    ASSERT_NE (hostsFile, nullptr);

    std::promise<void> held, release;
    std::thread host ([&]
    {
        ::flockfile (hostsFile);
        held.set_value();
        release.get_future().wait();
        ::funlockfile (hostsFile);
    });
    held.get_future().wait();

    auto tracing = std::async (std::launch::async, []
    {
        printTrace ("a line of the message thread\n");
        printTraceFromAudioThread ("a line of the audio thread\n");
        flushTrace();
    });
    const bool finished = tracing.wait_for (std::chrono::seconds (5)) == std::future_status::ready;
    release.set_value();
    host.join();
    tracing.wait();
    std::fclose (hostsFile);

    EXPECT_TRUE (finished) << "writing the trace waited for another stream's lock";
    const auto trace = capture.finish();
    EXPECT_TRUE (trace.contains ("a line of the message thread\n"));
    EXPECT_TRUE (trace.contains ("a line of the audio thread\n"));
}
