#include "support/TestEnvironment.h"

#include "host/X11Support.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace swingloom::test
{
    void initialiseProcessScratch();
    void removeProcessScratch();
}

namespace
{
    /** GoogleTest reports a failed assertion on standard output, which a
        StdoutCapture may be holding: repeat it on standard error then. */
    class FailuresPastCaptures final : public ::testing::EmptyTestEventListener
    {
        void OnTestPartResult (const ::testing::TestPartResult& result) override
        {
            if (result.failed() && swingloom::test::StdoutCapture::isCapturing())
                std::fprintf (stderr, "%s:%d: Failure\n%s\n", result.file_name() != nullptr ? result.file_name() : "?",
                              result.line_number(), result.message());
        }
    };
}

int main (int argc, char** argv)
{
    // Before anything of JUCE runs: the plug-in writes presets under HOME.
    swingloom::test::initialiseProcessScratch();
    // As a JUCEApplication would: Xlib ready for threads, and a harmless X error
    // (common under Xvfb when a window comes and goes) no longer ends the process.
    prepareXlib();
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append (new FailuresPastCaptures);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        result = RUN_ALL_TESTS();
    }

    swingloom::test::removeProcessScratch();
    return result;
}
