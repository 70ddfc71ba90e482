#include "diagnostics/DeferredTrace.h"
#include "diagnostics/TraceWriter.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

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
