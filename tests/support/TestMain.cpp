#include "support/TestEnvironment.h"

#include "host/X11Support.h"

#include <gtest/gtest.h>

namespace swingloom::test
{
    void initialiseProcessScratch();
    void removeProcessScratch();
}

int main (int argc, char** argv)
{
    // Before anything of JUCE runs: the plug-in writes presets under HOME.
    swingloom::test::initialiseProcessScratch();
    // As a JUCEApplication would: Xlib ready for threads, and a harmless X error
    // (common under Xvfb when a window comes and goes) no longer ends the process.
    prepareXlib();
    ::testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        result = RUN_ALL_TESTS();
    }

    swingloom::test::removeProcessScratch();
    return result;
}
