#include "e2e/HostRunner.h"
#include "support/TestEnvironment.h"
#include "widgets/Theme.h"

#include <gtest/gtest.h>

#include <cstdlib>

using swingloom::test::HostRun;
using swingloom::test::runHost;

// The host opens the plug-in's editor in a real window under X and reads the
// screen back: the picture must be the main panel the plug-in painted, at the
// size the plug-in agreed to. The pictures are kept under the build folder.

namespace
{
    juce::File artefact (const juce::String& name)
    {
       #if defined (SWINGLOOM_E2E_ARTEFACT_DIR)
        const juce::File folder (SWINGLOOM_E2E_ARTEFACT_DIR);
       #else
        const auto folder = swingloom::test::processScratchFolder();
       #endif
        folder.createDirectory();
        return folder.getChildFile (name);
    }

    juce::Image loadSnapshot (const HostRun& run, const juce::File& png)
    {
        EXPECT_EQ (run.value ("SNAPSHOT"), png.getFullPathName()) << run.output;
        return juce::ImageFileFormat::loadFrom (png);
    }

    bool channelsNear (juce::Colour a, juce::Colour b, int tolerance)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    /** What the main panel shows at a window scale: the theme's background
        where the layout leaves it open, the knobs' bodies lighter than the
        panel round them, and the window's grey nowhere. Points are given in
        the panel's native coordinates. */
    void expectMainPanel (const juce::Image& image, float scale)
    {
        ASSERT_TRUE (image.isValid());
        const auto pixel = [&] (int x, int y) { return image.getPixelAt ((int) (x * scale), (int) (y * scale)); };

        for (const auto open : { juce::Point<int> (1000, 50), juce::Point<int> (300, 60), juce::Point<int> (3, 3),
                                 juce::Point<int> (3, 690) })
            EXPECT_TRUE (channelsNear (pixel (open.x, open.y), ThemeColours::background, 8))
                << open.toString() << ": " << pixel (open.x, open.y).toDisplayString (false);

        for (const int knobCentreX : { 430, 600, 770 })
        {
            const auto body = pixel (knobCentreX, 135);
            const auto beside = pixel (knobCentreX + 50, 135);
            EXPECT_GT (body.getBrightness(), beside.getBrightness() + 0.03f)
                << "knob at " << knobCentreX << ": " << body.toDisplayString (false);
            EXPECT_TRUE (channelsNear (body, ThemeColours::surface, 16)) << body.toDisplayString (false);
        }

        for (int y = 5; y < 700; y += 40)
            for (int x = 5; x < 1200; x += 60)
                EXPECT_FALSE (channelsNear (pixel (x, y), ThemeSignalColours::windowBackground, 2))
                    << "window grey at " << x << ", " << y;
    }

    /** The panel ends inside a window larger than it: its own pixels reach its
        bottom-right corner, and the window's grey lies just right of it and
        just below it (clear of the window's resize corner). */
    void expectPanelEndsInsideTheWindow (const juce::Image& image, float scale)
    {
        ASSERT_TRUE (image.isValid());
        const int right = (int) (1200 * scale), bottom = (int) (700 * scale);
        const auto isWindowGrey = [&] (int x, int y)
        { return channelsNear (image.getPixelAt (x, y), ThemeSignalColours::windowBackground, 2); };

        EXPECT_FALSE (isWindowGrey (right - 2, bottom - 2)) << "the panel's corner";
        if (right + 2 < image.getWidth())
            for (int y = 2; y < bottom; y += 20)
                EXPECT_TRUE (isWindowGrey (right + 2, y)) << "right of the panel at " << y;
        if (bottom + 2 < image.getHeight())
            for (int x = 2; x < right; x += 20)
                EXPECT_TRUE (isWindowGrey (x, bottom + 2)) << "below the panel at " << x;
    }

