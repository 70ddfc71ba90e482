#include "e2e/HostRunner.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

using swingloom::test::runHost;

// The host opens the plug-in's editor in a window and reads the screen back:
// the picture must show what the plug-in painted, not an empty window.
TEST (EditorSnapshot, HostSavesWhatTheEditorPainted)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    const auto png = swingloom::test::processScratchFolder().getChildFile ("editor.png");
    const auto run = runHost ({ "--snapshot=" + png.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.value ("EDITOR"), "width=1200 height=700");
    EXPECT_EQ (run.value ("SNAPSHOT"), png.getFullPathName());

    const auto image = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (image.isValid());
    EXPECT_GE (image.getWidth(), 1200);
    EXPECT_GE (image.getHeight(), 700);

    // The editor fills its area with the theme's surface colour.
    const auto centre = image.getPixelAt (image.getWidth() / 4, image.getHeight() / 4);
    EXPECT_EQ (centre.getARGB(), 0xFF1A1A25u) << centre.toDisplayString (true);
}