    /** A host state file holding only a window scale. */
    juce::File savedStateAtScale (double scale)
    {
        juce::ValueTree state ("TactwrightState");
        state.setProperty ("pluginScale", scale, nullptr);
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (*state.createXml(), blob);
        const auto file = swingloom::test::processScratchFolder().getChildFile ("scale-" + juce::String (scale) + ".state");
        EXPECT_TRUE (file.replaceWithData (blob.getData(), blob.getSize()));
        return file;
    }

    juce::String percent (float scale) { return juce::String (juce::roundToInt (scale * 100.0f)) + "%"; }

    /** Nothing of the panel may run once its window is gone: from the end of
        each editor's destructor to the next opening (or the end of the run),
        the trace holds no line of the panel's and no change notification of
        the window's. The host's own "EDITOR_CLOSED" comes only after it has
        run the message loop for a while, too late to see what ran first. */
    void expectNothingAfterClosing (const HostRun& run)
    {
        const juce::String destroyed ("=== TACT WRIGHT EDITOR DESTRUCTOR END ===");
        const juce::String opened ("=== TACT WRIGHT EDITOR CONSTRUCTOR ===");
        ASSERT_TRUE (run.trace.contains (destroyed)) << run.trace;

        auto rest = run.trace;
        while (rest.contains (destroyed))
        {
            rest = rest.fromFirstOccurrenceOf (destroyed, false, false);
            const auto afterClosing = rest.upToFirstOccurrenceOf (opened, false, false);
            EXPECT_FALSE (afterClosing.contains ("GrooveUI")) << afterClosing;
            EXPECT_FALSE (afterClosing.contains ("PROCESSOR CHANGE NOTIFICATION")) << afterClosing;
        }
        EXPECT_TRUE (run.has ("DONE ok"));
    }

    bool hasDisplay() { return std::getenv ("DISPLAY") != nullptr; }
}

TEST (EditorSnapshot, TheHostShowsTheMainPanelAtItsFullSize)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    const auto png = artefact ("editor.png");
    const auto run = runHost ({ "--snapshot=" + png.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.value ("EDITOR"), "width=1200 height=700");
    EXPECT_TRUE (run.has ("EDITOR_CLOSED"));

    const auto image = loadSnapshot (run, png);
    EXPECT_EQ (image.getWidth(), 1200);
    EXPECT_EQ (image.getHeight(), 700);
    expectMainPanel (image, 1.0f);
    expectNothingAfterClosing (run);
}

TEST (EditorSnapshot, AResizedWindowShowsThePanelScaledDown)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    const auto png = artefact ("editor-900x525.png");
    const auto run = runHost ({ "--snapshot=" + png.getFullPathName(), "--editor-size=900x525" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.value ("EDITOR"), "width=900 height=525");
    EXPECT_TRUE (run.trace.contains ("GrooveUI set to native 1200x700 with 75% scale transform")) << run.trace;

    const auto image = loadSnapshot (run, png);
    EXPECT_EQ (image.getWidth(), 900);
    EXPECT_EQ (image.getHeight(), 525);
    expectMainPanel (image, 0.75f);
    expectNothingAfterClosing (run);
}

TEST (EditorSnapshot, TheSizeLimitsHoldWhenTheHostAsksForMore)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    const auto run = runHost ({ "--snapshot=" + artefact ("editor-too-large.png").getFullPathName(),
                                "--editor-size=2000x2000" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.value ("EDITOR"), "width=1200 height=700");
}

TEST (EditorSnapshot, AProjectSavedAtHalfScaleOpensAtHalfSize)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    const auto stateFile = savedStateAtScale (0.5);
    const auto png = artefact ("editor-half-scale.png");
    const auto run = runHost ({ "--load-plugin-state=" + stateFile.getFullPathName(),
                                "--snapshot=" + png.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.value ("EDITOR"), "width=600 height=350");
    expectMainPanel (loadSnapshot (run, png), 0.5f);
}

// A host that resizes its own frame checks only the size limits and the
// aspect ratio: the window takes any size between the scales' sizes, and the
// panel in it must be whole, at the largest scale that fits, its scale stored
// as the window scale. The opening scale is the saved project's, or 100 %.
TEST (EditorSnapshot, AFrameTheHostSizesBetweenTheScalesShowsTheWholePanel)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    struct Case
    {
        const char* asked;
        double savedScale; // 0: no saved project
        const char* given;
        float scale;
    };
    const Case cases[] = {
        { "1100x641", 0.0, "width=1099 height=641", 0.75f },
        { "1199x699", 0.0, "width=1199 height=699", 0.75f },
        { "800x467", 0.0, "width=800 height=467", 0.5f },
        { "899x524", 0.0, "width=899 height=524", 0.5f },
        { "500x292", 0.0, "width=600 height=350", 0.5f }, // below the limits, which hold the host
        // A project reloaded into a host that restores its own in-between frame.
        { "1100x641", 0.5, "width=1099 height=641", 0.75f },
        { "1100x641", 0.75, "width=1099 height=641", 0.75f },
        { "800x467", 1.0, "width=800 height=467", 0.5f },
    };

    for (const auto& c : cases)
    {
        const juce::String name = juce::String ("editor-") + c.asked + "-from-" + juce::String (c.savedScale) + ".png";
        SCOPED_TRACE (name);
        const auto png = artefact (name);
        juce::StringArray arguments { "--snapshot=" + png.getFullPathName(), juce::String ("--editor-size=") + c.asked };
        if (c.savedScale > 0.0)
            arguments.add ("--load-plugin-state=" + savedStateAtScale (c.savedScale).getFullPathName());

        const auto run = runHost (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (run.value ("EDITOR"), c.given);

        const auto image = loadSnapshot (run, png);
        expectMainPanel (image, c.scale);
        expectPanelEndsInsideTheWindow (image, c.scale);

        // The scale drawn is the one stored for the next opening and the saved state.
        const float opened = c.savedScale > 0.0 ? (float) c.savedScale : 1.0f;
        EXPECT_EQ (run.trace.contains ("Window resized to the " + percent (c.scale) + " scale"), c.scale != opened)
            << run.trace.getLastCharacters (4000);
        expectNothingAfterClosing (run);
    }
}

TEST (EditorSnapshot, TheEditorOpensAgainAfterItWasClosed)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    const auto png = artefact ("editor-reopened.png");
    const auto run = runHost ({ "--snapshot=" + png.getFullPathName(), "--reopen-editor" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.linesStartingWith ("EDITOR width=").size(), 2);
    EXPECT_EQ (run.linesStartingWith ("EDITOR_CLOSED").size(), 2);
    expectMainPanel (loadSnapshot (run, png), 1.0f);
    expectNothingAfterClosing (run);
}

// The host can measure what an open, untouched window costs; the figure
// itself is a benchmark's business, not a test's.
TEST (EditorSnapshot, TheHostReportsWhatAnIdleEditorCost)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    const auto png = artefact ("editor-idle.png");
    const auto run = runHost ({ "--snapshot=" + png.getFullPathName(), "--editor-idle-ms=300" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto lines = run.linesStartingWith ("EDITOR_IDLE ");
    ASSERT_EQ (lines.size(), 1) << run.output;
    EXPECT_TRUE (lines[0].contains (" cpu_ms=") && lines[0].contains (" cpu_percent=")) << lines[0];
    EXPECT_GE (lines[0].fromFirstOccurrenceOf ("wall_ms=", false, false).getIntValue(), 300) << lines[0];
    expectMainPanel (loadSnapshot (run, png), 1.0f);
}

TEST (EditorSnapshot, TheEditorOptionsAreRefusedWithoutASnapshotOrWithABadSize)
{
    for (const auto& arguments : { juce::StringArray { "--editor-size=900x525" }, juce::StringArray { "--reopen-editor" },
                                   juce::StringArray { "--editor-idle-ms=100" },
                                   juce::StringArray { "--snapshot=x.png", "--editor-size=900" },
                                   juce::StringArray { "--snapshot=x.png", "--editor-size=0x525" },
                                   juce::StringArray { "--snapshot=x.png", "--editor-idle-ms=0" } })
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto run = runHost (arguments);
        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_FALSE (run.has ("DONE ok"));
    }
}
